// SPDX-License-Identifier: MIT
// pixbuf_size.h - the rows of the pixbufs the loader makes, as gdk-pixbuf
// lays out its own (red, green, blue a pixel, rows 4-byte aligned), and
// the most bytes a load may make.
#ifndef PIXBUF_SIZE_H
#define PIXBUF_SIZE_H

#include <cstddef>
#include <cstdint>

namespace gemimg {

constexpr uint32_t RGB_BYTES_PER_PIXEL = 3;
constexpr size_t PIXBUF_ROW_ALIGNMENT = 4;

// The largest pixbuf a load may make: 256 MB (of 10^6 bytes), what
// imgtool's default --max-memory lets one input make it hold
// (DEFAULT_MEMORY_BUDGET_MB in host/tool/convert/memory_budget.h; the two
// change together). A file whose image would be larger fails, unless the
// application asks for a smaller size, which is made directly.
constexpr uint64_t PIXBUF_CEILING_BYTES = 256ull * 1000 * 1000;

// Bytes from one row to the next.
constexpr size_t RowStride(uint32_t width) {
  const size_t rowBytes = size_t{width} * RGB_BYTES_PER_PIXEL;
  return (rowBytes + PIXBUF_ROW_ALIGNMENT - 1) / PIXBUF_ROW_ALIGNMENT * PIXBUF_ROW_ALIGNMENT;
}

// Bytes of the pixels of a pixbuf of this size.
constexpr uint64_t PixbufBytes(uint32_t width, uint32_t height) {
  return uint64_t{RowStride(width)} * height;
}

}  // namespace gemimg

#endif  // PIXBUF_SIZE_H
