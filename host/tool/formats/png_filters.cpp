// SPDX-License-Identifier: MIT
// png_filters.cpp - the five filters, their sums and the adaptive choice.
//
// Each filter's sum is taken in a loop of its own that reads the rows and
// writes nothing, which the compiler turns into vector code; only the
// chosen filter's bytes are then written.
#include "formats/png_filters.h"

#include <cstdlib>

namespace imgtool {
namespace {

// A filtered byte's magnitude read as a signed byte: v, or 256 - v from
// 128 up, the smaller of v and its negation modulo 256.
inline uint32_t Magnitude(uint8_t value) {
  const uint8_t negated = static_cast<uint8_t>(0u - value);
  return value < negated ? value : negated;
}

// The predictor whose distance from a + b - c is least, a, then b, then c
// on a tie.
inline uint8_t Paeth(int a, int b, int c) {
  const int toA = std::abs(b - c);
  const int toB = std::abs(a - c);
  const int toC = std::abs(a + b - 2 * c);
  return static_cast<uint8_t>(toA <= toB && toA <= toC ? a : toB <= toC ? b : c);
}

// Each filter's byte i of the row, from the row (x), the row above (b) and
// the bytes one pixel to the left in each (a, c: 0 in the first pixel).
struct NoneFilter {
  static uint8_t At(uint8_t x, uint8_t, uint8_t, uint8_t) { return x; }
};
struct SubFilter {
  static uint8_t At(uint8_t x, uint8_t a, uint8_t, uint8_t) { return static_cast<uint8_t>(x - a); }
};
struct UpFilter {
  static uint8_t At(uint8_t x, uint8_t, uint8_t b, uint8_t) { return static_cast<uint8_t>(x - b); }
};
struct AverageFilter {
  static uint8_t At(uint8_t x, uint8_t a, uint8_t b, uint8_t) {
    return static_cast<uint8_t>(x - ((a + b) >> 1));
  }
};
struct PaethFilter {
  static uint8_t At(uint8_t x, uint8_t a, uint8_t b, uint8_t c) {
    return static_cast<uint8_t>(x - Paeth(a, b, c));
  }
};

template <typename Filter>
uint32_t SumOf(const uint8_t* __restrict above, const uint8_t* __restrict row, size_t count,
               size_t pixelBytes) {
  uint32_t sum = 0;
  const size_t first = pixelBytes < count ? pixelBytes : count;
  for (size_t i = 0; i < first; ++i) sum += Magnitude(Filter::At(row[i], 0, above[i], 0));
  for (size_t i = first; i < count; ++i)
    sum += Magnitude(Filter::At(row[i], row[i - pixelBytes], above[i], above[i - pixelBytes]));
  return sum;
}

template <typename Filter>
void Apply(const uint8_t* __restrict above, const uint8_t* __restrict row, size_t count, size_t pixelBytes,
           uint8_t* __restrict out) {
  const size_t first = pixelBytes < count ? pixelBytes : count;
  for (size_t i = 0; i < first; ++i) out[i] = Filter::At(row[i], 0, above[i], 0);
  for (size_t i = first; i < count; ++i)
    out[i] = Filter::At(row[i], row[i - pixelBytes], above[i], above[i - pixelBytes]);
}

}  // namespace

void FilterRowAdaptively(const uint8_t* above, const uint8_t* row, size_t count, size_t pixelBytes,
                         uint8_t* out) {
  PngFilter best = PNG_NONE;
  uint32_t least = SumOf<NoneFilter>(above, row, count, pixelBytes);
  auto consider = [&](PngFilter filter, uint32_t sum) {
    if (sum < least) {
      least = sum;
      best = filter;
    }
  };
  consider(PNG_SUB, SumOf<SubFilter>(above, row, count, pixelBytes));
  consider(PNG_UP, SumOf<UpFilter>(above, row, count, pixelBytes));
  consider(PNG_AVERAGE, SumOf<AverageFilter>(above, row, count, pixelBytes));
  consider(PNG_PAETH, SumOf<PaethFilter>(above, row, count, pixelBytes));
  out[0] = best;
  switch (best) {
    case PNG_NONE:
      Apply<NoneFilter>(above, row, count, pixelBytes, out + 1);
      break;
    case PNG_SUB:
      Apply<SubFilter>(above, row, count, pixelBytes, out + 1);
      break;
    case PNG_UP:
      Apply<UpFilter>(above, row, count, pixelBytes, out + 1);
      break;
    case PNG_AVERAGE:
      Apply<AverageFilter>(above, row, count, pixelBytes, out + 1);
      break;
    case PNG_PAETH:
      Apply<PaethFilter>(above, row, count, pixelBytes, out + 1);
      break;
  }
}

void FilterRowPlainly(PngFilter filter, const uint8_t* above, const uint8_t* row, size_t count,
                      size_t pixelBytes, uint8_t* out) {
  out[0] = filter;
  for (size_t i = 0; i < count; ++i) {
    const int x = row[i];
    const int a = i >= pixelBytes ? row[i - pixelBytes] : 0;
    const int b = above[i];
    const int c = i >= pixelBytes ? above[i - pixelBytes] : 0;
    int predicted = 0;
    switch (filter) {
      case PNG_NONE:
        break;
      case PNG_SUB:
        predicted = a;
        break;
      case PNG_UP:
        predicted = b;
        break;
      case PNG_AVERAGE:
        predicted = (a + b) / 2;
        break;
      case PNG_PAETH: {
        const int estimate = a + b - c;
        const int toA = std::abs(estimate - a), toB = std::abs(estimate - b), toC = std::abs(estimate - c);
        predicted = toA <= toB && toA <= toC ? a : toB <= toC ? b : c;
        break;
      }
    }
    out[1 + i] = static_cast<uint8_t>(x - predicted);
  }
}

}  // namespace imgtool
