// SPDX-License-Identifier: MIT
// img_decode_fast.h - the fast path of the scan-line decoder: the records
// that lie wholly inside the bytes of the current piece, decoded straight
// from them in whole blocks. Every other record is the reference path's
// (img_decode.cpp), which the tests and the fuzzer hold this one to.
//
// Nearly every record lies wholly inside the piece it starts in. Those are
// decoded straight from the piece: a test of the piece's end and one of
// the line's room, then the bytes move in whole blocks of fixed size
// (bench/RESULTS.md says why). A bit string's whole blocks must be read
// from the piece's bytes, so a record needs that read-ahead to be decoded
// here. Every record's head (4 bytes at most) is tested once at the top of
// the loop; a bit string tests its bytes as well.
//
// Included by img_decode.cpp and img_decode_lines.h.
#ifndef IMG_DECODE_FAST_H
#define IMG_DECODE_FAST_H

#include <cstdint>
#include <cstring>

#include "img_format.h"
#include "img_words.h"

namespace img {

constexpr uint32_t BLOCK_BYTES = 32;
constexpr uint32_t LONGEST_HEAD = REPLICATION_BYTES;

constexpr uint32_t RoundUpToBlock(uint32_t count) {
  return (count + BLOCK_BYTES - 1) / BLOCK_BYTES * BLOCK_BYTES;
}

// The piece's bytes from a bit string's start that its whole blocks read,
// one more than it takes at least.
constexpr uint32_t BitStringReach(uint32_t count) {
  return BIT_STRING_HEAD_BYTES + RoundUpToBlock(count + 1);
}

// A line being decoded: its bytes are bytes[0, lineEnd). Whole blocks may
// write up to writableEnd (at least lineEnd): past the line only in a
// buffer whose bytes after the line nobody reads. The bytes a block writes
// past its record inside the line are overwritten by the records that
// follow.
struct LineBytes {
  uint8_t* bytes;
  uint32_t lineEnd;
  uint32_t writableEnd;
};

// Whether every record's whole blocks fit below the writable end: so when
// a block more than the line is writable. A line of its exact size tests
// each record and takes the last ones exactly.
enum class Blocks { ALWAYS_FIT, TESTED };

// The bytes the whole blocks for count bytes write: the first block goes
// out even for none.
constexpr uint32_t BlockBytesFor(uint32_t count) { return count == 0 ? BLOCK_BYTES : RoundUpToBlock(count); }

inline bool BlocksAlwaysFit(uint32_t lineEnd, uint32_t writableEnd) {
  return writableEnd - lineEnd >= BLOCK_BYTES;
}

// The word of a solid run's byte, 00 or FF (a head with its high bit
// set). Made from the head rather than loaded from a table of blocks: the
// table's loads cost the planar pictures, whose lines hold many short
// runs, about 3% of a load's time (bench/RESULTS.md).
inline uint64_t SolidWord(uint32_t head) { return uint64_t{0} - (head >> 7); }

// The blocks after a record's first: most records of most lines take one
// block, so the loop over the rest is kept out of the way.
inline void CopyFurtherBlocks(uint8_t* out, const uint8_t* from, uint32_t count) {
  for (uint32_t done = BLOCK_BYTES; done < count; done += BLOCK_BYTES)
    std::memcpy(out + done, from + done, BLOCK_BYTES);
}

// Copies count bytes in whole blocks where they fit below the writable
// end (blockRoom bytes from out), exactly otherwise.
template <Blocks BLOCKS>
inline void CopyRecordBytes(uint8_t* out, const uint8_t* from, uint32_t count, uint32_t blockRoom) {
  if (BLOCKS == Blocks::TESTED && BlockBytesFor(count) > blockRoom) {
    std::memcpy(out, from, count);
    return;
  }
  std::memcpy(out, from, BLOCK_BYTES);
  if (count > BLOCK_BYTES) [[unlikely]]
    CopyFurtherBlocks(out, from, count);
}

// One block of the byte that `word` repeats.
inline void StoreWordBlock(uint8_t* out, uint64_t word) {
  for (uint32_t w = 0; w < BLOCK_BYTES; w += WORD_BYTES) std::memcpy(out + w, &word, WORD_BYTES);
}

inline void StoreFurtherWordBlocks(uint8_t* out, uint64_t word, uint32_t count) {
  for (uint32_t done = BLOCK_BYTES; done < count; done += BLOCK_BYTES) StoreWordBlock(out + done, word);
}

// Stores count bytes of a solid run (`word` its SolidWord), likewise.
// Its own function rather than FillRecordBytes, whose loop over blocks
// the pattern runs keep: with one function for both the compiler lays the
// solid runs' path out worse (bench/RESULTS.md).
template <Blocks BLOCKS>
inline void StoreSolidRun(uint8_t* out, uint64_t word, uint32_t count, uint32_t blockRoom) {
  if (BLOCKS == Blocks::TESTED && BlockBytesFor(count) > blockRoom) {
    std::memset(out, static_cast<uint8_t>(word), count);
    return;
  }
  StoreWordBlock(out, word);
  if (count > BLOCK_BYTES) [[unlikely]]
    StoreFurtherWordBlocks(out, word, count);
}

// Fills count bytes with the byte that `word` repeats, likewise.
template <Blocks BLOCKS>
inline void FillRecordBytes(uint8_t* out, uint64_t word, uint32_t count, uint32_t blockRoom) {
  if (BLOCKS == Blocks::TESTED && BlockBytesFor(count) > blockRoom) {
    std::memset(out, static_cast<uint8_t>(word), count);
    return;
  }
  uint32_t done = 0;
  do {
    for (uint32_t w = 0; w < BLOCK_BYTES; w += WORD_BYTES) std::memcpy(out + done + w, &word, WORD_BYTES);
    done += BLOCK_BYTES;
  } while (done < count);
}

// The unread bytes of the current piece as the loop over records inside
// it sees them.
struct PieceView {
  const uint8_t* at;         // the next byte to take
  const uint8_t* end;        // past the piece's last byte
  const uint8_t* headsEnd;   // a record starting before has its whole head inside the piece
  const uint8_t* anyLength;  // a bit string starting before has room for the longest
};

inline PieceView ViewOf(const uint8_t* at, const uint8_t* end) {
  constexpr uint32_t LONGEST_REACH = BitStringReach(LARGEST_COUNT);
  const size_t left = static_cast<size_t>(end - at);
  // A piece of no more than a head leaves everything to the reference path.
  const uint8_t* headsEnd = left > LONGEST_HEAD ? end - LONGEST_HEAD : at;
  const uint8_t* anyLength = left >= LONGEST_REACH ? end - LONGEST_REACH : at;
  return PieceView{at, end, headsEnd, anyLength};
}

// Decodes records from the piece while they lie inside it, and stops at
// the line's end or before a record the reference path must take: one that
// meets the piece's end, one that does not fit the line (which the
// reference path clips or refuses), a pattern run of a pattern length other
// than 1. Returns the bytes of the line stored so far.
//
// A change to how a record is decoded here needs the equivalent change in
// TakeRecordReference (img_decode.cpp); keep the two close, record kind by
// record kind.
template <Blocks BLOCKS>
inline uint32_t DecodeInsidePiece(PieceView* view, const LineBytes& line, uint32_t stored,
                                  uint32_t patternLength, int32_t* lineRepeat) {
  // Locals, not the records: the line's stores could alias those.
  uint8_t* const lineStart = line.bytes;
  uint8_t* const lineEnd = line.bytes + line.lineEnd;
  uint8_t* const writableEnd = line.bytes + line.writableEnd;
  uint8_t* out = lineStart + stored;
  const uint8_t* at = view->at;
  const uint8_t* const end = view->end;
  const uint8_t* const headsEnd = view->headsEnd;
  const uint8_t* const anyLength = view->anyLength;
  // What is left of the line, kept beside out so that a record's test
  // against it is one comparison.
  uint32_t room = static_cast<uint32_t>(lineEnd - out);
  while (room != 0 && at < headsEnd) {
    uint32_t first = at[0];
    if (first == RECORD_BIT_STRING) {
      uint32_t count = at[1];
      if (count > room) break;
      if (at >= anyLength && BitStringReach(count) > static_cast<uint32_t>(end - at)) break;
      CopyRecordBytes<BLOCKS>(out, at + BIT_STRING_HEAD_BYTES, count,
                              static_cast<uint32_t>(writableEnd - out));
      at += BIT_STRING_HEAD_BYTES + count;
      out += count;
      room -= count;
    } else if (first != RECORD_PATTERN_RUN) {
      uint32_t count = first & SOLID_RUN_COUNT_MASK;
      if (count > room) break;
      StoreSolidRun<BLOCKS>(out, SolidWord(first), count, static_cast<uint32_t>(writableEnd - out));
      at += SOLID_RUN_BYTES;
      out += count;
      room -= count;
    } else if (at[1] == 0) {
      // As in the reference path: only before the line's first byte, and
      // only with the mark, does it set the line's count.
      if (out == lineStart && at[2] == VERTICAL_REPLICATION_MARK) *lineRepeat = at[3] == 0 ? 1 : at[3];
      at += REPLICATION_BYTES;
    } else {
      uint32_t count = at[1];
      if (patternLength != 1 || count > room) break;
      FillRecordBytes<BLOCKS>(out, EVERY_BYTE_ONE * at[2], count, static_cast<uint32_t>(writableEnd - out));
      at += PATTERN_RUN_BYTES;
      out += count;
      room -= count;
    }
  }
  view->at = at;
  return static_cast<uint32_t>(out - lineStart);
}

}  // namespace img

#endif  // IMG_DECODE_FAST_H
