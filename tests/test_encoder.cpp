// SPDX-License-Identifier: MIT
// The scan-line encoder and the output block: the records of the format's
// examples from the fast encoder and the reference alike, a property test
// that holds the fast encoder to the reference byte for byte and decodes
// the records back with the decoder, and PutByte's writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "img_decode.h"
#include "img_encode.h"
#include "img_encode_choice.h"
#include "img_save.h"
#include "recording_kernel.h"
#include "save_helpers.h"
#include "support/show.h"

using savetest::Cat;
using savetest::Complement;
using savetest::Distinct;
using savetest::Repeat;
using testkernel::Bytes;
using testkernel::RecordingKernel;
using testkernel::Same;

namespace {

// Runs lines through pairs of encoders, a fast one and a reference, and compares what lands in a
// recording kernel's file. EncodeLines carries most runs: it empties the file, fills an output
// block from a chosen position, makes the final write and hands back the records with the size of
// each write. Tables pin exact records, while seeded random lines are held to the reference, a
// record parser, the decoder and, for the smallest coding, an exhaustive search. The last tests
// script the kernel's answers to writes. A test makes its kernel before the first host call, since
// the host functions take no kernel argument.
constexpr const char* RECORDS_FILE = "records";
// Fills the block before any coding, so that a stored byte can be told from an untouched one. The
// `start` bytes of earlier output hold this value too.
constexpr uint8_t BLOCK_SENTINEL = 0xEE;

// A scan-line encoder: the fast one or the reference.
using LineEncoder = int32_t (*)(const uint8_t*, int32_t, uint8_t, img::OutputBuffer*);

// Pairs an encoder with the name that the failure traces print, so that one loop can put several
// encoders through the same checks. Encoders of another signature join through small adapters, as
// the smallest-record ones do.
struct EncoderPath {
  const char* name;
  LineEncoder encode;
};

const EncoderPath FAST_ENCODER = {"fast", img::EncodeScanLine};
const EncoderPath REFERENCE_ENCODER = {"reference", img::EncodeScanLineReference};
const EncoderPath BOTH_ENCODERS[] = {FAST_ENCODER, REFERENCE_ENCODER};

struct Encoded {
  // Holds the first failing line's result, or the final write's result when every line was coded.
  int32_t result = SUCCESS;
  Bytes records;                     // what reached the file after the first `start` bytes
  std::vector<int64_t> writeCounts;  // the byte count of every HostWrite
};

// Codes the lines one after another into an OutputBuffer over a file of
// the recording kernel, its block filled to `start` already (those bytes
// stand for earlier output), then makes the final write. Each line lies in
// a block of its exact size, so a read past its end shows under ASan.
Encoded EncodeLines(RecordingKernel& kernel, const std::vector<Bytes>& lines, uint8_t invert,
                    uint32_t start = 0, const EncoderPath& path = FAST_ENCODER) {
  // Callers reuse one kernel for many runs, so the file is emptied and the call log cleared first:
  // the records and write counts read back at the end must belong to this run alone.
  kernel.AddFile(RECORDS_FILE, {});
  kernel.ClearCalls();
  int32_t handle = HostOpen(RECORDS_FILE, HOST_OPEN_READ_WRITE | HOST_OPEN_CREATE, HOST_PERMISSION_WRITE);
  Bytes block(img::OUTPUT_BLOCK_BYTES, BLOCK_SENTINEL);
  img::OutputBuffer output = img::FileOutput(handle, block.data(), start);
  Encoded out;
  for (const Bytes& line : lines) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[line.size()]);
    // An empty vector's data() may be null, and memcpy on a null pointer is undefined even for
    // zero bytes, so the copy is skipped for an empty line.
    if (!line.empty()) std::memcpy(exact.get(), line.data(), line.size());
    // All lines share one output buffer, so a line's records begin in the block right where the
    // line before it ended, and a block write can fall in the middle of a line.
    out.result = path.encode(exact.get(), static_cast<int32_t>(line.size()), invert, &output);
    // Inversion is asked for by a flag and must be applied to the bytes on their way out. An
    // encoder that complemented its input in place would still give the right records, and only
    // this comparison would show it.
    EXPECT_EQ(Bytes(exact.get(), exact.get() + line.size()), line) << "the encoder changed its line";
    // A failed line skips the final write as well, so the result stays the encoder's own and no
    // further write enters the counts.
    if (out.result != SUCCESS) break;
  }
  if (out.result == SUCCESS) out.result = img::FinishOutput(&output);
  HostClose(handle);
  Bytes file = kernel.File(RECORDS_FILE);
  // After a failed write the file can be shorter than `start`. The test keeps the begin iterator
  // from moving past the end, and the records then stay empty.
  if (file.size() >= start) out.records.assign(file.begin() + start, file.end());
  // The third argument of HostWrite is the byte count asked for, not the count reported back, so
  // these figures hold even when an answer is scripted.
  for (const testkernel::Call& call : kernel.CallsTo("HostWrite")) out.writeCounts.push_back(call.args.at(2));
  return out;
}

Encoded EncodeLine(RecordingKernel& kernel, const Bytes& line, uint8_t invert, uint32_t start = 0,
                   const EncoderPath& path = FAST_ENCODER) {
  return EncodeLines(kernel, {line}, invert, start, path);
}

// ---- the format's examples -------------------------------------------

struct EncoderCase {
  const char* name = "";
  Bytes line = {};
  Bytes plain = {};     // records without inversion
  Bytes inverted = {};  // records with inversion
};

// Builds the expected bit string: 80, the count, then the values. The count is one byte, so
// callers pass 1 to 255 values; 256 would wrap to a count of 0.
Bytes BitString(const Bytes& values) {
  return Cat({Bytes{0x80, static_cast<uint8_t>(values.size())}, values});
}

// These lines are built at start-up, and the table below slices and copies them, so they must stay
// above it: objects at namespace scope in one file are initialized in the order they are written.
// With 300 bytes the values must repeat somewhere; what counts is that no two neighbours are
// equal.
const Bytes D300 = Distinct(300);
const Bytes D126 = Distinct(126);
const Bytes D127 = Distinct(127);
// A bit string exactly at the greedy limit of 126, then a run. It works only while the last byte
// of D126 is not 33; otherwise the run would start one byte earlier and the literals would be 125.
const Bytes D126_PLUS_33 = Cat({D126, Repeat(5, 0x33)});

// Copies `count` bytes from position `from`. The range is not checked, so from + count must not
// exceed the size.
Bytes Slice(const Bytes& bytes, size_t from, size_t count) {
  return Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(from + count));
}

// The greedy coder cuts runs from the left at 127 bytes and literals at 126, and needs two equal
// bytes for a run. So 128 zeros give 7F for the first 127 and a bit string 80 01 00 for the one
// left over, while 129 zeros leave a pair and give 7F 02. 131 bytes of 12 split into 127 and 4,
// that is 00 7F 12 00 04 12. 300 literals split into 126, 126 and 48.
const EncoderCase ENCODER_CASES[] = {
    {.name = "eight_zero_bytes", .line = Repeat(8, 0x00), .plain = {0x08}, .inverted = {0x88}},
    {.name = "two_hundred_ff", .line = Repeat(200, 0xFF), .plain = {0xFF, 0xC9}, .inverted = {0x7F, 0x49}},
    {.name = "one_hundred_thirty_zero",
     .line = Repeat(130, 0x00),
     .plain = {0x7F, 0x03},
     .inverted = {0xFF, 0x83}},
    {.name = "zero_127", .line = Repeat(127, 0x00), .plain = {0x7F}, .inverted = {0xFF}},
    {.name = "zero_128",
     .line = Repeat(128, 0x00),
     .plain = {0x7F, 0x80, 0x01, 0x00},
     .inverted = {0xFF, 0x80, 0x01, 0xFF}},
    {.name = "zero_129", .line = Repeat(129, 0x00), .plain = {0x7F, 0x02}, .inverted = {0xFF, 0x82}},
    {.name = "zero_255",
     .line = Repeat(255, 0x00),
     .plain = {0x7F, 0x7F, 0x80, 0x01, 0x00},
     .inverted = {0xFF, 0xFF, 0x80, 0x01, 0xFF}},
    {.name = "pattern_131",
     .line = Repeat(131, 0x12),
     .plain = {0x00, 0x7F, 0x12, 0x00, 0x04, 0x12},
     .inverted = {0x00, 0x7F, 0xED, 0x00, 0x04, 0xED}},
    {.name = "single_00", .line = {0x00}, .plain = {0x80, 0x01, 0x00}, .inverted = {0x80, 0x01, 0xFF}},
    {.name = "single_ff", .line = {0xFF}, .plain = {0x80, 0x01, 0xFF}, .inverted = {0x80, 0x01, 0x00}},
    {.name = "pair_00", .line = {0x00, 0x00}, .plain = {0x02}, .inverted = {0x82}},
    {.name = "pair_ff", .line = {0xFF, 0xFF}, .plain = {0x82}, .inverted = {0x02}},
    {.name = "three_aa",
     .line = {0xAA, 0xAA, 0xAA},
     .plain = {0x00, 0x03, 0xAA},
     .inverted = {0x00, 0x03, 0x55}},
    {.name = "two_aa", .line = {0xAA, 0xAA}, .plain = {0x00, 0x02, 0xAA}, .inverted = {0x00, 0x02, 0x55}},
    {.name = "literals_with_zero",
     .line = {0x12, 0x00, 0x34},
     .plain = {0x80, 0x03, 0x12, 0x00, 0x34},
     .inverted = {0x80, 0x03, 0xED, 0xFF, 0xCB}},
    {.name = "last_two_equal",
     .line = {0x12, 0x34, 0x56, 0x56},
     .plain = {0x80, 0x02, 0x12, 0x34, 0x00, 0x02, 0x56},
     .inverted = {0x80, 0x02, 0xED, 0xCB, 0x00, 0x02, 0xA9}},
    {.name = "run_then_last_literal",
     .line = {0x56, 0x56, 0x12},
     .plain = {0x00, 0x02, 0x56, 0x80, 0x01, 0x12},
     .inverted = {0x00, 0x02, 0xA9, 0x80, 0x01, 0xED}},
    {.name = "mixed",
     .line = {0x00, 0x00, 0x12, 0x34, 0x34, 0x34, 0xFF},
     .plain = {0x02, 0x80, 0x01, 0x12, 0x00, 0x03, 0x34, 0x80, 0x01, 0xFF},
     .inverted = {0x82, 0x80, 0x01, 0xED, 0x00, 0x03, 0xCB, 0x80, 0x01, 0x00}},
    {.name = "zero_then_ff_runs",
     .line = {0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF},
     .plain = {0x03, 0x83},
     .inverted = {0x83, 0x03}},
    {.name = "three_hundred_literals",
     .line = D300,
     .plain = Cat(
         {BitString(Slice(D300, 0, 126)), BitString(Slice(D300, 126, 126)), BitString(Slice(D300, 252, 48))}),
     .inverted =
         Cat({BitString(Complement(Slice(D300, 0, 126))), BitString(Complement(Slice(D300, 126, 126))),
              BitString(Complement(Slice(D300, 252, 48)))})},
    {.name = "literals_127",
     .line = D127,
     .plain = Cat({BitString(Slice(D127, 0, 126)), BitString(Slice(D127, 126, 1))}),
     .inverted =
         Cat({BitString(Complement(Slice(D127, 0, 126))), BitString(Complement(Slice(D127, 126, 1)))})},
    {.name = "literals_126_then_run",
     .line = D126_PLUS_33,
     .plain = Cat({BitString(D126), {0x00, 0x05, 0x33}}),
     .inverted = Cat({BitString(Complement(D126)), {0x00, 0x05, 0xCC}})},
    {.name = "pair_and_literal_three_times",
     .line = {0x12, 0x12, 0x34, 0x12, 0x12, 0x34, 0x12, 0x12, 0x34},
     .plain = {0x00, 0x02, 0x12, 0x80, 0x01, 0x34, 0x00, 0x02, 0x12, 0x80, 0x01, 0x34, 0x00, 0x02, 0x12, 0x80,
               0x01, 0x34},
     .inverted = {0x00, 0x02, 0xED, 0x80, 0x01, 0xCB, 0x00, 0x02, 0xED, 0x80, 0x01, 0xCB, 0x00, 0x02, 0xED,
                  0x80, 0x01, 0xCB}},
    {.name = "worst_case_nine_for_four",
     .line = {0x00, 0x12, 0x12, 0x00},
     .plain = {0x80, 0x01, 0x00, 0x00, 0x02, 0x12, 0x80, 0x01, 0x00},
     .inverted = {0x80, 0x01, 0xFF, 0x00, 0x02, 0xED, 0x80, 0x01, 0xFF}},
    {.name = "empty_line", .line = {}, .plain = {}, .inverted = {}},
};

// GoogleTest finds this by argument-dependent lookup, so a failing case is printed by its name and
// not as a dump of its bytes.
void PrintTo(const EncoderCase& c, std::ostream* out) { *out << c.name; }

class EncoderCaseTest : public testing::TestWithParam<EncoderCase> {};

TEST_P(EncoderCaseTest, RecordsWithAndWithoutInversion) {
  RecordingKernel kernel;
  const EncoderCase& c = GetParam();
  // The checks in this loop are EXPECTs, so a mismatch in one encoder does not hide what the other
  // encoder or the remaining flags give.
  for (const EncoderPath& path : BOTH_ENCODERS) {
    SCOPED_TRACE(std::string(path.name) + " encoder");
    Encoded plain = EncodeLine(kernel, c.line, 0, 0, path);
    EXPECT_TRUE(Same("result", int64_t{plain.result}, int64_t{SUCCESS}));
    EXPECT_TRUE(Same("records", plain.records, c.plain));
    // Any non-zero flag asks for inversion.
    for (uint8_t flag : {0x01, 0x80, 0xFF}) {
      SCOPED_TRACE("invert flag " + std::to_string(flag));
      Encoded inverted = EncodeLine(kernel, c.line, flag, 0, path);
      EXPECT_TRUE(Same("result", int64_t{inverted.result}, int64_t{SUCCESS}));
      EXPECT_TRUE(Same("records", inverted.records, c.inverted));
    }
  }
  EXPECT_EQ(kernel.Problems(), "");
}

// GoogleTest builds the test names from these strings, so a case's name must be unique in the
// table and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(FormatExamples, EncoderCaseTest, testing::ValuesIn(ENCODER_CASES),
                         [](const testing::TestParamInfo<EncoderCase>& info) { return info.param.name; });

// Checks the assumptions that the table above rests on. If Distinct changed, this test would point
// at the input lines, where the table's own failures would look like encoder errors.
TEST(EncodeScanLine, ExampleSizesHold) {
  EXPECT_EQ(D300.size(), 300u);
  for (size_t i = 0; i + 1 < D300.size(); ++i) ASSERT_NE(D300[i], D300[i + 1]) << i;
  EXPECT_NE(D126.back(), 0x33);
  RecordingKernel kernel;
  // 300 literal bytes plus a two-byte head for each of the three bit strings of 126, 126 and 48
  // bytes.
  EXPECT_EQ(EncodeLine(kernel, D300, 0).records.size(), 306u);
}

// Calls the encoder directly, because EncodeLines takes its count from a vector's size, which
// cannot be negative.
TEST(EncodeScanLine, NegativeCountCodesNothing) {
  RecordingKernel kernel;
  kernel.AddFile(RECORDS_FILE, {});
  int32_t handle = HostOpen(RECORDS_FILE, HOST_OPEN_READ_WRITE | HOST_OPEN_CREATE, HOST_PERMISSION_WRITE);
  Bytes block(img::OUTPUT_BLOCK_BYTES, BLOCK_SENTINEL);
  img::OutputBuffer output = img::FileOutput(handle, block.data(), 0);
  uint8_t line[1] = {0x12};
  EXPECT_EQ(img::EncodeScanLine(line, -1, 0, &output), SUCCESS);
  // The final write is left out here, so the fill position alone shows that no record byte was
  // stored.
  EXPECT_EQ(output.fillPosition, 0u);
  HostClose(handle);
  EXPECT_EQ(kernel.Problems(), "");
}

// ---- the property test -----------------------------------------------

// The records of one line from the reference encoder, alone in a block.
Bytes ReferenceRecords(RecordingKernel& kernel, const Bytes& line, uint8_t invert) {
  // Runs at block position 0 and resets the kernel's file and call log, so a caller must already
  // hold the results of any earlier run on the same kernel.
  Encoded encoded = EncodeLine(kernel, line, invert, 0, REFERENCE_ENCODER);
  // An ASSERT would not compile here: it returns without a value, and this function returns the
  // records.
  EXPECT_EQ(encoded.result, SUCCESS);
  return encoded.records;
}

// What an encoder may write: the shortest solid run, the counts of a
// pattern run, the longest bit string.
struct RecordLimits {
  // No upper limit is kept for solid runs: the count is the low seven bits of the record byte, so
  // 127 is the most a record can express.
  uint8_t fewestSolid;
  uint8_t fewestRepeats;
  uint8_t mostRepeats;
  uint8_t mostLiterals;
};

// A lone 00 or FF therefore has to appear as a literal: the greedy coder may not write 01 or 81.
constexpr RecordLimits GREEDY_LIMITS = {
    .fewestSolid = 2, .fewestRepeats = 2, .mostRepeats = 127, .mostLiterals = 126};
// The two limits of 255 are the most that a one-byte count can hold, and a solid run or a pattern
// run may be of a single byte.
constexpr RecordLimits SMALLEST_LIMITS = {
    .fewestSolid = 1, .fewestRepeats = 1, .mostRepeats = 255, .mostLiterals = 255};

// Parses records against an encoder's limits; on success `decoded` holds
// their output. Returns "" or what is wrong.
std::string CheckRecordLimits(const Bytes& records, const RecordLimits& limits, Bytes* decoded) {
  // Walks the records by their first byte, and each branch moves `at` by exactly its record's
  // length. Output is appended, so `decoded` should be empty on entry, and it holds the part
  // parsed so far when a message is returned.
  size_t at = 0;
  while (at < records.size()) {
    uint8_t c = records[at];
    std::string where = " at record byte " + std::to_string(at);
    // The low seven bits are zero only for 00 and 80, which open the pattern and bit string
    // records, so those two pass through to their own branches.
    if ((c & 0x7F) != 0 && (c & 0x7F) < limits.fewestSolid)
      return "solid run of " + std::to_string(c & 0x7F) + " bytes" + where;
    if (c >= 0x01 && c <= 0x7F) {
      decoded->insert(decoded->end(), c, 0x00);
      at += 1;
    } else if (c >= 0x81) {
      // The count is what remains without the top bit: 85 gives five bytes FF.
      decoded->insert(decoded->end(), c - 0x80u, 0xFF);
      at += 1;
    } else if (c == 0x80) {
      // The count byte must exist before it is read, and further down all n values must exist
      // before they are copied. A record that ends exactly at the end of the data passes both
      // checks.
      if (at + 1 >= records.size()) return "bit string cut off" + where;
      uint8_t n = records[at + 1];
      // The decoder accepts an empty bit string and goes on, but an encoder must not waste two
      // bytes on one, so a count of 0 is refused here.
      if (n < 1 || n > limits.mostLiterals) return "bit string of " + std::to_string(n) + where;
      if (at + 2 + n > records.size()) return "bit string cut off" + where;
      decoded->insert(decoded->end(), records.begin() + static_cast<long>(at + 2),
                      records.begin() + static_cast<long>(at + 2 + n));
      at += 2u + n;
    } else {
      // A pattern record is taken as three bytes, 00, count and one value, which holds only for a
      // pattern length of 1.
      if (at + 2 >= records.size()) return "pattern run cut off" + where;
      uint8_t n = records[at + 1];
      uint8_t v = records[at + 2];
      if (n == 0) return "vertical replication record" + where;
      if (n < limits.fewestRepeats || n > limits.mostRepeats)
        return "pattern run of " + std::to_string(n) + where;
      // A run of 00 or FF costs one byte as a solid run and three as a pattern run, so neither
      // kind of encoder may choose the pattern form for it.
      if (v == 0x00 || v == 0xFF) return "pattern run of a solid value" + where;
      // Both arguments are uint8_t, yet this inserts n copies of v: the iterator overload of
      // insert takes part only when its arguments are iterators.
      decoded->insert(decoded->end(), n, v);
      at += 3;
    }
  }
  return "";
}

enum class Mix { UNIFORM, MOSTLY_ZERO, ZERO_AND_FF, FEW_VALUES, RUNS, LONG_RUNS, NO_EQUAL_NEIGHBOURS };
// The list is written by hand, so a new mix is tested only once it is added here too.
constexpr Mix MIXES[] = {Mix::UNIFORM, Mix::MOSTLY_ZERO, Mix::ZERO_AND_FF,        Mix::FEW_VALUES,
                         Mix::RUNS,    Mix::LONG_RUNS,   Mix::NO_EQUAL_NEIGHBOURS};

// Fills a line of n bytes by the chosen mix. It draws from the caller's generator, so the number
// of draws made here shifts every later line and choice in the same test.
Bytes RandomLine(std::mt19937& random, size_t n, Mix mix) {
  // The two solid values and two pattern values that are each other's complement, so inversion
  // turns such a line into another of the same mix.
  static constexpr uint8_t FEW[] = {0x00, 0xFF, 0xAA, 0x55};
  auto byte = [&random] { return static_cast<uint8_t>(random() & 0xFF); };
  Bytes line(n);
  size_t x = 0;
  while (x < n) {
    switch (mix) {
      case Mix::UNIFORM:
        line[x++] = byte();
        break;
      case Mix::MOSTLY_ZERO:
        line[x++] = random() % 8 == 0 ? byte() : 0x00;
        break;
      case Mix::ZERO_AND_FF:
        line[x++] = (random() & 1) ? 0xFF : 0x00;
        break;
      case Mix::FEW_VALUES:
        line[x++] = FEW[random() % 4];
        break;
      case Mix::NO_EQUAL_NEIGHBOURS: {
        uint8_t b = byte();
        // FF wraps to 00 here, which still differs from the neighbour, so the line stays free of
        // equal pairs.
        if (x > 0 && b == line[x - 1]) b = static_cast<uint8_t>(b + 1);
        line[x++] = b;
        break;
      }
      case Mix::RUNS:
      case Mix::LONG_RUNS: {
        // Short runs are 1 to 8 bytes and long ones 100 to 399. The long ones pass the limits of
        // 127 and 255, so a stretch has to be split over several records.
        size_t length = mix == Mix::RUNS ? 1 + random() % 8 : 100 + random() % 300;
        uint8_t value = random() % 3 == 0 ? byte() : FEW[random() % 4];
        // The last run is cut where the line ends. Two runs in a row may draw the same value and
        // so form one longer stretch.
        for (; length > 0 && x < n; --length) line[x++] = value;
        break;
      }
    }
  }
  return line;
}

// Decodes one line's bytes per line from the records with the decoder
// (pattern length 1), the records handed to it in pieces of pieceSize.
struct Decoded {
  std::vector<int32_t> results;
  std::vector<Bytes> lines;
  std::vector<int32_t> repeats;
  bool exhausted = false;
};

// Each line continues at the offset where the one before stopped. A record taken over a line's
// end, or left behind, would therefore spoil the next line or the final check that every byte was
// used.
Decoded DecodeRecords(const Bytes& records, size_t lineCount, size_t n, size_t pieceSize) {
  Decoded out;
  size_t offset = 0;
  for (size_t line = 0; line < lineCount; ++line) {
    // The extra byte gives the buffer storage, and so a usable pointer, even when n is 0. The
    // resize further down drops it again.
    Bytes destination(n + 1, 0xA5);
    img::LineDecoding decoding{};
    img::StartLine(&decoding, destination.data(), static_cast<uint32_t>(n), static_cast<int32_t>(n), 1, 0);
    int32_t result = img::RESULT_NEED_INPUT;
    // If the records run out too early, the result stays RESULT_NEED_INPUT and the caller's
    // comparison with SUCCESS fails. The loop ends only if the decoder takes at least one byte
    // each time it asks for more.
    while (result == img::RESULT_NEED_INPUT && offset < records.size()) {
      const uint8_t* at = records.data() + offset;
      // A piece starts wherever the decoder stopped, not at a multiple of the size. With pieces of
      // one byte, the decoder has to carry a half-read record in `decoding` from one call to the
      // next.
      const uint8_t* end = records.data() + std::min(records.size(), offset + pieceSize);
      result = img::DecodeLinePiece(&decoding, &at, end, false);
      offset = static_cast<size_t>(at - records.data());
    }
    // Lines of no bytes have no records, so the loop above is not entered and the result would
    // still ask for input. Such a line is complete without any, which a call with no data
    // confirms.
    if (n == 0) result = img::DecodeLinePiece(&decoding, nullptr, nullptr, false);
    out.results.push_back(result);
    destination.resize(n);
    out.lines.push_back(destination);
    out.repeats.push_back(decoding.lineRepeat);
  }
  // Every record byte taken.
  out.exhausted = offset == records.size();
  return out;
}

TEST(EncodeScanLineProperty, RandomLinesDecodeBackWithinTheLimits) {
  RecordingKernel kernel;
  // The seed is fixed, the standard defines the generator's sequence, and the draws are reduced by
  // plain arithmetic and not by library distributions, so a failing line comes back on every run
  // and platform.
  std::mt19937 random(20240607);
  std::vector<size_t> lengths;
  // Every length up to 300 covers both sides of the greedy limits of 126 and 127, and of their
  // second multiples, 252 and 254.
  for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  // 8193 and more: longer than any line the writer codes, and than the
  // encoder maps on the stack, so coded through the block.
  for (size_t n : {381u, 500u, 1000u, 1016u, 4095u, 8192u, 8193u, 9000u}) lengths.push_back(n);
  constexpr uint32_t CHUNK_SIZES[] = {1, 3, 64, 32768};
  for (size_t n : lengths) {
    for (Mix mix : MIXES) {
      for (uint8_t invert : {0x00, 0x01}) {
        // A few lines of the same length in one stream: no record may run
        // from one line into the next.
        size_t lineCount = 1 + random() % 3;
        std::vector<Bytes> lines;
        for (size_t i = 0; i < lineCount; ++i) lines.push_back(RandomLine(random, n, mix));
        // One run in four starts within the last 300 positions of the block, so that short lines
        // also cross its end. The start is at most the block size less one: the first record byte
        // then fills the block. A block already full at the start cannot arise, because it is
        // written as soon as it fills.
        uint32_t start = random() % 4 == 0 ? img::OUTPUT_BLOCK_BYTES - 1 - random() % 300
                                           : static_cast<uint32_t>(random() % img::OUTPUT_BLOCK_BYTES);
        SCOPED_TRACE("n " + std::to_string(n) + " mix " + std::to_string(static_cast<int>(mix)) + " invert " +
                     std::to_string(invert) + " start " + std::to_string(start));

        Encoded encoded = EncodeLines(kernel, lines, invert, start);
        ASSERT_EQ(encoded.result, SUCCESS);

        // The reference's records of each line keep the writer's limits and
        // decode back to the line.
        Bytes expected;
        for (const Bytes& line : lines) {
          Bytes records = ReferenceRecords(kernel, line, invert);
          // The worst case alternates lone bytes with pairs: four bytes 00 12 12 00 become nine,
          // which is 2 * 4 + 1.
          ASSERT_LE(records.size(), 2 * n + 1);
          Bytes decoded;
          ASSERT_EQ(CheckRecordLimits(records, GREEDY_LIMITS, &decoded), "");
          ASSERT_TRUE(Same("decoded", decoded, invert ? Complement(line) : line));
          // Each line was coded alone, so the joined records equal the stream only if no record
          // runs from one line into the next.
          expected.insert(expected.end(), records.begin(), records.end());
        }
        // The fast encoder gives the reference's records byte for byte, and
        // so does the reference over the same block position.
        ASSERT_TRUE(Same("fast records", encoded.records, expected));
        Encoded reference = EncodeLines(kernel, lines, invert, start, REFERENCE_ENCODER);
        ASSERT_TRUE(Same("reference records", reference.records, expected));

        // The block goes out the moment it fills, and once at the end.
        size_t total = start + expected.size();
        // The `start` bytes count towards the first block. The final write happens even when
        // nothing is left: a total of exactly one block gives a full write followed by one of 0
        // bytes.
        std::vector<int64_t> writes(total / img::OUTPUT_BLOCK_BYTES, img::OUTPUT_BLOCK_BYTES);
        writes.push_back(static_cast<int64_t>(total % img::OUTPUT_BLOCK_BYTES));
        ASSERT_TRUE(Same("fast writes", encoded.writeCounts, writes));
        ASSERT_TRUE(Same("reference writes", reference.writeCounts, writes));

        Decoded decoded =
            DecodeRecords(encoded.records, lineCount, n, CHUNK_SIZES[random() % std::size(CHUNK_SIZES)]);
        for (size_t i = 0; i < lineCount; ++i) {
          ASSERT_EQ(decoded.results[i], SUCCESS) << "line " << i;
          ASSERT_EQ(decoded.lines[i], invert ? Complement(lines[i]) : lines[i]) << "line " << i;
          // A repeat of 1 shows that the records asked for no vertical replication.
          ASSERT_EQ(decoded.repeats[i], 1);
        }
        ASSERT_TRUE(decoded.exhausted) << "record bytes left over";
      }
    }
  }
  EXPECT_EQ(kernel.Problems(), "");
}

// The encoder maps a line 64 bytes a word: in a long line, a stretch
// that starts in one word and ends in another, or one that starts or ends
// right at a word's edge, must still give the greedy records.
TEST(EncodeScanLine, StretchesAcrossMapWords) {
  RecordingKernel kernel;
  // Both boundaries are multiples of 64, so they are word edges of the map. The starts run from
  // four bytes before the edge to two after it, so a pair starting at boundary - 2 ends right at
  // the edge and one starting at boundary - 1 crosses it.
  for (size_t boundary : {1024u, 2048u}) {
    for (size_t start = boundary - 4; start <= boundary + 2; ++start) {
      for (size_t length : {2u, 3u, 40u, 200u}) {
        for (uint8_t value : {0x00, 0x5A}) {
          // The background has no equal neighbours, so the filled stretch stands alone among
          // literals. The furthest stretch ends at 2048 + 2 + 200 = 2250, inside the 2400 bytes.
          Bytes line = Distinct(2400, 0x11);
          std::fill(line.begin() + static_cast<long>(start), line.begin() + static_cast<long>(start + length),
                    value);
          for (uint8_t invert : {0x00, 0x01}) {
            SCOPED_TRACE("start " + std::to_string(start) + " length " + std::to_string(length) + " value " +
                         std::to_string(value) + " invert " + std::to_string(invert));
            Encoded encoded = EncodeLine(kernel, line, invert);
            ASSERT_EQ(encoded.result, SUCCESS);
            // The filled value may equal the byte beside it and make the stretch longer, so the
            // expected records come from the reference and not from the length.
            ASSERT_TRUE(Same("records", encoded.records, ReferenceRecords(kernel, line, invert)));
          }
        }
      }
    }
  }
  EXPECT_EQ(kernel.Problems(), "");
}

// ---- the smallest records ---------------------------------------------

// The smallest-record encoders take no inversion; the flag is ignored.
int32_t SmallestFast(const uint8_t* line, int32_t n, uint8_t, img::OutputBuffer* output) {
  return img::EncodeSmallestLine(line, n, output);
}
int32_t SmallestReference(const uint8_t* line, int32_t n, uint8_t, img::OutputBuffer* output) {
  return img::EncodeSmallestLineReference(line, n, output);
}

const EncoderPath SMALLEST_FAST = {"smallest fast", SmallestFast};
const EncoderPath SMALLEST_REFERENCE = {"smallest reference", SmallestReference};
const EncoderPath SMALLEST_ENCODERS[] = {SMALLEST_FAST, SMALLEST_REFERENCE};

struct SmallestCase {
  const char* name = "";
  Bytes line = {};
  Bytes records = {};
};

// As with the earlier lines, these must stay above the table that is built from them. D255 fills
// one bit string completely.
const Bytes D100 = Distinct(100, 0x11);
const Bytes D255 = Distinct(255, 0x11);

// Costs decide: a solid run is 1 byte, a pattern run 3, a bit string 2 plus its length. In 12 34
// 34 56 one bit string costs 6 and three records cost 9, so the pair joins the literals. Five
// bytes 34 between two literals cost 2 + 7 = 9 joined and 3 + 3 + 3 = 9 apart, and the tie goes to
// the run. Three 00 between literals tie as well, at 7.
const SmallestCase SMALLEST_CASES[] = {
    {.name = "eight_zero_bytes", .line = Repeat(8, 0x00), .records = {0x08}},
    {.name = "three_hundred_zero", .line = Repeat(300, 0x00), .records = {0x7F, 0x7F, 0x2E}},
    {.name = "two_hundred_ff", .line = Repeat(200, 0xFF), .records = {0xFF, 0xC9}},
    // A lone 00 or FF is a solid run of one byte; any other byte a bit string.
    {.name = "single_00", .line = {0x00}, .records = {0x01}},
    {.name = "single_ff", .line = {0xFF}, .records = {0x81}},
    {.name = "single_12", .line = {0x12}, .records = {0x80, 0x01, 0x12}},
    {.name = "lone_00_between_runs", .line = {0xFF, 0xFF, 0x00, 0xFF, 0xFF}, .records = {0x82, 0x01, 0x82}},
    {.name = "lone_solids_in_a_row", .line = {0x00, 0xFF, 0x00, 0xFF}, .records = {0x01, 0x81, 0x01, 0x81}},
    // Pattern runs repeat a byte up to 255 times.
    {.name = "pattern_131", .line = Repeat(131, 0x12), .records = {0x00, 0x83, 0x12}},
    {.name = "pattern_256", .line = Repeat(256, 0x12), .records = {0x00, 0xFF, 0x12, 0x00, 0x01, 0x12}},
    {.name = "pattern_two", .line = {0xAA, 0xAA}, .records = {0x00, 0x02, 0xAA}},
    // Runs that cost more than the literals around them join the literals.
    {.name = "pair_in_literals",
     .line = {0x12, 0x34, 0x34, 0x56},
     .records = {0x80, 0x04, 0x12, 0x34, 0x34, 0x56}},
    {.name = "zero_pair_in_literals",
     .line = {0x12, 0x00, 0x00, 0x34},
     .records = {0x80, 0x04, 0x12, 0x00, 0x00, 0x34}},
    {.name = "pair_and_literal_three_times",
     .line = {0x12, 0x12, 0x34, 0x12, 0x12, 0x34, 0x12, 0x12, 0x34},
     .records = {0x80, 0x09, 0x12, 0x12, 0x34, 0x12, 0x12, 0x34, 0x12, 0x12, 0x34}},
    {.name = "pattern_four_in_literals",
     .line = Cat({{0x12}, Repeat(4, 0x34), {0x56}}),
     .records = BitString(Cat({{0x12}, Repeat(4, 0x34), {0x56}}))},
    // Five bytes of a pattern, or three 00, cost as much either way between
    // literals: the runs leave the later bit string the more room.
    {.name = "pattern_five_in_literals",
     .line = Cat({{0x12}, Repeat(5, 0x34), {0x56}}),
     .records = {0x80, 0x01, 0x12, 0x00, 0x05, 0x34, 0x80, 0x01, 0x56}},
    {.name = "zero_three_in_literals",
     .line = {0x12, 0x00, 0x00, 0x00, 0x34},
     .records = {0x80, 0x01, 0x12, 0x03, 0x80, 0x01, 0x34}},
    {.name = "zero_four_in_literals",
     .line = {0x12, 0x00, 0x00, 0x00, 0x00, 0x34},
     .records = {0x80, 0x01, 0x12, 0x04, 0x80, 0x01, 0x34}},
    // Bit strings hold up to 255 bytes, cut from the left.
    {.name = "literals_255", .line = D255, .records = BitString(D255)},
    {.name = "literals_300",
     .line = D300,
     .records = Cat({BitString(Slice(D300, 0, 255)), BitString(Slice(D300, 255, 45))})},
    {.name = "pair_inside_long_literals",
     .line = Cat({D100, Repeat(2, 0x99), D100}),
     .records = BitString(Cat({D100, Repeat(2, 0x99), D100}))},
    {.name = "run_ends_a_line_of_literals",
     .line = Cat({D100, Repeat(3, 0x00)}),
     .records = Cat({BitString(D100), {0x03}})},
    {.name = "empty_line", .line = {}, .records = {}},
};

void PrintTo(const SmallestCase& c, std::ostream* out) { *out << c.name; }

class SmallestCaseTest : public testing::TestWithParam<SmallestCase> {};

TEST_P(SmallestCaseTest, RecordsAndTheirCount) {
  RecordingKernel kernel;
  const SmallestCase& c = GetParam();
  for (const EncoderPath& path : SMALLEST_ENCODERS) {
    SCOPED_TRACE(path.name);
    Encoded encoded = EncodeLine(kernel, c.line, 0, 0, path);
    EXPECT_TRUE(Same("result", int64_t{encoded.result}, int64_t{SUCCESS}));
    EXPECT_TRUE(Same("records", encoded.records, c.records));
  }
  // This count is made without an output buffer, so it must agree with what the encoders really
  // wrote.
  EXPECT_EQ(img::SmallestLineBytes(c.line.data(), static_cast<int32_t>(c.line.size()), UINT32_MAX),
            c.records.size());
  EXPECT_EQ(kernel.Problems(), "");
}

INSTANTIATE_TEST_SUITE_P(Choices, SmallestCaseTest, testing::ValuesIn(SMALLEST_CASES),
                         [](const testing::TestParamInfo<SmallestCase>& info) { return info.param.name; });

// The fewest record bytes of any coding of the line within the smallest
// records' limits, found by trying every record at every byte.
size_t FewestRecordBytes(const Bytes& line) {
  constexpr size_t UNREACHED = SIZE_MAX;
  const size_t n = line.size();
  // fewest[i] is the lowest cost of coding the first i bytes. A record only leads to a higher
  // index, so the entry is final by the time the loop reaches i. For 12 00 00 00 34, fewest[1] is
  // 3 and fewest[4] is 3 + 1 = 4; fewest[5] is then 7, the same as one bit string over all five
  // bytes.
  std::vector<size_t> fewest(n + 1, UNREACHED);
  fewest[0] = 0;
  for (size_t i = 0; i < n; ++i) {
    // Keeps a cost from being added to SIZE_MAX, which would wrap round to a small number and win
    // the minimum.
    if (fewest[i] == UNREACHED) continue;
    auto reach = [&](size_t end, size_t bytes) { fewest[end] = std::min(fewest[end], fewest[i] + bytes); };
    const bool solid = line[i] == 0x00 || line[i] == 0xFF;
    const size_t mostRun = solid ? 127 : 255;
    // Each shorter run is tried too, not just the longest, because stopping early can leave bytes
    // to a cheaper neighbour. The loop ends at the first byte that differs from line[i].
    for (size_t length = 1; length <= mostRun && i + length <= n && line[i + length - 1] == line[i]; ++length)
      reach(i + length, solid ? 1 : 3);
    for (size_t length = 1; length <= 255 && i + length <= n; ++length) reach(i + length, 2 + length);
  }
  return fewest[n];
}

// Whether the line holds more than 255 equal bytes of a value other than
// 00 and FF: only there can coding part of a stretch as literals save a
// byte or two, which the choice does not try.
bool HasLongPatternStretch(const Bytes& line) {
  // `equal` is the length of the stretch that ends at the current byte. 255 bytes of 12 return
  // false and the 256th makes it true; a stretch of 00 or FF of whatever length does not count.
  size_t equal = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    equal = i > 0 && line[i] == line[i - 1] ? equal + 1 : 1;
    if (equal > 255 && line[i] != 0x00 && line[i] != 0xFF) return true;
  }
  return false;
}

TEST(EncodeSmallestLineProperty, FastIsTheReferenceAndTheFewestBytes) {
  RecordingKernel kernel;
  std::mt19937 random(20251231);
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  // 8193 and more: coded in parts of 8192 bytes.
  for (size_t n : {381u, 511u, 600u, 1000u, 1016u, 4095u, 8192u, 8193u, 9000u, 16385u}) lengths.push_back(n);
  constexpr uint32_t CHUNK_SIZES[] = {1, 3, 64, 32768};
  // The search tries up to 510 records at every byte and runs for each line of each mix, so longer
  // lines are held to the reference and the greedy size bound where that applies.
  constexpr size_t LONGEST_TRIED = 600;  // every record at every byte takes long beyond
  for (size_t n : lengths) {
    for (Mix mix : MIXES) {
      size_t lineCount = 1 + random() % 3;
      std::vector<Bytes> lines;
      for (size_t i = 0; i < lineCount; ++i) lines.push_back(RandomLine(random, n, mix));
      uint32_t start = random() % 4 == 0 ? img::OUTPUT_BLOCK_BYTES - 1 - random() % 300
                                         : static_cast<uint32_t>(random() % img::OUTPUT_BLOCK_BYTES);
      SCOPED_TRACE("n " + std::to_string(n) + " mix " + std::to_string(static_cast<int>(mix)) + " start " +
                   std::to_string(start));

      Bytes expected;
      for (const Bytes& line : lines) {
        Encoded alone = EncodeLine(kernel, line, 0, 0, SMALLEST_REFERENCE);
        ASSERT_EQ(alone.result, SUCCESS);
        const Bytes& records = alone.records;
        Bytes decoded;
        ASSERT_EQ(CheckRecordLimits(records, SMALLEST_LIMITS, &decoded), "");
        ASSERT_TRUE(Same("decoded", decoded, line));
        ASSERT_EQ(img::SmallestLineBytes(line.data(), static_cast<int32_t>(n), UINT32_MAX), records.size());
        // Never more than the greedy coding of a line the writer codes whole.
        if (n <= img::MOST_CHOICE_BYTES) {
          // The greedy records also lie within the smallest limits, so they are one of the codings
          // the choice has to match or beat.
          ASSERT_LE(records.size(), ReferenceRecords(kernel, line, 0).size());
        }
        if (n <= LONGEST_TRIED) {
          size_t fewest = FewestRecordBytes(line);
          // 256 bytes 12 and then 34 take 9 bytes as 00 FF 12 00 01 12 80 01 34, but 7 as 00 FF 12
          // 80 02 12 34, where the last 12 joins the literal. This is the difference of two bytes
          // that is allowed here; for the other lines the count must be exact.
          if (HasLongPatternStretch(line))
            ASSERT_LE(records.size(), fewest + 2);
          else
            ASSERT_EQ(records.size(), fewest);
        }
        expected.insert(expected.end(), records.begin(), records.end());
      }
      for (const EncoderPath& path : SMALLEST_ENCODERS) {
        SCOPED_TRACE(path.name);
        Encoded encoded = EncodeLines(kernel, lines, 0, start, path);
        ASSERT_EQ(encoded.result, SUCCESS);
        ASSERT_TRUE(Same("records", encoded.records, expected));
        size_t total = start + expected.size();
        std::vector<int64_t> writes(total / img::OUTPUT_BLOCK_BYTES, img::OUTPUT_BLOCK_BYTES);
        writes.push_back(static_cast<int64_t>(total % img::OUTPUT_BLOCK_BYTES));
        ASSERT_TRUE(Same("writes", encoded.writeCounts, writes));
      }
      // One decoding is enough for both encoders, because each has just been shown to give exactly
      // these bytes.
      Decoded decoded = DecodeRecords(expected, lineCount, n, CHUNK_SIZES[random() % std::size(CHUNK_SIZES)]);
      for (size_t i = 0; i < lineCount; ++i) {
        ASSERT_EQ(decoded.results[i], SUCCESS) << "line " << i;
        ASSERT_EQ(decoded.lines[i], lines[i]) << "line " << i;
      }
      ASSERT_TRUE(decoded.exhausted) << "record bytes left over";
    }
  }
  EXPECT_EQ(kernel.Problems(), "");
}

// The pieces are mapped 64 bytes a word: a stretch, a lone 00 or a row of
// literals that starts or ends at or across a word's edge must still give
// the reference's records.
TEST(EncodeSmallestLine, PiecesAcrossMapWords) {
  RecordingKernel kernel;
  for (size_t boundary : {64u, 1024u, 2048u}) {
    for (size_t start = boundary - 4; start <= boundary + 2; ++start) {
      for (size_t length : {1u, 2u, 3u, 40u, 200u}) {
        for (uint8_t value : {0x00, 0xFF, 0x5A}) {
          // On a background of 00 a fill of FF or 5A cuts one long solid stretch in two, and a
          // fill of 00 leaves the whole line a single stretch. On the other background the fill
          // stands among literals.
          for (uint8_t background : {0x00, 0x11}) {
            Bytes line = background == 0 ? Repeat(2400, 0x00) : Distinct(2400, background);
            std::fill(line.begin() + static_cast<long>(start),
                      line.begin() + static_cast<long>(start + length), value);
            SCOPED_TRACE("start " + std::to_string(start) + " length " + std::to_string(length) + " value " +
                         std::to_string(value) + " background " + std::to_string(background));
            Encoded fast = EncodeLine(kernel, line, 0, 0, SMALLEST_FAST);
            Encoded reference = EncodeLine(kernel, line, 0, 0, SMALLEST_REFERENCE);
            ASSERT_TRUE(Same("records", fast.records, reference.records));
          }
        }
      }
    }
  }
  EXPECT_EQ(kernel.Problems(), "");
}

// ---- writes and failures -----------------------------------------------

TEST(PutByte, WritesTheBlockWhenItsLastByteIsStored) {
  RecordingKernel kernel;
  int32_t handle = HostOpen("out", HOST_OPEN_READ_WRITE | HOST_OPEN_CREATE, HOST_PERMISSION_WRITE);
  Bytes block(img::OUTPUT_BLOCK_BYTES, BLOCK_SENTINEL);
  img::OutputBuffer output = img::FileOutput(handle, block.data(), 0);
  // Stops one byte short of a full block, so that the check after it can show that nothing has
  // been written yet.
  for (uint32_t i = 0; i + 1 < img::OUTPUT_BLOCK_BYTES; ++i)
    ASSERT_EQ(img::PutByte(&output, static_cast<uint8_t>(i)), SUCCESS);
  EXPECT_TRUE(kernel.CallsTo("HostWrite").empty());
  EXPECT_EQ(img::PutByte(&output, 0x42), SUCCESS);
  ASSERT_EQ(kernel.CallsTo("HostWrite").size(), 1u);
  EXPECT_EQ(kernel.CallsTo("HostWrite")[0].args.at(2), img::OUTPUT_BLOCK_BYTES);
  // The position goes back to 0 after a full write, so the next byte overwrites the block's first,
  // and the final write then holds that byte alone.
  EXPECT_EQ(output.fillPosition, 0u);
  EXPECT_EQ(img::PutByte(&output, 0x43), SUCCESS);
  EXPECT_EQ(img::FinishOutput(&output), SUCCESS);
  HostClose(handle);
  Bytes file = kernel.File("out");
  ASSERT_EQ(file.size(), img::OUTPUT_BLOCK_BYTES + 1);
  // 42 as the block's last byte with 43 right behind it shows that the second write continued the
  // file and did not start over at its beginning.
  EXPECT_EQ(file[img::OUTPUT_BLOCK_BYTES - 1], 0x42);
  EXPECT_EQ(file.back(), 0x43);
  EXPECT_EQ(kernel.Problems(), "");
}

struct WriteAnswerCase {
  const char* name;
  uint32_t fill;     // bytes in the block before the final write
  int32_t reported;  // what the write reports
  int32_t want;
};

void PrintTo(const WriteAnswerCase& c, std::ostream* out) { *out << c.name; }

class FinishOutputTest : public testing::TestWithParam<WriteAnswerCase> {};

TEST_P(FinishOutputTest, SucceedsOnlyOnTheExactCount) {
  RecordingKernel kernel;
  int32_t handle = HostOpen("out", HOST_OPEN_READ_WRITE | HOST_OPEN_CREATE, HOST_PERMISSION_WRITE);
  Bytes block(img::OUTPUT_BLOCK_BYTES, BLOCK_SENTINEL);
  // The block is declared to hold `fill` bytes already, so the final write is the first write the
  // kernel sees, and the scripted answer is set for write number 1.
  img::OutputBuffer output = img::FileOutput(handle, block.data(), GetParam().fill);
  kernel.AnswerWrite(1, GetParam().reported);
  EXPECT_EQ(img::FinishOutput(&output), GetParam().want);
  ASSERT_EQ(kernel.CallsTo("HostWrite").size(), 1u);
  // Holds for a fill of 0 as well: an empty block still makes one write, of zero bytes, and the
  // answer to that write decides the result.
  EXPECT_EQ(kernel.CallsTo("HostWrite")[0].args.at(2), GetParam().fill);
  HostClose(handle);
  EXPECT_EQ(kernel.Problems(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Answers, FinishOutputTest,
    testing::Values(
        WriteAnswerCase{.name = "empty_answered_0", .fill = 0, .reported = 0, .want = SUCCESS},
        WriteAnswerCase{.name = "empty_answered_1", .fill = 0, .reported = 1, .want = ERR_WRITE},
        WriteAnswerCase{.name = "empty_answered_minus_1", .fill = 0, .reported = -1, .want = ERR_WRITE},
        WriteAnswerCase{.name = "full_count", .fill = 100, .reported = 100, .want = SUCCESS},
        WriteAnswerCase{.name = "short", .fill = 100, .reported = 99, .want = ERR_WRITE},
        WriteAnswerCase{.name = "failed", .fill = 100, .reported = -1, .want = ERR_WRITE},
        WriteAnswerCase{.name = "more_than_given", .fill = 100, .reported = 101, .want = ERR_WRITE}),
    [](const testing::TestParamInfo<WriteAnswerCase>& info) { return info.param.name; });

// A failed block write ends the line at once, wherever in a record the
// byte that filled the block falls; nothing further is stored or written.
class BlockWriteFailure : public testing::TestWithParam<bool> {};

TEST_P(BlockWriteFailure, StopsTheLineAtOnce) {
  const bool smallest = GetParam();
  // The line yields every kind of record and runs long enough to be split by either encoder: 300
  // bytes of 34 become 127 + 127 + 46, or 255 + 45. The failing byte thus falls on first bytes,
  // counts and values in turn.
  const Bytes line = Cat({Repeat(3, 0x00), Distinct(5), Repeat(4, 0x12), Repeat(200, 0xFF), Distinct(3),
                          Repeat(300, 0x34), Distinct(300)});
  RecordingKernel kernel;
  const Bytes records = EncodeLine(kernel, line, 0, 0, smallest ? SMALLEST_FAST : FAST_ENCODER).records;
  // The run just above made write 1, its final one, so the first scripted answer is for write 2.
  // Each pass below must make exactly one write, or the later answers would be set for the wrong
  // calls.
  int writeNumber = 1;  // fault numbers count every write since the kernel began
  for (uint32_t filling = 0; filling < records.size(); ++filling) {
    // None of these answers is the exact count of a full block: too few, none, an error, and one
    // too many must all fail alike.
    for (int32_t reported : {32767, 0, -1, 32769}) {
      for (const EncoderPath& path : smallest ? SMALLEST_ENCODERS : BOTH_ENCODERS) {
        SCOPED_TRACE(std::string(path.name) + " encoder, record byte " + std::to_string(filling) +
                     " reported " + std::to_string(reported));
        kernel.AddFile(RECORDS_FILE, {});
        kernel.ClearCalls();
        kernel.AnswerWrite(++writeNumber, reported);
        int32_t handle =
            HostOpen(RECORDS_FILE, HOST_OPEN_READ_WRITE | HOST_OPEN_CREATE, HOST_PERMISSION_WRITE);
        Bytes block(img::OUTPUT_BLOCK_BYTES, BLOCK_SENTINEL);
        // Record byte `filling` is the block's last.
        img::OutputBuffer output =
            img::FileOutput(handle, block.data(), img::OUTPUT_BLOCK_BYTES - 1 - filling);
        EXPECT_EQ(path.encode(line.data(), static_cast<int32_t>(line.size()), 0, &output), ERR_WRITE);
        EXPECT_EQ(kernel.CallsTo("HostWrite").size(), 1u);
        // After a block write the next byte would go to position 0, so that is where an encoder
        // that carried on would leave its mark.
        EXPECT_EQ(block[0], BLOCK_SENTINEL) << "a byte was stored after the failed write";
        // With `filling` at 2 the encoder starts three bytes before the block's end, so record
        // bytes 0, 1 and 2 are its last three. They must be the same bytes as in the run without a
        // failure.
        EXPECT_TRUE(
            Same("block", Bytes(block.end() - filling - 1, block.end()), Slice(records, 0, filling + 1)));
        HostClose(handle);
      }
    }
  }
  EXPECT_EQ(kernel.Problems(), "");
}

INSTANTIATE_TEST_SUITE_P(Encoders, BlockWriteFailure, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "smallest" : "greedy";
                         });

}  // namespace
