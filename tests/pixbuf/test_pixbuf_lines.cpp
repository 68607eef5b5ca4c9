// SPDX-License-Identifier: MIT
// The pixbuf loader's rows (host/pixbuf/pixbuf_rows.h), fed by the test as
// libgemimg's decoder feeds them: lines of 1, 4, 8 and 24 bits with the
// file's palette, made into RGB rows at the file's size, and reduced to
// smaller sizes, held to a plain model of the mean of every box.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "convert/memory_budget.h"
#include "pixbuf_rows.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The loader's ceiling is imgtool's default budget.
static_assert(gemimg::PIXBUF_CEILING_BYTES == imgtool::DEFAULT_MEMORY_BUDGET_MB * imgtool::BYTES_PER_MB);

struct Feed {
  uint32_t width;
  uint32_t height;
  uint32_t bitsPerPixel;
  std::vector<gemimg_rgb> palette;  // as the decoder hands it out (empty: none)
  std::vector<Bytes> lines;         // at the file's depth
  Bytes rgb;                        // the rows the loader must make
};

gemimg::LineLayout Layout(uint32_t width, uint32_t height, uint32_t bitsPerPixel,
                          const std::vector<gemimg_rgb>& palette) {
  gemimg::LineLayout layout;
  layout.width = width;
  layout.height = height;
  layout.bitsPerPixel = bitsPerPixel;
  std::copy(palette.begin(), palette.end(), layout.palette);
  return layout;
}

// Rows of a test image, unpadded, made by a RowMaker.
struct Made {
  Bytes pixels;
  std::vector<uint32_t> rowsFinished;  // in the order they were reported
  std::vector<uint32_t> linesTaken;    // the line that finished each
};

Made MakeRows(const gemimg::LineLayout& layout, const std::vector<Bytes>& lines, uint32_t width,
              uint32_t height) {
  Made made;
  made.pixels.assign(size_t{width} * height * gemimg::RGB_BYTES_PER_PIXEL, 0xEE);
  gemimg::RowMaker maker;
  const gemimg::RgbImage image{made.pixels.data(), size_t{width} * gemimg::RGB_BYTES_PER_PIXEL, width,
                               height};
  EXPECT_TRUE(gemimg::StartRowMaker(&maker, layout, image));
  for (uint32_t index = 0; index < lines.size(); ++index) {
    uint32_t row = 0;
    if (!gemimg::TakeLine(&maker, lines[index].data(), index, &row)) continue;
    made.rowsFinished.push_back(row);
    made.linesTaken.push_back(index);
  }
  gemimg::FreeRowMaker(&maker);
  return made;
}

std::vector<uint32_t> Count(uint32_t count) {
  std::vector<uint32_t> numbers(count);
  for (uint32_t at = 0; at < count; ++at) numbers[at] = at;
  return numbers;
}

gemimg_rgb Rgb(uint8_t red, uint8_t green, uint8_t blue) { return {red, green, blue}; }

const std::vector<gemimg_rgb> MONO = {Rgb(255, 255, 255), Rgb(0, 0, 0)};

std::vector<gemimg_rgb> SixteenColours() {
  std::vector<gemimg_rgb> entries;
  for (uint8_t i = 0; i < 16; ++i)
    entries.push_back(Rgb(static_cast<uint8_t>(255 - i), static_cast<uint8_t>(16 * i), i));
  return entries;
}

std::vector<gemimg_rgb> Greys() {
  std::vector<gemimg_rgb> entries;
  for (int i = 0; i < 256; ++i) {
    const auto grey = static_cast<uint8_t>(255 - i);
    entries.push_back(Rgb(grey, grey, grey));
  }
  return entries;
}

Bytes Pixels(std::initializer_list<gemimg_rgb> pixels) {
  Bytes out;
  for (const gemimg_rgb& pixel : pixels) out.insert(out.end(), {pixel.red, pixel.green, pixel.blue});
  return out;
}

const gemimg_rgb BLACK = Rgb(0, 0, 0);
const gemimg_rgb WHITE = Rgb(255, 255, 255);

std::vector<Feed> Feeds() {
  const std::vector<gemimg_rgb> sixteen = SixteenColours();
  const std::vector<gemimg_rgb> greys = Greys();
  return {
      // 1 bit: pixel 0 in the top bit; the padding bits of the last byte unused.
      {.width = 10,
       .height = 1,
       .bitsPerPixel = 1,
       .palette = MONO,
       .lines = {{0xA0, 0xC0}},
       .rgb = Pixels({BLACK, WHITE, BLACK, WHITE, WHITE, WHITE, WHITE, WHITE, BLACK, BLACK})},
      // 4 bits: the left pixel in the high nibble; an odd width.
      {.width = 3,
       .height = 2,
       .bitsPerPixel = 4,
       .palette = sixteen,
       .lines = {{0x1F, 0x20}, {0x00, 0xF0}},
       .rgb = Pixels({sixteen[1], sixteen[15], sixteen[2], sixteen[0], sixteen[0], sixteen[15]})},
      // 4 bits with a smaller palette (an XIMG file of 2 planes).
      {.width = 4,
       .height = 1,
       .bitsPerPixel = 4,
       .palette = {Rgb(1, 2, 3), Rgb(4, 5, 6), Rgb(7, 8, 9), Rgb(10, 11, 12)},
       .lines = {{0x01, 0x23}},
       .rgb = Pixels({Rgb(1, 2, 3), Rgb(4, 5, 6), Rgb(7, 8, 9), Rgb(10, 11, 12)})},
      // 8 bits: one index a byte.
      {.width = 3,
       .height = 1,
       .bitsPerPixel = 8,
       .palette = greys,
       .lines = {{0x00, 0x80, 0xFF}},
       .rgb = Pixels({greys[0], greys[128], greys[255]})},
      // 24 bits: red, green, blue a pixel, as they stand.
      {.width = 1,
       .height = 1,
       .bitsPerPixel = 24,
       .palette = {},
       .lines = {{0x10, 0x20, 0x30}},
       .rgb = {0x10, 0x20, 0x30}},
      {.width = 3,
       .height = 2,
       .bitsPerPixel = 24,
       .palette = {},
       .lines = {{255, 0, 0, 0, 255, 0, 1, 2, 3}, Bytes(9, 0x7F)},
       .rgb = {255, 0, 0, 0, 255, 0, 1, 2, 3, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F}},
  };
}

TEST(PixbufRows, EveryDepthBecomesRgbRowsInOrder) {
  for (const Feed& feed : Feeds()) {
    SCOPED_TRACE("bits per pixel " + std::to_string(feed.bitsPerPixel) + ", width " +
                 std::to_string(feed.width));
    const Made made = MakeRows(Layout(feed.width, feed.height, feed.bitsPerPixel, feed.palette), feed.lines,
                               feed.width, feed.height);
    EXPECT_EQ(made.pixels, feed.rgb);
    EXPECT_EQ(made.rowsFinished, Count(feed.height));
  }
}

// ---- reductions, held to the mean of every box ----------------------------------------

struct Picture {
  uint32_t width;
  uint32_t height;
  uint32_t bitsPerPixel;
  std::vector<gemimg_rgb> palette;
  std::vector<Bytes> lines;
};

size_t LineBytes(uint32_t width, uint32_t bitsPerPixel) { return (size_t{width} * bitsPerPixel + 7) / 8; }

// Random lines, with runs of ink and paper and repeated lines between, so
// that boxes of one colour and of many both occur.
Picture RandomPicture(uint32_t width, uint32_t height, uint32_t bitsPerPixel, uint32_t seed) {
  Picture picture{width, height, bitsPerPixel, {}, {}};
  uint32_t state = seed * 2654435761u + 1;
  auto next = [&state] { return (state = state * 1103515245u + 12345u) >> 16; };
  if (bitsPerPixel != 24)
    for (uint32_t i = 0; i < (1u << bitsPerPixel); ++i)
      picture.palette.push_back(
          Rgb(static_cast<uint8_t>(next()), static_cast<uint8_t>(next()), static_cast<uint8_t>(next())));
  for (uint32_t y = 0; y < height; ++y) {
    Bytes line(LineBytes(width, bitsPerPixel));
    const uint32_t style = next() % 4;
    for (uint8_t& byte : line) byte = style == 0 ? 0x00 : style == 1 ? 0xFF : static_cast<uint8_t>(next());
    if (style == 3 && y > 0) line = picture.lines.back();
    picture.lines.push_back(line);
  }
  return picture;
}

// Pixel x of a line, read bit by bit.
gemimg_rgb ModelPixel(const Picture& picture, const Bytes& line, uint32_t x) {
  if (picture.bitsPerPixel == 24) return Rgb(line[3 * x], line[3 * x + 1], line[3 * x + 2]);
  uint32_t index = 0;
  for (uint32_t bit = 0; bit < picture.bitsPerPixel; ++bit) {
    const uint32_t at = x * picture.bitsPerPixel + bit;
    index = index << 1 | ((line[at / 8] >> (7 - at % 8)) & 1u);
  }
  return picture.palette[index];
}

uint32_t ModelBoxStart(uint32_t box, uint32_t count, uint32_t boxes) {
  return static_cast<uint32_t>(static_cast<uint64_t>(box) * count / boxes);
}

// Each pixel of the reduced image the rounded mean of its box of pixels.
Bytes ModelReduction(const Picture& picture, uint32_t width, uint32_t height) {
  Bytes out;
  for (uint32_t row = 0; row < height; ++row)
    for (uint32_t column = 0; column < width; ++column) {
      uint64_t sums[3] = {0, 0, 0};
      uint64_t pixels = 0;
      for (uint32_t y = ModelBoxStart(row, picture.height, height);
           y < ModelBoxStart(row + 1, picture.height, height); ++y)
        for (uint32_t x = ModelBoxStart(column, picture.width, width);
             x < ModelBoxStart(column + 1, picture.width, width); ++x) {
          const gemimg_rgb pixel = ModelPixel(picture, picture.lines[y], x);
          sums[0] += pixel.red;
          sums[1] += pixel.green;
          sums[2] += pixel.blue;
          ++pixels;
        }
      for (uint64_t sum : sums) out.push_back(static_cast<uint8_t>((sum + pixels / 2) / pixels));
    }
  return out;
}

struct Reduction {
  uint32_t width;
  uint32_t height;
  uint32_t toWidth;
  uint32_t toHeight;
};

TEST(PixbufRows, AReductionIsTheMeanOfEveryBox) {
  // Widths off and on whole bytes, boxes that cross bytes, lie inside one
  // and span whole words, a reduction in one direction only, and to a
  // single pixel.
  const Reduction reductions[] = {
      {37, 23, 5, 3},     {64, 64, 8, 8},      {64, 64, 7, 9},   {131, 17, 130, 17},
      {131, 17, 131, 16}, {9, 40, 1, 1},       {200, 3, 13, 1},  {1, 50, 1, 7},
      {17, 1, 4, 1},      {250, 120, 128, 61}, {1000, 30, 7, 4}, {2480, 20, 3, 2},
  };
  for (uint32_t bits : {1u, 4u, 8u, 24u})
    for (const Reduction& reduction : reductions) {
      SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(reduction.width) + " x " +
                   std::to_string(reduction.height) + " to " + std::to_string(reduction.toWidth) + " x " +
                   std::to_string(reduction.toHeight));
      const Picture picture = RandomPicture(reduction.width, reduction.height, bits, reduction.width + bits);
      const Made made = MakeRows(Layout(picture.width, picture.height, bits, picture.palette), picture.lines,
                                 reduction.toWidth, reduction.toHeight);
      EXPECT_EQ(made.pixels, ModelReduction(picture, reduction.toWidth, reduction.toHeight));
      // Every row once, in order, as soon as the last line of its box is in.
      EXPECT_EQ(made.rowsFinished, Count(reduction.toHeight));
      for (size_t at = 0; at < made.linesTaken.size(); ++at)
        EXPECT_EQ(made.linesTaken[at] + 1,
                  ModelBoxStart(made.rowsFinished[at] + 1, reduction.height, reduction.toHeight));
    }
}

// The sums of a box of the largest file's pixels pass 32 bits.
TEST(PixbufRows, TheLargestFileReducesToOnePixel) {
  constexpr uint32_t SIDE = 65535;
  const gemimg::LineLayout layout = Layout(SIDE, SIDE, 1, {BLACK, WHITE});
  const Bytes ink(LineBytes(SIDE, 1), 0xFF);
  Bytes pixel(3, 0);
  gemimg::RowMaker maker;
  ASSERT_TRUE(gemimg::StartRowMaker(&maker, layout, gemimg::RgbImage{pixel.data(), 3, 1, 1}));
  uint32_t finished = 0;
  for (uint32_t index = 0; index < SIDE; ++index) {
    uint32_t row = 0;
    finished += gemimg::TakeLine(&maker, ink.data(), index, &row);
  }
  gemimg::FreeRowMaker(&maker);
  EXPECT_EQ(finished, 1u);
  EXPECT_EQ(pixel, Bytes(3, 0xFF));
}

}  // namespace
