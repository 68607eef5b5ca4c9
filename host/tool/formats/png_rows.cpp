// SPDX-License-Identifier: MIT
// png_rows.cpp - packed and grey rows to 1-bit rows, eight pixels a step.
#include "formats/png_rows.h"

#include <cstring>

#include "convert/image.h"

namespace imgtool {
namespace {

constexpr int PIXELS_PER_BYTE = 8;
constexpr uint8_t ALL_BITS = 0xFF;

// The bits of a packed byte that hold pixels: all but the last byte's padding.
uint8_t UsedBits(size_t index, size_t lastIndex, int32_t width) {
  int32_t usedInLast = width % PIXELS_PER_BYTE;
  if (index != lastIndex || usedInLast == 0) return ALL_BITS;
  return static_cast<uint8_t>(ALL_BITS << (PIXELS_PER_BYTE - usedInLast));
}

// A value whose ink is NEITHER may not appear among the used bits.
bool HoldsNoValueOf(const uint8_t* packed, size_t bytes, int32_t width, bool valueIsOne) {
  for (size_t i = 0; i < bytes; ++i) {
    uint8_t value = valueIsOne ? packed[i] : static_cast<uint8_t>(~packed[i]);
    if ((value & UsedBits(i, bytes - 1, width)) != 0) return false;
  }
  return true;
}

}  // namespace

bool PackedRowToBilevel(const uint8_t* packed, int32_t width, BitInks inks, uint8_t* row) {
  const size_t bytes = RowBytes(width, 1);
  if (inks.zero == Ink::NEITHER && !HoldsNoValueOf(packed, bytes, width, false)) return false;
  if (inks.one == Ink::NEITHER && !HoldsNoValueOf(packed, bytes, width, true)) return false;
  // A value that cannot appear counts as white; the other one decides.
  const bool zeroIsBlack = inks.zero == Ink::BLACK;
  const bool oneIsBlack = inks.one == Ink::BLACK;
  if (zeroIsBlack == oneIsBlack) {
    std::memset(row, zeroIsBlack ? ALL_BITS : 0, bytes);
  } else if (oneIsBlack) {
    std::memcpy(row, packed, bytes);
  } else {
    for (size_t i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(~packed[i]);
  }
  ClearPadding(row, width);
  return true;
}

bool GreyRowToBilevel(const uint8_t* grey, int32_t width, const GreyInks& inks, uint8_t* row) {
  const int32_t whole = width / PIXELS_PER_BYTE * PIXELS_PER_BYTE;
  bool bilevel = true;
  int32_t x = 0;
  for (; x < whole; x += PIXELS_PER_BYTE) {
    unsigned byte = 0;
    for (int k = 0; k < PIXELS_PER_BYTE; ++k) {
      Ink ink = inks[grey[x + k]];
      bilevel &= ink != Ink::NEITHER;
      byte = byte << 1 | (ink == Ink::BLACK ? 1u : 0u);
    }
    row[x / PIXELS_PER_BYTE] = static_cast<uint8_t>(byte);
  }
  if (x < width) {
    unsigned byte = 0;
    for (int k = 0; k < PIXELS_PER_BYTE; ++k) {
      Ink ink = x + k < width ? inks[grey[x + k]] : Ink::WHITE;
      bilevel &= ink != Ink::NEITHER;
      byte = byte << 1 | (ink == Ink::BLACK ? 1u : 0u);
    }
    row[x / PIXELS_PER_BYTE] = static_cast<uint8_t>(byte);
  }
  return bilevel;
}

}  // namespace imgtool
