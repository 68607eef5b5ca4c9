// SPDX-License-Identifier: MIT
// img_planes_x86.cpp - plane assembly with x86 vector instructions.
//
// Where SSE2 is there (every x86-64 processor), sixteen groups of eight
// pixels are assembled at once. The groups' plane bytes are first gathered
// by byte interleaving, so that each lane of a register holds one group's
// plane bytes; a few masked shift-and-exchange steps ("delta swaps") then
// move every bit to its place in the finished line, for all lanes at once.
// A delta swap exchanges the bits at positions p (marked in mask) and
// p + delta. The tables of img_planes.cpp do the groups left over, and
// give the same bytes.
//
// Where the processor has AVX2 (checked once a load), the same steps run
// on 256-bit registers. Their byte interleaving works within each 128-bit
// half, so a register holds groups from the first sixteen in its low half
// and the same groups of the next sixteen in its high half; the halves of
// two registers are exchanged before they are stored, to put the groups
// in line order.
#include "img_planes_x86.h"

#include "img_format.h"

#if IMG_HAS_SSE2_PLANES
#include <emmintrin.h>
#endif
#if IMG_HAS_AVX2_PLANES
#include <immintrin.h>
#endif

namespace img {

#if IMG_HAS_SSE2_PLANES

// ---- sixteen plane bytes at a time -----------------------------------------

namespace {

constexpr uint32_t GROUPS_PER_BLOCK = 16;  // plane bytes in a 128-bit register

inline __m128i DeltaSwap32(__m128i x, int delta, uint32_t mask) {
  __m128i t =
      _mm_and_si128(_mm_xor_si128(x, _mm_srli_epi32(x, delta)), _mm_set1_epi32(static_cast<int>(mask)));
  return _mm_xor_si128(x, _mm_xor_si128(t, _mm_slli_epi32(t, delta)));
}

inline __m128i DeltaSwap64(__m128i x, int delta, uint64_t mask) {
  __m128i t =
      _mm_and_si128(_mm_xor_si128(x, _mm_srli_epi64(x, delta)), _mm_set1_epi64x(static_cast<int64_t>(mask)));
  return _mm_xor_si128(x, _mm_xor_si128(t, _mm_slli_epi64(t, delta)));
}

inline __m128i LoadBlock(const uint8_t* bytes) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

inline void StoreBlock(uint8_t* bytes, __m128i value) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), value);
}

}  // namespace

// Four planes: the file's plane 0 is a value's lowest bit, and the
// kernel loads the file's plane 3 - k as its plane k, so that its plane k
// is the nibble's bit 3 - k. A 32-bit lane holds a group's plane bytes,
// kernel plane k in byte r, where r is k with its two bits exchanged
// (kernel planes 0, 2, 1, 3). A bit's position in the lane is then
// 8r + b, b its bit in the plane byte; pixel 7 - b of the group. In the
// finished four bytes (pixel j in byte j / 2, the even pixel in the high
// nibble, kernel plane 0 the nibble's highest bit) it belongs at
// 8 (3 - b / 2) + 4 (b mod 2) + 3 - k. Written as the bits of the
// position, from bit 4 down, that is (~b2 ~b1 b0 ~k1 ~k0) from
// (r1 r0 b2 b1 b0) = (k0 k1 b2 b1 b0): three exchanges of position bits.
constexpr uint32_t KernelPlaneOffset(uint32_t kernelPlane, uint32_t planeStride) {
  return (FOUR_PLANES - 1 - kernelPlane) * planeStride;
}

uint32_t AssembleFourPlaneBlocks(const uint8_t* plane0, uint32_t planeBytes, uint32_t start,
                                 uint32_t wholeBytes, uint8_t* line) {
  constexpr uint32_t OUTPUT_BYTES_PER_GROUP = 4;
  uint32_t i = start;
  for (; i + GROUPS_PER_BLOCK <= wholeBytes; i += GROUPS_PER_BLOCK) {
    __m128i p0 = LoadBlock(plane0 + KernelPlaneOffset(0, planeBytes) + i);
    __m128i p1 = LoadBlock(plane0 + KernelPlaneOffset(1, planeBytes) + i);
    __m128i p2 = LoadBlock(plane0 + KernelPlaneOffset(2, planeBytes) + i);
    __m128i p3 = LoadBlock(plane0 + KernelPlaneOffset(3, planeBytes) + i);
    __m128i low02 = _mm_unpacklo_epi8(p0, p2);
    __m128i high02 = _mm_unpackhi_epi8(p0, p2);
    __m128i low13 = _mm_unpacklo_epi8(p1, p3);
    __m128i high13 = _mm_unpackhi_epi8(p1, p3);
    __m128i lanes[4] = {_mm_unpacklo_epi16(low02, low13), _mm_unpackhi_epi16(low02, low13),
                        _mm_unpacklo_epi16(high02, high13), _mm_unpackhi_epi16(high02, high13)};
    for (int quarter = 0; quarter < 4; ++quarter) {
      __m128i x = lanes[quarter];
      x = DeltaSwap32(x, 20, 0x00000F0Fu);  // position bits 4 and 2, each complemented
      x = DeltaSwap32(x, 10, 0x00330033u);  // position bits 3 and 1, each complemented
      x = DeltaSwap32(x, 3, 0x0A0A0A0Au);   // position bits 2 and 0
      StoreBlock(line + OUTPUT_BYTES_PER_GROUP * (i + 4 * quarter), x);
    }
  }
  return i;
}

// Eight planes: a 64-bit lane holds a group's plane bytes, plane 7 - r in
// byte r, so a bit for pixel 7 - b of plane k lies at 8 (7 - k) + b. Its
// place in the finished eight bytes is 8 (7 - b) + k: the lane, seen as an
// 8 x 8 bit matrix, is flipped about its anti-diagonal.
uint32_t AssembleEightPlaneBlocks(const uint8_t* plane0, uint32_t planeBytes, uint32_t start,
                                  uint32_t wholeBytes, uint8_t* line) {
  constexpr uint32_t OUTPUT_BYTES_PER_GROUP = 8;
  uint32_t i = start;
  for (; i + GROUPS_PER_BLOCK <= wholeBytes; i += GROUPS_PER_BLOCK) {
    __m128i p[EIGHT_PLANES];
    for (int k = 0; k < EIGHT_PLANES; ++k) p[k] = LoadBlock(plane0 + (EIGHT_PLANES - 1 - k) * planeBytes + i);
    // Interleaving bytes, then pairs, then quadruples of bytes gathers the
    // groups' plane bytes into 64-bit lanes, two groups a register.
    __m128i bytes[EIGHT_PLANES];
    __m128i pairs[EIGHT_PLANES];
    for (int k = 0; k < EIGHT_PLANES; k += 2) {
      bytes[k / 2] = _mm_unpacklo_epi8(p[k], p[k + 1]);
      bytes[k / 2 + 4] = _mm_unpackhi_epi8(p[k], p[k + 1]);
    }
    for (int h = 0; h < EIGHT_PLANES; h += 4) {
      pairs[h] = _mm_unpacklo_epi16(bytes[h], bytes[h + 1]);
      pairs[h + 1] = _mm_unpackhi_epi16(bytes[h], bytes[h + 1]);
      pairs[h + 2] = _mm_unpacklo_epi16(bytes[h + 2], bytes[h + 3]);
      pairs[h + 3] = _mm_unpackhi_epi16(bytes[h + 2], bytes[h + 3]);
    }
    for (int q = 0; q < 4; ++q) {
      int h = q < 2 ? 0 : 4;
      int part = q % 2;
      __m128i lanes[2] = {_mm_unpacklo_epi32(pairs[h + part], pairs[h + 2 + part]),
                          _mm_unpackhi_epi32(pairs[h + part], pairs[h + 2 + part])};
      for (int half = 0; half < 2; ++half) {
        __m128i x = lanes[half];
        x = DeltaSwap64(x, 9, 0x0055005500550055ull);
        x = DeltaSwap64(x, 18, 0x0000333300003333ull);
        x = DeltaSwap64(x, 36, 0x000000000F0F0F0Full);
        StoreBlock(line + OUTPUT_BYTES_PER_GROUP * (i + 4 * q + 2 * half), x);
      }
    }
  }
  return i;
}

// ---- colour lines ---------------------------------------------------------------

namespace {

constexpr uint32_t HIGH_COLOUR_PIXELS_PER_BLOCK = 8;  // 16-bit words in a 128-bit register
constexpr uint32_t TRUE_COLOUR_PIXELS_PER_BLOCK = 4;  // whole pixels in a 128-bit register
constexpr uint32_t COLOUR_BYTES = 3;                  // a delivered pixel's bytes

// A channel of 5 or 6 bits in each 16-bit lane widened to 8 bits by
// repeating its top bits below it (img_planes.cpp, WidenChannel).
inline __m128i WidenFive(__m128i value) {
  return _mm_or_si128(_mm_slli_epi16(value, 3), _mm_srli_epi16(value, 2));
}
inline __m128i WidenSix(__m128i value) {
  return _mm_or_si128(_mm_slli_epi16(value, 2), _mm_srli_epi16(value, 4));
}

// Four pixels of a 32-bit lane each (bytes 0 to 2, byte 3 zero) packed
// into the register's first twelve bytes, the last four zero.
inline __m128i PackPixels(__m128i pixels) {
  // Each 64-bit half: its two pixels side by side in its first six bytes.
  __m128i halves =
      _mm_or_si128(_mm_and_si128(pixels, _mm_set1_epi64x(0x0000000000FFFFFF)),
                   _mm_and_si128(_mm_srli_epi64(pixels, 8), _mm_set1_epi64x(0x0000FFFFFF000000)));
  return _mm_or_si128(_mm_move_epi64(halves), _mm_slli_si128(_mm_srli_si128(halves, 8), 6));
}

}  // namespace

// A block's last store writes a whole register at its last four pixels'
// bytes: four bytes past them, those of the next pixels, which must exist.
uint32_t AssembleHighColourBlocks(const uint8_t* words, uint32_t start, uint32_t width, uint8_t* line,
                                  bool blueFirst) {
  constexpr uint32_t PIXELS_WRITTEN_PAST =
      2;  // the four bytes past a block reach into its second pixel after
  const __m128i greenMask = _mm_set1_epi16(0x3F);
  const __m128i blueMask = _mm_set1_epi16(0x1F);
  uint32_t i = start;
  for (; i + HIGH_COLOUR_PIXELS_PER_BLOCK + PIXELS_WRITTEN_PAST <= width; i += HIGH_COLOUR_PIXELS_PER_BLOCK) {
    __m128i bigEndian = LoadBlock(words + HIGH_COLOUR_BYTES * i);
    __m128i word = _mm_or_si128(_mm_slli_epi16(bigEndian, 8), _mm_srli_epi16(bigEndian, 8));
    __m128i red = WidenFive(_mm_srli_epi16(word, 11));
    __m128i green = WidenSix(_mm_and_si128(_mm_srli_epi16(word, 5), greenMask));
    __m128i blue = WidenFive(_mm_and_si128(word, blueMask));
    __m128i first = blueFirst ? blue : red;
    __m128i third = blueFirst ? red : blue;
    __m128i firstTwo = _mm_or_si128(first, _mm_slli_epi16(green, 8));
    uint8_t* out = line + COLOUR_BYTES * i;
    StoreBlock(out, PackPixels(_mm_unpacklo_epi16(firstTwo, third)));
    StoreBlock(out + COLOUR_BYTES * 4, PackPixels(_mm_unpackhi_epi16(firstTwo, third)));
  }
  return i;
}

// A block loads and stores a whole register from its first pixel's byte:
// four bytes past its four pixels, those of the next two, which must exist
// (the store leaves them zero; the next block or the plain loop writes
// them again).
uint32_t SwapTrueColourBlocks(const uint8_t* rgb, uint32_t start, uint32_t width, uint8_t* line) {
  constexpr uint32_t PIXELS_REACHED_PAST = 2;
  // Byte 3k + 1, green, stays; 3k moves to 3k + 2 and 3k + 2 to 3k.
  const __m128i greens = _mm_setr_epi8(0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, 0, 0, 0);
  const __m128i thirds = _mm_setr_epi8(0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, 0, 0);
  const __m128i firsts = _mm_setr_epi8(-1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, 0, 0, 0, 0);
  uint32_t i = start;
  for (; i + TRUE_COLOUR_PIXELS_PER_BLOCK + PIXELS_REACHED_PAST <= width; i += TRUE_COLOUR_PIXELS_PER_BLOCK) {
    __m128i x = LoadBlock(rgb + COLOUR_BYTES * i);
    __m128i swapped =
        _mm_or_si128(_mm_and_si128(x, greens), _mm_or_si128(_mm_and_si128(_mm_slli_si128(x, 2), thirds),
                                                            _mm_and_si128(_mm_srli_si128(x, 2), firsts)));
    StoreBlock(line + COLOUR_BYTES * i, swapped);
  }
  return i;
}

#endif  // IMG_HAS_SSE2_PLANES

#if IMG_HAS_AVX2_PLANES

// ---- thirty-two plane bytes at a time ----------------------------------------

namespace {

constexpr uint32_t GROUPS_PER_WIDE_BLOCK = 32;  // plane bytes in a 256-bit register
constexpr int LOW_HALVES = 0x20;                // of _mm256_permute2x128_si256
constexpr int HIGH_HALVES = 0x31;

[[gnu::target("avx2")]] inline __m256i DeltaSwap32Wide(__m256i x, int delta, uint32_t mask) {
  __m256i t = _mm256_and_si256(_mm256_xor_si256(x, _mm256_srli_epi32(x, delta)),
                               _mm256_set1_epi32(static_cast<int>(mask)));
  return _mm256_xor_si256(x, _mm256_xor_si256(t, _mm256_slli_epi32(t, delta)));
}

[[gnu::target("avx2")]] inline __m256i DeltaSwap64Wide(__m256i x, int delta, uint64_t mask) {
  __m256i t = _mm256_and_si256(_mm256_xor_si256(x, _mm256_srli_epi64(x, delta)),
                               _mm256_set1_epi64x(static_cast<int64_t>(mask)));
  return _mm256_xor_si256(x, _mm256_xor_si256(t, _mm256_slli_epi64(t, delta)));
}

[[gnu::target("avx2")]] inline __m256i LoadWideBlock(const uint8_t* bytes) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
}

[[gnu::target("avx2")]] inline void StoreWideBlock(uint8_t* bytes, __m256i value) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes), value);
}

// Stores the low halves of a and b, in that order, at `at`, and their high
// halves highOffset bytes (sixteen groups) further on.
[[gnu::target("avx2")]] inline void StoreHalves(uint8_t* at, uint32_t highOffset, __m256i a, __m256i b) {
  StoreWideBlock(at, _mm256_permute2x128_si256(a, b, LOW_HALVES));
  StoreWideBlock(at + highOffset, _mm256_permute2x128_si256(a, b, HIGH_HALVES));
}

[[gnu::target("avx2")]] inline __m256i WidenFiveWide(__m256i value) {
  return _mm256_or_si256(_mm256_slli_epi16(value, 3), _mm256_srli_epi16(value, 2));
}

[[gnu::target("avx2")]] inline __m256i WidenSixWide(__m256i value) {
  return _mm256_or_si256(_mm256_slli_epi16(value, 2), _mm256_srli_epi16(value, 4));
}

}  // namespace

[[gnu::target("avx2")]] uint32_t AssembleFourPlaneWideBlocks(const uint8_t* plane0, uint32_t planeBytes,
                                                             uint32_t wholeBytes, uint8_t* line) {
  constexpr uint32_t OUTPUT_BYTES_PER_GROUP = 4;
  constexpr uint32_t SIXTEEN_GROUPS = OUTPUT_BYTES_PER_GROUP * GROUPS_PER_BLOCK;
  uint32_t i = 0;
  for (; i + GROUPS_PER_WIDE_BLOCK <= wholeBytes; i += GROUPS_PER_WIDE_BLOCK) {
    __m256i p0 = LoadWideBlock(plane0 + KernelPlaneOffset(0, planeBytes) + i);
    __m256i p1 = LoadWideBlock(plane0 + KernelPlaneOffset(1, planeBytes) + i);
    __m256i p2 = LoadWideBlock(plane0 + KernelPlaneOffset(2, planeBytes) + i);
    __m256i p3 = LoadWideBlock(plane0 + KernelPlaneOffset(3, planeBytes) + i);
    __m256i low02 = _mm256_unpacklo_epi8(p0, p2);
    __m256i high02 = _mm256_unpackhi_epi8(p0, p2);
    __m256i low13 = _mm256_unpacklo_epi8(p1, p3);
    __m256i high13 = _mm256_unpackhi_epi8(p1, p3);
    __m256i lanes[4] = {_mm256_unpacklo_epi16(low02, low13), _mm256_unpackhi_epi16(low02, low13),
                        _mm256_unpacklo_epi16(high02, high13), _mm256_unpackhi_epi16(high02, high13)};
    for (__m256i& x : lanes) {
      x = DeltaSwap32Wide(x, 20, 0x00000F0Fu);
      x = DeltaSwap32Wide(x, 10, 0x00330033u);
      x = DeltaSwap32Wide(x, 3, 0x0A0A0A0Au);
    }
    // Quarter q's low half holds groups 4q to 4q + 3.
    uint8_t* at = line + OUTPUT_BYTES_PER_GROUP * i;
    StoreHalves(at, SIXTEEN_GROUPS, lanes[0], lanes[1]);
    StoreHalves(at + 8 * OUTPUT_BYTES_PER_GROUP, SIXTEEN_GROUPS, lanes[2], lanes[3]);
  }
  return i;
}

[[gnu::target("avx2")]] uint32_t AssembleEightPlaneWideBlocks(const uint8_t* plane0, uint32_t planeBytes,
                                                              uint32_t wholeBytes, uint8_t* line) {
  constexpr uint32_t OUTPUT_BYTES_PER_GROUP = 8;
  constexpr uint32_t SIXTEEN_GROUPS = OUTPUT_BYTES_PER_GROUP * GROUPS_PER_BLOCK;
  uint32_t i = 0;
  for (; i + GROUPS_PER_WIDE_BLOCK <= wholeBytes; i += GROUPS_PER_WIDE_BLOCK) {
    __m256i p[EIGHT_PLANES];
    for (int k = 0; k < EIGHT_PLANES; ++k)
      p[k] = LoadWideBlock(plane0 + (EIGHT_PLANES - 1 - k) * planeBytes + i);
    __m256i bytes[EIGHT_PLANES];
    __m256i pairs[EIGHT_PLANES];
    for (int k = 0; k < EIGHT_PLANES; k += 2) {
      bytes[k / 2] = _mm256_unpacklo_epi8(p[k], p[k + 1]);
      bytes[k / 2 + 4] = _mm256_unpackhi_epi8(p[k], p[k + 1]);
    }
    for (int h = 0; h < EIGHT_PLANES; h += 4) {
      pairs[h] = _mm256_unpacklo_epi16(bytes[h], bytes[h + 1]);
      pairs[h + 1] = _mm256_unpackhi_epi16(bytes[h], bytes[h + 1]);
      pairs[h + 2] = _mm256_unpacklo_epi16(bytes[h + 2], bytes[h + 3]);
      pairs[h + 3] = _mm256_unpackhi_epi16(bytes[h + 2], bytes[h + 3]);
    }
    for (int q = 0; q < 4; ++q) {
      int h = q < 2 ? 0 : 4;
      int part = q % 2;
      __m256i lanes[2] = {_mm256_unpacklo_epi32(pairs[h + part], pairs[h + 2 + part]),
                          _mm256_unpackhi_epi32(pairs[h + part], pairs[h + 2 + part])};
      for (__m256i& x : lanes) {
        x = DeltaSwap64Wide(x, 9, 0x0055005500550055ull);
        x = DeltaSwap64Wide(x, 18, 0x0000333300003333ull);
        x = DeltaSwap64Wide(x, 36, 0x000000000F0F0F0Full);
      }
      // The two low halves hold groups 4q to 4q + 3.
      StoreHalves(line + OUTPUT_BYTES_PER_GROUP * (i + 4 * q), SIXTEEN_GROUPS, lanes[0], lanes[1]);
    }
  }
  return i;
}

// Sixteen pixels a step: the lanes of each 128-bit half are eight pixels,
// the low half's the first eight; a byte shuffle within each half packs
// four pixels of 32 bits into twelve bytes.
[[gnu::target("avx2")]] uint32_t AssembleHighColourWideBlocks(const uint8_t* words, uint32_t width,
                                                              uint8_t* line, bool blueFirst) {
  constexpr uint32_t PIXELS_PER_WIDE_BLOCK = 16;
  constexpr uint32_t PIXELS_WRITTEN_PAST = 2;  // as in AssembleHighColourBlocks
  constexpr uint32_t COLOUR_BYTES = 3;
  const __m256i greenMask = _mm256_set1_epi16(0x3F);
  const __m256i blueMask = _mm256_set1_epi16(0x1F);
  const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                        0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  uint32_t i = 0;
  for (; i + PIXELS_PER_WIDE_BLOCK + PIXELS_WRITTEN_PAST <= width; i += PIXELS_PER_WIDE_BLOCK) {
    __m256i bigEndian = LoadWideBlock(words + HIGH_COLOUR_BYTES * i);
    __m256i word = _mm256_or_si256(_mm256_slli_epi16(bigEndian, 8), _mm256_srli_epi16(bigEndian, 8));
    __m256i red = WidenFiveWide(_mm256_srli_epi16(word, 11));
    __m256i green = WidenSixWide(_mm256_and_si256(_mm256_srli_epi16(word, 5), greenMask));
    __m256i blue = WidenFiveWide(_mm256_and_si256(word, blueMask));
    __m256i first = blueFirst ? blue : red;
    __m256i third = blueFirst ? red : blue;
    __m256i firstTwo = _mm256_or_si256(first, _mm256_slli_epi16(green, 8));
    // Pixels 0-3 and 8-11, then 4-7 and 12-15.
    __m256i low = _mm256_shuffle_epi8(_mm256_unpacklo_epi16(firstTwo, third), pack);
    __m256i high = _mm256_shuffle_epi8(_mm256_unpackhi_epi16(firstTwo, third), pack);
    uint8_t* out = line + COLOUR_BYTES * i;
    StoreBlock(out, _mm256_castsi256_si128(low));
    StoreBlock(out + COLOUR_BYTES * 4, _mm256_castsi256_si128(high));
    StoreBlock(out + COLOUR_BYTES * 8, _mm256_extracti128_si256(low, 1));
    StoreBlock(out + COLOUR_BYTES * 12, _mm256_extracti128_si256(high, 1));
  }
  return i;
}

bool ProcessorHasAvx2() { return __builtin_cpu_supports("avx2"); }

#endif  // IMG_HAS_AVX2_PLANES

}  // namespace img
