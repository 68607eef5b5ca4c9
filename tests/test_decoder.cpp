// SPDX-License-Identifier: MIT
// The scan-line decoder and the loader's chunk reader: a table of record
// streams and what each decodes to, run through the reference path, the
// fast path and the loader (fltLoad of a file made of the records), with
// the pieces' and chunks' boundaries falling at every offset of the
// records; and the reader's reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "img_bytes.h"
#include "img_decode.h"
#include "img_load.h"
#include "load_helpers.h"
#include "recording_kernel.h"
#include "support/show.h"

using testkernel::Bytes;
using testkernel::RecordingKernel;
using testkernel::Same;

namespace {

constexpr uint8_t UNTOUCHED = 0xA5;
constexpr uint32_t GUARD_BYTES = 16;
constexpr uint32_t LARGE_CHUNK = 1 << 20;
// What follows a line's records in the file: the next line's, so a decoder
// that takes a byte too many or too few shows it. A bit string longer than
// the fast path's copy block, so that a record just before it lies inside
// the chunk with all the read-ahead a bit string's copy needs.
const Bytes NEXT_LINE = [] {
  Bytes bytes = {0x80, 0x28};
  for (uint8_t i = 0; i < 0x28; ++i) bytes.push_back(static_cast<uint8_t>(0xC3 ^ i));
  bytes.push_back(0x85);
  return bytes;
}();

Bytes Repeat(Bytes unit, size_t times) {
  Bytes out;
  for (size_t i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes Counting(size_t count, uint8_t from = 1) {
  Bytes out(count);
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(from + i);
  return out;
}

struct DecodeCase {
  std::string name = {};
  Bytes records = {};  // one line's records
  int32_t lineByteCount = 0;
  int32_t want = SUCCESS;  // SUCCESS or ERR_CORRUPT
  Bytes decoded = {};      // on SUCCESS
  uint32_t patternLength = 1;
  bool clip = false;
  int32_t lineRepeat = 1;  // on SUCCESS
  uint32_t capacity = 0;   // 0: the line byte count
  bool endsEarly = false;  // the file ends with the records
  // A file whose first line these records are reads its planes as
  // word-padded (they end exactly a byte past an odd line byte count):
  // the padded lines' tests in test_load.cpp cover that.
  bool paddedInAFile = false;
};

std::vector<DecodeCase> Cases() {
  const Bytes big = Counting(300);
  return {
      // every record kind and count limit
      {.name = "solid_zero_1", .records = {0x01}, .lineByteCount = 1, .decoded = Bytes(1, 0x00)},
      {.name = "solid_zero_127", .records = {0x7F}, .lineByteCount = 127, .decoded = Bytes(127, 0x00)},
      {.name = "solid_ones_1", .records = {0x81}, .lineByteCount = 1, .decoded = Bytes(1, 0xFF)},
      {.name = "solid_ones_127", .records = {0xFF}, .lineByteCount = 127, .decoded = Bytes(127, 0xFF)},
      {.name = "solid_mixed",
       .records = {0x05, 0x85},
       .lineByteCount = 10,
       .decoded = Concat({Bytes(5, 0x00), Bytes(5, 0xFF)})},
      {.name = "solid_runs_of_more_than_a_block",
       .records = {0x21, 0xC0, 0x7F},
       .lineByteCount = 33 + 64 + 127,
       .decoded = Concat({Bytes(33, 0x00), Bytes(64, 0xFF), Bytes(127, 0x00)})},
      {.name = "bit_string_1", .records = {0x80, 0x01, 0x5A}, .lineByteCount = 1, .decoded = {0x5A}},
      {.name = "bit_string_33",
       .records = Concat({{0x80, 0x21}, Counting(33)}),
       .lineByteCount = 33,
       .decoded = Counting(33)},
      {.name = "bit_string_255",
       .records = Concat({{0x80, 0xFF}, Counting(255)}),
       .lineByteCount = 255,
       .decoded = Counting(255)},
      {.name = "bit_string_empty_goes_on",
       .records = {0x80, 0x00, 0x80, 0x00, 0x01},
       .lineByteCount = 1,
       .decoded = {0x00}},
      {.name = "pattern_1x1", .records = {0x00, 0x01, 0x77}, .lineByteCount = 1, .decoded = {0x77}},
      {.name = "pattern_255x1",
       .records = {0x00, 0xFF, 0x77},
       .lineByteCount = 255,
       .decoded = Bytes(255, 0x77)},
      {.name = "pattern_p0_stores_nothing",
       .records = {0x00, 0x04, 0x01},
       .lineByteCount = 1,
       .decoded = {0x00},
       .patternLength = 0},
      {.name = "pattern_p2",
       .records = {0x00, 0x03, 0x12, 0x34},
       .lineByteCount = 6,
       .decoded = {0x12, 0x34, 0x12, 0x34, 0x12, 0x34},
       .patternLength = 2},
      {.name = "pattern_p2_255",
       .records = {0x00, 0xFF, 0x12, 0x34},
       .lineByteCount = 510,
       .decoded = Repeat({0x12, 0x34}, 255),
       .patternLength = 2},
      {.name = "pattern_p300x3",
       .records = Concat({{0x00, 0x03}, big}),
       .lineByteCount = 900,
       .decoded = Repeat(big, 3),
       .patternLength = 300},
      {.name = "pattern_p300x1",
       .records = Concat({{0x00, 0x01}, big}),
       .lineByteCount = 300,
       .decoded = big,
       .patternLength = 300},
      {.name = "pattern_p65535x2",
       .records = Concat({{0x00, 0x02}, Repeat(Counting(255), 257)}),
       .lineByteCount = 131070,
       .decoded = Repeat(Repeat(Counting(255), 257), 2),
       .patternLength = 65535},
      {.name = "all_kinds_p2",
       .records = {0x05, 0x83, 0x80, 0x02, 0xAB, 0xCD, 0x00, 0x03, 0x12, 0x34},
       .lineByteCount = 16,
       .decoded = {0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xAB, 0xCD, 0x12, 0x34, 0x12, 0x34, 0x12, 0x34},
       .patternLength = 2},
      {.name = "all_kinds_p1",
       .records = {0x05, 0x83, 0x80, 0x02, 0xAB, 0xCD, 0x00, 0x03, 0x12, 0x00, 0x00, 0xFF, 0x09, 0x81},
       .lineByteCount = 14,
       .decoded = {0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xAB, 0xCD, 0x12, 0x12, 0x12, 0xFF}},
      {.name = "line_of_no_bytes_takes_nothing", .records = {}, .lineByteCount = 0, .decoded = {}},

      // vertical replication: only 00 00 FF n before any stored byte counts
      {.name = "vertical_at_start",
       .records = {0x00, 0x00, 0xFF, 0x07, 0x02},
       .lineByteCount = 2,
       .decoded = {0, 0},
       .lineRepeat = 7},
      {.name = "vertical_255",
       .records = {0x00, 0x00, 0xFF, 0xFF, 0x02},
       .lineByteCount = 2,
       .decoded = {0, 0},
       .lineRepeat = 255},
      {.name = "vertical_0_is_1",
       .records = {0x00, 0x00, 0xFF, 0x00, 0x02},
       .lineByteCount = 2,
       .decoded = {0, 0},
       .lineRepeat = 1},
      {.name = "vertical_last_wins",
       .records = {0x00, 0x00, 0xFF, 0x02, 0x00, 0x00, 0xFF, 0x03, 0x02},
       .lineByteCount = 2,
       .decoded = {0, 0},
       .lineRepeat = 3},
      {.name = "vertical_other_mark",
       .records = {0x00, 0x00, 0x12, 0x34, 0x02},
       .lineByteCount = 2,
       .decoded = {0, 0}},
      {.name = "vertical_other_mark_keeps_earlier",
       .records = {0x00, 0x00, 0xFF, 0x04, 0x00, 0x00, 0x12, 0x34, 0x02},
       .lineByteCount = 2,
       .decoded = {0, 0},
       .lineRepeat = 4},
      {.name = "vertical_after_empty_records",
       .records = {0x80, 0x00, 0x00, 0x00, 0xFF, 0x04, 0x02},
       .lineByteCount = 2,
       .decoded = {0, 0},
       .lineRepeat = 4},
      {.name = "vertical_mid_line",
       .records = {0x01, 0x00, 0x00, 0xFF, 0x05, 0x81},
       .lineByteCount = 2,
       .decoded = {0x00, 0xFF}},

      // the clip option cuts solid runs only
      {.name = "clip_cuts_solid_run",
       .records = {0x05, 0x8A},
       .lineByteCount = 10,
       .decoded = Concat({Bytes(5, 0x00), Bytes(5, 0xFF)}),
       .clip = true},
      {.name = "clip_cuts_zero_run",
       .records = {0x7F},
       .lineByteCount = 16,
       .decoded = Bytes(16, 0x00),
       .clip = true,
       .capacity = 80},
      {.name = "no_clip_solid_overrun", .records = {0x05, 0x8A}, .lineByteCount = 10, .want = ERR_CORRUPT},
      {.name = "clip_bit_string_overrun",
       .records = {0x80, 0x03, 0x11, 0x22, 0x33},
       .lineByteCount = 2,
       .want = ERR_CORRUPT,
       .clip = true},
      {.name = "clip_pattern_overrun",
       .records = {0x02, 0x00, 0x05, 0xAA},
       .lineByteCount = 3,
       .want = ERR_CORRUPT,
       .clip = true},
      {.name = "pattern_p2_overrun",
       .records = {0x00, 0x02, 0x12, 0x34},
       .lineByteCount = 3,
       .want = ERR_CORRUPT,
       .patternLength = 2,
       .paddedInAFile = true},

      // overruns of the capacity: nothing lands at or past it
      {.name = "capacity_solid_run",
       .records = {0x7F},
       .lineByteCount = 2,
       .want = ERR_CORRUPT,
       .capacity = 80},
      {.name = "capacity_bit_string",
       .records = Concat({{0x80, 0xFF}, Counting(255)}),
       .lineByteCount = 2,
       .want = ERR_CORRUPT,
       .capacity = 80},
      {.name = "capacity_largest_pattern_run",
       .records = Concat({{0x00, 0xFF}, Counting(255)}),
       .lineByteCount = 2,
       .want = ERR_CORRUPT,
       .patternLength = 65535,
       .capacity = 80},
      {.name = "line_larger_than_capacity",
       .records = {0x03},
       .lineByteCount = 3,
       .want = ERR_CORRUPT,
       .capacity = 2},
      {.name = "negative_line_byte_count",
       .records = {0x01},
       .lineByteCount = -1,
       .want = ERR_CORRUPT,
       .capacity = 8},

      // the data ends before the line is complete
      {.name = "ends_before_any_record",
       .records = {},
       .lineByteCount = 1,
       .want = ERR_CORRUPT,
       .endsEarly = true},
      {.name = "ends_in_bit_string",
       .records = {0x80, 0x05, 0xAA, 0xBB},
       .lineByteCount = 5,
       .want = ERR_CORRUPT,
       .endsEarly = true},
      {.name = "ends_after_bit_string_count",
       .records = {0x01, 0x80},
       .lineByteCount = 3,
       .want = ERR_CORRUPT,
       .endsEarly = true},
      {.name = "ends_in_pattern",
       .records = {0x00, 0x03, 0x12},
       .lineByteCount = 6,
       .want = ERR_CORRUPT,
       .patternLength = 2,
       .endsEarly = true},
      {.name = "ends_before_pattern_count",
       .records = {0x00},
       .lineByteCount = 1,
       .want = ERR_CORRUPT,
       .endsEarly = true},
      {.name = "ends_before_pattern_value",
       .records = {0x00, 0x03},
       .lineByteCount = 3,
       .want = ERR_CORRUPT,
       .endsEarly = true},
      {.name = "ends_before_vertical_mark",
       .records = {0x00, 0x00},
       .lineByteCount = 1,
       .want = ERR_CORRUPT,
       .endsEarly = true},
      {.name = "ends_in_vertical_record",
       .records = {0x00, 0x00, 0xFF},
       .lineByteCount = 1,
       .want = ERR_CORRUPT,
       .endsEarly = true},
      {.name = "ends_after_records_of_nothing",
       .records = {0x80, 0x00, 0x00, 0x00, 0xFF, 0x01, 0x00, 0x07},
       .lineByteCount = 1,
       .want = ERR_CORRUPT,
       .patternLength = 0,
       .endsEarly = true},
  };
}

void PrintTo(const DecodeCase& c, std::ostream* out) { *out << c.name; }

uint32_t CapacityOf(const DecodeCase& c) {
  return c.capacity != 0 ? c.capacity : static_cast<uint32_t>(std::max(c.lineByteCount, 0));
}

// ---- the two paths, called directly ---------------------------------------

struct DecoderPath {
  const char* name;
  bool referenceOnly;
};

const DecoderPath REFERENCE_PATH = {"reference", true};
const DecoderPath FAST_PATH = {"fast", false};

struct Run {
  int32_t result = 0;
  Bytes destination;
  int32_t lineRepeat = 0;
  int64_t taken = 0;  // bytes of the case's records taken
};

// The stream in pieces of pieceSize: feeds them to one line until it is
// complete, fails, or the stream has ended (ERR_CORRUPT, as a truncated
// file is); *offset is where the stream stands.
int32_t DecodeFromStream(const DecoderPath& path, img::LineDecoding* line, const Bytes& stream,
                         size_t* offset, size_t pieceSize) {
  for (;;) {
    size_t pieceEnd = std::min(stream.size(), (*offset / pieceSize + 1) * pieceSize);
    const uint8_t* at = stream.data() + *offset;
    int32_t result = img::DecodeLinePiece(line, &at, stream.data() + pieceEnd, path.referenceOnly);
    *offset = static_cast<size_t>(at - stream.data());
    if (result != img::RESULT_NEED_INPUT) return result;
    if (*offset == stream.size()) return ERR_CORRUPT;
  }
}

// Decodes one case from a stream that holds `offset` bytes before it (a
// line of that many one-byte solid runs), handed over in pieces of
// pieceSize, so that the pieces' ends fall at every offset of the records.
Run DecodeAt(const DecoderPath& path, const DecodeCase& c, uint32_t pieceSize, uint32_t offset) {
  Bytes stream = Concat({Bytes(offset, 0x01), c.records, c.endsEarly ? Bytes{} : NEXT_LINE});
  uint32_t flags = c.clip ? CLIP_SOLID_RUNS : 0u;
  size_t position = 0;
  img::LineDecoding line{};
  Bytes prefix(offset + 1);
  if (offset > 0) {
    img::StartLine(&line, prefix.data(), offset, static_cast<int32_t>(offset), 1, flags);
    if (DecodeFromStream(path, &line, stream, &position, pieceSize) != SUCCESS)
      ADD_FAILURE() << "prefix line";
  }
  Run run;
  uint32_t capacity = CapacityOf(c);
  run.destination.assign(capacity + GUARD_BYTES, UNTOUCHED);
  if (!img::StartLine(&line, run.destination.data(), capacity, c.lineByteCount, c.patternLength, flags))
    run.result = ERR_CORRUPT;
  else
    run.result = DecodeFromStream(path, &line, stream, &position, pieceSize);
  run.lineRepeat = line.lineRepeat;
  run.taken = static_cast<int64_t>(position) - offset;
  return run;
}

void ExpectCase(const DecodeCase& c, const Run& run) {
  uint32_t capacity = CapacityOf(c);
  ASSERT_TRUE(Same("result", int64_t{run.result}, int64_t{c.want}));
  // Nothing is ever stored at or past the capacity.
  for (size_t i = capacity; i < run.destination.size(); ++i)
    ASSERT_TRUE(Same(("byte " + std::to_string(i) + " past the capacity").c_str(),
                     int64_t{run.destination[i]}, int64_t{UNTOUCHED}));
  if (c.want != SUCCESS) return;
  size_t n = static_cast<size_t>(c.lineByteCount);
  EXPECT_TRUE(Same("line", Bytes(run.destination.begin(), run.destination.begin() + static_cast<long>(n)),
                   c.decoded));
  // In a buffer of the line's exact size, only the line's bytes are
  // touched (a larger one lets whole blocks run past them).
  if (c.capacity == 0) {
    for (size_t i = n; i < capacity; ++i)
      ASSERT_TRUE(Same(("byte " + std::to_string(i) + " past the line").c_str(), int64_t{run.destination[i]},
                       int64_t{UNTOUCHED}));
  }
  EXPECT_TRUE(Same("line repeat", int64_t{run.lineRepeat}, int64_t{c.lineRepeat}));
  // The stream stands at the next line's first record.
  EXPECT_TRUE(
      Same("bytes taken", run.taken, c.lineByteCount == 0 ? 0 : static_cast<int64_t>(c.records.size())));
}

// The piece sizes and offsets a case runs at: the small sizes at every
// offset (up to 4 bytes a piece the reference path takes every record),
// then sizes that hold a record with the fast path's read-ahead, with the
// piece's end at every offset of the records.
struct Placement {
  uint32_t chunkSize;
  uint32_t offset;
};

std::vector<Placement> Placements(const DecodeCase& c) {
  std::vector<Placement> out = {{LARGE_CHUNK, 0}};
  // The largest streams take one HostRead per byte at chunk size 1; a few
  // sizes are enough for them.
  bool large = c.records.size() > 4096;
  std::vector<uint32_t> small =
      large ? std::vector<uint32_t>{1, 3, 7} : std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 13};
  for (uint32_t chunkSize : small)
    for (uint32_t offset = 0; offset < chunkSize; ++offset) out.push_back({chunkSize, offset});
  if (large) return out;
  for (uint32_t chunkSize : {64u, 512u}) {
    uint32_t reach =
        std::min<uint32_t>(chunkSize, static_cast<uint32_t>(c.records.size() + NEXT_LINE.size()));
    // The chunk ends `reach - end` bytes into the stream for each end.
    for (uint32_t end = 0; end <= reach; ++end) out.push_back({chunkSize, chunkSize - end});
  }
  return out;
}

class DecodeTable : public testing::TestWithParam<DecodeCase> {};

void RunPath(const DecoderPath& path, const DecodeCase& c) {
  for (const Placement& at : Placements(c)) {
    SCOPED_TRACE(std::string(path.name) + " path, piece size " + std::to_string(at.chunkSize) + " offset " +
                 std::to_string(at.offset));
    ExpectCase(c, DecodeAt(path, c, at.chunkSize, at.offset % at.chunkSize));
    if (testing::Test::HasFatalFailure()) return;
  }
}

TEST_P(DecodeTable, ReferencePath) { RunPath(REFERENCE_PATH, GetParam()); }

TEST_P(DecodeTable, FastPath) { RunPath(FAST_PATH, GetParam()); }

// ---- the loader's own line loop ------------------------------------------

// The longest line a 1-plane file can have: 8191 bytes at width 65528.
constexpr int32_t LARGEST_LOADED_LINE = img::IMG_MAX_DIMENSION / 8;

// A case runs through fltLoad when a 1-plane file can hold its line: the
// capacity is then the loader's own, which holds every line a file can
// have.
bool Loadable(const DecodeCase& c) {
  return c.lineByteCount >= 0 && c.lineByteCount <= LARGEST_LOADED_LINE &&
         CapacityOf(c) >= static_cast<uint32_t>(c.lineByteCount);
}

// The records of a line of n bytes FF.
Bytes LineOfOnes(int32_t n) {
  constexpr int32_t LONGEST_RUN = 127;
  Bytes records;
  for (; n >= LONGEST_RUN; n -= LONGEST_RUN) records.push_back(0xFF);
  if (n > 0) records.push_back(static_cast<uint8_t>(0x80 + n));
  return records;
}

// A 1-plane file whose first line is the case's records, followed (unless
// the case's file ends with them) by a line of FF bytes and more bytes
// after it; its height is the first line's repeat and one line more.
Bytes FileOf(const DecodeCase& c) {
  testkernel::HeaderFields header{.planes = 1,
                                  .width = 8 * c.lineByteCount,
                                  .height = c.lineRepeat + 1,
                                  .patternLength = static_cast<int>(c.patternLength)};
  if (c.endsEarly) return testkernel::MakeImg(header, c.records);
  return testkernel::MakeImg(header, Concat({c.records, LineOfOnes(c.lineByteCount), NEXT_LINE}));
}

// The header's 16 bytes come first, so the chunk sizes from 17 on end the
// first chunk at every offset of the records.
std::vector<uint32_t> LoaderChunkSizes(const DecodeCase& c, size_t fileBytes) {
  constexpr uint32_t HEADER_BYTES = 16;
  constexpr size_t MOST_CHUNK_SIZES = 600;
  std::vector<uint32_t> sizes = {LARGE_CHUNK, 1, 2, 3, 4, 5, 6, 7, 8, 13};
  if (c.records.size() > 4096) return sizes;
  uint32_t last = static_cast<uint32_t>(std::min(fileBytes, MOST_CHUNK_SIZES));
  for (uint32_t size = HEADER_BYTES + 1; size <= last; ++size) sizes.push_back(size);
  return sizes;
}

TEST_P(DecodeTable, LoaderLineLoop) {
  const DecodeCase& c = GetParam();
  if (!Loadable(c)) GTEST_SKIP() << "no 1-plane file has this line";
  if (c.paddedInAFile) GTEST_SKIP() << "a file with this first line has word-padded planes";
  const Bytes file = FileOf(c);
  std::vector<Bytes> want;
  if (c.want == SUCCESS) {
    want.assign(static_cast<size_t>(c.lineRepeat), c.decoded);
    if (!c.endsEarly) want.push_back(Bytes(static_cast<size_t>(c.lineByteCount), 0xFF));
  }
  for (uint32_t chunkSize : LoaderChunkSizes(c, file.size())) {
    SCOPED_TRACE("loader, chunk size " + std::to_string(chunkSize));
    RecordingKernel kernel;
    loadtest::LoadSetup setup{
        .chunkSize = chunkSize, .optionFlags = c.clip ? CLIP_SOLID_RUNS : 0u, .bitmapBitsPerPixel = 1};
    loadtest::LoadOutcome outcome = loadtest::ProbeAndLoad(kernel, "lines.img", file, setup);
    ASSERT_TRUE(Same("result", int64_t{outcome.result}, int64_t{c.want}));
    const std::vector<Bytes>& have = outcome.delivered.lines;
    ASSERT_TRUE(
        Same("lines delivered", static_cast<int64_t>(have.size()), static_cast<int64_t>(want.size())));
    for (size_t i = 0; i < want.size(); ++i)
      ASSERT_TRUE(Same(("line " + std::to_string(i)).c_str(), have[i], want[i]));
    EXPECT_EQ(kernel.Problems(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Records, DecodeTable, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

// ---- the reader ----------------------------------------------------------

// The loader's reading: chunks of the file through the kernel, each taken
// by the decoder as far as a line needs, the next read when a full one is
// used up.
struct Reading {
  RecordingKernel kernel;
  int32_t handle = 0;
  Bytes input;
  img::ChunkReader reader{};

  Reading(const Bytes& file, uint32_t chunkSize) : input(chunkSize) {
    kernel.AddFile("lines", file);
    handle = kernel.HostSideOpen("lines");
  }
  ~Reading() { kernel.HostSideClose(handle); }
  void Start() { img::StartChunkReader(&reader, handle, input.data(), static_cast<uint32_t>(input.size())); }
  int32_t Decode(int32_t lineByteCount, Bytes* line = nullptr) {
    Bytes out(static_cast<size_t>(lineByteCount));
    img::LineDecoding decoding{};
    img::StartLine(&decoding, out.data(), static_cast<uint32_t>(lineByteCount), lineByteCount, 1, 0);
    int32_t result = img::RESULT_NEED_INPUT;
    while (result == img::RESULT_NEED_INPUT) {
      const uint8_t* at = reader.buffer + reader.position;
      result = img::DecodeLinePiece(&decoding, &at, reader.buffer + reader.filled, false);
      img::TakeFromChunk(&reader, static_cast<uint32_t>(at - (reader.buffer + reader.position)));
      if (result == img::RESULT_NEED_INPUT && img::ChunkReaderExhausted(&reader)) result = ERR_CORRUPT;
    }
    if (line != nullptr) *line = out;
    return result;
  }
  std::vector<int64_t> ReadResults() const {
    std::vector<int64_t> out;
    for (const testkernel::Call& call : kernel.CallsTo("HostRead")) out.push_back(call.result);
    return out;
  }
};

// The read after the last byte of a full chunk follows at once, also when
// that byte is the last the file holds; its count of 0 ends the data.
TEST(ChunkReader, RefillsAtOnceAfterAFullChunk) {
  Reading reading({0x80, 0x03, 0xAA, 0xBB, 0xCC, 0x83}, 3);
  reading.Start();
  EXPECT_EQ(reading.ReadResults(), (std::vector<int64_t>{3}));
  Bytes line;
  ASSERT_EQ(reading.Decode(3, &line), SUCCESS);
  EXPECT_EQ(line, (Bytes{0xAA, 0xBB, 0xCC}));
  // 0xAA was the last byte of the first chunk: the second read came then.
  EXPECT_EQ(reading.ReadResults(), (std::vector<int64_t>{3, 3}));
  EXPECT_FALSE(img::ChunkReaderExhausted(&reading.reader));
  ASSERT_EQ(reading.Decode(3, &line), SUCCESS);
  EXPECT_EQ(line, (Bytes{0xFF, 0xFF, 0xFF}));
  // 0x83 ended the second chunk and the file: one more read, of nothing.
  EXPECT_EQ(reading.ReadResults(), (std::vector<int64_t>{3, 3, 0}));
  EXPECT_TRUE(img::ChunkReaderExhausted(&reading.reader));
  EXPECT_EQ(reading.Decode(1), ERR_CORRUPT);
  EXPECT_EQ(reading.ReadResults(), (std::vector<int64_t>{3, 3, 0}));
}

// A read that places fewer bytes than the chunk size ends the data there,
// whatever the file still holds: no further read, and nothing stale from
// the rest of the buffer.
TEST(ChunkReader, AShortReadEndsTheData) {
  Reading reading({0x80, 0x04, 0x11, 0x22, 0x33, 0x44, 0x81}, 4);
  reading.kernel.LimitRead(2, 1);
  reading.Start();
  EXPECT_EQ(reading.Decode(4), ERR_CORRUPT);
  EXPECT_EQ(reading.ReadResults(), (std::vector<int64_t>{4, 1}));
  EXPECT_TRUE(img::ChunkReaderExhausted(&reading.reader));
}

TEST(ChunkReader, ANegativeCountPlacesNothing) {
  Reading reading({0x80, 0x04, 0x11, 0x22, 0x33, 0x44}, 4);
  reading.kernel.AnswerRead(2, -1);
  reading.Start();
  EXPECT_EQ(reading.Decode(4), ERR_CORRUPT);
  EXPECT_EQ(reading.ReadResults(), (std::vector<int64_t>{4, -1}));
}

// A count above the chunk size is the buffer's worth, never more.
TEST(ChunkReader, ACountAboveTheChunkSizeIsAFullChunk) {
  Reading reading({0x80, 0x04, 0x11, 0x22, 0x33, 0x44, 0x81}, 4);
  reading.kernel.AnswerRead(1, 1000);
  reading.Start();
  Bytes line;
  ASSERT_EQ(reading.Decode(4, &line), SUCCESS);
  EXPECT_EQ(line, (Bytes{0x11, 0x22, 0x33, 0x44}));
  EXPECT_EQ(reading.Decode(1), SUCCESS);
}

TEST(ChunkReader, AnEmptyFileIsExhaustedAtOnce) {
  Reading reading({}, 8);
  reading.Start();
  EXPECT_TRUE(img::ChunkReaderExhausted(&reading.reader));
  EXPECT_EQ(reading.Decode(0), SUCCESS);
  EXPECT_EQ(reading.Decode(1), ERR_CORRUPT);
}

// Lines follow one another in one stream; no record runs from one into
// the next, and every byte of the file is taken.
TEST(ChunkReader, LinesFollowEachOtherAcrossChunks) {
  const Bytes file = {0x03, 0x80, 0x02, 0x01, 0x02, 0x01, 0x00, 0x02,
                      0x09, 0x81, 0x00, 0x00, 0xFF, 0x02, 0x83};
  const std::vector<Bytes> lines = {{0, 0, 0}, {1, 2, 0}, {9, 9, 0xFF}, {0xFF, 0xFF, 0xFF}};
  for (uint32_t chunkSize = 1; chunkSize <= file.size() + 1; ++chunkSize) {
    SCOPED_TRACE("chunk size " + std::to_string(chunkSize));
    Reading reading(file, chunkSize);
    reading.Start();
    for (const Bytes& expected : lines) {
      EXPECT_FALSE(img::ChunkReaderExhausted(&reading.reader));
      Bytes line;
      ASSERT_EQ(reading.Decode(3, &line), SUCCESS);
      EXPECT_EQ(line, expected);
    }
    EXPECT_TRUE(img::ChunkReaderExhausted(&reading.reader));
    for (const testkernel::Call& call : reading.kernel.CallsTo("HostRead"))
      EXPECT_EQ(call.args[2], chunkSize);
  }
}

}  // namespace
