// The chunk reader and the scan-line decoder, called directly over files
// of the recording kernel: a table of record streams and what each decodes
// to, run at every offset across chunk boundaries for small chunk sizes,
// and the reader's reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "img_decode.h"
#include "img_load.h"
#include "recording_kernel.h"

using testkernel::Bytes;
using testkernel::RecordingKernel;

namespace {

constexpr uint8_t UNTOUCHED = 0xA5;
constexpr uint32_t GUARD_BYTES = 16;
// What follows a line's records in the file: the next line's, so a decoder
// that takes a byte too many or too few shows it.
const Bytes NEXT_LINE = {0x80, 0x02, 0xC3, 0x3C, 0x85};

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
  std::string name;
  Bytes records;  // one line's records
  int32_t lineByteCount;
  int32_t expected;  // SUCCESS or ERR_CORRUPT
  Bytes decoded;     // on SUCCESS
  uint32_t patternLength = 1;
  bool clip = false;
  int32_t lineRepeat = 1;
  uint32_t capacity = 0;   // 0: the line byte count
  bool endsEarly = false;  // the file ends with the records
};

std::vector<DecodeCase> Cases() {
  const Bytes big = Counting(300);
  return {
      // every record kind and count limit
      {"solid_zero_1", {0x01}, 1, SUCCESS, Bytes(1, 0x00)},
      {"solid_zero_127", {0x7F}, 127, SUCCESS, Bytes(127, 0x00)},
      {"solid_ones_1", {0x81}, 1, SUCCESS, Bytes(1, 0xFF)},
      {"solid_ones_127", {0xFF}, 127, SUCCESS, Bytes(127, 0xFF)},
      {"solid_mixed", {0x05, 0x85}, 10, SUCCESS, Concat({Bytes(5, 0x00), Bytes(5, 0xFF)})},
      {"bit_string_1", {0x80, 0x01, 0x5A}, 1, SUCCESS, {0x5A}},
      {"bit_string_255", Concat({{0x80, 0xFF}, Counting(255)}), 255, SUCCESS, Counting(255)},
      {"bit_string_empty_goes_on", {0x80, 0x00, 0x80, 0x00, 0x01}, 1, SUCCESS, {0x00}},
      {"pattern_1x1", {0x00, 0x01, 0x77}, 1, SUCCESS, {0x77}},
      {"pattern_255x1", {0x00, 0xFF, 0x77}, 255, SUCCESS, Bytes(255, 0x77)},
      {"pattern_p0_stores_nothing", {0x00, 0x04, 0x01}, 1, SUCCESS, {0x00}, 0},
      {"pattern_p2", {0x00, 0x03, 0x12, 0x34}, 6, SUCCESS, {0x12, 0x34, 0x12, 0x34, 0x12, 0x34}, 2},
      {"pattern_p2_255", {0x00, 0xFF, 0x12, 0x34}, 510, SUCCESS, Repeat({0x12, 0x34}, 255), 2},
      {"pattern_p300x3", Concat({{0x00, 0x03}, big}), 900, SUCCESS, Repeat(big, 3), 300},
      {"pattern_p300x1", Concat({{0x00, 0x01}, big}), 300, SUCCESS, big, 300},
      {"pattern_p65535x2", Concat({{0x00, 0x02}, Repeat(Counting(255), 257)}), 131070, SUCCESS,
       Repeat(Repeat(Counting(255), 257), 2), 65535},
      {"all_kinds_p2",
       {0x05, 0x83, 0x80, 0x02, 0xAB, 0xCD, 0x00, 0x03, 0x12, 0x34},
       16,
       SUCCESS,
       {0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xAB, 0xCD, 0x12, 0x34, 0x12, 0x34, 0x12, 0x34},
       2},
      {"line_of_no_bytes_takes_nothing", {}, 0, SUCCESS, {}},

      // vertical replication: only 00 00 FF n before any stored byte counts
      {"vertical_at_start", {0x00, 0x00, 0xFF, 0x07, 0x02}, 2, SUCCESS, {0, 0}, 1, false, 7},
      {"vertical_255", {0x00, 0x00, 0xFF, 0xFF, 0x02}, 2, SUCCESS, {0, 0}, 1, false, 255},
      {"vertical_0_is_1", {0x00, 0x00, 0xFF, 0x00, 0x02}, 2, SUCCESS, {0, 0}, 1, false, 1},
      {"vertical_last_wins",
       {0x00, 0x00, 0xFF, 0x02, 0x00, 0x00, 0xFF, 0x03, 0x02},
       2,
       SUCCESS,
       {0, 0},
       1,
       false,
       3},
      {"vertical_other_mark", {0x00, 0x00, 0x12, 0x34, 0x02}, 2, SUCCESS, {0, 0}},
      {"vertical_other_mark_keeps_earlier",
       {0x00, 0x00, 0xFF, 0x04, 0x00, 0x00, 0x12, 0x34, 0x02},
       2,
       SUCCESS,
       {0, 0},
       1,
       false,
       4},
      {"vertical_after_empty_records",
       {0x80, 0x00, 0x00, 0x00, 0xFF, 0x04, 0x02},
       2,
       SUCCESS,
       {0, 0},
       1,
       false,
       4},
      {"vertical_mid_line", {0x01, 0x00, 0x00, 0xFF, 0x05, 0x81}, 2, SUCCESS, {0x00, 0xFF}},

      // the clip option cuts solid runs only
      {"clip_cuts_solid_run", {0x05, 0x8A}, 10, SUCCESS, Concat({Bytes(5, 0x00), Bytes(5, 0xFF)}), 1, true},
      {"clip_cuts_zero_run", {0x7F}, 16, SUCCESS, Bytes(16, 0x00), 1, true, 1, 80},
      {"no_clip_solid_overrun", {0x05, 0x8A}, 10, ERR_CORRUPT, {}},
      {"clip_bit_string_overrun", {0x80, 0x03, 0x11, 0x22, 0x33}, 2, ERR_CORRUPT, {}, 1, true},
      {"clip_pattern_overrun", {0x02, 0x00, 0x05, 0xAA}, 3, ERR_CORRUPT, {}, 1, true},
      {"pattern_p2_overrun", {0x00, 0x02, 0x12, 0x34}, 3, ERR_CORRUPT, {}, 2},

      // overruns of the capacity: nothing lands at or past it
      {"capacity_solid_run", {0x7F}, 2, ERR_CORRUPT, {}, 1, false, 1, 80},
      {"capacity_bit_string", Concat({{0x80, 0xFF}, Counting(255)}), 2, ERR_CORRUPT, {}, 1, false, 1, 80},
      {"capacity_largest_pattern_run",
       Concat({{0x00, 0xFF}, Counting(255)}),
       2,
       ERR_CORRUPT,
       {},
       65535,
       false,
       1,
       80},
      {"line_larger_than_capacity", {0x03}, 3, ERR_CORRUPT, {}, 1, false, 1, 2},
      {"negative_line_byte_count", {0x01}, -1, ERR_CORRUPT, {}, 1, false, 1, 8},

      // the data ends before the line is complete
      {"ends_before_any_record", {}, 1, ERR_CORRUPT, {}, 1, false, 1, 0, true},
      {"ends_in_bit_string", {0x80, 0x05, 0xAA, 0xBB}, 5, ERR_CORRUPT, {}, 1, false, 1, 0, true},
      {"ends_after_bit_string_count", {0x01, 0x80}, 3, ERR_CORRUPT, {}, 1, false, 1, 0, true},
      {"ends_in_pattern", {0x00, 0x03, 0x12}, 6, ERR_CORRUPT, {}, 2, false, 1, 0, true},
      {"ends_before_pattern_count", {0x00}, 1, ERR_CORRUPT, {}, 1, false, 1, 0, true},
      {"ends_in_vertical_record", {0x00, 0x00, 0xFF}, 1, ERR_CORRUPT, {}, 1, false, 1, 0, true},
      {"ends_after_records_of_nothing",
       {0x80, 0x00, 0x00, 0x00, 0xFF, 0x01, 0x00, 0x07},
       1,
       ERR_CORRUPT,
       {},
       0,
       false,
       1,
       0,
       true},
  };
}

struct Run {
  int32_t result = 0;
  Bytes destination;
  int32_t lineRepeat = 0;
  int64_t taken = 0;  // bytes of the case's records taken
};

// Decodes one case from a file that holds `offset` bytes before it (a
// line of that many one-byte solid runs), through chunks of chunkSize.
Run DecodeAt(const DecodeCase& c, uint32_t chunkSize, uint32_t offset) {
  RecordingKernel kernel;
  kernel.SetRecording(false);
  Bytes file = Concat({Bytes(offset, 0x01), c.records, c.endsEarly ? Bytes{} : NEXT_LINE});
  kernel.AddFile("lines", file);
  int32_t handle = kernel.HostSideOpen("lines");
  Bytes input(chunkSize);
  img::ChunkReader reader{};
  img::StartChunkReader(&reader, handle, input.data(), chunkSize);
  LoadOptions options{c.clip ? CLIP_SOLID_RUNS : 0u};
  Run run;
  int32_t repeat = 0;
  Bytes prefix(offset + 1);
  if (offset > 0 && img::DecodeScanLine(&reader, prefix.data(), offset, static_cast<int32_t>(offset), 1,
                                        &options, &repeat) != SUCCESS)
    ADD_FAILURE() << "prefix line";
  uint32_t capacity = c.capacity != 0 ? c.capacity : static_cast<uint32_t>(std::max(c.lineByteCount, 0));
  run.destination.assign(capacity + GUARD_BYTES, UNTOUCHED);
  run.result = img::DecodeScanLine(&reader, run.destination.data(), capacity, c.lineByteCount,
                                   c.patternLength, &options, &run.lineRepeat);
  run.taken = kernel.Position(handle) - (reader.filled - reader.position) - offset;
  kernel.HostSideClose(handle);
  EXPECT_EQ(kernel.Problems(), "");
  return run;
}

void ExpectCase(const DecodeCase& c, const Run& run) {
  uint32_t capacity = c.capacity != 0 ? c.capacity : static_cast<uint32_t>(std::max(c.lineByteCount, 0));
  ASSERT_EQ(run.result, c.expected);
  // Nothing is ever stored at or past the capacity.
  for (size_t i = capacity; i < run.destination.size(); ++i) ASSERT_EQ(run.destination[i], UNTOUCHED) << i;
  if (c.expected != SUCCESS) return;
  size_t n = static_cast<size_t>(c.lineByteCount);
  EXPECT_EQ(Bytes(run.destination.begin(), run.destination.begin() + static_cast<long>(n)), c.decoded);
  // Only the line's bytes are touched.
  for (size_t i = n; i < capacity; ++i) ASSERT_EQ(run.destination[i], UNTOUCHED) << i;
  EXPECT_EQ(run.lineRepeat, c.lineRepeat);
  // The reader stands at the next line's first record.
  EXPECT_EQ(run.taken, c.lineByteCount == 0 ? 0 : static_cast<int64_t>(c.records.size()));
}

class DecodeTable : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, OneChunk) { ExpectCase(GetParam(), DecodeAt(GetParam(), 1 << 20, 0)); }

// Every record byte lands at every position of a chunk: the stream crosses
// chunk boundaries at every offset.
TEST_P(DecodeTable, EveryOffsetOfSmallChunks) {
  const DecodeCase& c = GetParam();
  // The largest streams take one HostRead per byte at chunk size 1; a few
  // sizes are enough for them.
  std::vector<uint32_t> sizes = c.records.size() > 4096 ? std::vector<uint32_t>{1, 3, 7}
                                                        : std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 13};
  for (uint32_t chunkSize : sizes) {
    for (uint32_t offset = 0; offset < chunkSize; ++offset) {
      SCOPED_TRACE("chunk size " + std::to_string(chunkSize) + " offset " + std::to_string(offset));
      ExpectCase(c, DecodeAt(c, chunkSize, offset));
      if (HasFatalFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Records, DecodeTable, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

// ---- the reader ----------------------------------------------------------

struct Reading {
  RecordingKernel kernel;
  int32_t handle = 0;
  Bytes input;
  img::ChunkReader reader{};
  LoadOptions options{0};

  Reading(const Bytes& file, uint32_t chunkSize) : input(chunkSize) {
    kernel.AddFile("lines", file);
    handle = kernel.HostSideOpen("lines");
  }
  ~Reading() { kernel.HostSideClose(handle); }
  void Start() { img::StartChunkReader(&reader, handle, input.data(), static_cast<uint32_t>(input.size())); }
  int32_t Decode(int32_t lineByteCount, Bytes* line = nullptr) {
    Bytes out(static_cast<size_t>(lineByteCount));
    int32_t repeat = 0;
    int32_t result = img::DecodeScanLine(&reader, out.data(), static_cast<uint32_t>(lineByteCount),
                                         lineByteCount, 1, &options, &repeat);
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
