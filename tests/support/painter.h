// SPDX-License-Identifier: MIT
// painter.h - 1-bit images for saving and loading on the test side: the
// round-trip and fault tests, the benchmarks' pages and the fuzz targets
// paint their rows here.
//
//   std::vector<Bytes> rows = MakeRows(640, 480, Fill::TEXT, 7);
//
// Rows are PlaneBytes(width) bytes, pixel x in bit 7 - x % 8 of byte x / 8,
// a set bit black ink. The same fill and seed give the same rows on every
// platform and build.
#ifndef TESTS_SUPPORT_PAINTER_H
#define TESTS_SUPPORT_PAINTER_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include "img_writer.h"

namespace testkernel {

// A fixed 64-bit linear congruential generator: the same numbers
// everywhere, unlike the standard distributions.
struct PaintRandom {
  uint64_t state;
  uint32_t Next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state >> 33);
  }
  uint8_t Byte() { return static_cast<uint8_t>(Next() >> 7); }
};

enum class Fill {
  BLANK,
  INK,
  RANDOM,                  // random bytes, padding bits too
  SPARSE,                  // a random byte in 16, zero bytes between
  STRIPES,                 // runs of 00, FF and AA of lengths across 127; a line in three blank
  LONG_RUNS,               // runs of up to 400 bytes, mostly 00 and FF
  RANDOM_AND_BLANK_LINES,  // random lines, every third line blank
  TEXT,                    // a page of text: lines of word-like strokes, paragraph gaps
  SHORT_RUNS,              // runs of 1 to 40 bytes of 00, FF, AA or a random byte
  CHECKS,                  // 2-pixel checks: bytes 33 and CC on alternate lines
  REPEATED_LINES,          // SHORT_RUNS lines, each repeated 1 to 300 times
};

inline const char* FillName(Fill fill) {
  switch (fill) {
    case Fill::BLANK:
      return "blank";
    case Fill::INK:
      return "ink";
    case Fill::RANDOM:
      return "random";
    case Fill::SPARSE:
      return "sparse";
    case Fill::STRIPES:
      return "stripes";
    case Fill::LONG_RUNS:
      return "long_runs";
    case Fill::RANDOM_AND_BLANK_LINES:
      return "random_and_blank_lines";
    case Fill::TEXT:
      return "text";
    case Fill::SHORT_RUNS:
      return "short_runs";
    case Fill::CHECKS:
      return "checks";
    case Fill::REPEATED_LINES:
      return "repeated_lines";
  }
  return "?";
}

inline void SetInk(std::vector<Bytes>& rows, int32_t x, int32_t y) {
  rows[static_cast<size_t>(y)][static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
}

// Text set at 300 dpi: 10-point lines of words, each word strokes of 1 to
// 4 pixels, margins of a tenth of the width, a line in nine left out.
inline void PaintText(std::vector<Bytes>& rows, int32_t width, int32_t height, PaintRandom& random) {
  const int32_t margin = width / 10;
  constexpr int32_t TEXT_ROW = 34;
  constexpr int32_t GLYPH_HEIGHT = 22;
  constexpr uint32_t PARAGRAPH_GAP_ONE_IN = 9;
  for (int32_t top = height / 12; top + TEXT_ROW < height - height / 12; top += TEXT_ROW) {
    if (random.Next() % PARAGRAPH_GAP_ONE_IN == 0) continue;
    int32_t x = margin;
    while (x < width - margin) {
      int32_t word = 20 + static_cast<int32_t>(random.Next() % 120);
      for (int32_t gx = x; gx < std::min(x + word, width - margin);
           gx += 2 + static_cast<int32_t>(random.Next() % 4)) {
        int32_t stroke = 1 + static_cast<int32_t>(random.Next() % 4);
        int32_t from = static_cast<int32_t>(random.Next() % 8);
        for (int32_t y = top + from; y < top + GLYPH_HEIGHT - static_cast<int32_t>(random.Next() % 4); ++y)
          for (int32_t s = 0; s < stroke && gx + s < width; ++s) SetInk(rows, gx + s, y);
      }
      x += word + 25;
    }
  }
}

inline void PaintRow(Bytes& row, size_t y, Fill fill, PaintRandom& random) {
  switch (fill) {
    case Fill::BLANK:
    case Fill::TEXT:
      break;
    case Fill::INK:
      std::fill(row.begin(), row.end(), 0xFF);
      break;
    case Fill::RANDOM:
      for (uint8_t& b : row) b = random.Byte();
      break;
    case Fill::SPARSE:
      for (uint8_t& b : row) b = (random.Next() % 16 == 0) ? random.Byte() : 0x00;
      break;
    case Fill::STRIPES:
      if (y % 3 != 0)
        for (size_t x = 0; x < row.size(); ++x) {
          static constexpr uint8_t VALUES[] = {0x00, 0xFF, 0xAA};
          row[x] = VALUES[(x / (100 + y % 60)) % 3];
        }
      break;
    case Fill::LONG_RUNS: {
      size_t x = 0;
      while (x < row.size()) {
        size_t length = 1 + random.Next() % 400;
        uint8_t value = (random.Next() % 4 == 0) ? random.Byte() : ((random.Next() & 1) ? 0xFF : 0x00);
        for (; length > 0 && x < row.size(); --length) row[x++] = value;
      }
      break;
    }
    case Fill::RANDOM_AND_BLANK_LINES:
      if (y % 3 != 0)
        for (uint8_t& b : row) b = random.Byte();
      break;
    case Fill::SHORT_RUNS:
    case Fill::REPEATED_LINES:
      for (size_t x = 0; x < row.size();) {
        size_t length = 1 + random.Next() % 40;
        const uint8_t values[] = {0x00, 0xFF, 0xAA, random.Byte()};
        uint8_t value = values[random.Next() % 4];
        for (; length > 0 && x < row.size(); --length) row[x++] = value;
      }
      break;
    case Fill::CHECKS:
      std::fill(row.begin(), row.end(), y % 2 ? 0xCC : 0x33);
      break;
  }
}

// Runs of identical lines, some longer than one replication record.
inline void RepeatLines(std::vector<Bytes>& rows, PaintRandom& random) {
  constexpr uint32_t MOST_COPIES = 300;
  size_t y = 0;
  while (y < rows.size()) {
    size_t copies = 1 + random.Next() % MOST_COPIES;
    for (size_t copy = 1; copy < copies && y + copy < rows.size(); ++copy) rows[y + copy] = rows[y];
    y += copies;
  }
}

// Rows of PlaneBytes(width) bytes. Padding bits are painted too: a file
// must carry them as they stand, and a reader must ignore them.
inline std::vector<Bytes> MakeRows(int32_t width, int32_t height, Fill fill, uint32_t seed) {
  PaintRandom random{seed};
  std::vector<Bytes> rows(static_cast<size_t>(height), Bytes(static_cast<size_t>(PlaneBytes(width)), 0));
  for (size_t y = 0; y < rows.size(); ++y) PaintRow(rows[y], y, fill, random);
  if (fill == Fill::TEXT) PaintText(rows, width, height, random);
  if (fill == Fill::REPEATED_LINES) RepeatLines(rows, random);
  return rows;
}

// The rows one after the other.
inline Bytes Joined(const std::vector<Bytes>& rows) {
  Bytes out;
  for (const Bytes& row : rows) out.insert(out.end(), row.begin(), row.end());
  return out;
}

}  // namespace testkernel

#endif  // TESTS_SUPPORT_PAINTER_H
