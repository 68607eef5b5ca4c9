// gemimg_lines.cpp - the filter's lines as RGB rows.
#include "gemimg_lines.h"

namespace gemimg {
namespace {

// Expands one line of packed pixels into red, green, blue bytes, keeping no state between calls.
// ConvertLineToRgb picks the path by depth: 24-bit pixels only have their bytes reordered, the
// rest are unpacked to an index and looked up in the palette. The depth must be one that
// IsDeliveredDepth accepts, as the conversion does not check it.
constexpr int32_t BITS_PER_BYTE = 8;

void PutEntry(const PaletteEntry& entry, uint8_t* rgb) {
  rgb[0] = entry.red;
  rgb[1] = entry.green;
  rgb[2] = entry.blue;
}

// Pixel x of a line of 1, 4 or 8 bits a pixel, most significant bits first.
uint8_t IndexAt(const uint8_t* line, int32_t x, int32_t bitsPerPixel) {
  const int32_t pixelsPerByte = BITS_PER_BYTE / bitsPerPixel;
  const uint8_t byte = line[x / pixelsPerByte];
  // At 4 bits, x = 0 shifts by 4 and x = 1 by 0; at 1 bit, x = 10 reads byte 1 shifted by 5.
  const int32_t shift = BITS_PER_BYTE - bitsPerPixel * (x % pixelsPerByte + 1);
  return static_cast<uint8_t>((byte >> shift) & ((1u << bitsPerPixel) - 1));
}

void ConvertIndexedLine(const uint8_t* line, int32_t width, int32_t bitsPerPixel, const PaletteEntry* palette,
                        uint8_t* rgb) {
  for (int32_t x = 0; x < width; ++x)
    PutEntry(palette[IndexAt(line, x, bitsPerPixel)], rgb + x * RGB_BYTES_PER_PIXEL);
}

void ConvertDirectLine(const uint8_t* line, int32_t width, uint8_t* rgb) {
  for (int32_t x = 0; x < width; ++x) {
    const uint8_t* bgr = line + x * RGB_BYTES_PER_PIXEL;
    uint8_t* out = rgb + x * RGB_BYTES_PER_PIXEL;
    // The two buffers must not overlap: in place, this would overwrite blue before it is read.
    out[0] = bgr[2];
    out[1] = bgr[1];
    out[2] = bgr[0];
  }
}

}  // namespace

bool IsDeliveredDepth(int32_t bitsPerPixel) {
  return bitsPerPixel == 1 || bitsPerPixel == 4 || bitsPerPixel == 8 || bitsPerPixel == DIRECT_COLOUR_BITS;
}

int32_t PaletteCapacity(int32_t bitsPerPixel) {
  return bitsPerPixel == DIRECT_COLOUR_BITS ? 0 : 1 << bitsPerPixel;
}

size_t LineBytes(int32_t width, int32_t bitsPerPixel) {
  // Widened before multiplying so the product cannot overflow int32_t, then rounded up: 10 pixels
  // at 1 bit take 2 bytes.
  return (static_cast<size_t>(width) * static_cast<size_t>(bitsPerPixel) + BITS_PER_BYTE - 1) / BITS_PER_BYTE;
}

void ConvertLineToRgb(const uint8_t* line, int32_t width, int32_t bitsPerPixel, const PaletteEntry* palette,
                      uint8_t* rgb) {
  if (bitsPerPixel == DIRECT_COLOUR_BITS)
    ConvertDirectLine(line, width, rgb);
  else
    ConvertIndexedLine(line, width, bitsPerPixel, palette, rgb);
}

}  // namespace gemimg
