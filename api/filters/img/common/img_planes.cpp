// SPDX-License-Identifier: MIT
// img_planes.cpp - plane assembly by tables, and the choice of the code
// that assembles a load's lines.
#include "img_planes.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

#include "img_format.h"
#include "img_planes_x86.h"

namespace img {
namespace {

// Eight pixels at a time: each plane byte goes through a table that moves
// its bit for pixel j (bit 7 - j) to the lowest bit of pixel j's place in a
// word of the finished line, as that word lies in memory; the planes,
// shifted by their weight and ORed, fill the word, which is stored whole.
constexpr bool LITTLE_ENDIAN_WORDS = std::endian::native == std::endian::little;

constexpr uint32_t WordBit(uint32_t lineByte, uint32_t shiftInByte, uint32_t wordBytes) {
  uint32_t significance = LITTLE_ENDIAN_WORDS ? lineByte : wordBytes - 1 - lineByte;
  return 8 * significance + shiftInByte;
}

// 4-bit pixels: pixel j in byte j / 2, the even one in the high nibble.
constexpr std::array<uint32_t, 256> MakeNibbleSpread() {
  std::array<uint32_t, 256> table{};
  for (uint32_t b = 0; b < 256; ++b)
    for (uint32_t j = 0; j < 8; ++j)
      if (b & (0x80u >> j)) table[b] |= 1u << WordBit(j / 2, j % 2 ? 0 : 4, sizeof(uint32_t));
  return table;
}

// 8-bit pixels: pixel j in byte j; the eight planes transpose an 8 x 8 bit
// block.
constexpr std::array<uint64_t, 256> MakeByteSpread() {
  std::array<uint64_t, 256> table{};
  for (uint32_t b = 0; b < 256; ++b)
    for (uint32_t j = 0; j < 8; ++j)
      if (b & (0x80u >> j)) table[b] |= uint64_t{1} << WordBit(j, 0, sizeof(uint64_t));
  return table;
}

constexpr std::array<uint32_t, 256> NIBBLE_SPREAD = MakeNibbleSpread();
constexpr std::array<uint64_t, 256> BYTE_SPREAD = MakeByteSpread();

// The pixel bits of a plane's last byte when it holds `pixels` of them.
uint8_t PixelMask(uint32_t pixels) { return static_cast<uint8_t>(0xFF00u >> pixels); }

// Plane k is the value's bit k.
inline uint32_t FourPixelGroup(uint8_t plane0, uint8_t plane1, uint8_t plane2, uint8_t plane3) {
  return NIBBLE_SPREAD[plane0] | NIBBLE_SPREAD[plane1] << 1 | NIBBLE_SPREAD[plane2] << 2 |
         NIBBLE_SPREAD[plane3] << 3;
}

// Plane k is the value's bit k; `column` is the group's byte of plane 0.
inline uint64_t EightPixelGroup(const uint8_t* column, uint32_t planeBytes, uint8_t mask) {
  return BYTE_SPREAD[column[0] & mask] | BYTE_SPREAD[column[planeBytes] & mask] << 1 |
         BYTE_SPREAD[column[2 * planeBytes] & mask] << 2 | BYTE_SPREAD[column[3 * planeBytes] & mask] << 3 |
         BYTE_SPREAD[column[4 * planeBytes] & mask] << 4 | BYTE_SPREAD[column[5 * planeBytes] & mask] << 5 |
         BYTE_SPREAD[column[6 * planeBytes] & mask] << 6 | BYTE_SPREAD[column[7 * planeBytes] & mask] << 7;
}

// ---- the choice of code ------------------------------------------------

// The blocks a kind of plane code assembles; the groups after them are
// left to the tables. Returns the number of groups done.
#if IMG_HAS_SSE2_PLANES

uint32_t AssembleFourPlaneGroups(PlaneCode code, const uint8_t* planes, uint32_t planeBytes,
                                 uint32_t wholeBytes, uint8_t* line) {
  if (code == PlaneCode::TABLES) return 0;
  uint32_t done = 0;
#if IMG_HAS_AVX2_PLANES
  if (code == PlaneCode::AVX2) done = AssembleFourPlaneWideBlocks(planes, planeBytes, wholeBytes, line);
#endif
  return AssembleFourPlaneBlocks(planes, planeBytes, done, wholeBytes, line);
}

uint32_t AssembleEightPlaneGroups(PlaneCode code, const uint8_t* planes, uint32_t planeBytes,
                                  uint32_t wholeBytes, uint8_t* line) {
  if (code == PlaneCode::TABLES) return 0;
  uint32_t done = 0;
#if IMG_HAS_AVX2_PLANES
  if (code == PlaneCode::AVX2) done = AssembleEightPlaneWideBlocks(planes, planeBytes, wholeBytes, line);
#endif
  return AssembleEightPlaneBlocks(planes, planeBytes, done, wholeBytes, line);
}

#else

// Without SSE2 the only code is the tables'.
uint32_t AssembleFourPlaneGroups(PlaneCode, const uint8_t*, uint32_t, uint32_t, uint8_t*) { return 0; }
uint32_t AssembleEightPlaneGroups(PlaneCode, const uint8_t*, uint32_t, uint32_t, uint8_t*) { return 0; }

#endif

}  // namespace

PlaneCode WidestPlaneCode() {
#if IMG_HAS_AVX2_PLANES
  if (ProcessorHasAvx2()) return PlaneCode::AVX2;
#endif
#if IMG_HAS_SSE2_PLANES
  return PlaneCode::SSE2;
#else
  return PlaneCode::TABLES;
#endif
}

void AssembleFourPlanes(const uint8_t* planes, uint32_t planeStride, int32_t width, uint8_t* line,
                        PlaneCode code) {
  uint32_t pixels = width > 0 ? static_cast<uint32_t>(width) : 0;
  uint32_t wholeBytes = pixels / PIXELS_PER_PLANE_BYTE;
  const uint8_t* plane0 = planes;
  const uint8_t* plane1 = plane0 + planeStride;
  const uint8_t* plane2 = plane1 + planeStride;
  const uint8_t* plane3 = plane2 + planeStride;
  for (uint32_t i = AssembleFourPlaneGroups(code, planes, planeStride, wholeBytes, line); i < wholeBytes;
       ++i) {
    uint32_t group = FourPixelGroup(plane0[i], plane1[i], plane2[i], plane3[i]);
    std::memcpy(line + sizeof group * i, &group, sizeof group);
  }
  uint32_t lastPixels = pixels % PIXELS_PER_PLANE_BYTE;
  if (lastPixels == 0) return;
  // The padding bits are masked off, so the low nibble after an odd width
  // is 0, whatever the file holds there.
  uint8_t mask = PixelMask(lastPixels);
  uint32_t i = wholeBytes;
  uint32_t group = FourPixelGroup(plane0[i] & mask, plane1[i] & mask, plane2[i] & mask, plane3[i] & mask);
  std::memcpy(line + sizeof group * i, &group, (lastPixels + 1) / 2);
}

void AssembleEightPlanes(const uint8_t* planes, uint32_t planeStride, int32_t width, uint8_t* line,
                         PlaneCode code) {
  uint32_t pixels = width > 0 ? static_cast<uint32_t>(width) : 0;
  uint32_t wholeBytes = pixels / PIXELS_PER_PLANE_BYTE;
  for (uint32_t i = AssembleEightPlaneGroups(code, planes, planeStride, wholeBytes, line); i < wholeBytes;
       ++i) {
    uint64_t group = EightPixelGroup(planes + i, planeStride, 0xFF);
    std::memcpy(line + sizeof group * i, &group, sizeof group);
  }
  uint32_t lastPixels = pixels % PIXELS_PER_PLANE_BYTE;
  if (lastPixels == 0) return;
  uint64_t group = EightPixelGroup(planes + wholeBytes, planeStride, PixelMask(lastPixels));
  std::memcpy(line + sizeof group * wholeBytes, &group, lastPixels);
}

void ClearMissingPlanes(uint8_t* planes, uint32_t planeStride, int32_t planeCount) {
  int32_t assembled = AssembledPlanes(planeCount);
  if (planeCount >= assembled) return;
  std::memset(planes + size_t{planeStride} * static_cast<size_t>(planeCount), 0,
              size_t{planeStride} * static_cast<size_t>(assembled - planeCount));
}

namespace {

// The pixels the vector kernels assemble from the start of a colour line;
// the plain loops below do the rest, and all of a line with the tables.
uint32_t SwapTrueColourPixels(PlaneCode code, const uint8_t* rgb, uint32_t width, uint8_t* line) {
#if IMG_HAS_SSE2_PLANES
  if (code != PlaneCode::TABLES) return SwapTrueColourBlocks(rgb, 0, width, line);
#endif
  (void)code, (void)rgb, (void)width, (void)line;
  return 0;
}

uint32_t AssembleHighColourPixels(PlaneCode code, const uint8_t* words, uint32_t width, uint8_t* line,
                                  bool blueFirst) {
#if IMG_HAS_SSE2_PLANES
  if (code == PlaneCode::TABLES) return 0;
  uint32_t done = 0;
#if IMG_HAS_AVX2_PLANES
  if (code == PlaneCode::AVX2) done = AssembleHighColourWideBlocks(words, width, line, blueFirst);
#endif
  return AssembleHighColourBlocks(words, done, width, line, blueFirst);
#else
  (void)code, (void)words, (void)width, (void)line, (void)blueFirst;
  return 0;
#endif
}

// A channel of `bits` bits widened to 8 by repeating its top bits below
// it: 0 stays 0 and the largest value becomes 255.
constexpr uint8_t WidenChannel(uint32_t value, uint32_t bits) {
  return static_cast<uint8_t>((value << (8 - bits)) | (value >> (2 * bits - 8)));
}

constexpr uint32_t RED_BITS = 5;
constexpr uint32_t GREEN_BITS = 6;
constexpr uint32_t BLUE_BITS = 5;

}  // namespace

void AssembleTrueColour(const uint8_t* rgb, int32_t width, uint8_t* line, bool blueFirst, PlaneCode code) {
  if (width <= 0) return;
  if (!blueFirst) {
    std::memcpy(line, rgb, static_cast<size_t>(width) * TRUE_COLOUR_BYTES);
    return;
  }
  const uint32_t done = SwapTrueColourPixels(code, rgb, static_cast<uint32_t>(width), line);
  rgb += TRUE_COLOUR_BYTES * done;
  line += TRUE_COLOUR_BYTES * done;
  for (int32_t x = static_cast<int32_t>(done); x < width;
       ++x, rgb += TRUE_COLOUR_BYTES, line += TRUE_COLOUR_BYTES) {
    line[0] = rgb[2];
    line[1] = rgb[1];
    line[2] = rgb[0];
  }
}

void AssembleHighColour(const uint8_t* words, int32_t width, uint8_t* line, bool blueFirst, PlaneCode code) {
  if (width <= 0) return;
  const int blue = blueFirst ? 0 : 2;
  const int red = 2 - blue;
  const uint32_t done = AssembleHighColourPixels(code, words, static_cast<uint32_t>(width), line, blueFirst);
  words += HIGH_COLOUR_BYTES * done;
  line += TRUE_COLOUR_BYTES * done;
  for (int32_t x = static_cast<int32_t>(done); x < width;
       ++x, words += HIGH_COLOUR_BYTES, line += TRUE_COLOUR_BYTES) {
    uint32_t word = ReadBigEndian16(words);
    line[blue] = WidenChannel(word & 0x1Fu, BLUE_BITS);
    line[1] = WidenChannel((word >> BLUE_BITS) & 0x3Fu, GREEN_BITS);
    line[red] = WidenChannel(word >> (BLUE_BITS + GREEN_BITS), RED_BITS);
  }
}

void AssembleXrgb(const uint8_t* pixels, int32_t width, uint8_t* line, bool blueFirst) {
  const int blue = blueFirst ? 0 : 2;
  const int red = 2 - blue;
  for (int32_t x = 0; x < width; ++x, pixels += XRGB_BYTES, line += TRUE_COLOUR_BYTES) {
    line[red] = pixels[1];
    line[1] = pixels[2];
    line[blue] = pixels[3];
  }
}

void AssembleBgrPixels(const uint8_t* pixels, int32_t width, uint8_t* line, bool blueFirst) {
  if (width <= 0) return;
  if (blueFirst) {
    std::memcpy(line, pixels, static_cast<size_t>(width) * TRUE_COLOUR_BYTES);
    return;
  }
  for (int32_t x = 0; x < width; ++x, pixels += TRUE_COLOUR_BYTES, line += TRUE_COLOUR_BYTES) {
    line[0] = pixels[2];
    line[1] = pixels[1];
    line[2] = pixels[0];
  }
}

void AssembleFifteenBitPlanes(const uint8_t* planes, uint32_t planeStride, int32_t width, uint8_t* line,
                              bool blueFirst) {
  constexpr uint32_t CHANNEL_MASK = (1u << TIMG_CHANNEL_BITS) - 1;
  const int blue = blueFirst ? 0 : 2;
  const int red = 2 - blue;
  for (int32_t x = 0; x < width; ++x, line += TRUE_COLOUR_BYTES) {
    const uint32_t byte = static_cast<uint32_t>(x) / PIXELS_PER_PLANE_BYTE;
    const uint32_t bit = 7 - static_cast<uint32_t>(x) % PIXELS_PER_PLANE_BYTE;
    uint32_t value = 0;
    for (int32_t k = 0; k < TIMG_PLANES; ++k)
      value |= ((planes[static_cast<uint32_t>(k) * planeStride + byte] >> bit) & 1u) << k;
    line[red] = WidenChannel(value & CHANNEL_MASK, TIMG_CHANNEL_BITS);
    line[1] = WidenChannel((value >> TIMG_CHANNEL_BITS) & CHANNEL_MASK, TIMG_CHANNEL_BITS);
    line[blue] = WidenChannel(value >> (2 * TIMG_CHANNEL_BITS), TIMG_CHANNEL_BITS);
  }
}

// ---- values into planes ------------------------------------------------------

namespace {

// Eight values as the rows of an 8 x 8 bit matrix, pixel 0 in the top
// row (bits 56 to 63), so that after the transpose row k holds bit k of
// the eight values with pixel 0 in its top bit: plane k's byte.
uint64_t GroupOfValues(const uint8_t* values, uint32_t count) {
  uint64_t rows = 0;
  for (uint32_t j = 0; j < count; ++j) rows |= uint64_t{values[j]} << (8 * (7 - j));
  return rows;
}

// Exchanges bit 8r + c with bit 8c + r (row r, column c) for all r, c.
uint64_t TransposeBits(uint64_t x) {
  uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
  x ^= t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
  x ^= t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
  x ^= t ^ (t << 28);
  return x;
}

}  // namespace

void SplitPlanes(const uint8_t* values, int32_t width, int32_t planes, uint8_t* planeBytes) {
  uint32_t pixels = width > 0 ? static_cast<uint32_t>(width) : 0;
  uint32_t stride = (pixels + PIXELS_PER_PLANE_BYTE - 1) / PIXELS_PER_PLANE_BYTE;
  for (uint32_t group = 0; group < stride; ++group) {
    uint32_t first = group * PIXELS_PER_PLANE_BYTE;
    uint32_t count = pixels - first < PIXELS_PER_PLANE_BYTE ? pixels - first : PIXELS_PER_PLANE_BYTE;
    uint64_t columns = TransposeBits(GroupOfValues(values + first, count));
    for (int32_t k = 0; k < planes; ++k)
      planeBytes[size_t{stride} * static_cast<size_t>(k) + group] = static_cast<uint8_t>(columns >> (8 * k));
  }
}

void SplitPlanesReference(const uint8_t* values, int32_t width, int32_t planes, uint8_t* planeBytes) {
  uint32_t pixels = width > 0 ? static_cast<uint32_t>(width) : 0;
  uint32_t stride = (pixels + PIXELS_PER_PLANE_BYTE - 1) / PIXELS_PER_PLANE_BYTE;
  std::memset(planeBytes, 0, size_t{stride} * static_cast<size_t>(planes > 0 ? planes : 0));
  for (int32_t k = 0; k < planes; ++k)
    for (uint32_t x = 0; x < pixels; ++x)
      if ((values[x] >> k) & 1)
        planeBytes[size_t{stride} * static_cast<size_t>(k) + x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
}

}  // namespace img
