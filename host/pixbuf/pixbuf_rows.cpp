// SPDX-License-Identifier: MIT
// pixbuf_rows.cpp - lines to RGB rows, as they are or reduced.
#include "pixbuf_rows.h"

#include <bit>
#include <cstdlib>
#include <cstring>

namespace gemimg {
namespace {

constexpr uint32_t BITS_PER_BYTE = 8;
constexpr uint32_t DIRECT_COLOUR_BITS = 24;
constexpr size_t ROW_ALIGNMENT = 4;  // gdk-pixbuf's own rows are 4-byte aligned
constexpr uint32_t INK_INDEX = 1;    // a set bit of a 1-bit line
constexpr uint32_t PAPER_INDEX = 0;

void PutEntry(const gemimg_rgb& entry, uint8_t* rgb) {
  rgb[0] = entry.red;
  rgb[1] = entry.green;
  rgb[2] = entry.blue;
}

// Pixel x of a line of 1, 4 or 8 bits a pixel, most significant bits first.
uint32_t IndexAt(const uint8_t* line, uint32_t x, uint32_t bitsPerPixel) {
  const uint32_t pixelsPerByte = BITS_PER_BYTE / bitsPerPixel;
  const uint32_t shift = BITS_PER_BYTE - bitsPerPixel * (x % pixelsPerByte + 1);
  return (line[x / pixelsPerByte] >> shift) & ((1u << bitsPerPixel) - 1);
}

// ---- a reduction's boxes ------------------------------------------------------

// The first of the file's columns (or lines) in box `box` of `boxes`
// splitting `count` of them; box `boxes` gives count itself.
uint32_t BoxStart(uint32_t box, uint32_t count, uint32_t boxes) {
  return static_cast<uint32_t>(uint64_t{box} * count / boxes);
}

// Ink pixels among pixels from..to - 1 of a 1-bit line: the whole words
// and bytes between counted by their bits set (the order of the bits does
// not matter to a count), so that a wide line costs little more than a
// read of its bytes.
uint32_t CountInk(const uint8_t* line, uint32_t from, uint32_t to) {
  constexpr uint32_t WORD_PIXELS = sizeof(uint64_t) * BITS_PER_BYTE;
  uint32_t ink = 0;
  for (; from < to && from % BITS_PER_BYTE != 0; ++from) ink += IndexAt(line, from, 1);
  for (; to - from >= WORD_PIXELS; from += WORD_PIXELS) {
    uint64_t word;
    std::memcpy(&word, line + from / BITS_PER_BYTE, sizeof word);
    ink += static_cast<uint32_t>(std::popcount(word));
  }
  for (; to - from >= BITS_PER_BYTE; from += BITS_PER_BYTE)
    ink += static_cast<uint32_t>(std::popcount(line[from / BITS_PER_BYTE]));
  for (; from < to; ++from) ink += IndexAt(line, from, 1);
  return ink;
}

void AddTimes(uint64_t* sums, const gemimg_rgb& entry, uint64_t times) {
  sums[0] += entry.red * times;
  sums[1] += entry.green * times;
  sums[2] += entry.blue * times;
}

// A line's boxes into sums (3 a box), by the line's depth.
void SumInkLine(const RowMaker& maker, const uint8_t* line, uint64_t* sums) {
  const gemimg_rgb& ink = maker.layout.palette[INK_INDEX];
  const gemimg_rgb& paper = maker.layout.palette[PAPER_INDEX];
  for (uint32_t box = 0; box < maker.image.width; ++box, sums += RGB_BYTES_PER_PIXEL) {
    const uint32_t from = maker.columnStarts[box];
    const uint32_t to = maker.columnStarts[box + 1];
    const uint32_t inked = CountInk(line, from, to);
    AddTimes(sums, ink, inked);
    AddTimes(sums, paper, to - from - inked);
  }
}

void SumIndexedLine(const RowMaker& maker, const uint8_t* line, uint64_t* sums) {
  for (uint32_t box = 0; box < maker.image.width; ++box, sums += RGB_BYTES_PER_PIXEL)
    for (uint32_t x = maker.columnStarts[box]; x < maker.columnStarts[box + 1]; ++x)
      AddTimes(sums, maker.layout.palette[IndexAt(line, x, maker.layout.bitsPerPixel)], 1);
}

void SumDirectLine(const RowMaker& maker, const uint8_t* line, uint64_t* sums) {
  for (uint32_t box = 0; box < maker.image.width; ++box, sums += RGB_BYTES_PER_PIXEL)
    for (uint32_t x = maker.columnStarts[box]; x < maker.columnStarts[box + 1]; ++x)
      for (uint32_t channel = 0; channel < RGB_BYTES_PER_PIXEL; ++channel)
        sums[channel] += line[x * RGB_BYTES_PER_PIXEL + channel];
}

size_t SumCount(const RowMaker& maker) { return size_t{maker.image.width} * RGB_BYTES_PER_PIXEL; }

// The line's boxes in lineSums. A line equal to the one before keeps that
// one's sums: vertical replication repeats a line up to 255 times a record
// (a bomb 65535 times in all), and comparing a line costs less than
// summing its pixels again.
void SumLine(RowMaker* maker, const uint8_t* line) {
  if (maker->lastLineKept && std::memcmp(line, maker->lastLine, maker->lineBytes) == 0) return;
  std::memset(maker->lineSums, 0, SumCount(*maker) * sizeof(uint64_t));
  if (maker->layout.bitsPerPixel == 1)
    SumInkLine(*maker, line, maker->lineSums);
  else if (maker->layout.bitsPerPixel == DIRECT_COLOUR_BITS)
    SumDirectLine(*maker, line, maker->lineSums);
  else
    SumIndexedLine(*maker, line, maker->lineSums);
  std::memcpy(maker->lastLine, line, maker->lineBytes);
  maker->lastLineKept = true;
}

// The gathered row as the means of its boxes, rounded, and the sums
// cleared for the next one.
void FinishReducedRow(RowMaker* maker) {
  const uint32_t lines = BoxStart(maker->row + 1, maker->layout.height, maker->image.height) -
                         BoxStart(maker->row, maker->layout.height, maker->image.height);
  uint8_t* rgb = maker->image.pixels + maker->row * maker->image.rowStride;
  for (uint32_t box = 0; box < maker->image.width; ++box) {
    const uint64_t pixels = uint64_t{maker->columnStarts[box + 1] - maker->columnStarts[box]} * lines;
    for (uint32_t channel = 0; channel < RGB_BYTES_PER_PIXEL; ++channel) {
      uint64_t& sum = maker->rowSums[box * RGB_BYTES_PER_PIXEL + channel];
      rgb[box * RGB_BYTES_PER_PIXEL + channel] = static_cast<uint8_t>((sum + pixels / 2) / pixels);
      sum = 0;
    }
  }
}

bool TakeReducedLine(RowMaker* maker, const uint8_t* line, uint32_t index, uint32_t* row) {
  if (maker->row >= maker->image.height) return false;
  SumLine(maker, line);
  for (size_t at = 0; at < SumCount(*maker); ++at) maker->rowSums[at] += maker->lineSums[at];
  if (index + 1 != BoxStart(maker->row + 1, maker->layout.height, maker->image.height)) return false;
  FinishReducedRow(maker);
  *row = maker->row++;
  return true;
}

}  // namespace

size_t RowStride(uint32_t width) {
  const size_t rowBytes = size_t{width} * RGB_BYTES_PER_PIXEL;
  return (rowBytes + ROW_ALIGNMENT - 1) / ROW_ALIGNMENT * ROW_ALIGNMENT;
}

uint64_t PixbufBytes(uint32_t width, uint32_t height) { return uint64_t{RowStride(width)} * height; }

void ConvertLineToRgb(const uint8_t* line, const LineLayout& layout, uint8_t* rgb) {
  if (layout.bitsPerPixel == DIRECT_COLOUR_BITS) {
    std::memcpy(rgb, line, size_t{layout.width} * RGB_BYTES_PER_PIXEL);
    return;
  }
  for (uint32_t x = 0; x < layout.width; ++x)
    PutEntry(layout.palette[IndexAt(line, x, layout.bitsPerPixel)], rgb + x * RGB_BYTES_PER_PIXEL);
}

bool StartRowMaker(RowMaker* maker, const LineLayout& layout, const RgbImage& image) {
  *maker = RowMaker{};
  maker->layout = layout;
  maker->image = image;
  maker->reduced = image.width != layout.width || image.height != layout.height;
  if (!maker->reduced) return true;
  maker->lineBytes = (size_t{layout.width} * layout.bitsPerPixel + BITS_PER_BYTE - 1) / BITS_PER_BYTE;
  maker->columnStarts = static_cast<uint32_t*>(std::calloc(size_t{image.width} + 1, sizeof(uint32_t)));
  maker->rowSums = static_cast<uint64_t*>(std::calloc(SumCount(*maker), sizeof(uint64_t)));
  maker->lineSums = static_cast<uint64_t*>(std::calloc(SumCount(*maker), sizeof(uint64_t)));
  maker->lastLine = static_cast<uint8_t*>(std::calloc(maker->lineBytes, 1));
  if (maker->columnStarts == nullptr || maker->rowSums == nullptr || maker->lineSums == nullptr ||
      maker->lastLine == nullptr) {
    FreeRowMaker(maker);
    return false;
  }
  for (uint32_t box = 0; box <= image.width; ++box)
    maker->columnStarts[box] = BoxStart(box, layout.width, image.width);
  return true;
}

void FreeRowMaker(RowMaker* maker) {
  std::free(maker->columnStarts);
  std::free(maker->rowSums);
  std::free(maker->lineSums);
  std::free(maker->lastLine);
  maker->columnStarts = nullptr;
  maker->rowSums = nullptr;
  maker->lineSums = nullptr;
  maker->lastLine = nullptr;
}

bool TakeLine(RowMaker* maker, const uint8_t* line, uint32_t index, uint32_t* row) {
  if (maker->reduced) return TakeReducedLine(maker, line, index, row);
  if (index >= maker->image.height) return false;
  ConvertLineToRgb(line, maker->layout, maker->image.pixels + index * maker->image.rowStride);
  *row = index;
  return true;
}

}  // namespace gemimg
