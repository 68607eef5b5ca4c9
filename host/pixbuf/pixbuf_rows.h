// SPDX-License-Identifier: MIT
// pixbuf_rows.h - the decoder's lines as the rows of an RGB pixbuf, at the
// file's size or reduced to a smaller one on the way.
//
// libgemimg hands out lines top first at the file's delivered depth (the
// table of docs/hosts.md, "3. Load"): palette indices at 1, 4 and 8 bits,
// red, green, blue a pixel at 24.
// A GdkPixbuf row is red, green, blue a pixel, its rows 4-byte aligned.
//
// A reduced image (a thumbnail: gdk-pixbuf's size callback asked for
// fewer pixels) is made as the lines come: each of its pixels is the mean
// of the box of file pixels it stands for, the boxes splitting the file's
// columns and lines evenly. Only the row being gathered is kept (and the
// latest line, whose sums serve again for the copies of a replicated
// line), so memory depends on the widths alone, never on the height.
// Nothing here knows gdk-pixbuf or allocates with anything but calloc.
#ifndef PIXBUF_ROWS_H
#define PIXBUF_ROWS_H

#include <gemimg.h>

#include <cstddef>
#include <cstdint>

namespace gemimg {

constexpr uint32_t RGB_BYTES_PER_PIXEL = 3;
constexpr uint32_t PALETTE_ENTRIES = 256;

// The largest pixbuf a load may make: 256 MB (of 10^6 bytes), what
// imgtool's default --max-memory lets one input make it hold
// (DEFAULT_MEMORY_BUDGET_MB in host/tool/convert/memory_budget.h; the two change
// together). A file whose image would be larger fails, unless the
// application asks for a smaller size, which is made directly.
constexpr uint64_t PIXBUF_CEILING_BYTES = 256ull * 1000 * 1000;

// Bytes from one row to the next, as gdk-pixbuf lays out its own pixbufs.
size_t RowStride(uint32_t width);
// Bytes of the pixels of a pixbuf of this size.
uint64_t PixbufBytes(uint32_t width, uint32_t height);

// The lines the decoder hands out.
struct LineLayout {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bitsPerPixel = 0;                 // 1, 4, 8 or 24
  gemimg_rgb palette[PALETTE_ENTRIES] = {};  // for 1, 4 and 8 bits; entries past the file's are black
};

// Where the rows go: height rows of width RGB pixels, rowStride apart.
struct RgbImage {
  uint8_t* pixels = nullptr;
  size_t rowStride = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// One line as layout.width RGB pixels.
void ConvertLineToRgb(const uint8_t* line, const LineLayout& layout, uint8_t* rgb);

// Makes the image's rows from the file's lines, which come in order.
struct RowMaker {
  LineLayout layout;
  RgbImage image;
  bool reduced = false;              // the image is smaller than the file
  uint32_t* columnStarts = nullptr;  // image.width + 1: a box's first file column, then the width
  uint64_t* rowSums = nullptr;       // 3 a pixel: the channels of the row being gathered
  uint64_t* lineSums = nullptr;      // the same of the latest line alone
  uint8_t* lastLine = nullptr;       // that line's bytes
  size_t lineBytes = 0;
  bool lastLineKept = false;
  uint32_t row = 0;  // the row being gathered
};

// Prepares rows of image (at most the layout's size in each direction)
// from lines of layout. False when the memory of a reduction cannot be had.
bool StartRowMaker(RowMaker* maker, const LineLayout& layout, const RgbImage& image);
void FreeRowMaker(RowMaker* maker);

// Takes the file's line `index`: true when that finishes a row of the
// image, *row (written into image.pixels).
bool TakeLine(RowMaker* maker, const uint8_t* line, uint32_t index, uint32_t* row);

}  // namespace gemimg

#endif  // PIXBUF_ROWS_H
