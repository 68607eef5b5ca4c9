// SPDX-License-Identifier: MIT
// fltSave through the loaded module against the recording kernel: the
// exact files, the order of callbacks and services, the block writes, every
// failure with what follows it, the refused sizes, and files read back by
// fltLoad.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "module.h"
#include "recording_kernel.h"
#include "save_helpers.h"

using savetest::Cat;
using savetest::Complement;
using savetest::Distinct;
using savetest::Fill;
using savetest::Repeat;
using savetest::SaveHeader;
using savetest::SaveHost;
using testkernel::Bytes;
using testkernel::Module;
using testkernel::RecordingKernel;

namespace {

using Trace = std::vector<std::string>;

// The name shared by the request and the checks on the kernel's files, so a test that passes no
// name of its own looks up the file it has just saved.
constexpr const char* FILE_NAME = "out.img";
// 25400 / 300 is 84.67, which rounds to 85 or 0x55. SaveHeader takes it for the default host, and
// tests that change the resolution pass their own value instead.
constexpr uint16_t MICRONS_300_DPI = 0x55;
// The size of the writer's one buffer, and so the byte count of each write made when the buffer is
// full. Header and records share it, which means that the first block holds 16 bytes fewer of
// records.
constexpr int64_t BLOCK = 32768;

// Builds the request at the time of the call, so changes to the host have to be made before it.
// Tests that alter the request itself call the module directly.
int32_t Save(SaveHost& host, const char* fileName = FILE_NAME) {
  SaveRequest request = host.Request(fileName);
  return Module().save(&request);
}

Trace LineEvents(int32_t first, int32_t count) {
  Trace out;
  for (int32_t i = 0; i < count; ++i) out.push_back("SaveLineCallback " + std::to_string(first + i));
  return out;
}

Trace Join(std::initializer_list<Trace> parts) {
  Trace out;
  for (const Trace& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The file is opened before the block is allocated. A failed allocation therefore already has a
// file to close and leaves an empty one behind if none existed.
const Trace OPENED = {"SaveStartCallback", "HostOpen", "HostAlloc"};
// The release runs opposite to the acquisition, and the end callback comes after the file is
// closed. Failures past the allocation go through the same three steps.
const Trace RELEASED = {"HostFree", "HostClose", "SaveEndCallback"};

// Puts the writes behind the last line, which is right as long as the block does not fill before
// that line is fetched. Longer images need their trace joined by hand, with the HostWrite between
// the lines where it occurs.
Trace SuccessfulTrace(int32_t lines, int writes = 1) {
  Trace out = Join({OPENED, LineEvents(0, lines)});
  for (int i = 0; i < writes; ++i) out.push_back("HostWrite");
  return Join({out, RELEASED});
}

// Collects the counts the module asked for, not those the kernel reported, so a write answered
// with a false number still shows its real request.
std::vector<int64_t> WriteCounts(const RecordingKernel& kernel) {
  std::vector<int64_t> out;
  for (const testkernel::Call& call : kernel.CallsTo("HostWrite")) out.push_back(call.Count());
  return out;
}

// The row must have the byte length that the host's width calls for, such as 126 bytes for 1008
// pixels. Each line gets its own copy.
void SetRows(SaveHost& host, const Bytes& row) {
  for (Bytes& each : host.rows) each = row;
}

// A bit string record per 126 bytes of a line without equal neighbours.
Bytes LiteralRecords(const Bytes& line, bool invert = false) {
  Bytes out;
  // A long line is cut into pieces of 126 bytes, and each record adds two bytes in front of its
  // values. A line of 700 bytes makes five full pieces and one of 70, so 700 + 6 x 2 = 712 bytes.
  for (size_t at = 0; at < line.size(); at += 126) {
    size_t part = std::min<size_t>(126, line.size() - at);
    Bytes values(line.begin() + static_cast<long>(at), line.begin() + static_cast<long>(at + part));
    // Just the values are complemented; the two bytes in front of them are produced by
    // PutBitString from the unchanged length.
    if (invert) values = Complement(values);
    testkernel::PutBitString(out, values.data(), static_cast<int>(part));
  }
  return out;
}

// ---- the exact files --------------------------------------------------

TEST(Save, Blank640By480At300DpiIsOneWriteOf496Bytes) {
  // A line of 640 pixels is 80 zero bytes, coded as the single byte 0x50. The 480 lines are equal,
  // yet each has its own record, since the writer does not merge repeated lines: 16 + 480 = 496
  // bytes, far below a block, so one write is enough.
  RecordingKernel kernel;
  SaveHost host(640, 480);
  ASSERT_EQ(Save(host), SUCCESS);
  Bytes expected = Cat({SaveHeader(MICRONS_300_DPI, 640, 480), Repeat(480, 0x50)});
  ASSERT_EQ(expected.size(), 496u);
  // The header is spelled out once, byte by byte, so that an error in the SaveHeader helper cannot
  // hide an equal error in the module. 0x0280 is 640 and 0x01E0 is 480.
  EXPECT_EQ(Bytes(expected.begin(), expected.begin() + 16),
            (Bytes{0x00, 0x01, 0x00, 0x08, 0x00, 0x01, 0x00, 0x01, 0x00, 0x55, 0x00, 0x55, 0x02, 0x80, 0x01,
                   0xE0}));
  EXPECT_EQ(kernel.File(FILE_NAME), expected);
  EXPECT_EQ(WriteCounts(kernel), (std::vector<int64_t>{496}));
  EXPECT_EQ(host.Trace(kernel), SuccessfulTrace(480));
  EXPECT_EQ(kernel.Problems(), "");
}

TEST(Save, ServicesGetTheDocumentedArguments) {
  RecordingKernel kernel;
  SaveHost host(16, 2);
  ASSERT_EQ(Save(host), SUCCESS);
  testkernel::Call open = kernel.CallsTo("HostOpen").at(0);
  testkernel::Call alloc = kernel.CallsTo("HostAlloc").at(0);
  testkernel::Call write = kernel.CallsTo("HostWrite").at(0);
  testkernel::Call free = kernel.CallsTo("HostFree").at(0);
  testkernel::Call close = kernel.CallsTo("HostClose").at(0);
  // Read and write, create when missing, no truncation; writable.
  EXPECT_EQ(open.fileName, FILE_NAME);
  EXPECT_EQ(open.args, (std::vector<int64_t>{0x0102, 0x0080}));  // flags, permission
  EXPECT_EQ(alloc.Size(), BLOCK);
  EXPECT_EQ(alloc.Flags(), HOST_ALLOC_DEFAULT);
  // The line number passed along belongs to the module's source and moves with each edit there, so
  // the test asks for no more than a positive one.
  EXPECT_GT(alloc.Line(), 0);
  EXPECT_EQ(alloc.sourceFile, u"img_save.cpp");
  EXPECT_EQ(write.Handle(), open.result);
  // The data goes out straight from the start of the allocated block, not from a copy.
  EXPECT_EQ(write.Buffer(), alloc.result);
  // The block released must be the very one allocated, and the close below must take the handle
  // the open returned; otherwise something would stay behind after the save.
  EXPECT_EQ(free.Block(), alloc.result);
  EXPECT_GT(free.Line(), 0);
  EXPECT_NE(free.Line(), alloc.Line()) << "a release passes its own line";
  EXPECT_EQ(free.sourceFile, u"img_save.cpp");
  EXPECT_EQ(close.Handle(), open.result);
  EXPECT_EQ(kernel.Problems(), "");
}

TEST(Save, CallbacksGetTheDocumentedArguments) {
  RecordingKernel kernel;
  SaveHost host(16, 2);
  ASSERT_EQ(Save(host), SUCCESS);
  EXPECT_EQ(host.startCalls, 1);
  EXPECT_EQ(host.endCalls, 1);
  EXPECT_EQ(host.startOne, 1);
  EXPECT_EQ(host.startLineCount, 1);
  EXPECT_EQ(host.startPassValueB, savetest::PASS_VALUE_B);
  EXPECT_EQ(host.startPassValueC, savetest::PASS_VALUE_C);
  // The start callback gets the address of a copy of pass value A, already filled in, whereas
  // values B and C reach it directly.
  EXPECT_EQ(host.passValueACopyAtStart, savetest::PASS_VALUE_A);
  ASSERT_EQ(host.lineCalls.size(), 2u);
  // The save state, line buffer and line format handed to each line call are the ones the start
  // callback supplied, while the pass values come from the request. One line is asked for at a
  // time.
  for (const savetest::LineCall& call : host.lineCalls) {
    EXPECT_EQ(call.saveState, savetest::SAVE_STATE);
    EXPECT_EQ(call.lineBuffer, host.lineBuffer.data());
    EXPECT_EQ(call.lineCount, 1);
    EXPECT_EQ(call.passValueA, savetest::PASS_VALUE_A);
    EXPECT_EQ(call.passValueB, savetest::PASS_VALUE_B);
    EXPECT_EQ(call.passValueC, savetest::PASS_VALUE_C);
    EXPECT_EQ(call.lineFormat, &host.format);
  }
  // The end callback gets the same four addresses and what the start
  // callback left in them.
  EXPECT_EQ(host.endSaveStateAddress, host.startSaveStateAddress);
  EXPECT_EQ(host.endPassValueACopyAddress, host.startPassValueACopyAddress);
  EXPECT_EQ(host.endLineBufferAddress, host.startLineBufferAddress);
  EXPECT_EQ(host.endLineFormatAddress, host.startLineFormatAddress);
  EXPECT_EQ(host.endSaveState, savetest::SAVE_STATE);
  EXPECT_EQ(host.endPassValueACopy, savetest::PASS_VALUE_A);
  EXPECT_EQ(host.endLineBuffer, host.lineBuffer.data());
  EXPECT_EQ(host.endLineFormat, &host.format);
}

// The value exists twice. Line calls get the one in the request, so a change the start callback
// makes to the copy must not show in them, but it has to be there when the end callback reads the
// same address.
TEST(Save, ChangedCopyOfPassValueAReachesOnlyTheEndCallback) {
  RecordingKernel kernel;
  SaveHost host(16, 3);
  host.changePassValueACopy = true;
  host.changedPassValueACopy = 0xC0FFEE;
  ASSERT_EQ(Save(host), SUCCESS);
  EXPECT_EQ(host.endPassValueACopy, 0xC0FFEEu);
  EXPECT_EQ(host.endPassValueACopyAddress, host.startPassValueACopyAddress);
  ASSERT_EQ(host.lineCalls.size(), 3u);
  for (const savetest::LineCall& call : host.lineCalls) EXPECT_EQ(call.passValueA, savetest::PASS_VALUE_A);
}

// lineIndices lists the lines the module has to ask for, in order. An image of width 0 still has
// its lines fetched although none of them adds a record, while height 0 asks for none.
struct EmptyCase {
  const char* name;
  int32_t width;
  int32_t height;
  int32_t lineOrder;
  std::vector<int32_t> lineIndices;
};

// GoogleTest finds this function through the namespace of its argument, so it has to stay beside
// the type. Without it a failing case would be printed as raw bytes.
void PrintTo(const EmptyCase& c, std::ostream* out) { *out << c.name; }

class EmptyImageTest : public testing::TestWithParam<EmptyCase> {};

// No records at all: the file is the header alone, one write of 16 bytes.
TEST_P(EmptyImageTest, FileIsTheHeaderAlone) {
  RecordingKernel kernel;
  const EmptyCase& c = GetParam();
  SaveHost host(c.width, c.height);
  host.bitmap.lineOrder = c.lineOrder;
  ASSERT_EQ(Save(host), SUCCESS);
  EXPECT_EQ(kernel.File(FILE_NAME),
            SaveHeader(MICRONS_300_DPI, static_cast<uint16_t>(c.width), static_cast<uint16_t>(c.height)));
  // The single write shows that the header goes through the same buffer as the records and is not
  // written on its own first.
  EXPECT_EQ(WriteCounts(kernel), (std::vector<int64_t>{16}));
  EXPECT_EQ(host.LineIndices(), c.lineIndices);
  EXPECT_EQ(kernel.Problems(), "");
}

// With height 0 the last line would have the index -1, so the bottom-up case makes sure that the
// downward count does not begin at all.
INSTANTIATE_TEST_SUITE_P(Sizes, EmptyImageTest,
                         testing::Values(EmptyCase{.name = "height_0",
                                                   .width = 640,
                                                   .height = 0,
                                                   .lineOrder = ORDER_TOP_DOWN,
                                                   .lineIndices = {}},
                                         EmptyCase{.name = "height_0_bottom_up",
                                                   .width = 640,
                                                   .height = 0,
                                                   .lineOrder = ORDER_BOTTOM_UP,
                                                   .lineIndices = {}},
                                         EmptyCase{.name = "width_0_three_lines",
                                                   .width = 0,
                                                   .height = 3,
                                                   .lineOrder = ORDER_TOP_DOWN,
                                                   .lineIndices = {0, 1, 2}},
                                         EmptyCase{.name = "width_0_bottom_up",
                                                   .width = 0,
                                                   .height = 3,
                                                   .lineOrder = ORDER_BOTTOM_UP,
                                                   .lineIndices = {2, 1, 0}}),
                         [](const testing::TestParamInfo<EmptyCase>& info) { return info.param.name; });

// Besides the two named orders the table holds values that name none, to settle how the module
// treats them.
struct OrderCase {
  const char* name;
  int32_t lineOrder;
  std::vector<int32_t> lineIndices;
};

void PrintTo(const OrderCase& c, std::ostream* out) { *out << c.name; }

class LineOrderTest : public testing::TestWithParam<OrderCase> {};

// Whatever the order the lines are fetched in, the file gets them in the
// order they were fetched: the image's top line first.
TEST_P(LineOrderTest, FetchesInOrderAndStoresInFetchOrder) {
  RecordingKernel kernel;
  SaveHost host(24, 3);
  host.bitmap.lineOrder = GetParam().lineOrder;
  // 24 pixels are three bytes. The first byte differs from line to line, so a wrong order shows in
  // the file, and no two neighbouring bytes are equal, so each line is coded as one bit string of
  // five bytes.
  for (size_t i = 0; i < 3; ++i) host.rows[i] = {static_cast<uint8_t>(0x10 + i), 0x20, 0x30};
  ASSERT_EQ(Save(host), SUCCESS);
  EXPECT_EQ(host.LineIndices(), GetParam().lineIndices);
  Bytes expected = SaveHeader(MICRONS_300_DPI, 24, 3);
  for (int32_t index : GetParam().lineIndices) expected = Cat({expected, LiteralRecords(host.rows[index])});
  EXPECT_EQ(kernel.File(FILE_NAME), expected);
  EXPECT_EQ(kernel.Problems(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Orders, LineOrderTest,
    testing::Values(OrderCase{.name = "bottom_up", .lineOrder = ORDER_BOTTOM_UP, .lineIndices = {2, 1, 0}},
                    OrderCase{.name = "top_down", .lineOrder = ORDER_TOP_DOWN, .lineIndices = {0, 1, 2}},
                    OrderCase{.name = "zero", .lineOrder = 0, .lineIndices = {0, 1, 2}},
                    OrderCase{.name = "two", .lineOrder = 2, .lineIndices = {0, 1, 2}},
                    OrderCase{.name = "minus_one", .lineOrder = -1, .lineIndices = {0, 1, 2}}),
    [](const testing::TestParamInfo<OrderCase>& info) { return info.param.name; });

// The table follows DpiToMicrons, including 0 taken as 150 dpi and the two's complement result for
// a negative resolution, so the writer neither refuses nor adjusts odd values.
TEST(Save, ResolutionGoesIntoBothPixelSizeWords) {
  struct {
    int32_t dpi;
    uint16_t microns;
  } const cases[] = {{.dpi = 0, .microns = 169},
                     {.dpi = 150, .microns = 169},
                     {.dpi = 72, .microns = 353},
                     {.dpi = 600, .microns = 42},
                     {.dpi = -300, .microns = 0xFFAC}};
  for (const auto& c : cases) {
    RecordingKernel kernel;
    // With no lines the file is the header alone, which leaves nothing but the two pixel size
    // words to vary between the cases.
    SaveHost host(8, 0);
    host.bitmap.resolution = c.dpi;
    ASSERT_EQ(Save(host), SUCCESS);
    EXPECT_EQ(kernel.File(FILE_NAME), SaveHeader(c.microns, 8, 0)) << c.dpi << " dpi";
  }
}

TEST(Save, InversionWithFlag0x80) {
  RecordingKernel kernel;
  SaveHost host(24, 2);
  // Any value other than 0 has to count as set. 0x80 would be missed by a test of the lowest bit
  // or by a comparison with 1.
  host.format.invert = 0x80;
  host.rows = {{0x00, 0x00, 0x00}, {0x12, 0xFF, 0x34}};
  ASSERT_EQ(Save(host), SUCCESS);
  // The first line of three zero bytes becomes the run 0x83, that is 0x03 with the high bit set.
  // The second becomes a bit string of three bytes, in which 12 FF 34 turns into ED 00 CB. The
  // count byte is not inverted.
  EXPECT_EQ(kernel.File(FILE_NAME),
            Cat({SaveHeader(MICRONS_300_DPI, 24, 2), {0x83, 0x80, 0x03, 0xED, 0x00, 0xCB}}));
}

// changeAtLineCall counts from 1 and names the line callback during which the host changes its
// flag from atStart to changedTo.
struct InvertChangeCase {
  const char* name;
  uint8_t atStart;
  int changeAtLineCall;
  uint8_t changedTo;
  uint8_t recordOfEveryLine;  // 16 zero bytes: 0x10 plain, 0x90 inverted
};

void PrintTo(const InvertChangeCase& c, std::ostream* out) { *out << c.name; }

class InvertChangeTest : public testing::TestWithParam<InvertChangeCase> {};

// The flag must hold for the whole image. If it were read again for each line, a change made by
// the host in the middle would leave a file with some lines inverted and others plain.
TEST_P(InvertChangeTest, FlagReadOnceAfterTheStartCallback) {
  RecordingKernel kernel;
  SaveHost host(128, 4);
  host.format.invert = GetParam().atStart;
  host.changeInvertAtLineCall = GetParam().changeAtLineCall;
  host.changedInvert = GetParam().changedTo;
  ASSERT_EQ(Save(host), SUCCESS);
  // One zero line of 128 pixels is 16 bytes and makes a single record byte, so the file shows for
  // each of the four lines which value of the flag was used.
  EXPECT_EQ(kernel.File(FILE_NAME),
            Cat({SaveHeader(MICRONS_300_DPI, 128, 4), Repeat(4, GetParam().recordOfEveryLine)}));
}

// The changes during the first call are the strictest: they happen before the first line is coded,
// so a flag read after the line callback would already give the wrong record. The later ones catch
// a flag read again between lines.
INSTANTIATE_TEST_SUITE_P(Changes, InvertChangeTest,
                         testing::Values(InvertChangeCase{.name = "set_during_first_line",
                                                          .atStart = 0,
                                                          .changeAtLineCall = 1,
                                                          .changedTo = 0x01,
                                                          .recordOfEveryLine = 0x10},
                                         InvertChangeCase{.name = "set_during_third_line",
                                                          .atStart = 0,
                                                          .changeAtLineCall = 3,
                                                          .changedTo = 0x80,
                                                          .recordOfEveryLine = 0x10},
                                         InvertChangeCase{.name = "cleared_during_first_line",
                                                          .atStart = 0x80,
                                                          .changeAtLineCall = 1,
                                                          .changedTo = 0,
                                                          .recordOfEveryLine = 0x90},
                                         InvertChangeCase{.name = "cleared_during_second_line",
                                                          .atStart = 0x01,
                                                          .changeAtLineCall = 2,
                                                          .changedTo = 0,
                                                          .recordOfEveryLine = 0x90}),
                         [](const testing::TestParamInfo<InvertChangeCase>& info) {
                           return info.param.name;
                         });

// ---- the block ----------------------------------------------------------

// 256 lines of one 128-byte bit string each: the block fills while the
// last line is coded, and the final write carries the 16 bytes left.
TEST(Save, BlockFillsDuringTheLastOf256Lines) {
  // After 255 lines the block holds 16 + 255 x 128 = 32656 bytes. The last record brings 128 more,
  // of which 112 fill the block and cause the first write, and the other 16 wait at the start of
  // the emptied block. A record may therefore be split between two writes.
  RecordingKernel kernel;
  const Bytes row = Distinct(126);
  SaveHost host(126 * 8, 256);
  SetRows(host, row);
  ASSERT_EQ(Save(host), SUCCESS);
  EXPECT_EQ(WriteCounts(kernel), (std::vector<int64_t>{BLOCK, 16}));
  EXPECT_EQ(host.Trace(kernel), SuccessfulTrace(256, 2));
  Bytes expected = SaveHeader(MICRONS_300_DPI, 1008, 256);
  for (int i = 0; i < 256; ++i) expected = Cat({expected, LiteralRecords(row)});
  EXPECT_EQ(kernel.File(FILE_NAME), expected);
  EXPECT_EQ(kernel.Problems(), "");
}

// finalWriteReport is what the kernel answers to the second write, the one that asks for 0 bytes.
struct ExactBlockCase {
  const char* name;
  int32_t finalWriteReport;
  int32_t expected;
};

void PrintTo(const ExactBlockCase& c, std::ostream* out) { *out << c.name; }

class ExactBlockTest : public testing::TestWithParam<ExactBlockCase> {};

// 46 lines of 712 record bytes end exactly at the end of the block: it is
// written with the last byte of line 45, and the final write has 0 bytes.
TEST_P(ExactBlockTest, FinalWriteOfNoBytes) {
  RecordingKernel kernel;
  const Bytes row = Distinct(700);
  // Guards the arithmetic of this test: 16 + 46 x 712 = 32768. If the helper coded a line
  // differently, the block would not end on a line and the case would no longer test what it is
  // meant to.
  ASSERT_EQ(LiteralRecords(row).size(), 712u);
  SaveHost host(700 * 8, 46);
  SetRows(host, row);
  kernel.AnswerWrite(2, GetParam().finalWriteReport);
  EXPECT_EQ(Save(host), GetParam().expected);
  // The final write is made even when nothing is left. Its answer is compared with the count asked
  // for, so 0 means success here and 1 is a failure, as it would be for any other wrong count.
  EXPECT_EQ(WriteCounts(kernel), (std::vector<int64_t>{BLOCK, 0}));
  EXPECT_EQ(host.Trace(kernel), SuccessfulTrace(46, 2));
  // The file ends with the block in both cases, since a write of 0 bytes adds nothing, whatever
  // number the kernel reports for it.
  EXPECT_EQ(kernel.File(FILE_NAME).size(), static_cast<size_t>(BLOCK));
  EXPECT_EQ(kernel.Problems(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ExactBlockTest,
    testing::Values(ExactBlockCase{.name = "answered_0", .finalWriteReport = 0, .expected = SUCCESS},
                    ExactBlockCase{.name = "answered_1", .finalWriteReport = 1, .expected = ERR_WRITE}),
    [](const testing::TestParamInfo<ExactBlockCase>& info) { return info.param.name; });

// ---- failures -------------------------------------------------------------

struct FailureCase {
  const char* name;
  int32_t width;
  int32_t height;
  // Runs once the host has its rows and before the request is built, so it may change either the
  // host's answers or the kernel's.
  std::function<void(SaveHost&, RecordingKernel&)> arrange;
  int32_t expected;
  Trace trace;
  // Needed beside the size, because a file that was never created and one left empty both have a
  // size of 0.
  bool fileExists;
  size_t fileSize;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class FailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(FailureTest, ResultAndWhatFollows) {
  RecordingKernel kernel;
  const FailureCase& c = GetParam();
  SaveHost host(c.width, c.height);
  // Distinct bytes keep the records predictable: a line of 24 pixels takes 5 bytes and a line of
  // WIDE pixels takes 128, which is where the sizes in the table come from.
  SetRows(host, Distinct(static_cast<size_t>(savetest::RowBytes(c.width))));
  c.arrange(host, kernel);
  SaveRequest request = host.Request(FILE_NAME);
  EXPECT_EQ(Module().save(&request), c.expected);
  EXPECT_EQ(host.Trace(kernel), c.trace);
  // A failed save does not remove what it created. The file stays with whatever bytes were
  // accepted before the failure, and clearing it away is left to the host.
  EXPECT_EQ(kernel.HasFile(FILE_NAME), c.fileExists);
  EXPECT_EQ(kernel.File(FILE_NAME).size(), c.fileSize);
  EXPECT_EQ(kernel.Problems(), "");
}

// A result of 0 or less from the start callback ends the save and is returned unchanged, without
// opening a file but still with the end callback. A larger value such as 2 counts as consent, and
// the save then returns its own SUCCESS.
std::function<void(SaveHost&, RecordingKernel&)> StartReturns(int32_t result) {
  return [result](SaveHost& host, RecordingKernel&) { host.startResult = result; };
}

std::function<void(SaveHost&, RecordingKernel&)> LineReturns(int call, int32_t result) {
  // The values are captured by copy because the returned function runs long after this one has
  // ended.
  return [call, result](SaveHost& host, RecordingKernel&) {
    host.failAtLineCall = call;
    host.lineFailResult = result;
  };
}

// The reported number also decides how much reaches the file: 30 leaves 30 bytes, -1 leaves none,
// and 32769 leaves the whole block, as no more was offered. Any number different from the count
// asked for must end in ERR_WRITE, even one that is too large.
std::function<void(SaveHost&, RecordingKernel&)> WriteReports(int call, int32_t reported) {
  return [call, reported](SaveHost&, RecordingKernel& kernel) { kernel.AnswerWrite(call, reported); };
}

// Lines of 126 distinct bytes: 128 record bytes each, so the block fills
// during line 255.
constexpr int32_t WIDE = 126 * 8;

INSTANTIATE_TEST_SUITE_P(
    Table, FailureTest,
    testing::Values(
        FailureCase{.name = "start_returns_0",
                    .width = 24,
                    .height = 3,
                    .arrange = StartReturns(0),
                    .expected = 0,
                    .trace = {"SaveStartCallback", "SaveEndCallback"},
                    .fileExists = false,
                    .fileSize = 0},
        FailureCase{.name = "start_returns_minus_3",
                    .width = 24,
                    .height = 3,
                    .arrange = StartReturns(-3),
                    .expected = -3,
                    .trace = {"SaveStartCallback", "SaveEndCallback"},
                    .fileExists = false,
                    .fileSize = 0},
        FailureCase{.name = "start_returns_2",
                    .width = 24,
                    .height = 3,
                    .arrange = StartReturns(2),
                    .expected = SUCCESS,
                    .trace = SuccessfulTrace(3),
                    .fileExists = true,
                    .fileSize = 16 + 3 * 5},
        FailureCase{.name = "open_fails",
                    .width = 24,
                    .height = 3,
                    .arrange = [](SaveHost&, RecordingKernel& kernel) { kernel.FailOpen(1); },
                    .expected = ERR_CREATE,
                    .trace = {"SaveStartCallback", "HostOpen", "SaveEndCallback"},
                    .fileExists = false,
                    .fileSize = 0},
        FailureCase{.name = "alloc_fails",
                    .width = 24,
                    .height = 3,
                    .arrange = [](SaveHost&, RecordingKernel& kernel) { kernel.FailAlloc(1); },
                    .expected = ERR_NOMEM,
                    .trace = {"SaveStartCallback", "HostOpen", "HostAlloc", "HostClose", "SaveEndCallback"},
                    .fileExists = true,
                    .fileSize = 0},
        FailureCase{.name = "first_line_returns_minus_3",
                    .width = 24,
                    .height = 3,
                    .arrange = LineReturns(1, -3),
                    .expected = -3,
                    .trace = Join({OPENED, LineEvents(0, 1), RELEASED}),
                    .fileExists = true,
                    .fileSize = 0},
        FailureCase{.name = "second_line_returns_0",
                    .width = 24,
                    .height = 3,
                    .arrange = LineReturns(2, 0),
                    .expected = 0,
                    .trace = Join({OPENED, LineEvents(0, 2), RELEASED}),
                    .fileExists = true,
                    .fileSize = 0},
        FailureCase{.name = "third_line_returns_2",
                    .width = 24,
                    .height = 3,
                    .arrange = LineReturns(3, 2),
                    .expected = 2,
                    .trace = Join({OPENED, LineEvents(0, 3), RELEASED}),
                    .fileExists = true,
                    .fileSize = 0},
        FailureCase{.name = "line_after_a_full_block_fails",
                    .width = WIDE,
                    .height = 300,
                    .arrange = LineReturns(258, -1),
                    .expected = -1,
                    .trace = Join({OPENED, LineEvents(0, 256), {"HostWrite"}, LineEvents(256, 2), RELEASED}),
                    .fileExists = true,
                    .fileSize = static_cast<size_t>(BLOCK)},
        FailureCase{.name = "block_write_reports_32767",
                    .width = WIDE,
                    .height = 300,
                    .arrange = WriteReports(1, 32767),
                    .expected = ERR_WRITE,
                    .trace = Join({OPENED, LineEvents(0, 256), {"HostWrite"}, RELEASED}),
                    .fileExists = true,
                    .fileSize = 32767},
        FailureCase{.name = "block_write_reports_0",
                    .width = WIDE,
                    .height = 300,
                    .arrange = WriteReports(1, 0),
                    .expected = ERR_WRITE,
                    .trace = Join({OPENED, LineEvents(0, 256), {"HostWrite"}, RELEASED}),
                    .fileExists = true,
                    .fileSize = 0},
        FailureCase{.name = "block_write_reports_more",
                    .width = WIDE,
                    .height = 300,
                    .arrange = WriteReports(1, 32769),
                    .expected = ERR_WRITE,
                    .trace = Join({OPENED, LineEvents(0, 256), {"HostWrite"}, RELEASED}),
                    .fileExists = true,
                    .fileSize = static_cast<size_t>(BLOCK)},
        FailureCase{.name = "final_write_short",
                    .width = 24,
                    .height = 3,
                    .arrange = WriteReports(1, 30),
                    .expected = ERR_WRITE,
                    .trace = SuccessfulTrace(3),
                    .fileExists = true,
                    .fileSize = 30},
        FailureCase{.name = "final_write_fails",
                    .width = 24,
                    .height = 3,
                    .arrange = WriteReports(1, -1),
                    .expected = ERR_WRITE,
                    .trace = SuccessfulTrace(3),
                    .fileExists = true,
                    .fileSize = 0}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// Holds the three values the module checks first. Depth is a property of the request, not of the
// host, so the test sets it there.
struct RefusedCase {
  const char* name;
  int32_t fileBitsPerPixel;
  int32_t width;
  int32_t height;
  int32_t expected;
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class RefusedTest : public testing::TestWithParam<RefusedCase> {};

// Refused before anything happens: no callback, no service, no file.
TEST_P(RefusedTest, NothingCalled) {
  RecordingKernel kernel;
  const RefusedCase& c = GetParam();
  SaveHost host(c.width, c.height);
  SaveRequest request = host.Request(FILE_NAME);
  // Overwrites the depth in the finished request, since the host builds it for a save that would
  // be accepted.
  request.fileBitsPerPixel = c.fileBitsPerPixel;
  EXPECT_EQ(Module().save(&request), c.expected);
  // Not even the end callback may come. It is owed to the host once the start callback has been
  // called, and here that has not happened.
  EXPECT_TRUE(host.events.empty());
  EXPECT_TRUE(kernel.Calls().empty());
  EXPECT_FALSE(kernel.HasFile(FILE_NAME));
}

// Width and height are stored in 16 bits each, so 65536 is the first size that would not fit and
// would otherwise be stored as 0. The case with 8 bits, width -1 and height 65536 is wrong in
// three ways and fixes the order: the depth is tested first and gives ERR_BPP.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedTest,
    testing::Values(
        RefusedCase{.name = "bits_0", .fileBitsPerPixel = 0, .width = 8, .height = 1, .expected = ERR_BPP},
        RefusedCase{.name = "bits_4", .fileBitsPerPixel = 4, .width = 8, .height = 1, .expected = ERR_BPP},
        RefusedCase{.name = "bits_8", .fileBitsPerPixel = 8, .width = 8, .height = 1, .expected = ERR_BPP},
        RefusedCase{.name = "bits_24", .fileBitsPerPixel = 24, .width = 8, .height = 1, .expected = ERR_BPP},
        RefusedCase{.name = "bits_tested_before_size",
                    .fileBitsPerPixel = 8,
                    .width = -1,
                    .height = 65536,
                    .expected = ERR_BPP},
        RefusedCase{
            .name = "width_minus_1", .fileBitsPerPixel = 1, .width = -1, .height = 1, .expected = ERR_FORMAT},
        RefusedCase{.name = "width_65536",
                    .fileBitsPerPixel = 1,
                    .width = 65536,
                    .height = 1,
                    .expected = ERR_FORMAT},
        RefusedCase{.name = "width_int_min",
                    .fileBitsPerPixel = 1,
                    .width = INT32_MIN,
                    .height = 1,
                    .expected = ERR_FORMAT},
        RefusedCase{.name = "width_int_max",
                    .fileBitsPerPixel = 1,
                    .width = INT32_MAX,
                    .height = 1,
                    .expected = ERR_FORMAT},
        RefusedCase{.name = "height_minus_1",
                    .fileBitsPerPixel = 1,
                    .width = 8,
                    .height = -1,
                    .expected = ERR_FORMAT},
        RefusedCase{.name = "height_65536",
                    .fileBitsPerPixel = 1,
                    .width = 8,
                    .height = 65536,
                    .expected = ERR_FORMAT},
        RefusedCase{.name = "height_int_min",
                    .fileBitsPerPixel = 1,
                    .width = 8,
                    .height = INT32_MIN,
                    .expected = ERR_FORMAT},
        RefusedCase{.name = "both_negative",
                    .fileBitsPerPixel = 1,
                    .width = -8,
                    .height = -8,
                    .expected = ERR_FORMAT}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

TEST(Save, LargestSizesTheHeaderHolds) {
  {
    RecordingKernel kernel;
    // 65535 pixels need (65535 + 7) / 8 = 8192 bytes a line. Two lines are enough to show that the
    // coding starts afresh with each line, because a run carried across them would give fewer
    // records.
    SaveHost host(65535, 2);
    ASSERT_EQ(Save(host), SUCCESS);
    Bytes file = kernel.File(FILE_NAME);
    ASSERT_GE(file.size(), 16u);
    EXPECT_EQ(file[12], 0xFF);
    EXPECT_EQ(file[13], 0xFF);
    // 8192 zero bytes a line: 64 runs of 127 and one of 64.
    EXPECT_EQ(file.size(), 16u + 2 * 65);
  }
  {
    RecordingKernel kernel;
    // Each line is one zero byte, coded as a bit string of one value and so three bytes long. The
    // file has 16 + 3 x 65535 = 196621 bytes, which is six full blocks and 13 bytes, and since 3
    // does not divide the room left after the header, records are cut at block ends.
    SaveHost host(8, 65535);
    ASSERT_EQ(Save(host), SUCCESS);
    EXPECT_EQ(host.lineCalls.size(), 65535u);
    Bytes expected = SaveHeader(MICRONS_300_DPI, 8, 65535);
    // Appended in place, because rebuilding the file through Cat for 65535 lines would copy the
    // growing result each time.
    for (int i = 0; i < 65535; ++i) expected.insert(expected.end(), {0x80, 0x01, 0x00});
    EXPECT_EQ(kernel.File(FILE_NAME), expected);
    EXPECT_EQ(kernel.Problems(), "");
  }
}

// Every service that can fail, failing in turn, on a save of three blocks
// and a final write: each ends cleanly with one end callback and no line
// fetched after the failure.
TEST(Save, EveryServiceFailingInTurn) {
  constexpr int32_t LINES = 600;  // 16 + 600 x 128 bytes: writes of 32768, 32768 and 11280
  const Bytes row = Distinct(126);
  // linesFetched and writes are totals for the whole save, and writes counts the failing one too.
  struct Fault {
    std::string name;
    std::function<void(RecordingKernel&)> inject;
    int32_t expected;
    size_t linesFetched;
    size_t writes;
  };
  // The limit of 100 bytes is below what any of the three writes asks for, so each comes back
  // short. The last entry injects nothing and proves that the counts hold for a save that
  // succeeds, so the others differ through their fault alone.
  const std::vector<Fault> faults = {
      {.name = "open",
       .inject = [](RecordingKernel& k) { k.FailOpen(1); },
       .expected = ERR_CREATE,
       .linesFetched = 0,
       .writes = 0},
      {.name = "alloc 1",
       .inject = [](RecordingKernel& k) { k.FailAlloc(1); },
       .expected = ERR_NOMEM,
       .linesFetched = 0,
       .writes = 0},
      {.name = "write 1",
       .inject = [](RecordingKernel& k) { k.LimitWrite(1, 100); },
       .expected = ERR_WRITE,
       .linesFetched = 256,
       .writes = 1},
      {.name = "write 2",
       .inject = [](RecordingKernel& k) { k.LimitWrite(2, 100); },
       .expected = ERR_WRITE,
       .linesFetched = 512,
       .writes = 2},
      {.name = "write 3",
       .inject = [](RecordingKernel& k) { k.LimitWrite(3, 100); },
       .expected = ERR_WRITE,
       .linesFetched = 600,
       .writes = 3},
      {.name = "none",
       .inject = [](RecordingKernel&) {},
       .expected = SUCCESS,
       .linesFetched = 600,
       .writes = 3},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    // A new kernel and host for each fault, because call numbers such as the 2 in LimitWrite(2,
    // 100) count from the start of a kernel's life and the host adds up its callbacks.
    RecordingKernel kernel;
    SaveHost host(WIDE, LINES);
    SetRows(host, row);
    fault.inject(kernel);
    EXPECT_EQ(Save(host), fault.expected);
    EXPECT_EQ(host.startCalls, 1);
    EXPECT_EQ(host.endCalls, 1);
    EXPECT_EQ(host.events.back().text, "SaveEndCallback");
    EXPECT_EQ(host.lineCalls.size(), fault.linesFetched);
    EXPECT_EQ(kernel.CallsTo("HostWrite").size(), fault.writes);
    EXPECT_EQ(kernel.Problems(), "");
  }
}

// The writer asks for no truncation: on overwrite, bytes past the new end
// stay (keeping an old file intact is the host's side), and a failed
// allocation leaves an existing file untouched.
TEST(Save, ExistingFileIsNeitherTruncatedNorTouchedOnFailure) {
  // Filled with a byte that the small file saved below does not contain, so old and new contents
  // can be told apart.
  const Bytes old = Repeat(100, 0xEE);
  {
    RecordingKernel kernel;
    kernel.AddFile(FILE_NAME, old);
    SaveHost host(8, 1);
    ASSERT_EQ(Save(host), SUCCESS);
    Bytes expected = Cat({SaveHeader(MICRONS_300_DPI, 8, 1), {0x80, 0x01, 0x00}});
    // The new file is 19 bytes long, a header and one record, and the other 81 bytes must still be
    // the old ones.
    expected.resize(old.size(), 0xEE);
    EXPECT_EQ(kernel.File(FILE_NAME), expected);
  }
  {
    RecordingKernel kernel;
    kernel.AddFile(FILE_NAME, old);
    kernel.FailAlloc(1);
    SaveHost host(8, 1);
    EXPECT_EQ(Save(host), ERR_NOMEM);
    // The file had already been opened when the allocation failed. It keeps its contents because
    // opening does not truncate and nothing is written before the block exists.
    EXPECT_EQ(kernel.File(FILE_NAME), old);
    EXPECT_EQ(kernel.Problems(), "");
  }
}

// ---- read back by fltLoad --------------------------------------------------

struct Loaded {
  int32_t probe = 0;
  int32_t result = 0;
  FileInfo info{};
  std::vector<Bytes> lines;
};

// The last argument carries the address of a Loaded, which has to stay alive and in place until
// the load returns.
int32_t IMG_CALL CollectLine(FileInfo* info, BitmapDesc*, uint8_t* line, int32_t, int32_t lineIndex, int32_t,
                             uintptr_t value) {
  auto* loaded = reinterpret_cast<Loaded*>(value);
  // Lines have to arrive from 0 upwards without gaps or repeats, so the next index equals the
  // number already stored. Any other is answered with -1000 and not kept.
  if (lineIndex != static_cast<int32_t>(loaded->lines.size())) return -1000;
  // The bytes are copied, as the pointer belongs to the caller of this function. RowBytes takes
  // just the bytes that hold pixels and leaves out any padding of the row behind them.
  loaded->lines.emplace_back(line, line + savetest::RowBytes(info->width));
  return 1;
}

// Does what a host does: it probes through an open handle, then loads by file name, passing on the
// FileInfo that the probe filled in. The handle is closed in between because the load does not use
// it.
Loaded LoadBack(RecordingKernel& kernel, const char* fileName) {
  Loaded out;
  int32_t handle = kernel.HostSideOpen(fileName);
  InfoRequest info{handle, &out.info};
  out.probe = Module().info(&info);
  kernel.HostSideClose(handle);
  // Without a successful probe there is no FileInfo to load with, so the result keeps its initial
  // 0 and the list of lines stays empty.
  if (out.probe != SUCCESS) return out;
  BitmapDesc target{};
  target.bitsPerPixel = 1;
  LoadOptions options{0};
  // Hands over the address of the local result, which is valid because the load call finishes
  // before this function returns.
  LoadRequest request{fileName, &target,   CollectLine, reinterpret_cast<uintptr_t>(&out),
                      4096,     &out.info, &options};
  out.result = Module().load(&request);
  return out;
}

TEST(SaveRoundTrip, FltLoadReadsBackTheSameBits) {
  // The widths lie around the places where coding changes: 7, 8 and 9 around a whole byte, 1016
  // and 1017 around 127 bytes a line, the longest single run, and 65535 as the largest the header
  // holds.
  const int32_t widths[] = {1, 7, 8, 9, 17, 100, 1016, 1017, 1024, 2000, 65535};
  const Fill fills[] = {Fill::BLANK, Fill::INK, Fill::RANDOM, Fill::SPARSE, Fill::STRIPES, Fill::LONG_RUNS};
  uint32_t seed = 1;
  for (int32_t width : widths) {
    for (Fill fill : fills) {
      for (uint8_t invert : {0, 1}) {
        SCOPED_TRACE("width " + std::to_string(width) + " " + savetest::FillName(fill) + " invert " +
                     std::to_string(invert));
        // The widest lines have 8192 bytes each, so three of them do where the narrower images get
        // twelve.
        int32_t height = width > 4000 ? 3 : 12;
        RecordingKernel kernel;
        kernel.SetRecording(false);
        SaveHost host(width, height);
        // The seed moves on with each image, so the random fills differ between combinations, yet
        // a failing one comes out the same on the next run.
        host.rows = savetest::MakeRows(width, height, fill, seed++);
        host.format.invert = invert;
        ASSERT_EQ(Save(host), SUCCESS);
        Loaded loaded = LoadBack(kernel, FILE_NAME);
        ASSERT_EQ(loaded.probe, SUCCESS);
        ASSERT_EQ(loaded.result, SUCCESS);
        EXPECT_EQ(loaded.info.width, width);
        EXPECT_EQ(loaded.info.height, height);
        EXPECT_EQ(loaded.info.bitsPerPixel, 1);
        // The image was saved at 300 dpi, which the header can state just as 85 microns, and that
        // reads back as 299.
        EXPECT_EQ(loaded.info.xResolution, 299);
        EXPECT_EQ(loaded.info.yResolution, 299);
        // Checked with an assertion because the loop below indexes the loaded lines by the height.
        ASSERT_EQ(loaded.lines.size(), static_cast<size_t>(height));
        for (int32_t y = 0; y < height; ++y) {
          const Bytes& row = host.rows[static_cast<size_t>(y)];
          // The header has no mark for inversion: the writer puts the complement into the records,
          // and the loader returns it as ordinary pixels. The comparison goes by pixel up to the
          // width, so the unused bits in the last byte of a line, seven of them at width 1, cannot
          // decide the result.
          ASSERT_EQ(savetest::PixelBits(loaded.lines[static_cast<size_t>(y)], width),
                    savetest::PixelBits(invert ? Complement(row) : row, width))
              << "line " << y;
        }
        EXPECT_EQ(kernel.Problems(), "");
      }
    }
  }
}

}  // namespace
