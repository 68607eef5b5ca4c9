// image.cpp - row layouts and palette tests shared by the readers and writers.
#include "image.h"

#include <cstring>

namespace imgtool {
namespace {

// Holds the row arithmetic and colour tests that readers and writers share. RowBytes gives the
// packed size of a row, which PixelValue reads and ClearPadding tidies, with the leftmost pixel in
// the highest bits. Luminance feeds IsDark, which compares it with this limit.
constexpr int DARK_BELOW = 128;  // luminance under half of 255 reads as ink

}  // namespace

size_t RowBytes(int32_t width, int32_t bitsPerPixel) {
  return (static_cast<size_t>(width) * static_cast<size_t>(bitsPerPixel) + 7) / 8;
}

uint32_t PixelValue(const uint8_t* row, int32_t x, int32_t bitsPerPixel) {
  switch (bitsPerPixel) {
    case 1:
      return (row[x / 8] >> (7 - x % 8)) & 1u;
    case 4:
      return x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 0x0Fu;
    default:
      return row[x];
  }
}

bool IsGrey(const PaletteEntry& entry) { return entry.red == entry.green && entry.green == entry.blue; }

int Luminance(int red, int green, int blue) {
  // ITU-R BT.601 weights, rounded to the nearest integer.
  return (299 * red + 587 * green + 114 * blue + 500) / 1000;
}

bool IsDark(const PaletteEntry& entry) { return Luminance(entry.red, entry.green, entry.blue) < DARK_BELOW; }

void ClearPadding(uint8_t* row, int32_t width) {
  int32_t usedBits = width % 8;
  // For width 10, 0xFF00 >> 2 is 0x3FC0, cut to 0xC0, which keeps two pixels. A width that is a
  // multiple of 8 must skip this, as row[width / 8] would lie past the row.
  if (usedBits != 0) row[width / 8] &= static_cast<uint8_t>(0xFF00 >> usedBits);
}

std::string SizeText(int64_t width, int64_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

bool FitsImgHeader(int64_t width, int64_t height, std::string* error) {
  if (width <= IMG_MAX_SIDE && height <= IMG_MAX_SIDE) return true;
  *error = "too large for a GEM IMG file: " + SizeText(width, height) + " (at most " +
           SizeText(IMG_MAX_SIDE, IMG_MAX_SIDE) + ")";
  return false;
}

size_t BilevelSource::StoredRowBytes() const { return RowBytes(Width(), 1); }

// By default the stored row already is the 1-bit row, matching StoredRowBytes, so a copy is
// enough.
bool BilevelSource::ConvertRow(const uint8_t* stored, uint8_t* row, std::string*) const {
  std::memcpy(row, stored, RowBytes(Width(), 1));
  return true;
}

}  // namespace imgtool
