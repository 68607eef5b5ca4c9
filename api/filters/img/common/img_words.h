// SPDX-License-Identifier: MIT
// img_words.h - line bytes handled a 64-bit word at a time, by the decoder's
// fills and the encoder's searches alike.
#ifndef IMG_WORDS_H
#define IMG_WORDS_H

#include <cstdint>
#include <cstring>

namespace img {

constexpr uint32_t WORD_BYTES = sizeof(uint64_t);
// Bits of a word: the encoder maps a line's equal neighbours a word at a
// time, one bit a byte (img_encode_fast.cpp, and its SSE2 form in
// img_encode_x86.h).
constexpr uint32_t MAP_WORD_BITS = 64;
// Times a byte value: that byte in every byte of a word.
constexpr uint64_t EVERY_BYTE_ONE = 0x0101010101010101ull;

// The set bits of a word, counted in pairs, nibbles and bytes and summed by
// a multiply: std::popcount without the POPCNT instruction is a call into
// libgcc, which the module and libgemimg would then need, and load, in
// every process (the test module_needs holds them to the C library).
inline uint32_t CountSetBits(uint64_t bits) {
  constexpr uint64_t PAIRS = 0x5555555555555555ull;
  constexpr uint64_t NIBBLES = 0x3333333333333333ull;
  constexpr uint64_t BYTES = 0x0F0F0F0F0F0F0F0Full;
  bits -= (bits >> 1) & PAIRS;
  bits = (bits & NIBBLES) + ((bits >> 2) & NIBBLES);
  bits = (bits + (bits >> 4)) & BYTES;
  return static_cast<uint32_t>((bits * EVERY_BYTE_ONE) >> (MAP_WORD_BITS - 8));
}

// Eight bytes as one word, in memory order, from any address.
inline uint64_t LoadWord(const uint8_t* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

}  // namespace img

#endif  // IMG_WORDS_H
