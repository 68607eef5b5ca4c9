// img_decode.h - the scan-line decoder: records in, one line's bytes out.
//
// Two paths decode the same records to the same bytes:
//
//   - the reference path (DecodeRecordReference, img_decode.cpp) takes one
//     record at a time through the chunk reader, byte by byte where the
//     record's head is concerned; it is plain and handles everything:
//     records that span chunks or meet the end of the data, records that
//     do not fit the line (clipped or refused), patterns of any length;
//   - the fast path (DecodeInsideChunk, below) decodes the records that lie
//     wholly inside the current chunk straight from its buffer, in whole
//     blocks, and leaves every other record to the reference path.
//
// A chunk of 4 bytes or fewer (the longest record head) is decoded by the
// reference path alone, as are the records near the end of every chunk.
// The tests and the fuzzer hold the fast path to the reference case by
// case: DecodeScanLineReference is a line decoded by the reference path
// only.
#ifndef IMG_DECODE_H
#define IMG_DECODE_H

#include <array>
#include <cstdint>
#include <cstring>

#include "img.h"
#include "img_format.h"
#include "img_load.h"
#include "img_words.h"

namespace img {

// Decodes the records of one line into destination[0, lineByteCount).
// Returns SUCCESS or ERR_CORRUPT (the line overruns its byte count or the
// capacity, or the data ends before the line is complete). *lineRepeat
// receives how many image lines the decoded bytes stand for (1 unless a
// vertical replication record opened the line). Only the line's bytes are
// written, and only on SUCCESS are they all written.
int32_t DecodeScanLine(ChunkReader* reader, uint8_t* destination, uint32_t capacity, int32_t lineByteCount,
                       uint32_t patternLength, const LoadOptions* options, int32_t* lineRepeat);

// DecodeScanLine by the reference path alone: the same contract, the same
// bytes, the same reads.
int32_t DecodeScanLineReference(ChunkReader* reader, uint8_t* destination, uint32_t capacity,
                                int32_t lineByteCount, uint32_t patternLength, const LoadOptions* options,
                                int32_t* lineRepeat);

// The reference path: one record taken through the reader, stored at out
// if it fits the room left of the line. atLineStart tells whether any byte
// of the line is stored yet (a vertical replication record counts only
// before). Returns the bytes stored or ERR_CORRUPT.
int32_t DecodeRecordReference(ChunkReader* reader, uint8_t* out, uint32_t room, uint32_t patternLength,
                              const LoadOptions* options, bool atLineStart, int32_t* lineRepeat);

// The first line of a file whose planes could be padded to whole 16-bit
// words, by the reference path, into destination (room for paddedCount
// bytes). The line ends at exactCount, as every line of an unpadded file
// does, unless a record crosses exactCount; the line is then read on to
// paddedCount and must end there exactly, and *padded is set: the file's
// planes are word-padded, and every line of it is read so. A solid run
// that the host asks to clip is clipped at exactCount, as in any file, so
// it never makes a file padded. Returns SUCCESS or ERR_CORRUPT.
int32_t DecodeFirstLine(ChunkReader* reader, uint8_t* destination, uint32_t exactCount, uint32_t paddedCount,
                        uint32_t patternLength, const LoadOptions* options, int32_t* lineRepeat,
                        bool* padded);

// ---- the fast path: records inside the chunk --------------------------------
//
// Defined here, so that the loader's loop over lines is built with it.
//
// Nearly every record lies wholly inside the bytes of the current chunk.
// Those are decoded straight from the buffer: a test of the chunk's end
// and one of the line's room, then the bytes move in whole blocks of fixed
// size (bench/RESULTS.md says why).
//
// A record decoded there must end before the last byte the read placed,
// and a bit string's whole blocks must be read from those bytes, so the
// refill after a full chunk's last byte, and the end of the data, stay
// with the reference path. Every record's head (4 bytes at most) is tested
// once at the top of the loop; a bit string tests its bytes as well.
constexpr uint32_t BLOCK_BYTES = 32;
constexpr uint32_t LONGEST_HEAD = REPLICATION_BYTES;

constexpr uint32_t RoundUpToBlock(uint32_t count) {
  return (count + BLOCK_BYTES - 1) / BLOCK_BYTES * BLOCK_BYTES;
}

// The chunk bytes from a bit string's start that its whole blocks read,
// one more than it takes at least.
constexpr uint32_t BitStringReach(uint32_t count) {
  return BIT_STRING_HEAD_BYTES + RoundUpToBlock(count + 1);
}

// A line being decoded: its bytes are bytes[0, lineEnd). Whole blocks may
// write up to writableEnd (at least lineEnd): past the line only in a
// buffer of the loader's own, whose bytes after the line nobody reads. The
// bytes a block writes past its record inside the line are overwritten by
// the records that follow.
struct LineBytes {
  uint8_t* bytes;
  uint32_t lineEnd;
  uint32_t writableEnd;
};

// Whether every record's whole blocks fit below the writable end: so when
// a block more than the line is writable (the loader's buffers). A line of
// its exact size tests each record and takes the last ones exactly.
enum class Blocks { ALWAYS_FIT, TESTED };

// The bytes the whole blocks for count bytes write: the first block goes
// out even for none.
constexpr uint32_t BlockBytesFor(uint32_t count) { return count == 0 ? BLOCK_BYTES : RoundUpToBlock(count); }

inline bool BlocksAlwaysFit(const LineBytes& line) { return line.writableEnd - line.lineEnd >= BLOCK_BYTES; }

// A block of 00 bytes, then one of FF bytes: what solid runs copy.
constexpr std::array<uint8_t, 2 * BLOCK_BYTES> MakeSolidBlocks() {
  std::array<uint8_t, 2 * BLOCK_BYTES> blocks{};
  for (uint32_t i = BLOCK_BYTES; i < blocks.size(); ++i) blocks[i] = 0xFF;
  return blocks;
}

inline constexpr std::array<uint8_t, 2 * BLOCK_BYTES> SOLID_BLOCKS = MakeSolidBlocks();

// The block of a solid run's value: FF for a head with its high bit set.
inline const uint8_t* SolidBlock(uint32_t head) { return SOLID_BLOCKS.data() + (head >> 7) * BLOCK_BYTES; }

// The blocks after a record's first: most records of most lines take one
// block, so the loop over the rest is kept out of the way.
inline void CopyFurtherBlocks(uint8_t* out, const uint8_t* from, uint32_t count) {
  for (uint32_t done = BLOCK_BYTES; done < count; done += BLOCK_BYTES)
    std::memcpy(out + done, from + done, BLOCK_BYTES);
}

inline void RepeatFurtherBlocks(uint8_t* out, const uint8_t* block, uint32_t count) {
  for (uint32_t done = BLOCK_BYTES; done < count; done += BLOCK_BYTES)
    std::memcpy(out + done, block, BLOCK_BYTES);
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

// Stores count copies of the block's byte, likewise.
template <Blocks BLOCKS>
inline void RepeatBlock(uint8_t* out, const uint8_t* block, uint32_t count, uint32_t blockRoom) {
  if (BLOCKS == Blocks::TESTED && BlockBytesFor(count) > blockRoom) {
    std::memset(out, block[0], count);
    return;
  }
  std::memcpy(out, block, BLOCK_BYTES);
  if (count > BLOCK_BYTES) [[unlikely]]
    RepeatFurtherBlocks(out, block, count);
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

// The unread bytes of the current chunk as the loop over records inside
// it sees them. It is made from the reader when a line starts or the
// reference path has taken bytes (and perhaps read the next chunk), and
// handed back to the reader before the reference path runs; the loader
// keeps it from one line to the next instead of making it for each.
struct ChunkView {
  const uint8_t* at;         // the next byte to take
  const uint8_t* end;        // past the bytes the last read placed
  const uint8_t* headsEnd;   // a record starting before has its whole head before the last byte
  const uint8_t* anyLength;  // a bit string starting before has room for the longest
};

inline ChunkView ViewOf(const ChunkReader& reader) {
  constexpr uint32_t LONGEST_REACH = BitStringReach(LARGEST_COUNT);
  const uint8_t* buffer = reader.buffer;
  uint32_t filled = reader.filled;
  // A chunk of no more than a head leaves everything to the reference path.
  const uint8_t* headsEnd = filled > LONGEST_HEAD ? buffer + filled - LONGEST_HEAD : buffer;
  const uint8_t* anyLength = buffer + (filled >= LONGEST_REACH ? filled - LONGEST_REACH : 0);
  return ChunkView{buffer + reader.position, buffer + filled, headsEnd, anyLength};
}

inline void HandBack(const ChunkView& view, ChunkReader* reader) {
  reader->position = static_cast<uint32_t>(view.at - reader->buffer);
}

// Decodes records from the chunk while they lie inside it, and stops at
// the line's end or before a record the reference path must take: one that
// meets the chunk's end, one that does not fit the line (which the reference
// path clips or refuses), a pattern run of a pattern length other than 1.
// Returns the bytes of the line stored so far.
//
// A change to how a record is decoded here needs the equivalent change in
// DecodeRecordReference (img_decode.cpp); keep the two close, record kind
// by record kind.
template <Blocks BLOCKS>
inline uint32_t DecodeInsideChunk(ChunkView* view, const LineBytes& line, uint32_t stored,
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
      RepeatBlock<BLOCKS>(out, SolidBlock(first), count, static_cast<uint32_t>(writableEnd - out));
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

// Every record is checked against what is left of the line before it
// stores a byte; one that would pass the line's end is refused whole.
template <Blocks BLOCKS>
inline int32_t DecodeRecords(ChunkReader* reader, ChunkView* view, const LineBytes& line,
                             uint32_t patternLength, const LoadOptions* options, int32_t* lineRepeat) {
  uint32_t stored = 0;
  for (;;) {
    stored = DecodeInsideChunk<BLOCKS>(view, line, stored, patternLength, lineRepeat);
    if (stored >= line.lineEnd) return SUCCESS;
    HandBack(*view, reader);
    int32_t produced = DecodeRecordReference(reader, line.bytes + stored, line.lineEnd - stored,
                                             patternLength, options, stored == 0, lineRepeat);
    *view = ViewOf(*reader);
    if (produced < 0) return ERR_CORRUPT;
    stored += static_cast<uint32_t>(produced);
  }
}

}  // namespace img

#endif  // IMG_DECODE_H
