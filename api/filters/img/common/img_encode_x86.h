// SPDX-License-Identifier: MIT
// img_encode_x86.h - the fast encoder's searches sixteen bytes at a time,
// where SSE2 is there (every x86-64 build that is not IMG_PORTABLE), for
// img_encode_fast.cpp alone.
//
// Each search does what it can by whole vectors and tells the caller where
// it stopped; the caller's word and byte loops do the rest and give the
// same answers, so that a build without these (IMG_PORTABLE, the 32-bit
// Windows build) takes the same records. Elsewhere every search here does
// nothing and says so.
#ifndef IMG_ENCODE_X86_H
#define IMG_ENCODE_X86_H

#include <bit>
#include <cstdint>

#include "img_words.h"

#if defined(__SSE2__) && !defined(IMG_PORTABLE)
#define IMG_HAS_SSE2_ENCODE 1
#include <emmintrin.h>
#else
#define IMG_HAS_SSE2_ENCODE 0
#endif

namespace img::x86 {

// A stretch of two or more equal bytes: line[start, end).
struct Stretch {
  uint32_t start;
  uint32_t end;
};

#if IMG_HAS_SSE2_ENCODE

constexpr uint32_t VECTOR_BYTES = 16;
constexpr uint32_t ALL_SIXTEEN = 0xFFFF;

inline __m128i LoadVector(const uint8_t* bytes) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

// One bit a byte, bit j for byte j: set where the two vectors are equal.
inline uint32_t EqualBytes(__m128i a, __m128i b) {
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)));
}

// Moves *q over whole vectors of bytes equal to value, never past n;
// true with *q at the first byte that differs, when one is found.
inline bool FindOtherByte(const uint8_t* line, uint32_t* q, uint32_t n, uint8_t value) {
  const __m128i repeated = _mm_set1_epi8(static_cast<char>(value));
  for (; *q + VECTOR_BYTES <= n; *q += VECTOR_BYTES) {
    uint32_t equal = EqualBytes(LoadVector(line + *q), repeated);
    if (equal != ALL_SIXTEEN) {
      *q += static_cast<uint32_t>(std::countr_zero(~equal));
      return true;
    }
  }
  return false;
}

// Moves *p over whole vectors in which no byte equals the next, bytes p to
// p + 16 inside the line; true when a pair is found, with its stretch's
// start and, when the vector shows it, end (0 when the stretch reaches
// past the vector and must be measured on).
inline bool FindEqualPair(const uint8_t* line, uint32_t* p, uint32_t n, Stretch* found) {
  for (; *p + VECTOR_BYTES < n; *p += VECTOR_BYTES) {
    uint32_t equal = EqualBytes(LoadVector(line + *p), LoadVector(line + *p + 1));
    if (equal == 0) continue;
    uint32_t start = *p + static_cast<uint32_t>(std::countr_zero(equal));
    // The set bits from start on are the neighbours equal to line[start].
    uint32_t pairs = static_cast<uint32_t>(std::countr_zero(~(equal >> (start - *p))));
    found->start = start;
    found->end = start + pairs < *p + VECTOR_BYTES ? start + pairs + 1 : 0;
    return true;
  }
  return false;
}

// The map word of 64 bytes from line + i (bytes i to i + 64 inside the
// line): bit j set where byte i + j equals the next.
inline uint64_t MapWord(const uint8_t* line, uint32_t i) {
  uint64_t word = 0;
  for (uint32_t v = 0; v < MAP_WORD_BITS; v += VECTOR_BYTES)
    word |= uint64_t{EqualBytes(LoadVector(line + i + v), LoadVector(line + i + v + 1))} << v;
  return word;
}

// The map word from line[i] on when it holds the line's last bit: fewer
// than 64 bits, bytes i to n - 1 read; false when the line is too short
// for vectors.
inline bool LastMapWord(const uint8_t* line, uint32_t i, uint32_t n, uint64_t* mapWord) {
  if (n <= VECTOR_BYTES) return false;
  uint32_t count = n - 1 - i;
  uint64_t word = 0;
  uint32_t done = 0;
  // Bytes i + done to i + done + 16 lie inside the line.
  for (; i + done + VECTOR_BYTES < n; done += VECTOR_BYTES)
    word |= uint64_t{EqualBytes(LoadVector(line + i + done), LoadVector(line + i + done + 1))} << done;
  if (done < count) {
    // Fewer than 16 bits are left; the vector that ends with the line's
    // last byte holds them in its top bits.
    uint32_t left = count - done;
    const uint8_t* last = line + n - 1 - VECTOR_BYTES;
    uint64_t equal = EqualBytes(LoadVector(last), LoadVector(last + 1)) >> (VECTOR_BYTES - left);
    word |= equal << done;
  }
  *mapWord = word;
  return true;
}

// Whether every byte of a line of n >= 16 bytes has the value of its
// first: *uniform says; false when the line is too short for vectors.
inline bool IsUniform(const uint8_t* line, uint32_t n, bool* uniform) {
  if (n < VECTOR_BYTES) return false;
  const __m128i first = _mm_set1_epi8(static_cast<char>(line[0]));
  // Most lines that are not blank show it in their first, middle or last
  // bytes; a line of text has margins, but mostly not a gap at its middle.
  __m128i probes = _mm_or_si128(_mm_xor_si128(LoadVector(line), first),
                                _mm_xor_si128(LoadVector(line + n - VECTOR_BYTES), first));
  probes = _mm_or_si128(probes, _mm_xor_si128(LoadVector(line + (n - VECTOR_BYTES) / 2), first));
  if (EqualBytes(probes, _mm_setzero_si128()) != ALL_SIXTEEN) {
    *uniform = false;
    return true;
  }
  // Four vectors a step, each its own chain of ors.
  constexpr uint32_t STEP_VECTORS = 4;
  __m128i differ = _mm_setzero_si128();
  __m128i differs[STEP_VECTORS] = {differ, differ, differ, differ};
  uint32_t i = 0;
  for (; i + STEP_VECTORS * VECTOR_BYTES <= n; i += STEP_VECTORS * VECTOR_BYTES)
    for (uint32_t k = 0; k < STEP_VECTORS; ++k)
      differs[k] = _mm_or_si128(differs[k], _mm_xor_si128(LoadVector(line + i + k * VECTOR_BYTES), first));
  for (__m128i d : differs) differ = _mm_or_si128(differ, d);
  for (; i + VECTOR_BYTES <= n; i += VECTOR_BYTES)
    differ = _mm_or_si128(differ, _mm_xor_si128(LoadVector(line + i), first));
  // The bytes after the last whole vector lie inside the last probe.
  *uniform = EqualBytes(differ, _mm_setzero_si128()) == ALL_SIXTEEN;
  return true;
}

// The bits of 64 bytes from bytes (all inside the line): bit j set where
// byte j is 00 or FF.
inline uint64_t SolidWord(const uint8_t* bytes) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i ones = _mm_set1_epi8(-1);
  uint64_t word = 0;
  for (uint32_t v = 0; v < MAP_WORD_BITS; v += VECTOR_BYTES) {
    __m128i x = LoadVector(bytes + v);
    __m128i solid = _mm_or_si128(_mm_cmpeq_epi8(x, zero), _mm_cmpeq_epi8(x, ones));
    word |= uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(solid))} << v;
  }
  return word;
}

inline bool HasVectors() { return true; }

#else

inline bool FindOtherByte(const uint8_t*, uint32_t*, uint32_t, uint8_t) { return false; }
inline bool FindEqualPair(const uint8_t*, uint32_t*, uint32_t, Stretch*) { return false; }
inline bool LastMapWord(const uint8_t*, uint32_t, uint32_t, uint64_t*) { return false; }
inline bool IsUniform(const uint8_t*, uint32_t, bool*) { return false; }
inline bool HasVectors() { return false; }
// Never called without vectors: HasVectors() says so first.
inline uint64_t MapWord(const uint8_t*, uint32_t) { return 0; }
inline uint64_t SolidWord(const uint8_t*) { return 0; }

#endif

}  // namespace img::x86

#endif  // IMG_ENCODE_X86_H
