// SPDX-License-Identifier: MIT
// libgemimg's expansion of lines into the host's pixels, through the C
// API: the tables held to the plain path (GEMIMG_EXPAND_PLAIN) at every
// width class, depth, format, clip and channel order; the plain path held
// to a few pixels worked out by hand and, scaled, to box means computed
// here from its own rows at the clip's size; strides, the end of the rows,
// and what an expander refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "gemimg.h"
#include "support/gemimg_runs.h"

using gemimgtest::Bytes;

namespace {

// The output formats the tests loop over. GEMIMG_PIXEL_INDEX fits only some of them: it is skipped
// for 24-bit lines through Takes, and wherever rows are scaled.
constexpr gemimg_pixel_format FORMATS[] = {GEMIMG_PIXEL_RGB, GEMIMG_PIXEL_RGBA, GEMIMG_PIXEL_BGRA,
                                           GEMIMG_PIXEL_GREY, GEMIMG_PIXEL_INDEX};
// The line depths the tests loop over; a depth of 2 is expected to be refused, in
// WhatAnExpanderRefuses.
constexpr uint32_t DEPTHS[] = {1, 4, 8, 24};

// Names a format for the failure traces. The switch has no default, so a compiler that warns about
// unhandled enumerators can point here when a format is added.
const char* FormatName(gemimg_pixel_format format) {
  switch (format) {
    case GEMIMG_PIXEL_RGB:
      return "RGB";
    case GEMIMG_PIXEL_RGBA:
      return "RGBA";
    case GEMIMG_PIXEL_BGRA:
      return "BGRA";
    case GEMIMG_PIXEL_GREY:
      return "grey";
    case GEMIMG_PIXEL_INDEX:
      return "index";
  }
  return "?";
}

// Lines are packed and end on a whole byte: 3 pixels of 4 bits are 12 bits, so (12 + 7) / 8 = 2
// bytes. Width 0 gives 0 bytes. The product is taken in size_t.
size_t LineBytes(uint32_t bits, uint32_t width) { return (size_t{width} * bits + 7) / 8; }

// An image's lines and their format: random bytes (every value a depth
// holds), a random palette of fewer entries than the values, so that
// values past it show black, now and then a line repeated, or repeated
// but for its last byte.
struct Lines {
  // Passed by address to gemimg_expander_new. Its width, depth and height must agree with the
  // lines below, as Expand checks neither; a test that adds lines by hand sets the height itself.
  gemimg_line_format format{};
  std::vector<Bytes> lines;
};

// Lines go in fours: two random ones, then the second again with its last byte flipped, then that
// line once more. An image of 3 lines therefore has no exact repeat. The generator's sequence is
// fixed by its seed, so a failure comes back on every run.
Lines RandomLines(std::mt19937& random, uint32_t bits, uint32_t width, uint32_t height, bool blueFirst) {
  Lines out;
  out.format.bits_per_pixel = bits;
  out.format.width = width;
  out.format.height = height;
  out.format.flags = blueFirst ? GEMIMG_LINES_BLUE_FIRST : 0u;
  // One entry short of full where there is room: 15 for 4 bits and 255 for 8, so the highest value
  // lies past the palette. A 1-bit image keeps both its entries, and 24-bit lines have no palette.
  out.format.palette_count = bits == 24 ? 0 : std::min(256u, (1u << bits) - (bits > 1 ? 1 : 0));
  for (uint32_t i = 0; i < out.format.palette_count; ++i)
    out.format.palette[i] = {static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
                             static_cast<uint8_t>(random())};
  for (uint32_t y = 0; y < height; ++y) {
    // Tested first, and y is at least 3 here, so there is a line before to copy.
    if (y % 4 == 3) {
      out.lines.push_back(out.lines.back());
      continue;
    }
    // A line that differs from the one before in its last byte alone.
    if (y % 4 == 2 && !out.lines.back().empty()) {
      // The flipped byte holds at least one pixel, or a channel of the last one, so the two lines
      // differ in what they show and not just in padding. A comparison that stopped a byte early
      // would take them for equal. Lines of width 0 have no last byte to flip, which is why the
      // condition above lets them fall through.
      out.lines.push_back(out.lines.back());
      out.lines.back().back() ^= 0xFF;
      continue;
    }
    Bytes line(LineBytes(bits, width));
    for (uint8_t& byte : line) byte = static_cast<uint8_t>(random());
    out.lines.push_back(line);
  }
  return out;
}

// What one run of Expand gave: the result of making the expander, the result of the last line put,
// the rows without their guard byte, and how many rows each line completed. When made is not
// GEMIMG_OK no line was put, and the pixels are still the untouched fill.
struct Rows {
  gemimg_result made = GEMIMG_OK;
  gemimg_result last = GEMIMG_OK;
  Bytes pixels;
  std::vector<uint32_t> rowsPerLine;
};

// Every line through an expander into a whole image, rows top first.
Rows Expand(const Lines& lines, gemimg_expand_options options) {
  // The options come by value because pixels and stride are overwritten here; whatever the caller
  // set in them is ignored.
  Rows out;
  // The size of the output follows what is set: the scaled size first, then the clip's, then the
  // image's. It has to match the expander's own choice, or the buffer would not fit the rows.
  uint32_t width = options.width != 0 ? options.width
                                      : (options.clip.width != 0 ? options.clip.width : lines.format.width);
  uint32_t height = options.height != 0
                        ? options.height
                        : (options.clip.height != 0 ? options.clip.height : lines.format.height);
  const size_t rowBytes = size_t{width} * gemimg_pixel_bytes(options.format);
  // One byte more than the rows need, to catch a write past the end. It also gives an image of
  // width 0 a buffer that is not empty, so that data() points at something.
  out.pixels.assign(rowBytes * height + 1, 0xEE);
  options.pixels = out.pixels.data();
  options.stride = static_cast<ptrdiff_t>(rowBytes);
  gemimg_expander* expander = nullptr;
  out.made = gemimg_expander_new(&lines.format, &options, &expander);
  if (out.made != GEMIMG_OK) return out;
  for (const Bytes& line : lines.lines) {
    // Cleared for each line, so that a count left over from the line before cannot be taken for
    // this one's.
    uint32_t first = 0;
    uint32_t rows = 0;
    // Only the result of the final line is kept; a caller that expects GEMIMG_DONE learns from it
    // that the image ended with that line and not earlier or later.
    out.last = gemimg_expander_put_line(expander, line.data(), &first, &rows);
    out.rowsPerLine.push_back(rows);
  }
  gemimg_expander_free(expander);
  EXPECT_EQ(out.pixels.back(), 0xEE) << "nothing is written past the last row";
  out.pixels.pop_back();
  return out;
}

// Everything not set here is zero: no clip, no scaling, stride 0, no allocator and no pixels.
// Expand fills in the pixels and stride; a test that calls gemimg_expander_new itself has to set
// the pixels.
gemimg_expand_options OptionsOf(gemimg_pixel_format format, uint32_t flags = 0) {
  gemimg_expand_options options{};
  options.format = format;
  options.flags = flags;
  return options;
}

// 24-bit lines carry colours and not palette indices, so there is nothing to hand out as an index.
bool Takes(uint32_t bits, gemimg_pixel_format format) {
  return !(bits == 24 && format == GEMIMG_PIXEL_INDEX);
}

// ---- the tables against the plain path ----------------------------------------------

TEST(GemimgExpand, TheTablesMakeWhatThePlainPathMakesAtEveryWidth) {
  std::mt19937 random(3);
  std::vector<uint32_t> widths;
  // Every width up to 70 passes each remainder of a byte and of a 64-bit word at least once; the
  // larger widths sit one below, at and one above 128 and 256.
  for (uint32_t w = 0; w <= 70; ++w) widths.push_back(w);
  for (uint32_t w : {127, 128, 129, 255, 256, 257, 1000, 2480}) widths.push_back(w);
  for (uint32_t bits : DEPTHS)
    for (uint32_t width : widths)
      for (bool blueFirst : {false, true}) {
        // Made once for all formats, so that the fast and the plain run see the same lines. The
        // blue-first flag is set on palette depths too, where both paths must still agree.
        Lines lines = RandomLines(random, bits, width, 3, blueFirst);
        for (gemimg_pixel_format format : FORMATS) {
          if (!Takes(bits, format)) continue;
          SCOPED_TRACE(std::to_string(bits) + " bits, width " + std::to_string(width) + ", " +
                       FormatName(format) + (blueFirst ? ", blue first" : ""));
          Rows fast = Expand(lines, OptionsOf(format));
          Rows plain = Expand(lines, OptionsOf(format, GEMIMG_EXPAND_PLAIN));
          ASSERT_EQ(fast.made, GEMIMG_OK);
          ASSERT_EQ(plain.made, GEMIMG_OK);
          ASSERT_TRUE(fast.pixels == plain.pixels);
          // The third line is the image's last, so it must end the image, even when the lines have
          // no bytes.
          EXPECT_EQ(fast.last, GEMIMG_DONE);
        }
      }
}

TEST(GemimgExpand, AClipStartsAnywhereInAByte) {
  std::mt19937 random(4);
  for (uint32_t bits : DEPTHS) {
    // 61 pixels hold the widest clip at its furthest start, 17 + 30 = 47. For 1-bit lines the
    // starts cover every bit of a byte, for 4-bit lines both nibbles.
    Lines lines = RandomLines(random, bits, 61, 9, false);
    for (uint32_t x : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17})
      for (uint32_t width : {1, 2, 7, 8, 9, 30})
        for (gemimg_pixel_format format : FORMATS) {
          if (!Takes(bits, format)) continue;
          SCOPED_TRACE(std::to_string(bits) + " bits, clip " + std::to_string(x) + "+" +
                       std::to_string(width) + ", " + FormatName(format));
          gemimg_expand_options options = OptionsOf(format);
          options.clip = {x, 2, width, 5};
          Rows fast = Expand(lines, options);
          options.flags = GEMIMG_EXPAND_PLAIN;
          Rows plain = Expand(lines, options);
          ASSERT_EQ(fast.made, GEMIMG_OK);
          ASSERT_TRUE(fast.pixels == plain.pixels);
          // Lines above and below the clip make no row; the clip's last
          // line makes the last one.
          EXPECT_EQ(fast.rowsPerLine, (std::vector<uint32_t>{0, 0, 1, 1, 1, 1, 1, 0, 0}));
        }
  }
}

// ---- the plain path against pixels worked out by hand ------------------------------------

TEST(GemimgExpand, ThePlainPathsPixels) {
  Lines lines;
  lines.format.bits_per_pixel = 4;
  lines.format.width = 3;
  lines.format.height = 1;
  lines.format.palette_count = 2;
  lines.format.palette[0] = {10, 20, 30};
  // The grey sum of this entry is 7798768, only 16 short of 119 x 65536. A red or green weight
  // larger by one would turn 118 into 119, so the pixel pins the weights and the rounding closely.
  lines.format.palette[1] = {200, 100, 0};
  // Pixels 1, 0 and 5 (past the palette: black); the last byte's low
  // nibble is padding.
  lines.lines = {{0x10, 0x5F}};
  for (uint32_t flags : {0u, GEMIMG_EXPAND_PLAIN}) {
    EXPECT_EQ(Expand(lines, OptionsOf(GEMIMG_PIXEL_RGB, flags)).pixels,
              (Bytes{200, 100, 0, 10, 20, 30, 0, 0, 0}));
    EXPECT_EQ(Expand(lines, OptionsOf(GEMIMG_PIXEL_RGBA, flags)).pixels,
              (Bytes{200, 100, 0, 255, 10, 20, 30, 255, 0, 0, 0, 255}));
    EXPECT_EQ(Expand(lines, OptionsOf(GEMIMG_PIXEL_BGRA, flags)).pixels,
              (Bytes{0, 100, 200, 255, 30, 20, 10, 255, 0, 0, 0, 255}));
    // (19595 x 200 + 38470 x 100 + 32768) >> 16 = 118; (19595 x 10 +
    // 38470 x 20 + 7471 x 30 + 32768) >> 16 = 18.
    EXPECT_EQ(Expand(lines, OptionsOf(GEMIMG_PIXEL_GREY, flags)).pixels, (Bytes{118, 18, 0}));
    // Indices come out as stored: the 5 stays 5, although the palette has two entries and the
    // colour formats show it black.
    EXPECT_EQ(Expand(lines, OptionsOf(GEMIMG_PIXEL_INDEX, flags)).pixels, (Bytes{1, 0, 5}));
  }
  // 1 bit: pixel 0 in the top bit; 24 bits: blue first when the lines say.
  Lines bits;
  bits.format = {.bits_per_pixel = 1, .width = 3, .height = 1, .flags = 0, .palette_count = 2, .palette = {}};
  bits.format.palette[0] = {255, 255, 255};
  // 0xA0 is 1010 0000, so the pixels are 1, 0, 1. Entry 0 is white and entry 1 keeps its zeros,
  // which gives grey 0, 255, 0.
  bits.lines = {{0xA0}};
  EXPECT_EQ(Expand(bits, OptionsOf(GEMIMG_PIXEL_GREY)).pixels, (Bytes{0, 255, 0}));
  Lines colour;
  colour.format = {.bits_per_pixel = 24,
                   .width = 1,
                   .height = 1,
                   .flags = GEMIMG_LINES_BLUE_FIRST,
                   .palette_count = 0,
                   .palette = {}};
  colour.lines = {{1, 2, 3}};
  EXPECT_EQ(Expand(colour, OptionsOf(GEMIMG_PIXEL_RGB)).pixels, (Bytes{3, 2, 1}));
  // A grey colour is its own grey, at every value.
  Lines greys;
  greys.format = {
      .bits_per_pixel = 8, .width = 256, .height = 1, .flags = 0, .palette_count = 256, .palette = {}};
  Bytes ramp(256);
  // The three weights add up to 65536, so a colour with all channels v sums to v x 65536 + 32768,
  // and the shift gives back v exactly.
  for (uint32_t v = 0; v < 256; ++v) {
    greys.format.palette[v] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v)};
    ramp[v] = static_cast<uint8_t>(v);
  }
  greys.lines = {ramp};
  EXPECT_EQ(Expand(greys, OptionsOf(GEMIMG_PIXEL_GREY)).pixels, ramp);
}

// ---- scaled rows ----------------------------------------------------------------------

// Box means of an image at the clip's size, worked out here: box i of a
// count split into `size` begins at floor(i x count / size) and runs to
// the next box's start, one pixel at least.
Bytes BoxMeans(const Bytes& image, uint32_t width, uint32_t height, uint32_t channels, uint32_t toWidth,
               uint32_t toHeight) {
  // Multiplied in 64 bits, since i x count may pass 32. With 37 pixels to 10 boxes, box 3 starts
  // at 111 / 10 = 11 and the next one at 148 / 10 = 14, so it covers pixels 11 to 13.
  auto start = [](uint32_t i, uint32_t count, uint32_t size) { return uint32_t(uint64_t{i} * count / size); };
  auto end = [&](uint32_t i, uint32_t count, uint32_t size) {
    // When the output is larger than the source, neighbouring boxes can start at the same pixel;
    // the + 1 keeps such a box from being empty. The last box ends at count exactly, so no box
    // reads past the image.
    return std::max(start(i + 1, count, size), start(i, count, size) + 1);
  };
  Bytes out(size_t{toWidth} * toHeight * channels);
  for (uint32_t r = 0; r < toHeight; ++r)
    for (uint32_t c = 0; c < toWidth; ++c)
      for (uint32_t k = 0; k < channels; ++k) {
        uint64_t sum = 0;
        uint64_t count = 0;
        for (uint32_t y = start(r, height, toHeight); y < end(r, height, toHeight); ++y)
          for (uint32_t x = start(c, width, toWidth); x < end(c, width, toWidth); ++x, ++count)
            sum += image[(size_t{y} * width + x) * channels + k];
        // Rounded to nearest, halves up: values 1 and 2 give (3 + 1) / 2 = 2. The count is at
        // least 1, as no box is empty.
        out[(size_t{r} * toWidth + c) * channels + k] = static_cast<uint8_t>((sum + count / 2) / count);
      }
  return out;
}

// One scaling to try. Width and height are both set, because an expander refuses one without the
// other.
struct ScaleCase {
  gemimg_rect clip;  // zero: the whole image
  uint32_t width;
  uint32_t height;
};

TEST(GemimgExpand, ScaledRowsAreTheBoxMeansOfTheClip) {
  std::mt19937 random(8);
  // Shrinking, keeping the size and enlarging, also mixed: 111 x 5 is wider and lower than the 37
  // x 23 image, and 12 x 23 changes the width alone. The 1 x 1 clip spreads a single pixel over
  // six.
  const ScaleCase cases[] = {
      {{0, 0, 0, 0}, 10, 7},  {{0, 0, 0, 0}, 1, 1},   {{0, 0, 0, 0}, 37, 2}, {{0, 0, 0, 0}, 37, 23},
      {{0, 0, 0, 0}, 74, 46}, {{0, 0, 0, 0}, 111, 5}, {{3, 2, 20, 9}, 6, 4}, {{9, 0, 28, 23}, 56, 50},
      {{5, 5, 1, 1}, 3, 2},   {{0, 0, 0, 0}, 12, 23},
  };
  for (uint32_t bits : DEPTHS) {
    Lines lines = RandomLines(random, bits, 37, 23, bits == 24);
    for (gemimg_pixel_format format : FORMATS) {
      // A mean of palette indices is not the index of a mean colour; scaled indices are refused.
      if (format == GEMIMG_PIXEL_INDEX) continue;
      gemimg_expand_options whole = OptionsOf(format, GEMIMG_EXPAND_PLAIN);
      for (const ScaleCase& c : cases) {
        SCOPED_TRACE(std::to_string(bits) + " bits, " + FormatName(format) + ", clip " +
                     std::to_string(c.clip.x) + "," + std::to_string(c.clip.y) + " to " +
                     std::to_string(c.width) + " x " + std::to_string(c.height));
        whole.clip = c.clip;
        Rows atClipSize = Expand(lines, whole);
        ASSERT_EQ(atClipSize.made, GEMIMG_OK);
        uint32_t clipWidth = c.clip.width != 0 ? c.clip.width : 37;
        uint32_t clipHeight = c.clip.height != 0 ? c.clip.height : 23;
        // The means are taken over pixels already in the output format. For grey this fixes the
        // order: each pixel becomes a grey byte first, and those bytes are averaged, which can
        // round differently from the grey of a mean colour.
        Bytes want =
            BoxMeans(atClipSize.pixels, clipWidth, clipHeight, gemimg_pixel_bytes(format), c.width, c.height);
        for (uint32_t flags : {0u, GEMIMG_EXPAND_PLAIN}) {
          gemimg_expand_options options = OptionsOf(format, flags);
          options.clip = c.clip;
          options.width = c.width;
          options.height = c.height;
          Rows scaled = Expand(lines, options);
          ASSERT_EQ(scaled.made, GEMIMG_OK);
          ASSERT_TRUE(scaled.pixels == want) << (flags != 0 ? "plain" : "fast");
          uint32_t made = 0;
          for (uint32_t rows : scaled.rowsPerLine) made += rows;
          // Each output row is counted by exactly one line, whether a row takes several lines or a
          // line makes several rows.
          EXPECT_EQ(made, c.height);
          EXPECT_EQ(scaled.last, GEMIMG_DONE);
        }
      }
    }
  }
}

// A thumbnail of a page: rows of one line repeated many times (as
// vertical replication hands them out) mean what the plain path means.
TEST(GemimgExpand, ATallThumbnailOfRepeatedLines) {
  std::mt19937 random(9);
  Lines lines = RandomLines(random, 1, 2480, 1, false);
  // The image was made with one line; the height is raised here and the other 699 lines are added
  // below to match.
  lines.format.height = 700;
  lines.format.palette_count = 2;
  for (uint32_t y = 1; y < 700; ++y) lines.lines.push_back(y % 300 < 250 ? lines.lines[0] : Bytes(310, 0x0F));
  for (gemimg_pixel_format format : {GEMIMG_PIXEL_RGB, GEMIMG_PIXEL_GREY}) {
    gemimg_expand_options options = OptionsOf(format);
    options.width = 128;
    options.height = 36;
    Rows fast = Expand(lines, options);
    options.flags = GEMIMG_EXPAND_PLAIN;
    Rows plain = Expand(lines, options);
    ASSERT_EQ(fast.made, GEMIMG_OK);
    EXPECT_TRUE(fast.pixels == plain.pixels) << FormatName(format);
  }
}

// ---- strides and the end of the rows -------------------------------------------------------

TEST(GemimgExpand, RowsGoWhereTheStrideSays) {
  std::mt19937 random(10);
  Lines lines = RandomLines(random, 4, 21, 6, false);
  Rows topDown = Expand(lines, OptionsOf(GEMIMG_PIXEL_RGB));
  const size_t rowBytes = 21 * 3;
  // Bottom up: row 0 at the end of the buffer.
  Bytes bottomUp(rowBytes * 6);
  gemimg_expand_options options = OptionsOf(GEMIMG_PIXEL_RGB);
  // The pixels pointer names row 0, not the start of the buffer. With six rows that is offset
  // rowBytes x 5, and row 5 then lands at offset 0.
  options.pixels = bottomUp.data() + rowBytes * 5;
  // Cast before negating: rowBytes is unsigned, and its negative would wrap to a huge value.
  options.stride = -static_cast<ptrdiff_t>(rowBytes);
  gemimg_expander* expander = nullptr;
  ASSERT_EQ(gemimg_expander_new(&lines.format, &options, &expander), GEMIMG_OK);
  // Stride 0: every row over the one before, taken as it comes.
  Bytes row(rowBytes);
  // The stride stays 0, so a buffer of one row serves all six; each row must be read before the
  // next line is put.
  gemimg_expand_options oneRow = OptionsOf(GEMIMG_PIXEL_RGB);
  oneRow.pixels = row.data();
  gemimg_expander* passing = nullptr;
  ASSERT_EQ(gemimg_expander_new(&lines.format, &oneRow, &passing), GEMIMG_OK);
  // Both expanders get the same lines in step, and each keeps its own place in the image. The
  // checks stand inside the loop because the single row is gone one line later.
  for (uint32_t y = 0; y < 6; ++y) {
    uint32_t first = 0;
    uint32_t rows = 0;
    gemimg_result want = y == 5 ? GEMIMG_DONE : GEMIMG_OK;
    EXPECT_EQ(gemimg_expander_put_line(expander, lines.lines[y].data(), &first, &rows), want);
    EXPECT_EQ(gemimg_expander_put_line(passing, lines.lines[y].data(), &first, &rows), want);
    EXPECT_EQ(first, y);
    EXPECT_EQ(rows, 1u);
    EXPECT_TRUE(
        std::equal(row.begin(), row.end(), topDown.pixels.begin() + static_cast<ptrdiff_t>(y * rowBytes)));
    EXPECT_TRUE(std::equal(bottomUp.begin() + static_cast<ptrdiff_t>((5 - y) * rowBytes),
                           bottomUp.begin() + static_cast<ptrdiff_t>((6 - y) * rowBytes),
                           topDown.pixels.begin() + static_cast<ptrdiff_t>(y * rowBytes)));
  }
  uint32_t first = 0;
  uint32_t rows = 0;
  // After GEMIMG_DONE the expander takes no further line.
  EXPECT_EQ(gemimg_expander_put_line(expander, lines.lines[0].data(), &first, &rows), GEMIMG_ERR_STATE)
      << "a line past the image's last";
  gemimg_expander_free(expander);
  gemimg_expander_free(passing);
}

// Rows taller than the clip: one line makes several, each the same.
TEST(GemimgExpand, ALineMakesSeveralRowsWhenTheRowsAreTaller) {
  std::mt19937 random(12);
  Lines lines = RandomLines(random, 8, 5, 2, false);
  gemimg_expand_options options = OptionsOf(GEMIMG_PIXEL_GREY);
  options.width = 5;
  options.height = 5;
  Rows scaled = Expand(lines, options);
  // Row r comes from line floor(r x 2 / 5), which is 0, 0, 0, 1, 1 for the five rows: three from
  // the first line and two from the second.
  EXPECT_EQ(scaled.rowsPerLine, (std::vector<uint32_t>{3, 2}));
}

// ---- what an expander refuses ----------------------------------------------------------------

TEST(GemimgExpand, WhatAnExpanderRefuses) {
  std::mt19937 random(13);
  Lines lines = RandomLines(random, 8, 10, 10, false);
  Lines colour = RandomLines(random, 24, 10, 10, false);
  // Room for the whole image at 4 bytes a pixel, the largest format.
  Bytes pixels(10 * 10 * 4);
  auto made = [&](const Lines& of, gemimg_expand_options options) {
    // Supplies pixels where a case gives none, so that missing pixels cannot be the reason for the
    // refusal being checked.
    if (options.pixels == nullptr) options.pixels = pixels.data();
    gemimg_expander* expander = nullptr;
    gemimg_result result = gemimg_expander_new(&of.format, &options, &expander);
    gemimg_expander_free(expander);
    return result;
  };
  gemimg_expand_options options = OptionsOf(static_cast<gemimg_pixel_format>(77));
  EXPECT_EQ(made(lines, options), GEMIMG_ERR_ARGUMENT) << "a format outside the enum";
  EXPECT_EQ(gemimg_pixel_bytes(static_cast<gemimg_pixel_format>(77)), 0u);
  EXPECT_EQ(made(colour, OptionsOf(GEMIMG_PIXEL_INDEX)), GEMIMG_ERR_ARGUMENT) << "indices of 24-bit lines";
  options = OptionsOf(GEMIMG_PIXEL_INDEX);
  options.width = options.height = 5;
  EXPECT_EQ(made(lines, options), GEMIMG_ERR_ARGUMENT) << "scaled indices";
  options = OptionsOf(GEMIMG_PIXEL_RGB);
  // 5 + 6 = 11, one column past the image's 10.
  options.clip = {5, 0, 6, 10};
  EXPECT_EQ(made(lines, options), GEMIMG_ERR_ARGUMENT) << "a clip past the image";
  // In 32 bits 0xFFFFFFFF + 2 is 1, which would pass a check on the sum alone.
  options.clip = {0xFFFFFFFFu, 0, 2, 1};
  EXPECT_EQ(made(lines, options), GEMIMG_ERR_ARGUMENT) << "a clip that wraps";
  // Back to the whole image, so that only the lone width is left to refuse.
  options.clip = {};
  options.width = 5;
  EXPECT_EQ(made(lines, options), GEMIMG_ERR_ARGUMENT) << "a width without a height";
  options = OptionsOf(GEMIMG_PIXEL_RGB, 0x100);
  EXPECT_EQ(made(lines, options), GEMIMG_ERR_ARGUMENT) << "a flag it does not know";
  Lines odd = lines;
  odd.format.bits_per_pixel = 2;
  EXPECT_EQ(made(odd, OptionsOf(GEMIMG_PIXEL_RGB)), GEMIMG_ERR_ARGUMENT) << "a depth no line has";
  odd = lines;
  // 256 entries are the most an 8-bit value can reach.
  odd.format.palette_count = 257;
  EXPECT_EQ(made(odd, OptionsOf(GEMIMG_PIXEL_RGB)), GEMIMG_ERR_ARGUMENT);
  gemimg_expander* expander = nullptr;
  options = OptionsOf(GEMIMG_PIXEL_RGB);
  // Called directly, since the helper above would fill in the pixels.
  EXPECT_EQ(gemimg_expander_new(&lines.format, &options, &expander), GEMIMG_ERR_ARGUMENT) << "no pixels";
  gemimg_allocator half{nullptr, [](void*, void*) {}, nullptr};
  // Pixels are present now, which leaves the allocator, with its first function missing and its
  // second given, as the only thing wrong.
  options.pixels = pixels.data();
  options.allocator = &half;
  EXPECT_EQ(gemimg_expander_new(&lines.format, &options, &expander), GEMIMG_ERR_ARGUMENT)
      << "half an allocator";
  // An image of no columns makes rows of no bytes, with no pixels at all.
  Lines none = RandomLines(random, 1, 0, 3, false);
  options = OptionsOf(GEMIMG_PIXEL_RGB);
  ASSERT_EQ(gemimg_expander_new(&none.format, &options, &expander), GEMIMG_OK);
  uint32_t first = 0;
  uint32_t rows = 0;
  // A line of width 0 has no bytes, so a null line is accepted. It still counts as a row, and the
  // result is GEMIMG_OK and not GEMIMG_DONE because two of the three lines are yet to come.
  EXPECT_EQ(gemimg_expander_put_line(expander, nullptr, &first, &rows), GEMIMG_OK);
  EXPECT_EQ(rows, 1u);
  gemimg_expander_free(expander);
}

// ---- with the decoder -------------------------------------------------------------------------

// The decoder's line format says what its lines are, blue first included.
TEST(GemimgExpand, TheDecodersLineFormat) {
  gemimg_encoder_options encoding{};
  encoding.kind = GEMIMG_KIND_XIMG_TRUE_COLOUR;
  encoding.planes = 24;
  encoding.width = 3;
  encoding.height = 2;
  Bytes encoded;
  ASSERT_EQ(
      gemimgtest::Encode(encoding, {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {9, 8, 7, 6, 5, 4, 3, 2, 1}}, &encoded),
      GEMIMG_OK);
  for (uint32_t flags : {0u, GEMIMG_DECODE_BLUE_FIRST}) {
    gemimg_decoder_options options{};
    options.flags = flags;
    gemimg_decoder* decoder = nullptr;
    ASSERT_EQ(gemimg_decoder_new(&options, &decoder), GEMIMG_OK);
    gemimg_line_format format;
    // The format is known only once gemimg_decoder_next has returned GEMIMG_HEADER.
    EXPECT_EQ(gemimg_decoder_line_format(decoder, &format), GEMIMG_ERR_STATE) << "before the header";
    // The whole file is given at once and marked as the end of the input, so the calls below never
    // have to ask for more.
    gemimg_decoder_give(decoder, encoded.data(), encoded.size(), GEMIMG_INPUT_END);
    ASSERT_EQ(gemimg_decoder_next(decoder), GEMIMG_HEADER);
    ASSERT_EQ(gemimg_decoder_line_format(decoder, &format), GEMIMG_OK);
    EXPECT_EQ(format.bits_per_pixel, 24u);
    EXPECT_EQ(format.width, 3u);
    EXPECT_EQ(format.height, 2u);
    EXPECT_EQ(format.flags, flags != 0 ? GEMIMG_LINES_BLUE_FIRST : 0u);
    Bytes rgb(9);
    gemimg_expand_options expand = OptionsOf(GEMIMG_PIXEL_RGB);
    // With the stride left at 0, nine bytes are enough for an image of two rows; only the first
    // line is decoded and expanded.
    expand.pixels = rgb.data();
    gemimg_expander* expander = nullptr;
    // The decoder's format goes to the expander unchanged. Its flag is what tells the expander to
    // swap blue and red back, so both rounds of the loop must end in the same RGB bytes.
    ASSERT_EQ(gemimg_expander_new(&format, &expand, &expander), GEMIMG_OK);
    ASSERT_EQ(gemimg_decoder_next(decoder), GEMIMG_LINE);
    gemimgtest::ExpandDecodedLine(decoder, expander);
    EXPECT_EQ(rgb, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9})) << "red first, whichever order the lines come in";
    gemimg_expander_free(expander);
    gemimg_decoder_free(decoder);
  }
}

}  // namespace
