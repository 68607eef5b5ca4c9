// gemimg_lines.h - turning the filter's lines into RGB rows.
//
// The filter delivers every line at the file's depth:
//   1, 4, 8 bits  indices into the palette it installed in BitmapDesc.palette
//                 (1 bit: pixel 0 in the top bit; 4 bits: the left pixel in
//                 the high nibble);
//   24 bits       3 bytes a pixel in blue, green, red order (the order of
//                 PaletteEntry), with no palette (palette count 0).
// A GdkPixbuf row is 3 bytes a pixel in red, green, blue order.
#ifndef GEMIMG_LINES_H
#define GEMIMG_LINES_H

#include <cstddef>
#include <cstdint>

#include "img.h"

namespace gemimg {

constexpr int32_t RGB_BYTES_PER_PIXEL = 3;
constexpr int32_t DIRECT_COLOUR_BITS = 24;

// Whether lines of this depth can be turned into RGB rows.
bool IsDeliveredDepth(int32_t bitsPerPixel);

// The number of palette entries a line of this depth may index: 2, 16,
// 256, or 0 for 24-bit lines, which carry their colours.
int32_t PaletteCapacity(int32_t bitsPerPixel);

// Bytes of one delivered line of the given width and depth.
size_t LineBytes(int32_t width, int32_t bitsPerPixel);

// Writes width RGB pixels to rgb. palette holds 256 entries (those past the
// installed count are the bitmap's zeroed entries) and is unused at 24 bits.
void ConvertLineToRgb(const uint8_t* line, int32_t width, int32_t bitsPerPixel, const PaletteEntry* palette,
                      uint8_t* rgb);

}  // namespace gemimg

#endif  // GEMIMG_LINES_H
