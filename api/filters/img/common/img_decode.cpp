// img_decode.cpp - the reference record decoder, and the two line drivers
// the tests and the fuzzer hold against each other.
#include "img_decode.h"

#include <cstring>

namespace img {
namespace {

// ---- the reference path, record kind by record kind ------------------------

// The bytes of a pattern run after its first instance, each a copy of what
// is already there: the copied stretch doubles every time.
void RepeatPattern(uint8_t* start, uint32_t patternLength, uint32_t total) {
  uint32_t done = patternLength;
  while (done < total) {
    uint32_t part = total - done < done ? total - done : done;
    std::memcpy(start + done, start, part);
    done += part;
  }
}

int32_t DecodeBitString(ChunkReader* reader, uint8_t* out, uint32_t room) {
  uint8_t count = 0;
  if (!TakeByte(reader, &count)) return ERR_CORRUPT;
  if (count > room) return ERR_CORRUPT;
  return CopyFromReader(reader, out, count) ? static_cast<int32_t>(count) : ERR_CORRUPT;
}

// A record 00 n: a pattern run for n > 0, else a vertical replication
// record 00 00 a b. Returns the bytes stored or ERR_CORRUPT.
int32_t DecodePatternOrReplication(ChunkReader* reader, uint8_t* out, uint32_t room, uint32_t patternLength,
                                   bool atLineStart, int32_t* lineRepeat) {
  uint8_t repetitions = 0;
  if (!TakeByte(reader, &repetitions)) return ERR_CORRUPT;
  if (repetitions == 0) {
    uint8_t mark = 0;
    uint8_t lines = 0;
    if (!TakeByte(reader, &mark) || !TakeByte(reader, &lines)) return ERR_CORRUPT;
    // 00 00 FF n before any byte of the line makes the line count for n
    // lines (0 for 1); the last such record wins. Anywhere else, or with
    // another mark, it is taken and has no effect.
    if (atLineStart && mark == VERTICAL_REPLICATION_MARK) *lineRepeat = lines == 0 ? 1 : lines;
    return 0;
  }
  uint32_t total = repetitions * patternLength;  // at most 255 x 65535
  if (total > room) return ERR_CORRUPT;
  if (total == 0) return 0;  // a pattern of no bytes
  if (patternLength == 1) {
    uint8_t value = 0;
    if (!TakeByte(reader, &value)) return ERR_CORRUPT;
    std::memset(out, value, total);
  } else {
    if (!CopyFromReader(reader, out, patternLength)) return ERR_CORRUPT;
    RepeatPattern(out, patternLength, total);
  }
  return static_cast<int32_t>(total);
}

// The room a record has: what it may fill, and where a solid run the host
// asks to clip is cut (the same but on the first line of a file whose
// planes may be padded).
struct RecordRoom {
  uint32_t fit;
  uint32_t clip;
};

int32_t DecodeSolidRun(uint8_t first, uint8_t* out, RecordRoom room, const LoadOptions* options) {
  uint32_t count = first & SOLID_RUN_COUNT_MASK;
  // Only a solid run may be cut at the end of its line, and only when the
  // host asks; the rest of its count is dropped.
  if (count > room.clip && (options->flags & CLIP_SOLID_RUNS) != 0)
    count = room.clip;
  else if (count > room.fit)
    return ERR_CORRUPT;
  std::memset(out, (first & SOLID_RUN_ONES) ? 0xFF : 0x00, count);
  return static_cast<int32_t>(count);
}

int32_t DecodeRecordWithin(ChunkReader* reader, uint8_t* out, RecordRoom room, uint32_t patternLength,
                           const LoadOptions* options, bool atLineStart, int32_t* lineRepeat) {
  uint8_t first = 0;
  if (!TakeByte(reader, &first)) return ERR_CORRUPT;
  if (first == RECORD_PATTERN_RUN)
    return DecodePatternOrReplication(reader, out, room.fit, patternLength, atLineStart, lineRepeat);
  if (first == RECORD_BIT_STRING) return DecodeBitString(reader, out, room.fit);
  return DecodeSolidRun(first, out, room, options);
}

}  // namespace

// One record, taken through the reader byte by byte: the reference for the
// fast path, and the path for records near the chunk's end (which may span
// chunks or end the data) and for those that do not fit the line.
//
// A change to how a record is decoded here needs the equivalent change in
// DecodeInsideChunk (img_decode.h); keep the two close, record kind by
// record kind.
int32_t DecodeRecordReference(ChunkReader* reader, uint8_t* out, uint32_t room, uint32_t patternLength,
                              const LoadOptions* options, bool atLineStart, int32_t* lineRepeat) {
  return DecodeRecordWithin(reader, out, RecordRoom{room, room}, patternLength, options, atLineStart,
                            lineRepeat);
}

int32_t DecodeFirstLine(ChunkReader* reader, uint8_t* destination, uint32_t exactCount, uint32_t paddedCount,
                        uint32_t patternLength, const LoadOptions* options, int32_t* lineRepeat,
                        bool* padded) {
  *lineRepeat = 1;
  uint32_t lineEnd = exactCount;
  uint32_t stored = 0;
  while (stored < lineEnd) {
    uint32_t clipAt = stored < exactCount ? exactCount : paddedCount;
    RecordRoom room{paddedCount - stored, clipAt - stored};
    int32_t produced = DecodeRecordWithin(reader, destination + stored, room, patternLength, options,
                                          stored == 0, lineRepeat);
    if (produced < 0) return ERR_CORRUPT;
    stored += static_cast<uint32_t>(produced);
    // A record that crossed the line's byte count: the planes are padded.
    if (stored > exactCount) lineEnd = paddedCount;
  }
  *padded = lineEnd == paddedCount;
  return SUCCESS;
}

int32_t DecodeScanLineReference(ChunkReader* reader, uint8_t* destination, uint32_t capacity,
                                int32_t lineByteCount, uint32_t patternLength, const LoadOptions* options,
                                int32_t* lineRepeat) {
  *lineRepeat = 1;
  // A line that cannot fit its buffer could only be decoded past its end.
  if (lineByteCount < 0 || static_cast<uint32_t>(lineByteCount) > capacity) return ERR_CORRUPT;
  uint32_t lineEnd = static_cast<uint32_t>(lineByteCount);
  uint32_t stored = 0;
  while (stored < lineEnd) {
    int32_t produced = DecodeRecordReference(reader, destination + stored, lineEnd - stored, patternLength,
                                             options, stored == 0, lineRepeat);
    if (produced < 0) return ERR_CORRUPT;
    stored += static_cast<uint32_t>(produced);
  }
  return SUCCESS;
}

int32_t DecodeScanLine(ChunkReader* reader, uint8_t* destination, uint32_t capacity, int32_t lineByteCount,
                       uint32_t patternLength, const LoadOptions* options, int32_t* lineRepeat) {
  *lineRepeat = 1;
  // A line that cannot fit its buffer could only be decoded past its end.
  if (lineByteCount < 0 || static_cast<uint32_t>(lineByteCount) > capacity) return ERR_CORRUPT;
  // Only the line's bytes are written: every record's blocks are tested
  // against its end.
  LineBytes line{destination, static_cast<uint32_t>(lineByteCount), static_cast<uint32_t>(lineByteCount)};
  ChunkView view = ViewOf(*reader);
  int32_t result = DecodeRecords<Blocks::TESTED>(reader, &view, line, patternLength, options, lineRepeat);
  HandBack(view, reader);
  return result;
}

}  // namespace img
