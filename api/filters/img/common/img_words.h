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

// Eight bytes as one word, in memory order, from any address.
inline uint64_t LoadWord(const uint8_t* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

}  // namespace img

#endif  // IMG_WORDS_H
