// SPDX-License-Identifier: MIT
// save_helpers.h - saving through fltSave in tests: the host
// (support/save_host.h), the painter's images (support/painter.h), and
// small builders of rows and of the bytes the writer makes.
#ifndef TESTS_SAVE_HELPERS_H
#define TESTS_SAVE_HELPERS_H

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "img_bytes.h"
#include "support/painter.h"
#include "support/save_host.h"

namespace savetest {

using testkernel::Bytes;
using testkernel::Fill;
using testkernel::FillName;
using testkernel::MakeRows;

inline Bytes Repeat(size_t count, uint8_t value) { return Bytes(count, value); }

// count bytes in which no two neighbours are equal.
inline Bytes Distinct(size_t count, uint8_t first = 1) {
  Bytes out(count);
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(first + 7 * i);
  return out;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

inline Bytes Complement(Bytes bytes) {
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(~b);
  return bytes;
}

// The 16 bytes the writer puts first: one plane, pattern length 1.
inline Bytes SaveHeader(uint16_t microns, uint16_t width, uint16_t height) {
  return testkernel::MakeHeader(testkernel::HeaderFields{
      .planes = 1, .width = width, .height = height, .pixelWidth = microns, .pixelHeight = microns});
}

// The bits of pixel 0 to width - 1 of a row, padding cleared.
inline Bytes PixelBits(Bytes row, int32_t width) {
  if (width % 8 != 0 && !row.empty()) row.back() &= static_cast<uint8_t>(0xFF << (8 - width % 8));
  return row;
}

}  // namespace savetest

#endif  // TESTS_SAVE_HELPERS_H
