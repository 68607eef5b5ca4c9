// SPDX-License-Identifier: MIT
// img_decode.cpp - the decoder: the reference record path, the line that
// takes records from pieces of input, and the file: its header, its lines,
// their assembly.
#include "img_decode.h"

#include <cstring>
#include <iterator>

#include "img_decode_fast.h"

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

// The bytes a record's head takes, as far as its first bytes tell: 1 for a
// solid run, 2 for a bit string or pattern run (80 n, 00 n), 4 for a
// vertical replication record (00 00 a b).
uint32_t HeadBytes(const PendingRecord& record) {
  if (record.headTaken == 0) return SOLID_RUN_BYTES;
  uint8_t first = record.head[0];
  if (first == RECORD_BIT_STRING) return BIT_STRING_HEAD_BYTES;
  if (first != RECORD_PATTERN_RUN) return SOLID_RUN_BYTES;
  if (record.headTaken < 2 || record.head[1] != 0) return BIT_STRING_HEAD_BYTES;
  return REPLICATION_BYTES;
}

// The room a record has: what it may fill, and where a solid run the host
// asks to clip is cut. The two differ only on the first line of a file
// whose planes may be padded: it may fill the padded count, but a clipped
// run stops at the unpadded one, as in any file.
struct RecordRoom {
  uint32_t fit;
  uint32_t clip;
};

RecordRoom RoomOf(const LineDecoding& line) {
  if (!line.deciding) return {line.lineEnd - line.stored, line.lineEnd - line.stored};
  uint32_t clipAt = line.stored < line.exactEnd ? line.exactEnd : line.paddedEnd;
  return {line.paddedEnd - line.stored, clipAt - line.stored};
}

// A record is done: its bytes count, and its state is cleared. A first
// line that a record carried past its unpadded count runs on to the
// padded one.
void FinishRecord(LineDecoding* line, uint32_t produced) {
  line->stored += produced;
  line->pending = PendingRecord{};
  if (line->deciding && line->stored > line->exactEnd) line->lineEnd = line->paddedEnd;
}

int32_t TakeSolidRun(LineDecoding* line, uint8_t first, RecordRoom room) {
  uint32_t count = (first & SOLID_RUN_COUNT_MASK) * line->countScale;
  // Only a solid run may be cut at the end of its line, and only when the
  // host asks; the rest of its count is dropped.
  if (count > room.clip && (line->flags & CLIP_SOLID_RUNS) != 0)
    count = room.clip;
  else if (count > room.fit)
    return RESULT_CORRUPT;
  std::memset(line->bytes + line->stored, (first & SOLID_RUN_ONES) ? 0xFF : 0x00, count);
  FinishRecord(line, count);
  return RESULT_OK;
}

// A whole head held against the room: a record that would pass the line's
// end is refused before any byte of it is stored. Solid runs and vertical
// replication records are done with their heads; a bit string or pattern
// run then waits for its payload.
int32_t CheckHead(LineDecoding* line) {
  PendingRecord& record = line->pending;
  RecordRoom room = RoomOf(*line);
  uint8_t first = record.head[0];
  if (first != RECORD_PATTERN_RUN && first != RECORD_BIT_STRING) return TakeSolidRun(line, first, room);
  uint32_t count = record.head[1];
  if (first == RECORD_BIT_STRING) {
    count *= line->countScale;
    if (count > room.fit) return RESULT_CORRUPT;
    record.payloadLeft = count;
    record.patternTotal = 0;
  } else if (count == 0) {
    // 00 00 FF n before any byte of the line makes the line count for n
    // lines (0 for 1); the last such record wins. Anywhere else, or with
    // another mark, it is taken and has no effect.
    if (line->stored == 0 && record.head[2] == VERTICAL_REPLICATION_MARK)
      line->lineRepeat = record.head[3] == 0 ? 1 : record.head[3];
    FinishRecord(line, 0);
    return RESULT_OK;
  } else {
    uint32_t total = count * line->patternLength * line->countScale;  // at most 255 x 65535 x 3
    if (total > room.fit) return RESULT_CORRUPT;
    record.payloadLeft = total == 0 ? 0 : line->patternLength;  // a pattern of no bytes stores nothing
    record.patternTotal = total;
  }
  record.recordStart = line->stored;
  record.headChecked = true;
  return RESULT_OK;
}

// A bit string's or pattern's bytes are all in: a pattern's first
// instance is repeated.
int32_t FinishPayload(LineDecoding* line) {
  const PendingRecord& record = line->pending;
  uint32_t produced = record.payloadStored;
  if (record.patternTotal != 0) {
    RepeatPattern(line->bytes + record.recordStart, line->patternLength, record.patternTotal);
    produced = record.patternTotal;
  }
  FinishRecord(line, produced);
  return RESULT_OK;
}

// One record taken through [*at, end), resumed where an earlier piece left
// it: the reference for the fast path, and the path for records near a
// piece's end (which may span pieces), for those that do not fit the line
// and for patterns longer than a byte. Returns RESULT_OK when the record is
// done, RESULT_NEED_INPUT when the piece ended first, or RESULT_CORRUPT.
//
// A change to how a record is decoded here needs the equivalent change in
// DecodeInsidePiece (img_decode_fast.h); keep the two close, record kind
// by record kind.
int32_t TakeRecordReference(LineDecoding* line, const uint8_t** at, const uint8_t* end) {
  PendingRecord& record = line->pending;
  while (!record.headChecked) {
    while (record.headTaken < HeadBytes(record)) {
      if (*at == end) return RESULT_NEED_INPUT;
      record.head[record.headTaken++] = *(*at)++;
    }
    bool solidOrReplication =
        record.head[0] != RECORD_BIT_STRING && (record.head[0] != RECORD_PATTERN_RUN || record.head[1] == 0);
    int32_t checked = CheckHead(line);
    if (checked != RESULT_OK) return checked;
    if (solidOrReplication) return RESULT_OK;
  }
  uint32_t available = static_cast<uint32_t>(end - *at);
  uint32_t piece = record.payloadLeft < available ? record.payloadLeft : available;
  if (piece == 0) return record.payloadLeft == 0 ? FinishPayload(line) : RESULT_NEED_INPUT;
  std::memcpy(line->bytes + record.recordStart + record.payloadStored, *at, piece);
  *at += piece;
  record.payloadStored += piece;
  record.payloadLeft -= piece;
  if (record.payloadLeft != 0) return RESULT_NEED_INPUT;
  return FinishPayload(line);
}

// Inlined into DecodeLinePiece, which the padding decision's trials call
// too: a call a line would cost the 1-plane pages about 4% of their
// instructions (bench/RESULTS.md).
template <Blocks BLOCKS>
[[gnu::always_inline]] inline void DecodeFast(LineDecoding* line, const uint8_t** at, const uint8_t* end) {
  PieceView view = ViewOf(*at, end);
  LineBytes bytes{line->bytes, line->lineEnd, line->writableEnd};
  line->stored =
      DecodeInsidePiece<BLOCKS>(&view, bytes, line->stored, line->patternLength, &line->lineRepeat);
  *at = view.at;
}

// A bit string whose bytes lie inside the piece but whose whole blocks
// would read past its end, where the fast path stops (every piece has a
// few such records before its end): copied exactly, as the reference path
// would, without its record-by-record state. False for any other record,
// which TakeRecordReference takes. A change to how TakeRecordReference
// takes a bit string needs the same change here.
bool TakeBitStringNearPieceEnd(LineDecoding* line, const uint8_t** at, const uint8_t* end) {
  const uint8_t* record = *at;
  const size_t left = static_cast<size_t>(end - record);
  if (left < BIT_STRING_HEAD_BYTES || record[0] != RECORD_BIT_STRING) return false;
  const uint32_t count = record[1];
  if (count > line->lineEnd - line->stored || BIT_STRING_HEAD_BYTES + count > left) return false;
  std::memcpy(line->bytes + line->stored, record + BIT_STRING_HEAD_BYTES, count);
  line->stored += count;
  *at = record + BIT_STRING_HEAD_BYTES + count;
  return true;
}

}  // namespace

bool StartLine(LineDecoding* line, uint8_t* buffer, uint32_t capacity, int32_t lineByteCount,
               uint32_t patternLength, uint32_t flags) {
  *line = LineDecoding{};
  line->bytes = buffer;
  line->writableEnd = capacity;
  line->lineRepeat = 1;
  line->patternLength = patternLength;
  line->flags = flags;
  line->countScale = 1;
  // A line that cannot fit its buffer could only be decoded past its end.
  if (lineByteCount < 0 || static_cast<uint32_t>(lineByteCount) > capacity) return false;
  line->lineEnd = static_cast<uint32_t>(lineByteCount);
  return true;
}

int32_t DecodeLinePiece(LineDecoding* line, const uint8_t** at, const uint8_t* end, bool referenceOnly) {
  for (;;) {
    if (line->pending.headTaken == 0) {
      if (line->stored >= line->lineEnd) return RESULT_OK;
      // The first line of a file that may be padded is the reference
      // path's alone: only it weighs a record against both counts.
      if (!referenceOnly && !line->deciding) {
        if (BlocksAlwaysFit(line->lineEnd, line->writableEnd))
          DecodeFast<Blocks::ALWAYS_FIT>(line, at, end);
        else
          DecodeFast<Blocks::TESTED>(line, at, end);
        if (line->stored >= line->lineEnd) return RESULT_OK;
        if (TakeBitStringNearPieceEnd(line, at, end)) continue;
      }
      if (*at == end) return RESULT_NEED_INPUT;
    }
    int32_t step = TakeRecordReference(line, at, end);
    if (step != RESULT_OK) return step;
  }
}

// ---- version 3: records that run on across lines -----------------------------------

namespace {

// What a version-3 record does with the bytes it has left.
enum SnapshotAction : uint8_t {
  SNAPSHOT_HEAD,                 // its head is being taken
  SNAPSHOT_FILL,                 // a solid run: `fill` bytes
  SNAPSHOT_LITERAL,              // a bit string: the input's bytes
  SNAPSHOT_PATTERN_BYTES_TAKEN,  // a pattern run whose pattern is being taken
  SNAPSHOT_PATTERN,              // a pattern run: the pattern's bytes in turn
  SNAPSHOT_KEEP,                 // 00 00 n: the line above's bytes, left where they are
};

constexpr uint32_t SNAPSHOT_LONG_BIT_STRING = 256;  // 80 00

// The bytes a version-3 record's head takes, as far as its first bytes
// tell: 00 00 n is three bytes, 00 00 FF n four.
uint32_t SnapshotHeadBytes(const SnapshotRecord& record) {
  if (record.headTaken == 0) return SOLID_RUN_BYTES;
  uint8_t first = record.head[0];
  if (first == RECORD_BIT_STRING) return BIT_STRING_HEAD_BYTES;
  if (first != RECORD_PATTERN_RUN) return SOLID_RUN_BYTES;
  if (record.headTaken < 2 || record.head[1] != 0) return BIT_STRING_HEAD_BYTES;
  if (record.headTaken < 3 || record.head[2] != VERTICAL_REPLICATION_MARK) return REPLICATION_BYTES - 1;
  return REPLICATION_BYTES;
}

// The head is whole: what the record stores, or (vertical replication) its
// effect on the line.
int32_t StartSnapshotRecord(LineDecoding* line, SnapshotRecord* record) {
  const uint8_t first = record->head[0];
  const uint32_t scale = line->countScale;
  record->headTaken = 0;
  if (first != RECORD_PATTERN_RUN && first != RECORD_BIT_STRING) {
    record->action = SNAPSHOT_FILL;
    record->fill = (first & SOLID_RUN_ONES) ? 0xFF : 0x00;
    record->left = (first & SOLID_RUN_COUNT_MASK) * scale;
  } else if (first == RECORD_BIT_STRING) {
    record->action = SNAPSHOT_LITERAL;
    record->left = (record->head[1] == 0 ? SNAPSHOT_LONG_BIT_STRING : record->head[1]) * scale;
  } else if (record->head[1] != 0) {
    if (line->patternLength > SNAPSHOT_PATTERN_BYTES) return RESULT_CORRUPT;
    record->action = SNAPSHOT_PATTERN_BYTES_TAKEN;
    record->left = record->head[1] * line->patternLength * scale;
    record->patternTaken = 0;
    record->phase = 0;
  } else if (record->head[2] != VERTICAL_REPLICATION_MARK) {
    record->action = SNAPSHOT_KEEP;
    record->left = (record->head[2] + 1u) * scale;
  } else {
    // Before any byte of the line, as in version 1.
    if (line->stored == 0) line->lineRepeat = record->head[3] == 0 ? 1 : record->head[3];
    record->action = SNAPSHOT_HEAD;
  }
  return RESULT_OK;
}

// Stores what of the record fits the line and the piece.
void StoreSnapshotBytes(LineDecoding* line, SnapshotRecord* record, const uint8_t** at, const uint8_t* end) {
  uint32_t room = line->lineEnd - line->stored;
  uint32_t count = record->left < room ? record->left : room;
  uint8_t* out = line->bytes + line->stored;
  switch (record->action) {
    case SNAPSHOT_FILL:
      std::memset(out, record->fill, count);
      break;
    case SNAPSHOT_LITERAL: {
      uint32_t available = static_cast<uint32_t>(end - *at);
      if (count > available) count = available;
      std::memcpy(out, *at, count);
      *at += count;
      break;
    }
    case SNAPSHOT_PATTERN:
      for (uint32_t i = 0; i < count; ++i) {
        out[i] = record->pattern[record->phase];
        record->phase = record->phase + 1 == line->patternLength ? 0 : record->phase + 1;
      }
      break;
    default:  // SNAPSHOT_KEEP: the bytes stay as the line above left them
      break;
  }
  line->stored += count;
  record->left -= count;
  if (record->left == 0) record->action = SNAPSHOT_HEAD;
}

// Takes a version-3 line's records from [*at, end): RESULT_OK when the line
// is complete (the record under way, if any, goes on in the next line),
// RESULT_NEED_INPUT when every byte was taken first, or RESULT_CORRUPT (a
// pattern longer than SNAPSHOT_PATTERN_BYTES).
int32_t DecodeSnapshotPiece(LineDecoding* line, SnapshotRecord* record, const uint8_t** at,
                            const uint8_t* end) {
  for (;;) {
    if (line->stored >= line->lineEnd) return RESULT_OK;
    if (record->action == SNAPSHOT_HEAD) {
      while (record->headTaken < SnapshotHeadBytes(*record)) {
        if (*at == end) return RESULT_NEED_INPUT;
        record->head[record->headTaken++] = *(*at)++;
      }
      int32_t started = StartSnapshotRecord(line, record);
      if (started != RESULT_OK) return started;
      continue;
    }
    if (record->action == SNAPSHOT_PATTERN_BYTES_TAKEN) {
      while (record->patternTaken < line->patternLength) {
        if (*at == end) return RESULT_NEED_INPUT;
        record->pattern[record->patternTaken++] = *(*at)++;
      }
      record->action = record->left == 0 ? SNAPSHOT_HEAD : SNAPSHOT_PATTERN;
      continue;
    }
    if (record->action == SNAPSHOT_LITERAL && *at == end) return RESULT_NEED_INPUT;
    StoreSnapshotBytes(line, record, at, end);
  }
}

}  // namespace

// ---- the file ---------------------------------------------------------------------

namespace {

// Where a decoder is.
enum Phase : int32_t {
  PHASE_HEADER,      // taking the header's first words
  PHASE_TAG,         // taking the bytes that tell a tagged header from a basic one
  PHASE_XIMG,        // taking the rest of an XIMG header's first 22 bytes
  PHASE_PALETTE,     // taking an XIMG palette's entries
  PHASE_TIMG,        // taking a TIMG header's channel words
  PHASE_STTT,        // taking an STTT header's colour count
  PHASE_ST_PALETTE,  // taking an ST palette's words
  PHASE_SKIP,        // taking a basic header's bytes up to its data start
  PHASE_BUFFERS,     // the header is complete; waiting for the line buffers
  PHASE_DECIDING,    // holding the first records back: are the planes padded?
  PHASE_REPLAY,      // decoding lines from the held records
  PHASE_LINES,       // decoding lines
  PHASE_DONE,        // every line handed out
  PHASE_FAILED,
};

// The header's first four words: version, header length, planes, pattern
// length. What follows depends on them.
constexpr uint32_t FIRST_WORDS_BYTES = HEADER_PATTERN_LENGTH + 2;
constexpr uint32_t BYTES_PER_HEADER_WORD = 2;
constexpr uint32_t ST_WORD_BYTES = 2;

// The place of a failure: the line being decoded, and for a record
// refused at its head that record's first byte. A record of the held
// bytes (PHASE_REPLAY) stands where the held bytes do in the file: they
// were all taken, and the replay has reached replayAt of them.
int32_t Fail(StreamDecoder* decoder, int32_t failure) {
  decoder->failedAt = PlaceOf(*decoder);
  if (failure == RESULT_CORRUPT && decoder->phase == PHASE_REPLAY)
    decoder->failedAt.offset -= decoder->heldCount - decoder->replayAt;
  if (failure == RESULT_CORRUPT && (decoder->phase == PHASE_LINES || decoder->phase == PHASE_REPLAY))
    decoder->failedAt.offset -= decoder->line.pending.headTaken;
  decoder->phase = PHASE_FAILED;
  decoder->failure = failure;
  return failure;
}

// Takes header bytes up to headerWanted; true once they are there.
bool TakeHeaderBytes(StreamDecoder* decoder, const uint8_t** at, const uint8_t* end) {
  uint32_t wanted = decoder->headerWanted - decoder->headerTaken;
  uint32_t available = static_cast<uint32_t>(end - *at);
  uint32_t piece = wanted < available ? wanted : available;
  if (piece == 0) return decoder->headerTaken == decoder->headerWanted;  // *at may be null
  std::memcpy(decoder->header + decoder->headerTaken, *at, piece);
  *at += piece;
  decoder->headerTaken += piece;
  return decoder->headerTaken == decoder->headerWanted;
}

// Width, height and depth from a header the probe accepts.
int32_t ProbeTakenHeader(StreamDecoder* decoder) {
  HeaderFacts facts{};
  int32_t probed = ProbeFacts(decoder->header, decoder->headerTaken, &facts);
  if (probed == RESULT_HEADER_SHORT) {
    // The header's length word asks for more than is there yet.
    decoder->headerWanted = HeaderBytesNeeded(decoder->header, decoder->headerTaken);
    return RESULT_NEED_INPUT;
  }
  if (probed != RESULT_OK) return probed;
  decoder->setup.width = facts.width;
  decoder->setup.height = facts.height;
  decoder->setup.deliveredBits = facts.deliveredBits;
  return RESULT_OK;
}

void NoteFacts(StreamDecoder* decoder, HeaderKind kind, int32_t planes, uint32_t headerWords) {
  HeaderFacts& facts = decoder->decoded.facts;
  const uint8_t* header = decoder->header;
  facts.kind = kind;
  facts.planes = planes;
  facts.deliveredBits = DeliveredBitsOf(kind, planes);
  facts.width = decoder->setup.width;
  facts.height = decoder->setup.height;
  facts.pixelWidth = ReadBigEndian16(header + HEADER_PIXEL_WIDTH);
  facts.pixelHeight = ReadBigEndian16(header + HEADER_PIXEL_HEIGHT);
  facts.patternLength = ReadBigEndian16(header + HEADER_PATTERN_LENGTH);
  facts.headerWords = headerWords;
  facts.dataStart = BYTES_PER_HEADER_WORD * headerWords;
  facts.version = ReadBigEndian16(header + HEADER_VERSION);
}

// A basic header (or what the owner's probe took for one): its data start
// is twice byte 3; one below the words taken would put the pattern-length
// word among the records: the file changed after the probe, as it did
// when a basic header comes where the probe saw 24-bit lines, or planes
// of another depth.
int32_t EnterBasicHeader(StreamDecoder* decoder, uint32_t planes) {
  int32_t basicPlanes = static_cast<int32_t>(planes);
  if (!IsBasicPlaneCount(basicPlanes) ||
      DeliveredBitsOf(HeaderKind::BASIC, basicPlanes) != decoder->setup.deliveredBits)
    return RESULT_NOT_GEM;
  // Byte 2, the length word's high byte, is not used.
  uint32_t lengthWords = decoder->header[HEADER_LENGTH + 1];
  NoteFacts(decoder, HeaderKind::BASIC, basicPlanes, lengthWords);
  uint32_t dataStart = BYTES_PER_HEADER_WORD * lengthWords;
  if (dataStart < FIRST_WORDS_BYTES) return RESULT_CORRUPT;
  // A probed header may already hold bytes past the first words.
  decoder->skipLeft = dataStart > decoder->headerTaken ? dataStart - decoder->headerTaken : 0;
  decoder->phase = PHASE_SKIP;
  return RESULT_OK;
}

// An ST palette's words begin at byte 18, right after the ninth word; a
// probe may have taken the first. The rest are taken into header[], two
// bytes at a time.
void TakeStWordsHeld(StreamDecoder* decoder) {
  DecodedHeader& decoded = decoder->decoded;
  for (uint32_t at = IMG_LONG_HEADER_BYTES; at + ST_WORD_BYTES <= decoder->headerTaken; at += ST_WORD_BYTES)
    decoded.palette[decoder->entriesTaken++] = StPaletteEntry(ReadBigEndian16(decoder->header + at));
  decoder->headerTaken = 0;
  decoder->headerWanted = ST_WORD_BYTES;
  decoder->phase = PHASE_ST_PALETTE;
}

// A tagged header's shape is known: what of it is still to take.
int32_t EnterTaggedHeader(StreamDecoder* decoder, const HeaderShape& shape) {
  if (DeliveredBitsOf(shape.kind, shape.planes) != decoder->setup.deliveredBits) return RESULT_NOT_GEM;
  NoteFacts(decoder, shape.kind, shape.planes, shape.headerWords);
  decoder->entriesTaken = 0;
  switch (shape.kind) {
    case HeaderKind::TIMG:
      decoder->headerWanted = TIMG_HEADER_BYTES;
      decoder->phase = PHASE_TIMG;
      break;
    case HeaderKind::STTT_PALETTE:
      decoder->headerWanted = STTT_PALETTE_START;
      decoder->phase = PHASE_STTT;
      break;
    case HeaderKind::ST_PALETTE:
      TakeStWordsHeld(decoder);
      break;
    case HeaderKind::BGR_PIXELS:
      decoder->phase = PHASE_BUFFERS;
      break;
    default:
      decoder->headerWanted = XIMG_PALETTE_START;
      decoder->phase = PHASE_XIMG;
      break;
  }
  return RESULT_OK;
}

// The bytes that tell the shape are in (the tag's, or all the probe took):
// the tagged shape whose tag stands there; an XIMG header without its
// marker is no file the filter reads, and any other header length and
// planes a basic header's.
int32_t ResolveShape(StreamDecoder* decoder) {
  const uint8_t* header = decoder->header;
  const HeaderShape* shape = ShapeOfHeader(header, decoder->headerTaken);
  if (shape != nullptr && shape->tag != HeaderTag::NONE) return EnterTaggedHeader(decoder, *shape);
  uint32_t headerWords = ReadBigEndian16(header + HEADER_LENGTH);
  uint32_t planes = ReadBigEndian16(header + HEADER_PLANES);
  for (const HeaderShape& tagged : HEADER_SHAPES)
    if (tagged.tag == HeaderTag::XIMG && tagged.headerWords == headerWords && tagged.planes == planes)
      return RESULT_NOT_GEM;
  return EnterBasicHeader(decoder, planes);
}

// The first four words are in (and whatever more the probe took). Where a
// tagged header has these two words, the bytes through its tag tell.
int32_t ReadFirstWords(StreamDecoder* decoder) {
  const uint8_t* header = decoder->header;
  uint32_t headerWords = ReadBigEndian16(header + HEADER_LENGTH);
  uint32_t planes = ReadBigEndian16(header + HEADER_PLANES);
  for (const HeaderShape& shape : HEADER_SHAPES) {
    if (shape.tag == HeaderTag::NONE || shape.headerWords != headerWords || shape.planes != planes) continue;
    if (decoder->headerTaken < TagEnd(shape.tag)) {
      decoder->headerWanted = TagEnd(shape.tag);
      decoder->phase = PHASE_TAG;
      return RESULT_OK;
    }
  }
  return ResolveShape(decoder);
}

// An XIMG header's first 22 bytes are in: the colour model.
int32_t ReadXimgStart(StreamDecoder* decoder) {
  if (ReadBigEndian16(decoder->header + HEADER_COLOUR_MODEL) != COLOUR_MODEL_RGB) return RESULT_COLOUR_MODEL;
  DecodedHeader& decoded = decoder->decoded;
  decoded.paletteCount = 0;
  if (decoded.facts.kind == HeaderKind::XIMG_GREY)
    decoded.paletteCount = FillXimgGreyPalette(decoded.palette);
  decoder->phase = decoded.facts.kind == HeaderKind::XIMG_PALETTE ? PHASE_PALETTE : PHASE_BUFFERS;
  // The palette's entries are taken into header[], six bytes at a time.
  decoder->headerTaken = 0;
  decoder->headerWanted = XIMG_ENTRY_BYTES;
  return RESULT_OK;
}

// A TIMG header's words after the marker: 3 channels of 5 bits are the
// only layout known; another is a colour model the decoder does not read.
int32_t ReadTimgWords(StreamDecoder* decoder) {
  for (uint32_t i = 0; i < std::size(TIMG_CHANNEL_WORDS); ++i)
    if (ReadBigEndian16(decoder->header + HEADER_COLOUR_MODEL + 2 * i) != TIMG_CHANNEL_WORDS[i])
      return RESULT_COLOUR_MODEL;
  decoder->decoded.paletteCount = 0;
  decoder->phase = PHASE_BUFFERS;
  return RESULT_OK;
}

// An STTT header's colour count: the palette words it says are the
// colours; the header holds 16 words, and the rest are black. A count of
// more is a palette this decoder does not read, as another colour model
// is (the probe, which sees 20 bytes, took the header).
int32_t ReadSttCount(StreamDecoder* decoder) {
  uint32_t count = ReadBigEndian16(decoder->header + HEADER_STTT_COUNT);
  if (count > ST_PALETTE_WORDS) return RESULT_COLOUR_MODEL;
  decoder->entriesTaken = 0;
  decoder->stColours = static_cast<int32_t>(count);
  decoder->headerTaken = 0;
  decoder->headerWanted = ST_WORD_BYTES;
  decoder->phase = PHASE_ST_PALETTE;
  return RESULT_OK;
}

// The palette a file of the ST kinds delivers: an entry for each value of
// its planes.
void FinishStPalette(StreamDecoder* decoder) {
  DecodedHeader& decoded = decoder->decoded;
  decoded.paletteCount = 1 << decoded.facts.planes;
  decoder->phase = PHASE_BUFFERS;
}

// A basic file's palette is the fixed one of its depth.
void FinishBasicHeader(StreamDecoder* decoder) {
  DecodedHeader& decoded = decoder->decoded;
  decoded.paletteCount = FillFixedPalette(decoded.facts.deliveredBits, decoded.palette);
  decoder->phase = PHASE_BUFFERS;
}

// The first words, then as the probe tests them (when the decoder probes).
int32_t TakeFirstWords(StreamDecoder* decoder, const uint8_t** at, const uint8_t* end) {
  for (;;) {
    if (!TakeHeaderBytes(decoder, at, end)) return RESULT_NEED_INPUT;
    // What the probe will refuse is refused as soon as it shows.
    if (decoder->setup.probeHeader && !IsHeaderPrefix(decoder->header, decoder->headerTaken))
      return RESULT_NOT_GEM;
    if (decoder->setup.probeHeader && decoder->headerWanted == FIRST_WORDS_BYTES) {
      decoder->headerWanted = HeaderBytesNeeded(decoder->header, decoder->headerTaken);
      continue;
    }
    if (decoder->setup.probeHeader) {
      int32_t probed = ProbeTakenHeader(decoder);
      if (probed == RESULT_NEED_INPUT) continue;
      if (probed != RESULT_OK) return probed;
    }
    return ReadFirstWords(decoder);
  }
}

// Takes the header through to its end; RESULT_HEADER then. Kept out of
// FeedDecoder, whose every other call is a line's (bench/RESULTS.md).
[[gnu::noinline]] int32_t TakeHeader(StreamDecoder* decoder, const uint8_t** at, const uint8_t* end) {
  for (;;) {
    int32_t step = RESULT_OK;
    switch (decoder->phase) {
      case PHASE_HEADER:
        step = TakeFirstWords(decoder, at, end);
        break;
      case PHASE_TAG:
        if (!TakeHeaderBytes(decoder, at, end)) return RESULT_NEED_INPUT;
        step = ResolveShape(decoder);
        break;
      case PHASE_XIMG:
        if (!TakeHeaderBytes(decoder, at, end)) return RESULT_NEED_INPUT;
        step = ReadXimgStart(decoder);
        break;
      case PHASE_TIMG:
        if (!TakeHeaderBytes(decoder, at, end)) return RESULT_NEED_INPUT;
        step = ReadTimgWords(decoder);
        break;
      case PHASE_STTT:
        if (!TakeHeaderBytes(decoder, at, end)) return RESULT_NEED_INPUT;
        step = ReadSttCount(decoder);
        break;
      case PHASE_PALETTE: {
        DecodedHeader& decoded = decoder->decoded;
        const int32_t entries = 1 << decoded.facts.planes;
        while (decoder->entriesTaken < entries) {
          if (!TakeHeaderBytes(decoder, at, end)) return RESULT_NEED_INPUT;
          decoded.palette[decoder->entriesTaken++] = XimgPaletteEntry(decoder->header);
          decoder->headerTaken = 0;
        }
        decoded.paletteCount = entries;
        decoder->phase = PHASE_BUFFERS;
        break;
      }
      case PHASE_ST_PALETTE: {
        DecodedHeader& decoded = decoder->decoded;
        while (decoder->entriesTaken < static_cast<int32_t>(ST_PALETTE_WORDS)) {
          if (!TakeHeaderBytes(decoder, at, end)) return RESULT_NEED_INPUT;
          const int32_t entry = decoder->entriesTaken++;
          const bool counted = decoded.facts.kind != HeaderKind::STTT_PALETTE || entry < decoder->stColours;
          decoded.palette[entry] =
              counted ? StPaletteEntry(ReadBigEndian16(decoder->header)) : PaletteEntry{0, 0, 0, 0};
          decoder->headerTaken = 0;
        }
        FinishStPalette(decoder);
        break;
      }
      case PHASE_SKIP: {
        uint32_t available = static_cast<uint32_t>(end - *at);
        uint32_t piece = decoder->skipLeft < available ? decoder->skipLeft : available;
        *at += piece;
        decoder->skipLeft -= piece;
        if (decoder->skipLeft != 0) return RESULT_NEED_INPUT;
        FinishBasicHeader(decoder);
        break;
      }
      default:
        return RESULT_HEADER;
    }
    if (step != RESULT_OK) return step;
  }
}

uint32_t PlaneBytesOf(int32_t width) { return static_cast<uint32_t>(width + 7) / PIXELS_PER_PLANE_BYTE; }

// Bytes of the line the host receives.
uint32_t DeliveredLineBytes(int32_t deliveredBits, int32_t width) {
  uint32_t pixels = static_cast<uint32_t>(width);
  if (deliveredBits == ONE_PLANE) return PlaneBytesOf(width);
  if (deliveredBits == FOUR_PLANES) return (pixels + 1) / 2;
  if (deliveredBits == EIGHT_PLANES) return pixels;
  return pixels * TRUE_COLOUR_BYTES;
}

// Whether a line is decoded straight into the line the host receives: a
// 1-plane line, but for a version-3 file's, which is decoded over the line
// before it and so needs a buffer of its own.
bool DecodesIntoLine(const HeaderFacts& facts) {
  return facts.planes == ONE_PLANE && facts.kind != HeaderKind::BGR_PIXELS &&
         facts.version != SNAPSHOT_VERSION;
}

// The exact and padded byte counts of the file's lines.
struct LineCounts {
  uint32_t exact;
  uint32_t padded;
};

LineCounts LineCountsOf(const HeaderFacts& facts) {
  uint32_t exact = static_cast<uint32_t>(DecodedLineBytes(facts.kind, facts.planes, facts.width));
  if (!MayBePadded(facts)) return {exact, exact};
  return {exact, static_cast<uint32_t>(PaddedLineByteCount(facts.planes, facts.width))};
}

// ---- the padding decision ----------------------------------------------------------

void StartTrial(PaddingTrial* trial, const StreamDecoder& decoder, uint32_t lineBytes) {
  *trial = PaddingTrial{};
  StartLine(&trial->line, decoder.line.bytes, decoder.line.writableEnd, static_cast<int32_t>(lineBytes),
            decoder.line.patternLength, decoder.setup.flags);
}

constexpr uint32_t NEVER = UINT32_MAX;  // a trial's event that has not happened

// Takes the bytes [at, end), the held bytes from `offset` on, into a
// trial, line after line, until it fails or holds every line of the image;
// notes the offset where it did.
void AdvanceTrial(PaddingTrial* trial, const uint8_t* at, const uint8_t* end, uint32_t offset, int32_t height,
                  uint32_t flags) {
  const uint8_t* const start = at;
  trial->line.flags = flags;
  while (!trial->failed && !trial->complete && at < end) {
    int32_t step = DecodeLinePiece(&trial->line, &at, end, true);
    if (step == RESULT_CORRUPT) {
      trial->failed = true;
      trial->endedAt = offset + static_cast<uint32_t>(at - start);
    } else if (step == RESULT_OK) {
      trial->linesDone += trial->line.lineRepeat;
      trial->line.stored = 0;
      trial->line.lineRepeat = 1;
      if (trial->linesDone >= height) {
        trial->complete = true;
        trial->endedAt = offset + static_cast<uint32_t>(at - start);
      }
    }
  }
}

// The reading the trials choose, and the held bytes that show it. Padded:
// the exact trial failed, and the padded one, not failed at or before that
// byte, went on to hold every line (or every held byte, TakeHeldBytes).
// The first line's rule: the padded trial failed first or later, or the
// exact trial held every line.
enum class PaddingChoice { UNDECIDED, PADDED, FIRST_LINE_RULE };

struct Decision {
  PaddingChoice choice;
  uint32_t at;
};

Decision DecisionOf(const PaddingTrial& exact, const PaddingTrial& padded) {
  const uint32_t paddedFails = padded.failed ? padded.endedAt : NEVER;
  if (exact.failed) {
    if (padded.complete) {
      uint32_t shown = exact.endedAt > padded.endedAt ? exact.endedAt : padded.endedAt;
      return {PaddingChoice::PADDED, shown};
    }
    if (padded.failed) return {PaddingChoice::FIRST_LINE_RULE, paddedFails};
    return {PaddingChoice::UNDECIDED, NEVER};
  }
  const uint32_t exactHolds = exact.complete ? exact.endedAt : NEVER;
  const uint32_t first = paddedFails < exactHolds ? paddedFails : exactHolds;
  if (first == NEVER) return {PaddingChoice::UNDECIDED, NEVER};
  return {PaddingChoice::FIRST_LINE_RULE, first};
}

// The reading of held bytes that chose none, at their bound or at the end
// of the data: padded where the exact trial failed and the padded one
// holds them all (DecisionOf would have chosen had it failed), the first
// line's rule otherwise.
PaddingChoice UndecidedChoice(const StreamDecoder& decoder) {
  return decoder.exactTrial.failed ? PaddingChoice::PADDED : PaddingChoice::FIRST_LINE_RULE;
}

// The reading is chosen: the line is started as it says, and the held
// bytes are decoded first.
void ChooseReading(StreamDecoder* decoder, PaddingChoice choice) {
  const LineCounts counts = LineCountsOf(decoder->decoded.facts);
  LineDecoding& line = decoder->line;
  if (choice == PaddingChoice::PADDED) {
    line.lineEnd = counts.padded;
    decoder->planeStride += 1;
  } else {
    // The first line tells (HandOutDecodedLine).
    line.deciding = true;
    line.exactEnd = counts.exact;
    line.paddedEnd = counts.padded;
  }
  decoder->replayAt = 0;
  decoder->phase = PHASE_REPLAY;
}

// Holds bytes back and walks them in both trials until the reading is
// chosen (RESULT_OK) or every byte given is taken (RESULT_NEED_INPUT). No
// byte past the one that decides is taken, so that the bytes after an
// image are left as they are after any other.
int32_t TakeHeldBytes(StreamDecoder* decoder, const uint8_t** at, const uint8_t* end) {
  for (;;) {
    // The bound: padded lines that held while the exact ones failed are
    // padded.
    if (decoder->heldCount == decoder->heldCapacity) {
      ChooseReading(decoder, UndecidedChoice(*decoder));
      return RESULT_OK;
    }
    uint32_t available = static_cast<uint32_t>(end - *at);
    if (available == 0) return RESULT_NEED_INPUT;
    uint32_t room = decoder->heldCapacity - decoder->heldCount;
    uint32_t piece = available < room ? available : room;
    const int32_t height = decoder->setup.height;
    // The trials read the records as they stand: a solid run clipped at
    // the exact count would make a padded file's first line look exact,
    // and the host's CLIP_SOLID_RUNS would decide how the file's planes
    // are laid out. Clipping applies to the reading chosen.
    const uint32_t flags = decoder->setup.flags & ~CLIP_SOLID_RUNS;
    AdvanceTrial(&decoder->exactTrial, *at, *at + piece, decoder->heldCount, height, flags);
    AdvanceTrial(&decoder->paddedTrial, *at, *at + piece, decoder->heldCount, height, flags);
    Decision decision = DecisionOf(decoder->exactTrial, decoder->paddedTrial);
    uint32_t used = decision.choice == PaddingChoice::UNDECIDED ? piece : decision.at - decoder->heldCount;
    std::memcpy(decoder->held + decoder->heldCount, *at, used);
    *at += used;
    decoder->heldCount += used;
    if (decision.choice != PaddingChoice::UNDECIDED) {
      ChooseReading(decoder, decision.choice);
      return RESULT_OK;
    }
  }
}

// ---- the lines ---------------------------------------------------------------------

// Starts the file's lines once the buffers are attached: the first line,
// and the padding decision where the file needs one.
void StartLines(StreamDecoder* decoder) {
  const HeaderFacts& facts = decoder->decoded.facts;
  const bool intoLine = DecodesIntoLine(facts);
  uint8_t* buffer = intoLine ? decoder->lineBuffer : decoder->planeBuffer;
  uint32_t capacity = intoLine ? decoder->lineCapacity : decoder->planeCapacity;
  const LineCounts counts = LineCountsOf(facts);
  // The buffers were checked against the padded count when attached.
  StartLine(&decoder->line, buffer, capacity, static_cast<int32_t>(counts.exact), facts.patternLength,
            decoder->setup.flags);
  decoder->line.countScale = CountScaleOf(facts.kind);
  // A version-3 line is decoded over the one before; above the first,
  // zeros.
  if (decoder->snapshot && counts.exact > 0) std::memset(buffer, 0, counts.exact);
  decoder->phase = PHASE_LINES;
  if (counts.padded == counts.exact || facts.height == 0) return;
  StartTrial(&decoder->exactTrial, *decoder, counts.exact);
  StartTrial(&decoder->paddedTrial, *decoder, counts.padded);
  decoder->phase = PHASE_DECIDING;
}

// Every line after the first has the same bytes, the first line's count
// (the padded one once the file showed padded planes): only where it
// stands starts over. No record is pending at a line's end but a version-3
// record, which goes on.
void StartNextLine(StreamDecoder* decoder) {
  LineDecoding& line = decoder->line;
  line.deciding = false;
  line.stored = 0;
  line.lineRepeat = 1;
}

}  // namespace

// Basic, ST and XIMG lines of 2 to 8 planes take one path: plane 0 is the
// value's lowest bit in all of them, and the planes a file lacks are zero.
// Only for lines decoded into the plane buffer.
[[gnu::noinline]] void AssembleDecodedLine(StreamDecoder* decoder) {
  const HeaderFacts& facts = decoder->decoded.facts;
  bool blueFirst = decoder->setup.colourOrder == ChannelOrder::BLUE_GREEN_RED;
  uint8_t* planes = decoder->planeBuffer;
  uint8_t* line = decoder->lineBuffer;
  switch (facts.kind) {
    case HeaderKind::XIMG_TRUE_COLOUR:
      AssembleTrueColour(planes, facts.width, line, blueFirst, decoder->planeCode);
      return;
    case HeaderKind::XIMG_HIGH_COLOUR:
      AssembleHighColour(planes, facts.width, line, blueFirst, decoder->planeCode);
      return;
    case HeaderKind::XIMG_XRGB:
      AssembleXrgb(planes, facts.width, line, blueFirst);
      return;
    case HeaderKind::BGR_PIXELS:
      AssembleBgrPixels(planes, facts.width, line, blueFirst);
      return;
    case HeaderKind::TIMG:
      AssembleFifteenBitPlanes(planes, decoder->planeStride, facts.width, line, blueFirst);
      return;
    default:
      break;
  }
  const int32_t assembled = AssembledPlanes(facts.planes);
  // A 1-plane line decoded on its own (version 3's, over the line above).
  if (assembled == ONE_PLANE) {
    std::memcpy(line, planes, decoder->line.lineEnd);
    return;
  }
  // Tested here, not only inside: the 4- and 8-plane files, nearly all
  // planar ones, lack none, and skip the call on every line.
  if (facts.planes < assembled) ClearMissingPlanes(planes, decoder->planeStride, facts.planes);
  if (assembled == FOUR_PLANES)
    AssembleFourPlanes(planes, decoder->planeStride, facts.width, line, decoder->planeCode);
  else
    AssembleEightPlanes(planes, decoder->planeStride, facts.width, line, decoder->planeCode);
}

namespace {

// A line is decoded: its planes assembled (a 1-plane line decoded into the
// line the host receives needs nothing), and the first of its copies
// handed out. The first line of a file that may be padded says here
// whether it is, when the first line decides. Inlined into TakeLines, as
// every line's.
[[gnu::always_inline]] inline int32_t HandOutDecodedLine(StreamDecoder* decoder) {
  LineDecoding& line = decoder->line;
  if (line.deciding && line.lineEnd == line.paddedEnd) decoder->planeStride += 1;
  if (line.bytes != decoder->lineBuffer) AssembleDecodedLine(decoder);
  int32_t linesLeft = decoder->setup.height - (decoder->lineIndex + 1);
  decoder->copiesLeft = (line.lineRepeat < linesLeft ? line.lineRepeat : linesLeft) - 1;
  ++decoder->lineIndex;
  return RESULT_LINE;
}

// One line's records from [*at, end), by the path the file's records take.
int32_t DecodeFileLine(StreamDecoder* decoder, const uint8_t** at, const uint8_t* end) {
  if (decoder->snapshot) [[unlikely]]
    return DecodeSnapshotPiece(&decoder->line, &decoder->snapshotRecord, at, end);
  return DecodeLinePiece(&decoder->line, at, end, decoder->recordsByReference);
}

// The next event of the lines: another copy of the last line, the next
// line once its records are in, or the end. Inlined into FeedDecoder's
// path of nearly every call; the held lines' path calls it out of line
// (TakeLinesOutOfLine).
[[gnu::always_inline]] inline int32_t TakeLines(StreamDecoder* decoder, const uint8_t** at,
                                                const uint8_t* end) {
  if (decoder->copiesLeft > 0) {
    --decoder->copiesLeft;
    ++decoder->lineIndex;
    return RESULT_LINE;
  }
  if (decoder->lineIndex + 1 >= decoder->setup.height) {
    decoder->phase = PHASE_DONE;
    return RESULT_DONE;
  }
  int32_t decoded = DecodeFileLine(decoder, at, end);
  if (decoded != RESULT_OK) return decoded;
  int32_t event = HandOutDecodedLine(decoder);
  StartNextLine(decoder);
  return event;
}

[[gnu::noinline]] int32_t TakeLinesOutOfLine(StreamDecoder* decoder, const uint8_t** at, const uint8_t* end) {
  return TakeLines(decoder, at, end);
}

// The lines of the held bytes, then of the owner's: an event of the held
// bytes leaves the owner's untouched.
int32_t TakeHeldLines(StreamDecoder* decoder, const uint8_t** at, const uint8_t* end) {
  const uint8_t* heldAt = decoder->held + decoder->replayAt;
  int32_t event = TakeLinesOutOfLine(decoder, &heldAt, decoder->held + decoder->heldCount);
  decoder->replayAt = static_cast<uint32_t>(heldAt - decoder->held);
  if (event != RESULT_NEED_INPUT) return event;
  decoder->phase = PHASE_LINES;
  return TakeLinesOutOfLine(decoder, at, end);
}

}  // namespace

void StartDecoder(StreamDecoder* decoder, const DecoderSetup& setup) {
  *decoder = StreamDecoder{};
  decoder->setup = setup;
  decoder->phase = PHASE_HEADER;
  decoder->headerWanted = FIRST_WORDS_BYTES;
  decoder->lineIndex = -1;
  decoder->planeCode = WidestPlaneCode();
}

int32_t FeedDecoder(StreamDecoder* decoder, const uint8_t* bytes, uint32_t count, uint32_t* taken) {
  const uint8_t* at = bytes;
  const uint8_t* end = bytes + count;
  // Nearly every call is a line's.
  if (decoder->phase == PHASE_LINES) [[likely]] {
    int32_t event = TakeLines(decoder, &at, end);
    *taken = static_cast<uint32_t>(at - bytes);
    decoder->offset += *taken;
    return event < 0 ? Fail(decoder, event) : event;
  }
  int32_t event = RESULT_DONE;
  switch (decoder->phase) {
    case PHASE_FAILED:
      event = decoder->failure;
      break;
    case PHASE_DONE:
      break;
    case PHASE_BUFFERS:
      event = RESULT_HEADER;  // the owner has not attached the buffers yet
      break;
    case PHASE_DECIDING:
      event = TakeHeldBytes(decoder, &at, end);
      if (event == RESULT_OK) event = TakeHeldLines(decoder, &at, end);
      break;
    case PHASE_REPLAY:
      event = TakeHeldLines(decoder, &at, end);
      break;
    case PHASE_LINES:
      event = TakeLinesOutOfLine(decoder, &at, end);
      break;
    default:
      event = TakeHeader(decoder, &at, end);
      break;
  }
  *taken = static_cast<uint32_t>(at - bytes);
  decoder->offset += *taken;
  if (event < 0 && decoder->phase != PHASE_FAILED) Fail(decoder, event);
  return event;
}

bool AtFastLineStart(const StreamDecoder& decoder) {
  const LineDecoding& line = decoder.line;
  return decoder.phase == PHASE_LINES && decoder.copiesLeft == 0 && !decoder.snapshot &&
         !decoder.recordsByReference && !line.deciding && line.stored == 0 && line.pending.headTaken == 0 &&
         decoder.lineIndex + 1 < decoder.setup.height;
}

int32_t EndDecoderInput(StreamDecoder* decoder) {
  if (decoder->phase == PHASE_FAILED) return decoder->failure;
  // The data ended before the held bytes chose a reading: padded lines
  // that held every byte while the exact ones failed are padded (a padded
  // file cut short); otherwise the first line tells.
  if (decoder->phase == PHASE_DECIDING) ChooseReading(decoder, UndecidedChoice(*decoder));
  if (decoder->phase == PHASE_LINES || decoder->phase == PHASE_REPLAY) {
    // Copies of the last line, held lines and lines of no bytes need no
    // input.
    uint32_t taken = 0;
    int32_t event = FeedDecoder(decoder, nullptr, 0, &taken);
    if (event != RESULT_NEED_INPUT) return event;
  }
  if (decoder->phase == PHASE_DONE) return RESULT_DONE;
  // A probed file too short for its header is no GEM IMG file when what
  // there is shows it.
  if (decoder->setup.probeHeader && decoder->phase == PHASE_HEADER &&
      !IsHeaderPrefix(decoder->header, decoder->headerTaken))
    return Fail(decoder, RESULT_NOT_GEM);
  return Fail(decoder, RESULT_TRUNCATED);
}

DecoderPlace PlaceOf(const StreamDecoder& decoder) {
  if (decoder.phase == PHASE_FAILED) return decoder.failedAt;
  // The first records held back (the padding decision) and replayed are
  // the first lines' already; a failure while the buffers are made (a
  // limit) comes before any line.
  bool inLines = decoder.phase == PHASE_DECIDING || decoder.phase == PHASE_REPLAY ||
                 decoder.phase == PHASE_LINES || decoder.phase == PHASE_DONE;
  return {inLines ? decoder.lineIndex + 1 : -1, decoder.offset};
}

namespace {

// No record makes more bytes of a line than this from each of its own (a
// solid run makes 127 from 1, a pattern run 255 x P from 2 + P, a bit
// string n from 2 + n), and a vertical replication record makes a line
// stand for this many lines at most.
constexpr uint64_t MOST_MADE_PER_BYTE = LARGEST_COUNT;
constexpr uint64_t MOST_LINES_STOOD_FOR = LARGEST_COUNT;

constexpr uint64_t DivideRoundingUp(uint64_t count, uint64_t by) { return (count + by - 1) / by; }

// The fewest bytes any file holds for `lines` lines of lineBytes bytes,
// none of them begun: a line's records for every group of up to 255.
uint64_t LeastBytesOfLines(uint64_t lines, uint64_t lineBytes) {
  return DivideRoundingUp(lines, MOST_LINES_STOOD_FOR) * DivideRoundingUp(lineBytes, MOST_MADE_PER_BYTE);
}

// The fewest bytes still to come once the line being decoded has `left`
// bytes to be made: those, and the lines after the ones it stands for
// (before its first byte a replication record may still make that 255).
uint64_t LeastBytesFrom(const StreamDecoder& decoder, uint64_t left) {
  const LineDecoding& line = decoder.line;
  const uint64_t linesLeft = static_cast<uint64_t>(decoder.setup.height - (decoder.lineIndex + 1));
  const uint64_t stoodFor = line.stored == 0 ? MOST_LINES_STOOD_FOR : static_cast<uint64_t>(line.lineRepeat);
  const uint64_t later = linesLeft > stoodFor ? linesLeft - stoodFor : 0;
  return DivideRoundingUp(left, MOST_MADE_PER_BYTE) + LeastBytesOfLines(later, line.lineEnd);
}

// The same within the lines: the rest of the record begun, and what the
// line needs after it. A head not yet whole may finish the line.
uint64_t LeastBytesOfLinesLeft(const StreamDecoder& decoder) {
  const LineDecoding& line = decoder.line;
  const PendingRecord& record = line.pending;
  if (record.headTaken == 0) return LeastBytesFrom(decoder, line.lineEnd - line.stored);
  if (!record.headChecked) return HeadBytes(record) - record.headTaken + LeastBytesFrom(decoder, 0);
  const uint64_t made =
      record.patternTotal != 0 ? record.patternTotal : record.payloadStored + record.payloadLeft;
  const uint64_t recordEnd = record.recordStart + made;
  return record.payloadLeft +
         LeastBytesFrom(decoder, line.lineEnd > recordEnd ? line.lineEnd - recordEnd : 0);
}

// The lines of a header whose facts are noted, none begun.
uint64_t LeastBytesOfAllLines(const StreamDecoder& decoder) {
  const HeaderFacts& facts = decoder.decoded.facts;
  return LeastBytesOfLines(static_cast<uint64_t>(facts.height),
                           static_cast<uint64_t>(LineByteCount(facts.planes, facts.width)));
}

uint64_t LeastBytesLeft(const StreamDecoder& decoder) {
  switch (decoder.phase) {
    case PHASE_HEADER:
    case PHASE_TAG:
    case PHASE_TIMG:
    case PHASE_STTT:
    case PHASE_ST_PALETTE:
      // The rest of the header's words in hand; what follows them depends
      // on them.
      return decoder.headerWanted - decoder.headerTaken;
    case PHASE_XIMG:
      return decoder.headerWanted - decoder.headerTaken + LeastBytesOfAllLines(decoder);
    case PHASE_PALETTE: {
      uint64_t entriesLeft =
          (1u << decoder.decoded.facts.planes) - static_cast<uint32_t>(decoder.entriesTaken);
      return entriesLeft * XIMG_ENTRY_BYTES - decoder.headerTaken + LeastBytesOfAllLines(decoder);
    }
    case PHASE_SKIP:
      return decoder.skipLeft + LeastBytesOfAllLines(decoder);
    case PHASE_LINES:
      if (decoder.copiesLeft > 0 || decoder.lineIndex + 1 >= decoder.setup.height) return 0;
      // A snapshot file's records run on from line to line: the bound per
      // line does not hold for them, only that a record takes a byte.
      if (decoder.snapshot) return 1;
      return LeastBytesOfLinesLeft(decoder);
    case PHASE_DECIDING:
    case PHASE_REPLAY:
      // The padding decision's held records, and their replay: which
      // reading holds, and so what is left, is not known before they are
      // all taken; a record takes a byte.
      return 1;
    default:
      return 0;
  }
}

}  // namespace

uint32_t BytesAwaited(const StreamDecoder& decoder) {
  uint64_t least = LeastBytesLeft(decoder);
  return least < UINT32_MAX ? static_cast<uint32_t>(least) : UINT32_MAX;
}

const DecodedHeader& DecodedHeaderOf(const StreamDecoder& decoder) { return decoder.decoded; }

LineBufferNeeds LineBufferNeedsOf(const StreamDecoder& decoder) {
  const HeaderFacts& facts = decoder.decoded.facts;
  const LineCounts counts = LineCountsOf(facts);
  uint32_t delivered = DeliveredLineBytes(facts.deliveredBits, facts.width);
  uint32_t held = counts.padded != counts.exact ? PADDING_DECISION_LINES * counts.padded : 0;
  if (DecodesIntoLine(facts)) return {0, counts.padded > delivered ? counts.padded : delivered, held};
  // The assembly clears the planes a file lacks, at the padded stride.
  uint32_t planeBytes = counts.padded;
  if (IsPlanar(facts.kind) && facts.planes <= MOST_PALETTE_PLANES) {
    uint32_t stride = PlaneBytesOf(facts.width);
    stride += stride % 2;
    uint32_t assembled = static_cast<uint32_t>(AssembledPlanes(facts.planes)) * stride;
    if (assembled > planeBytes) planeBytes = assembled;
  }
  return {planeBytes, delivered, held};
}

int32_t AttachLineBuffers(StreamDecoder* decoder, uint8_t* planeBuffer, uint32_t planeCapacity,
                          uint8_t* lineBuffer, uint32_t lineCapacity, uint8_t* held, uint32_t heldCapacity) {
  if (decoder->phase == PHASE_FAILED) return decoder->failure;
  LineBufferNeeds needs = LineBufferNeedsOf(*decoder);
  if (planeCapacity < needs.planeBytes || lineCapacity < needs.lineBytes ||
      (needs.heldBytes > 0 && (held == nullptr || heldCapacity < needs.heldBytes)))
    return Fail(decoder, RESULT_CORRUPT);
  const HeaderFacts& facts = decoder->decoded.facts;
  decoder->planeBuffer = planeBuffer;
  decoder->planeCapacity = planeCapacity;
  decoder->lineBuffer = lineBuffer;
  decoder->lineCapacity = lineCapacity;
  decoder->held = held;
  decoder->heldCapacity = needs.heldBytes;
  decoder->heldCount = 0;
  decoder->planeStride = PlaneBytesOf(facts.width);
  decoder->snapshot = facts.version == SNAPSHOT_VERSION;
  decoder->recordsByReference = decoder->setup.referenceOnly || CountScaleOf(facts.kind) != 1;
  StartLines(decoder);
  return RESULT_OK;
}

}  // namespace img
