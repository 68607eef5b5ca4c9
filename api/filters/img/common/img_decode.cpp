// SPDX-License-Identifier: MIT
// img_decode.cpp - the decoder: the reference record path, the line that
// takes records from pieces of input, and the file: its header, its lines,
// their assembly.
#include "img_decode.h"

#include <cstring>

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
  uint32_t count = first & SOLID_RUN_COUNT_MASK;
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
    uint32_t total = count * line->patternLength;  // at most 255 x 65535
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

template <Blocks BLOCKS>
void DecodeFast(LineDecoding* line, const uint8_t** at, const uint8_t* end) {
  PieceView view = ViewOf(*at, end);
  LineBytes bytes{line->bytes, line->lineEnd, line->writableEnd};
  line->stored =
      DecodeInsidePiece<BLOCKS>(&view, bytes, line->stored, line->patternLength, &line->lineRepeat);
  *at = view.at;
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
      }
      if (*at == end) return RESULT_NEED_INPUT;
    }
    int32_t step = TakeRecordReference(line, at, end);
    if (step != RESULT_OK) return step;
  }
}

// ---- the file ---------------------------------------------------------------------

namespace {

// Where a decoder is.
enum Phase : int32_t {
  PHASE_HEADER,   // taking the header's first words
  PHASE_XIMG,     // taking the rest of an XIMG header's first 22 bytes
  PHASE_PALETTE,  // taking an XIMG palette's entries
  PHASE_SKIP,     // taking a basic header's bytes up to its data start
  PHASE_BUFFERS,  // the header is complete; waiting for the line buffers
  PHASE_LINES,    // decoding lines
  PHASE_DONE,     // every line handed out
  PHASE_FAILED,
};

// The header's first four words: version, header length, planes, pattern
// length. What follows depends on them.
constexpr uint32_t FIRST_WORDS_BYTES = HEADER_PATTERN_LENGTH + 2;
constexpr uint32_t BYTES_PER_HEADER_WORD = 2;

// The place of a failure: the line being decoded, and for a record
// refused at its head that record's first byte.
int32_t Fail(StreamDecoder* decoder, int32_t failure) {
  decoder->failedAt = PlaceOf(*decoder);
  if (failure == RESULT_CORRUPT && decoder->phase == PHASE_LINES)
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

void NoteFacts(StreamDecoder* decoder, const HeaderShape& shape, uint32_t headerWords) {
  HeaderFacts& facts = decoder->decoded.facts;
  const uint8_t* header = decoder->header;
  facts.kind = shape.kind;
  facts.planes = shape.planes;
  facts.deliveredBits = DeliveredBitsPerPixel(shape.planes);
  facts.width = decoder->setup.width;
  facts.height = decoder->setup.height;
  facts.pixelWidth = ReadBigEndian16(header + HEADER_PIXEL_WIDTH);
  facts.pixelHeight = ReadBigEndian16(header + HEADER_PIXEL_HEIGHT);
  facts.patternLength = ReadBigEndian16(header + HEADER_PATTERN_LENGTH);
  facts.headerWords = headerWords;
  facts.dataStart = BYTES_PER_HEADER_WORD * headerWords;
}

// The first four words are in: a basic header, or an XIMG one whose length
// and planes belong together (the marker is taken with the rest of it). A
// basic header's data start is twice byte 3; one below the words taken
// would put the pattern-length word among the records: the file changed
// after the probe, as it did when a basic header comes where the probe
// saw 24-bit lines, or planes of another depth.
int32_t ReadFirstWords(StreamDecoder* decoder) {
  const uint8_t* header = decoder->header;
  uint32_t headerWords = ReadBigEndian16(header + HEADER_LENGTH);
  uint32_t planes = ReadBigEndian16(header + HEADER_PLANES);
  if (const HeaderShape* ximg = FindHeaderShape(headerWords, planes, true)) {
    if (DeliveredBitsPerPixel(ximg->planes) != decoder->setup.deliveredBits) return RESULT_NOT_GEM;
    NoteFacts(decoder, *ximg, headerWords);
    decoder->headerWanted = XIMG_PALETTE_START;
    decoder->phase = PHASE_XIMG;
    return RESULT_OK;
  }
  int32_t basicPlanes = static_cast<int32_t>(planes);
  if (!IsBasicPlaneCount(basicPlanes) || DeliveredBitsPerPixel(basicPlanes) != decoder->setup.deliveredBits)
    return RESULT_NOT_GEM;
  const HeaderShape basic{HeaderKind::BASIC, BASIC_HEADER_WORDS, static_cast<uint16_t>(planes), false};
  // Byte 2, the length word's high byte, is not used.
  uint32_t lengthWords = header[HEADER_LENGTH + 1];
  NoteFacts(decoder, basic, lengthWords);
  uint32_t dataStart = BYTES_PER_HEADER_WORD * lengthWords;
  if (dataStart < FIRST_WORDS_BYTES) return RESULT_CORRUPT;
  // A probed header may already hold bytes past the first words.
  decoder->skipLeft = dataStart > decoder->headerTaken ? dataStart - decoder->headerTaken : 0;
  decoder->phase = PHASE_SKIP;
  return RESULT_OK;
}

// An XIMG header's first 22 bytes are in: the marker and the colour model.
int32_t ReadXimgStart(StreamDecoder* decoder) {
  if (!HasXimgMark(decoder->header)) return RESULT_NOT_GEM;
  if (ReadBigEndian16(decoder->header + HEADER_COLOUR_MODEL) != COLOUR_MODEL_RGB) return RESULT_COLOUR_MODEL;
  DecodedHeader& decoded = decoder->decoded;
  decoded.paletteCount = 0;
  if (decoded.facts.kind == HeaderKind::XIMG_GREY)
    decoded.paletteCount = FillXimgGreyPalette(decoded.palette);
  decoder->entriesTaken = 0;
  decoder->phase = decoded.facts.kind == HeaderKind::XIMG_PALETTE ? PHASE_PALETTE : PHASE_BUFFERS;
  // The palette's entries are taken into header[], six bytes at a time.
  decoder->headerTaken = 0;
  decoder->headerWanted = XIMG_ENTRY_BYTES;
  return RESULT_OK;
}

// A basic file's palette is the fixed one of its depth.
void FinishBasicHeader(StreamDecoder* decoder) {
  DecodedHeader& decoded = decoder->decoded;
  decoded.paletteCount = FillFixedPalette(decoded.facts.deliveredBits, decoded.palette);
  decoder->phase = PHASE_BUFFERS;
}

// Takes the header through to its end; RESULT_HEADER then. Kept out of
// FeedDecoder, whose every other call is a line's (bench/RESULTS.md).
[[gnu::noinline]] int32_t TakeHeader(StreamDecoder* decoder, const uint8_t** at, const uint8_t* end) {
  for (;;) {
    switch (decoder->phase) {
      case PHASE_HEADER: {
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
        int32_t read = ReadFirstWords(decoder);
        if (read != RESULT_OK) return read;
        break;
      }
      case PHASE_XIMG: {
        if (!TakeHeaderBytes(decoder, at, end)) return RESULT_NEED_INPUT;
        int32_t read = ReadXimgStart(decoder);
        if (read != RESULT_OK) return read;
        break;
      }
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

// Starts the first line of the file; if its planes have an odd number of
// bytes, it is the one that tells whether they are padded. The rule: a
// record that carries the first line past planes x bytes runs it on to
// planes x the even count, and every line of the file is then read so,
// each plane's pad byte dropped; a first line that ends at the exact count
// keeps the file unpadded. Its limit: a padded file of several planes
// whose first line's records happen to end at the exact count between two
// planes is read unpadded, and fails as corrupt where a later line
// overruns; no file seen is made so.
void StartFirstLine(StreamDecoder* decoder) {
  const HeaderFacts& facts = decoder->decoded.facts;
  bool onePlane = facts.planes == ONE_PLANE;
  uint8_t* buffer = onePlane ? decoder->lineBuffer : decoder->planeBuffer;
  uint32_t capacity = onePlane ? decoder->lineCapacity : decoder->planeCapacity;
  int32_t exact = LineByteCount(facts.planes, facts.width);
  int32_t padded = PaddedLineByteCount(facts.planes, facts.width);
  // The buffers were checked against the padded count when attached.
  StartLine(&decoder->line, buffer, capacity, exact, facts.patternLength, decoder->setup.flags);
  if (padded != exact) {
    decoder->line.deciding = true;
    decoder->line.exactEnd = static_cast<uint32_t>(exact);
    decoder->line.paddedEnd = static_cast<uint32_t>(padded);
  }
}

// Every line after the first has the same bytes, the first line's count
// (the padded one once the first line showed padded planes): only where
// it stands starts over. No record is pending at a line's end.
void StartNextLine(StreamDecoder* decoder) {
  LineDecoding& line = decoder->line;
  line.deciding = false;
  line.stored = 0;
  line.lineRepeat = 1;
}

// Basic and XIMG lines of 2 to 8 planes take one path: plane 0 is the
// value's lowest bit in both, and the planes a file lacks are zero.
void AssembleLine(StreamDecoder* decoder) {
  const HeaderFacts& facts = decoder->decoded.facts;
  bool blueFirst = decoder->setup.colourOrder == ChannelOrder::BLUE_GREEN_RED;
  uint8_t* planes = decoder->planeBuffer;
  uint8_t* line = decoder->lineBuffer;
  if (facts.kind == HeaderKind::XIMG_TRUE_COLOUR) {
    AssembleTrueColour(planes, facts.width, line, blueFirst);
    return;
  }
  if (facts.kind == HeaderKind::XIMG_HIGH_COLOUR) {
    AssembleHighColour(planes, facts.width, line, blueFirst);
    return;
  }
  if (facts.planes == ONE_PLANE) return;
  ClearMissingPlanes(planes, decoder->planeStride, facts.planes);
  if (AssembledPlanes(facts.planes) == FOUR_PLANES)
    AssembleFourPlanes(planes, decoder->planeStride, facts.width, line, decoder->planeCode);
  else
    AssembleEightPlanes(planes, decoder->planeStride, facts.width, line, decoder->planeCode);
}

// A line is decoded: its planes assembled, and the first of its copies
// handed out. The first line of a file that may be padded says here
// whether it is.
int32_t HandOutDecodedLine(StreamDecoder* decoder) {
  LineDecoding& line = decoder->line;
  if (line.deciding && line.lineEnd == line.paddedEnd) decoder->planeStride += 1;
  AssembleLine(decoder);
  int32_t linesLeft = decoder->setup.height - (decoder->lineIndex + 1);
  decoder->copiesLeft = (line.lineRepeat < linesLeft ? line.lineRepeat : linesLeft) - 1;
  ++decoder->lineIndex;
  return RESULT_LINE;
}

// The next event of the lines: another copy of the last line, the next
// line once its records are in, or the end.
int32_t TakeLines(StreamDecoder* decoder, const uint8_t** at, const uint8_t* end) {
  if (decoder->copiesLeft > 0) {
    --decoder->copiesLeft;
    ++decoder->lineIndex;
    return RESULT_LINE;
  }
  if (decoder->lineIndex + 1 >= decoder->setup.height) {
    decoder->phase = PHASE_DONE;
    return RESULT_DONE;
  }
  int32_t decoded = DecodeLinePiece(&decoder->line, at, end, decoder->setup.referenceOnly);
  if (decoded != RESULT_OK) return decoded;
  int32_t event = HandOutDecodedLine(decoder);
  StartNextLine(decoder);
  return event;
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
    case PHASE_LINES:
      event = TakeLines(decoder, &at, end);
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

int32_t EndDecoderInput(StreamDecoder* decoder) {
  if (decoder->phase == PHASE_FAILED) return decoder->failure;
  if (decoder->phase == PHASE_LINES) {
    // Copies of the last line, and lines of no bytes, need no input.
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
  bool inLines = decoder.phase == PHASE_LINES || decoder.phase == PHASE_DONE;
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
      return LeastBytesOfLinesLeft(decoder);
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
  uint32_t padded = static_cast<uint32_t>(PaddedLineByteCount(facts.planes, facts.width));
  uint32_t delivered = DeliveredLineBytes(facts.deliveredBits, facts.width);
  if (facts.planes == ONE_PLANE) return {0, padded > delivered ? padded : delivered};
  // The assembly clears the planes a file lacks, at the padded stride.
  uint32_t planeBytes = padded;
  if (IsPlanar(facts.kind)) {
    uint32_t stride = PlaneBytesOf(facts.width);
    stride += stride % 2;
    uint32_t assembled = static_cast<uint32_t>(AssembledPlanes(facts.planes)) * stride;
    if (assembled > planeBytes) planeBytes = assembled;
  }
  return {planeBytes, delivered};
}

int32_t AttachLineBuffers(StreamDecoder* decoder, uint8_t* planeBuffer, uint32_t planeCapacity,
                          uint8_t* lineBuffer, uint32_t lineCapacity) {
  if (decoder->phase == PHASE_FAILED) return decoder->failure;
  LineBufferNeeds needs = LineBufferNeedsOf(*decoder);
  if (planeCapacity < needs.planeBytes || lineCapacity < needs.lineBytes)
    return Fail(decoder, RESULT_CORRUPT);
  decoder->planeBuffer = planeBuffer;
  decoder->planeCapacity = planeCapacity;
  decoder->lineBuffer = lineBuffer;
  decoder->lineCapacity = lineCapacity;
  decoder->planeStride = PlaneBytesOf(decoder->decoded.facts.width);
  decoder->phase = PHASE_LINES;
  StartFirstLine(decoder);
  return RESULT_OK;
}

}  // namespace img
