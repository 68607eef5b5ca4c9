// SPDX-License-Identifier: MIT
// gemimg_expand.cpp - lines of any delivered depth as the host's pixels,
// at the clip's size or scaled, straight into the host's rows.
//
// Two paths make the same bytes:
//
//   - the fast one looks pixels up by tables made once an image: for 1-
//     and 4-bit lines one entry a whole source byte (8 or 2 pixels' output
//     bytes), for 8-bit lines one a value, copied a word or more at a time
//     where the next pixel overwrites what lands past one; scaled rows
//     count a 1-bit box's ink by its bits set, and keep the sums of a line
//     for its copies;
//   - the plain one (GEMIMG_EXPAND_PLAIN) takes each pixel on its own: its
//     value by division and remainder, its colour from the palette, its
//     output bytes from that colour; scaled rows add up its output pixels
//     box by box.
//
// tests/test_gemimg_expand.cpp holds the fast path to the plain one at
// every width class, depth, format, clip and scale; the fuzzer does too.
// A change to what a pixel becomes in one path needs the same change in
// the other (PutColour and the table makers, PlainLine and FastLine).
#include <bit>
#include <cstring>

#include "gemimg.h"
#include "gemimg_internal.h"
#include "img_words.h"

namespace {

constexpr uint32_t BITS_PER_BYTE = 8;
constexpr uint32_t BYTE_VALUES = 256;
constexpr uint32_t MOST_PIXEL_BYTES = 4;
constexpr uint32_t COLOUR_BITS = 24;
constexpr uint8_t OPAQUE = 0xFF;
constexpr uint32_t RGB_BYTES = 3;

// Grey from red, green and blue: the ITU-R 601 weights in 16-bit fixed
// point; they add up to 65536, so a grey colour is its own grey.
constexpr uint32_t GREY_RED = 19595;
constexpr uint32_t GREY_GREEN = 38470;
constexpr uint32_t GREY_BLUE = 7471;
constexpr uint32_t GREY_ROUNDING = 1u << 15;
constexpr uint32_t GREY_SHIFT = 16;
static_assert(GREY_RED + GREY_GREEN + GREY_BLUE == 1u << GREY_SHIFT);

constexpr uint8_t GreyOf(uint32_t red, uint32_t green, uint32_t blue) {
  return static_cast<uint8_t>((GREY_RED * red + GREY_GREEN * green + GREY_BLUE * blue + GREY_ROUNDING) >>
                              GREY_SHIFT);
}

constexpr uint32_t PixelBytesOf(gemimg_pixel_format format) {
  switch (format) {
    case GEMIMG_PIXEL_RGB:
      return RGB_BYTES;
    case GEMIMG_PIXEL_RGBA:
    case GEMIMG_PIXEL_BGRA:
      return MOST_PIXEL_BYTES;
    case GEMIMG_PIXEL_GREY:
    case GEMIMG_PIXEL_INDEX:
      return 1;
  }
  return 0;
}

// A colour's bytes in the output format; index is the value it came from
// (GEMIMG_PIXEL_INDEX writes that).
void PutColour(gemimg_pixel_format format, uint8_t red, uint8_t green, uint8_t blue, uint8_t index,
               uint8_t* out) {
  switch (format) {
    case GEMIMG_PIXEL_RGB:
      out[0] = red, out[1] = green, out[2] = blue;
      return;
    case GEMIMG_PIXEL_RGBA:
      out[0] = red, out[1] = green, out[2] = blue, out[3] = OPAQUE;
      return;
    case GEMIMG_PIXEL_BGRA:
      out[0] = blue, out[1] = green, out[2] = red, out[3] = OPAQUE;
      return;
    case GEMIMG_PIXEL_GREY:
      out[0] = GreyOf(red, green, blue);
      return;
    case GEMIMG_PIXEL_INDEX:
      out[0] = index;
      return;
  }
}

// The first of `count` source columns (or lines) in box `box` of `boxes`;
// box `boxes` gives count itself.
uint32_t BoxStart(uint32_t box, uint32_t count, uint32_t boxes) {
  return static_cast<uint32_t>(uint64_t{box} * count / boxes);
}

// A box's source columns (or lines): to the next box's start, and one at
// least where the output is larger than the source.
uint32_t BoxSize(uint32_t box, uint32_t count, uint32_t boxes) {
  uint32_t start = BoxStart(box, count, boxes);
  uint32_t next = BoxStart(box + 1, count, boxes);
  return next > start ? next - start : 1;
}

}  // namespace

struct gemimg_expander {
  gemimg_allocator allocator;
  // The lines.
  uint32_t bits;
  uint32_t width;
  uint32_t height;
  bool blueFirst;
  uint32_t lineBytes;
  gemimg_rgb palette[BYTE_VALUES];  // past the file's entries: black
  // The rows.
  gemimg_pixel_format format;
  uint32_t pixelBytes;
  bool plain;
  gemimg_rect clip;
  uint32_t rowWidth;
  uint32_t rowHeight;
  uint8_t* pixels;
  ptrdiff_t stride;
  bool scaled;
  // The fast path's tables: each value's output bytes, and for 1- and
  // 4-bit lines each whole source byte's.
  alignas(MOST_PIXEL_BYTES) uint8_t valueBytes[BYTE_VALUES][MOST_PIXEL_BYTES];
  uint8_t* byteTable;
  // Scaling: the clip's line as output pixels, each row's box sums, a
  // line's, and that line (whose copies reuse its sums).
  uint32_t* columnStart;  // rowWidth + 0: a box's first column of the clip
  uint32_t* columnSize;
  uint8_t* clipLine;
  uint64_t* rowSums;   // rowWidth x pixelBytes
  uint32_t* lineSums;  // likewise, of one line
  uint8_t* lastLine;
  bool lastLineKept;
  uint32_t linesTaken;
  uint32_t nextRow;
};

namespace {

// ---- the plain path -----------------------------------------------------------

// Pixel x of the line as a value of `bits` bits, the leftmost in the top
// bits of a byte.
uint32_t PlainValueAt(const uint8_t* line, uint32_t x, uint32_t bits) {
  uint32_t perByte = BITS_PER_BYTE / bits;
  uint32_t shift = BITS_PER_BYTE - bits * (x % perByte + 1);
  return (line[x / perByte] >> shift) & ((1u << bits) - 1);
}

// The clip's columns of a line, a pixel at a time.
void PlainLine(const gemimg_expander& e, const uint8_t* line, uint8_t* out) {
  for (uint32_t i = 0; i < e.clip.width; ++i, out += e.pixelBytes) {
    uint32_t x = e.clip.x + i;
    if (e.bits == COLOUR_BITS) {
      const uint8_t* pixel = line + RGB_BYTES * x;
      uint8_t red = e.blueFirst ? pixel[2] : pixel[0];
      uint8_t blue = e.blueFirst ? pixel[0] : pixel[2];
      PutColour(e.format, red, pixel[1], blue, 0, out);
    } else {
      uint32_t value = PlainValueAt(line, x, e.bits);
      const gemimg_rgb& colour = e.palette[value];
      PutColour(e.format, colour.red, colour.green, colour.blue, static_cast<uint8_t>(value), out);
    }
  }
}

// ---- the fast path --------------------------------------------------------------

// Bytes of a whole source byte's entry: its pixels' output bytes, but for
// a 4-bit byte's two 3-byte pixels, stored in 8 so that an entry is copied
// as one word (the next entry's pixels overwrite its last 2).
constexpr uint32_t PAIR_ENTRY_BYTES = 8;

uint32_t EntryBytesOf(uint32_t bits, uint32_t pixelBytes) {
  if (bits == 4 && pixelBytes == RGB_BYTES) return PAIR_ENTRY_BYTES;
  return BITS_PER_BYTE / bits * pixelBytes;
}

void MakeTables(gemimg_expander* e) {
  for (uint32_t value = 0; value < BYTE_VALUES; ++value) {
    const gemimg_rgb& colour = e->palette[value];
    PutColour(e->format, colour.red, colour.green, colour.blue, static_cast<uint8_t>(value),
              e->valueBytes[value]);
  }
  if (e->bits != 1 && e->bits != 4) return;
  const uint32_t perByte = BITS_PER_BYTE / e->bits;
  const uint32_t mask = (1u << e->bits) - 1;
  const uint32_t entryBytes = EntryBytesOf(e->bits, e->pixelBytes);
  for (uint32_t byte = 0; byte < BYTE_VALUES; ++byte)
    for (uint32_t k = 0; k < perByte; ++k) {
      uint32_t value = (byte >> (BITS_PER_BYTE - e->bits * (k + 1))) & mask;
      std::memcpy(e->byteTable + byte * entryBytes + k * e->pixelBytes, e->valueBytes[value], e->pixelBytes);
    }
}

template <uint32_t BYTES>
inline void PutValue(const gemimg_expander& e, uint32_t value, uint8_t* out) {
  std::memcpy(out, e.valueBytes[value], BYTES);
}

// 1-bit lines: a byte's eight pixels at once, the pixels before the first
// whole byte and after the last one alone.
template <uint32_t BYTES>
void FastOneBit(const gemimg_expander& e, const uint8_t* line, uint32_t x, uint32_t count, uint8_t* out) {
  constexpr uint32_t ENTRY = BITS_PER_BYTE * BYTES;
  for (; count > 0 && x % BITS_PER_BYTE != 0; ++x, --count, out += BYTES)
    PutValue<BYTES>(e, (line[x / BITS_PER_BYTE] >> (7 - x % BITS_PER_BYTE)) & 1, out);
  const uint8_t* from = line + x / BITS_PER_BYTE;
  for (; count >= BITS_PER_BYTE; count -= BITS_PER_BYTE, out += ENTRY)
    std::memcpy(out, e.byteTable + size_t{*from++} * ENTRY, ENTRY);
  if (count > 0) std::memcpy(out, e.byteTable + size_t{*from} * ENTRY, count * BYTES);
}

// 4-bit lines: a byte's two pixels at once; 3-byte pixels from entries
// of 8, copied whole but for the last pair.
template <uint32_t BYTES>
void FastFourBits(const gemimg_expander& e, const uint8_t* line, uint32_t x, uint32_t count, uint8_t* out) {
  constexpr uint32_t PAIR = 2 * BYTES;
  constexpr uint32_t ENTRY = BYTES == RGB_BYTES ? PAIR_ENTRY_BYTES : PAIR;
  if (count > 0 && x % 2 != 0) {
    PutValue<BYTES>(e, line[x / 2] & 0x0F, out);
    ++x, --count, out += BYTES;
  }
  const uint8_t* from = line + x / 2;
  for (; count >= 4; count -= 2, out += PAIR) std::memcpy(out, e.byteTable + size_t{*from++} * ENTRY, ENTRY);
  for (; count >= 2; count -= 2, out += PAIR) std::memcpy(out, e.byteTable + size_t{*from++} * ENTRY, PAIR);
  if (count > 0) PutValue<BYTES>(e, *from >> 4, out);
}

// 8-bit lines: a value's bytes. Where a word's bytes lie in memory as
// its shifts place them (a little-endian machine), the entries of four
// pixels are shifted together into 8-byte words, so that a line is
// stored in wide stores; otherwise, and for the rest, pixel by pixel (a
// 3-byte pixel stored 4 bytes at a time over the one before's spare byte).
inline uint64_t EntryWord(const gemimg_expander& e, uint8_t value) {
  uint32_t word;
  std::memcpy(&word, e.valueBytes[value], sizeof word);
  return word;
}

constexpr bool WORDS_IN_MEMORY_ORDER = std::endian::native == std::endian::little;
constexpr uint32_t PIXELS_A_GROUP = 4;

template <uint32_t BYTES>
void FastEightBitGroups(const gemimg_expander& e, const uint8_t** from, uint32_t* count, uint8_t** out) {
  for (; *count >= PIXELS_A_GROUP; *count -= PIXELS_A_GROUP, *from += PIXELS_A_GROUP) {
    const uint8_t* v = *from;
    const uint64_t p0 = EntryWord(e, v[0]), p1 = EntryWord(e, v[1]);
    const uint64_t p2 = EntryWord(e, v[2]), p3 = EntryWord(e, v[3]);
    if constexpr (BYTES == RGB_BYTES) {
      const uint64_t first = p0 | p1 << 24 | p2 << 48;
      const uint32_t second = static_cast<uint32_t>(p2 >> 16 | p3 << 8);
      std::memcpy(*out, &first, sizeof first);
      std::memcpy(*out + sizeof first, &second, sizeof second);
    } else {
      const uint64_t words[2] = {p0 | p1 << 32, p2 | p3 << 32};
      std::memcpy(*out, words, sizeof words);
    }
    *out += PIXELS_A_GROUP * BYTES;
  }
}

template <uint32_t BYTES>
void FastEightBits(const gemimg_expander& e, const uint8_t* line, uint32_t x, uint32_t count, uint8_t* out) {
  const uint8_t* from = line + x;
  if constexpr (BYTES > 1 && WORDS_IN_MEMORY_ORDER) FastEightBitGroups<BYTES>(e, &from, &count, &out);
  if constexpr (BYTES == RGB_BYTES) {
    for (; count > 1; --count, out += BYTES) std::memcpy(out, e.valueBytes[*from++], MOST_PIXEL_BYTES);
    if (count > 0) std::memcpy(out, e.valueBytes[*from], BYTES);
  } else {
    for (; count > 0; --count, out += BYTES) std::memcpy(out, e.valueBytes[*from++], BYTES);
  }
}

// 24-bit lines: the channels moved, or made grey.
void FastColour(const gemimg_expander& e, const uint8_t* line, uint32_t x, uint32_t count, uint8_t* out) {
  const uint8_t* from = line + RGB_BYTES * x;
  const uint32_t redAt = e.blueFirst ? 2 : 0;
  const uint32_t blueAt = 2 - redAt;
  switch (e.format) {
    case GEMIMG_PIXEL_RGB:
      if (!e.blueFirst) {
        std::memcpy(out, from, size_t{count} * RGB_BYTES);
        return;
      }
      for (; count > 0; --count, from += RGB_BYTES, out += RGB_BYTES)
        out[0] = from[2], out[1] = from[1], out[2] = from[0];
      return;
    case GEMIMG_PIXEL_RGBA:
    case GEMIMG_PIXEL_BGRA: {
      const uint32_t firstAt = e.format == GEMIMG_PIXEL_RGBA ? redAt : blueAt;
      const uint32_t thirdAt = 2 - firstAt;
      for (; count > 0; --count, from += RGB_BYTES, out += MOST_PIXEL_BYTES)
        out[0] = from[firstAt], out[1] = from[1], out[2] = from[thirdAt], out[3] = OPAQUE;
      return;
    }
    case GEMIMG_PIXEL_GREY:
      for (; count > 0; --count, from += RGB_BYTES) *out++ = GreyOf(from[redAt], from[1], from[blueAt]);
      return;
    case GEMIMG_PIXEL_INDEX:
      return;  // refused for 24-bit lines when the expander is made
  }
}

template <uint32_t BYTES>
void FastLineOf(const gemimg_expander& e, const uint8_t* line, uint8_t* out) {
  switch (e.bits) {
    case 1:
      return FastOneBit<BYTES>(e, line, e.clip.x, e.clip.width, out);
    case 4:
      return FastFourBits<BYTES>(e, line, e.clip.x, e.clip.width, out);
    case 8:
      return FastEightBits<BYTES>(e, line, e.clip.x, e.clip.width, out);
    default:
      return FastColour(e, line, e.clip.x, e.clip.width, out);
  }
}

// The clip's columns of a line by the tables.
void FastLine(const gemimg_expander& e, const uint8_t* line, uint8_t* out) {
  switch (e.pixelBytes) {
    case 1:
      return FastLineOf<1>(e, line, out);
    case RGB_BYTES:
      return FastLineOf<RGB_BYTES>(e, line, out);
    default:
      return FastLineOf<MOST_PIXEL_BYTES>(e, line, out);
  }
}

void ExpandLine(const gemimg_expander& e, const uint8_t* line, uint8_t* out) {
  if (e.plain)
    PlainLine(e, line, out);
  else
    FastLine(e, line, out);
}

// ---- scaled rows ------------------------------------------------------------------

// Rows of no bytes may have no pixels.
uint8_t* RowAt(const gemimg_expander& e, uint32_t row) {
  return e.pixels == nullptr ? nullptr : e.pixels + static_cast<ptrdiff_t>(row) * e.stride;
}

size_t SumCount(const gemimg_expander& e) { return size_t{e.rowWidth} * e.pixelBytes; }

// A box's sums from the clip's line as output pixels.
void SumBoxes(const gemimg_expander& e, const uint8_t* pixels, uint32_t* sums) {
  for (uint32_t box = 0; box < e.rowWidth; ++box, sums += e.pixelBytes) {
    const uint8_t* pixel = pixels + size_t{e.columnStart[box]} * e.pixelBytes;
    for (uint32_t column = 0; column < e.columnSize[box]; ++column, pixel += e.pixelBytes)
      for (uint32_t channel = 0; channel < e.pixelBytes; ++channel) sums[channel] += pixel[channel];
  }
}

// Ink pixels among pixels from..to - 1 of a 1-bit line: the whole words
// and bytes between counted by their bits set (a count does not depend on
// the bits' order), so that a wide box costs little more than its bytes.
uint32_t CountInk(const uint8_t* line, uint32_t from, uint32_t to) {
  constexpr uint32_t WORD_PIXELS = sizeof(uint64_t) * BITS_PER_BYTE;
  auto bitAt = [line](uint32_t x) { return (line[x / BITS_PER_BYTE] >> (7 - x % BITS_PER_BYTE)) & 1u; };
  uint32_t ink = 0;
  for (; from < to && from % BITS_PER_BYTE != 0; ++from) ink += bitAt(from);
  for (; to - from >= WORD_PIXELS; from += WORD_PIXELS) {
    uint64_t word;
    std::memcpy(&word, line + from / BITS_PER_BYTE, sizeof word);
    ink += img::CountSetBits(word);
  }
  for (; to - from >= BITS_PER_BYTE; from += BITS_PER_BYTE)
    ink += img::CountSetBits(line[from / BITS_PER_BYTE]);
  for (; from < to; ++from) ink += bitAt(from);
  return ink;
}

// A 1-bit line's box sums: ink and paper times their output bytes.
void SumInkBoxes(const gemimg_expander& e, const uint8_t* line, uint32_t* sums) {
  const uint8_t* paper = e.valueBytes[0];
  const uint8_t* ink = e.valueBytes[1];
  for (uint32_t box = 0; box < e.rowWidth; ++box, sums += e.pixelBytes) {
    const uint32_t from = e.clip.x + e.columnStart[box];
    const uint32_t size = e.columnSize[box];
    const uint32_t inked = CountInk(line, from, from + size);
    for (uint32_t channel = 0; channel < e.pixelBytes; ++channel)
      sums[channel] = ink[channel] * inked + paper[channel] * (size - inked);
  }
}

// The sums of one line's boxes into lineSums. The fast path keeps the
// sums of a line equal to the one before: a replicated line comes up to
// 255 times a record, and comparing a line costs less than summing it.
void SumLine(gemimg_expander* e, const uint8_t* line) {
  if (e->rowWidth == 0) return;
  if (!e->plain && e->lastLineKept && std::memcmp(line, e->lastLine, e->lineBytes) == 0) return;
  std::memset(e->lineSums, 0, SumCount(*e) * sizeof(uint32_t));
  if (!e->plain && e->bits == 1) {
    SumInkBoxes(*e, line, e->lineSums);
  } else {
    ExpandLine(*e, line, e->clipLine);
    SumBoxes(*e, e->clipLine, e->lineSums);
  }
  if (e->plain) return;
  std::memcpy(e->lastLine, line, e->lineBytes);
  e->lastLineKept = true;
}

// A row as the means of its boxes, each rounded half up.
void PutMeans(const gemimg_expander& e, uint32_t linesInBox, uint8_t* row) {
  for (uint32_t box = 0; box < e.rowWidth; ++box) {
    const uint64_t pixels = uint64_t{e.columnSize[box]} * linesInBox;
    for (uint32_t channel = 0; channel < e.pixelBytes; ++channel) {
      const uint64_t sum = e.rowSums[size_t{box} * e.pixelBytes + channel];
      row[size_t{box} * e.pixelBytes + channel] = static_cast<uint8_t>((sum + pixels / 2) / pixels);
    }
  }
}

// Line `clipLine` of the clip is summed in: the rows whose boxes end with
// it are written.
void FinishRows(gemimg_expander* e, uint32_t clipLine, uint32_t* rows) {
  const uint32_t boxLines = BoxSize(e->nextRow, e->clip.height, e->rowHeight);
  while (e->nextRow < e->rowHeight && BoxStart(e->nextRow, e->clip.height, e->rowHeight) +
                                              BoxSize(e->nextRow, e->clip.height, e->rowHeight) ==
                                          clipLine + 1) {
    PutMeans(*e, boxLines, RowAt(*e, e->nextRow));
    ++e->nextRow;
    ++*rows;
  }
  if (*rows > 0) std::memset(e->rowSums, 0, SumCount(*e) * sizeof(uint64_t));
}

void TakeScaledLine(gemimg_expander* e, const uint8_t* line, uint32_t clipLine, uint32_t* rows) {
  SumLine(e, line);
  for (size_t at = 0; at < SumCount(*e); ++at) e->rowSums[at] += e->lineSums[at];
  FinishRows(e, clipLine, rows);
}

// ---- making an expander --------------------------------------------------------------

bool ValidLines(const gemimg_line_format& lines) {
  bool depth = lines.bits_per_pixel == 1 || lines.bits_per_pixel == 4 || lines.bits_per_pixel == 8 ||
               lines.bits_per_pixel == COLOUR_BITS;
  return depth && lines.width <= GEMIMG_MAX_SIDE && lines.height <= GEMIMG_MAX_SIDE &&
         lines.palette_count <= BYTE_VALUES && gemimg::KnownFlags(lines.flags, gemimg::LINE_FORMAT_FLAGS);
}

// The clip (the whole image for one of all zeros) and the rows' size (the
// clip's for 0 x 0); false for a clip past the image or a size that
// cannot be made of it.
bool ChooseArea(const gemimg_line_format& lines, const gemimg_expand_options& options, gemimg_rect* clip,
                uint32_t* width, uint32_t* height) {
  const gemimg_rect& asked = options.clip;
  bool whole = asked.x == 0 && asked.y == 0 && asked.width == 0 && asked.height == 0;
  *clip = whole ? gemimg_rect{0, 0, lines.width, lines.height} : asked;
  if (uint64_t{clip->x} + clip->width > lines.width || uint64_t{clip->y} + clip->height > lines.height)
    return false;
  if ((options.width == 0) != (options.height == 0)) return false;
  *width = options.width == 0 ? clip->width : options.width;
  *height = options.height == 0 ? clip->height : options.height;
  // Rows of pixels need a clip of pixels to come from.
  return (*width == 0 || clip->width > 0) && (*height == 0 || clip->height > 0) &&
         *width <= GEMIMG_MAX_SIDE && *height <= GEMIMG_MAX_SIDE;
}

bool ValidOptions(const gemimg_line_format& lines, const gemimg_expand_options& options) {
  uint32_t pixelBytes = PixelBytesOf(options.format);
  if (pixelBytes == 0 || !gemimg::KnownFlags(options.flags, gemimg::EXPAND_FLAGS) ||
      !gemimg::KeepsAllocatorRules(options.allocator))
    return false;
  if (options.format == GEMIMG_PIXEL_INDEX && lines.bits_per_pixel == COLOUR_BITS) return false;
  return true;
}

gemimg_result AllocateScaling(gemimg_expander* e) {
  const gemimg_allocator& a = e->allocator;
  gemimg_result made = gemimg::AllocateArray(a, e->rowWidth, &e->columnStart);
  if (made == GEMIMG_OK) made = gemimg::AllocateArray(a, e->rowWidth, &e->columnSize);
  if (made == GEMIMG_OK) made = gemimg::AllocateArray(a, size_t{e->clip.width} * e->pixelBytes, &e->clipLine);
  if (made == GEMIMG_OK) made = gemimg::AllocateArray(a, SumCount(*e), &e->rowSums);
  if (made == GEMIMG_OK) made = gemimg::AllocateArray(a, SumCount(*e), &e->lineSums);
  if (made == GEMIMG_OK) made = gemimg::AllocateArray(a, e->lineBytes, &e->lastLine);
  if (made != GEMIMG_OK) return made;
  for (uint32_t box = 0; box < e->rowWidth; ++box) {
    e->columnStart[box] = BoxStart(box, e->clip.width, e->rowWidth);
    e->columnSize[box] = BoxSize(box, e->clip.width, e->rowWidth);
  }
  std::memset(e->rowSums, 0, SumCount(*e) * sizeof(uint64_t));
  return GEMIMG_OK;
}

void FreeExpander(gemimg_expander* e) {
  gemimg::Release(e->allocator, e->byteTable);
  gemimg::Release(e->allocator, e->columnStart);
  gemimg::Release(e->allocator, e->columnSize);
  gemimg::Release(e->allocator, e->clipLine);
  gemimg::Release(e->allocator, e->rowSums);
  gemimg::Release(e->allocator, e->lineSums);
  gemimg::Release(e->allocator, e->lastLine);
  gemimg::DestroyObject(e);
}

gemimg_result SetUp(gemimg_expander* e, const gemimg_line_format& lines,
                    const gemimg_expand_options& options) {
  e->bits = lines.bits_per_pixel;
  e->width = lines.width;
  e->height = lines.height;
  e->blueFirst = (lines.flags & GEMIMG_LINES_BLUE_FIRST) != 0;
  e->lineBytes = static_cast<uint32_t>((uint64_t{lines.width} * lines.bits_per_pixel + 7) / BITS_PER_BYTE);
  for (uint32_t i = 0; i < lines.palette_count; ++i) e->palette[i] = lines.palette[i];
  e->format = options.format;
  e->pixelBytes = PixelBytesOf(options.format);
  e->plain = (options.flags & GEMIMG_EXPAND_PLAIN) != 0;
  ChooseArea(lines, options, &e->clip, &e->rowWidth, &e->rowHeight);
  e->pixels = static_cast<uint8_t*>(options.pixels);
  e->stride = options.stride;
  e->scaled = e->rowWidth != e->clip.width || e->rowHeight != e->clip.height;
  if (e->bits == 1 || e->bits == 4) {
    size_t tableBytes = size_t{BYTE_VALUES} * EntryBytesOf(e->bits, e->pixelBytes);
    gemimg_result made = gemimg::AllocateArray(e->allocator, tableBytes, &e->byteTable);
    if (made != GEMIMG_OK) return made;
  }
  MakeTables(e);
  return e->scaled ? AllocateScaling(e) : GEMIMG_OK;
}

}  // namespace

extern "C" {

GEMIMG_API uint32_t gemimg_pixel_bytes(gemimg_pixel_format format) { return PixelBytesOf(format); }

GEMIMG_API gemimg_result gemimg_expander_new(const gemimg_line_format* lines,
                                             const gemimg_expand_options* options,
                                             gemimg_expander** expander) {
  if (expander == nullptr) return GEMIMG_ERR_ARGUMENT;
  *expander = nullptr;
  if (lines == nullptr || options == nullptr || !ValidLines(*lines) || !ValidOptions(*lines, *options))
    return GEMIMG_ERR_ARGUMENT;
  gemimg_rect clip;
  uint32_t width = 0;
  uint32_t height = 0;
  if (!ChooseArea(*lines, *options, &clip, &width, &height)) return GEMIMG_ERR_ARGUMENT;
  bool scaled = width != clip.width || height != clip.height;
  if (scaled && options->format == GEMIMG_PIXEL_INDEX) return GEMIMG_ERR_ARGUMENT;
  if (options->pixels == nullptr && width > 0 && height > 0) return GEMIMG_ERR_ARGUMENT;
  gemimg_allocator allocator = gemimg::AllocatorOf(options->allocator);
  gemimg_expander* made = nullptr;
  gemimg_result created = gemimg::CreateObject(allocator, &made);
  if (created != GEMIMG_OK) return created;
  made->allocator = allocator;
  gemimg_result setUp = SetUp(made, *lines, *options);
  if (setUp != GEMIMG_OK) {
    FreeExpander(made);
    return setUp;
  }
  *expander = made;
  return GEMIMG_OK;
}

GEMIMG_API void gemimg_expander_free(gemimg_expander* expander) {
  if (expander != nullptr) FreeExpander(expander);
}

GEMIMG_API gemimg_result gemimg_expander_put_line(gemimg_expander* expander, const void* line,
                                                  uint32_t* first_row, uint32_t* rows) {
  if (rows != nullptr) *rows = 0;
  if (expander == nullptr || first_row == nullptr || rows == nullptr ||
      (line == nullptr && expander->lineBytes > 0))
    return GEMIMG_ERR_ARGUMENT;
  if (expander->linesTaken >= expander->height) return GEMIMG_ERR_STATE;
  gemimg_expander& e = *expander;
  const uint32_t index = e.linesTaken++;
  *first_row = e.nextRow;
  bool inClip = index >= e.clip.y && index - e.clip.y < e.clip.height;
  if (inClip && e.nextRow < e.rowHeight) {
    const auto* bytes = static_cast<const uint8_t*>(line);
    if (!e.scaled) {
      if (e.rowWidth > 0) ExpandLine(e, bytes, RowAt(e, e.nextRow));
      ++e.nextRow;
      *rows = 1;
    } else {
      TakeScaledLine(&e, bytes, index - e.clip.y, rows);
    }
  }
  return e.nextRow >= e.rowHeight ? GEMIMG_DONE : GEMIMG_OK;
}

}  // extern "C"
