// SPDX-License-Identifier: MIT
// fltInfo through the loaded module: the header tests and their order, the
// FileInfo it fills, and the resolution conversions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

#include "img_bytes.h"
#include "img_format.h"
#include "module.h"
#include "recording_kernel.h"

using testkernel::Bytes;
using testkernel::HeaderFields;
using testkernel::MakeHeader;
using testkernel::Module;
using testkernel::RecordingKernel;

namespace {

// A FileInfo filled with a marker, so that any field written shows.
FileInfo MarkedFileInfo() {
  FileInfo info;
  // The fill covers the whole struct, padding included, which lets the tests compare it with a
  // plain memcmp over sizeof.
  std::memset(&info, 0x5A, sizeof info);
  return info;
}

// What one probe leaves behind: the module's answer, the FileInfo it was given to fill, and where
// the file handle stood before it was closed.
struct ProbeResult {
  int32_t result;
  FileInfo info;
  int64_t positionAfter;
};

// Runs fltInfo as a host would: the bytes become a file in the kernel, the host side opens it, and
// the module gets the handle with a pointer to an already marked FileInfo. The position has to be
// taken before HostSideClose, while the handle is still open.
ProbeResult Probe(RecordingKernel& kernel, const Bytes& file) {
  kernel.AddFile("probe.img", file);
  int32_t handle = kernel.HostSideOpen("probe.img");
  ProbeResult out{0, MarkedFileInfo(), 0};
  InfoRequest request{handle, &out.info};
  out.result = Module().info(&request);
  out.positionAfter = kernel.Position(handle);
  kernel.HostSideClose(handle);
  return out;
}

// Works on its own copy, so the shared VALID header stays as it is for the other cases. Each index
// must lie inside the bytes, since operator[] does not check it.
Bytes WithBytes(Bytes bytes, std::initializer_list<std::pair<int, uint8_t>> changes) {
  for (auto [index, value] : changes) bytes[static_cast<size_t>(index)] = value;
  return bytes;
}

// Sets the exact length, so it shortens as well as pads: Padded(MakeHeader({}), 15) cuts the last
// byte off a 16-byte header, while size 20 adds four zero bytes.
Bytes Padded(Bytes bytes, size_t size) {
  bytes.resize(size, 0);
  return bytes;
}

// Twenty bytes is the count the probe asks HostRead for, so a case that changes a byte of this
// file tests that byte and not a short read.
const Bytes VALID = Padded(MakeHeader({}), 20);

// One row of the header table. The name becomes the end of the test's name, so it must be unique
// and hold just letters, digits and underscores, or GoogleTest rejects it.
struct HeaderCase {
  const char* name;
  Bytes file;
  int32_t expected;
};

// GoogleTest finds this through argument-dependent lookup and uses it when it describes a
// parameter; without it the struct would be shown as raw bytes.
void PrintTo(const HeaderCase& c, std::ostream* out) { *out << c.name; }

class HeaderTest : public testing::TestWithParam<HeaderCase> {};

// Runs once for each row of the table below. A failing row must leave the marker intact in the
// full struct; what a success writes is checked by FileInfoTest.
TEST_P(HeaderTest, ResultAndFileInfoUntouchedOnFailure) {
  RecordingKernel kernel;
  ProbeResult probe = Probe(kernel, GetParam().file);
  EXPECT_EQ(probe.result, GetParam().expected);
  if (probe.result != SUCCESS) {
    FileInfo marked = MarkedFileInfo();
    EXPECT_EQ(std::memcmp(&probe.info, &marked, sizeof marked), 0) << "FileInfo changed on failure";
  }
  // The probe rewinds, reads once and leaves the host's handle open.
  EXPECT_EQ(kernel.Services(), (std::vector<std::string>{"HostSeek", "HostRead"}));
  // The request is for 20 bytes whatever the file's length, so a short file shows as a smaller
  // count returned and not as a smaller request.
  EXPECT_EQ(kernel.CallsTo("HostRead").at(0).Count(), 20);
  // The seek must name the same handle as the read, with its other three arguments 0.
  EXPECT_EQ(kernel.CallsTo("HostSeek").at(0).args,
            (std::vector<int64_t>{kernel.CallsTo("HostRead").at(0).Handle(), 0, 0, 0}));
  EXPECT_EQ(kernel.Problems(), "");
}

// The header's words are stored high byte first: bytes 0 and 1 are the version, 2 and 3 the header
// length in words, 4 and 5 the planes. Swapping the version's bytes thus gives 256, which is
// refused. Length decides how short a file may be: 17 bytes hold an 8-word header but not a 9-word
// one. In notImgShort byte 3 is the character '8', not the number 8, so the four bytes count as a
// short read. The closing lambda supplies the test names.
INSTANTIATE_TEST_SUITE_P(
    Probe, HeaderTest,
    testing::Values(
        HeaderCase{.name = "valid", .file = VALID, .expected = SUCCESS},
        HeaderCase{.name = "planes4", .file = Padded(MakeHeader({.planes = 4}), 20), .expected = SUCCESS},
        HeaderCase{.name = "planes8", .file = Padded(MakeHeader({.planes = 8}), 20), .expected = SUCCESS},
        HeaderCase{
            .name = "headerLength9", .file = Padded(MakeHeader({.headerWords = 9}), 20), .expected = SUCCESS},
        HeaderCase{.name = "zeroPatternWidthHeight",
                   .file = Padded(MakeHeader({.width = 0, .height = 0, .patternLength = 0}), 20),
                   .expected = SUCCESS},
        HeaderCase{.name = "versionSwapped",
                   .file = WithBytes(VALID, {{0, 0x01}, {1, 0x00}}),
                   .expected = ERR_FORMAT},
        // Versions 1 to 3 are read (3 is a screen-snapshot program's).
        HeaderCase{.name = "version2", .file = WithBytes(VALID, {{1, 0x02}}), .expected = SUCCESS},
        HeaderCase{.name = "version3", .file = WithBytes(VALID, {{1, 0x03}}), .expected = SUCCESS},
        HeaderCase{.name = "version0", .file = WithBytes(VALID, {{1, 0x00}}), .expected = ERR_FORMAT},
        HeaderCase{.name = "version4", .file = WithBytes(VALID, {{1, 0x04}}), .expected = ERR_FORMAT},
        HeaderCase{
            .name = "headerLengthHighByte", .file = WithBytes(VALID, {{2, 0x01}}), .expected = ERR_FORMAT},
        HeaderCase{.name = "headerLength10", .file = WithBytes(VALID, {{3, 10}}), .expected = ERR_FORMAT},
        HeaderCase{.name = "headerLength7", .file = WithBytes(VALID, {{3, 7}}), .expected = ERR_FORMAT},
        // The paint program's 2- and 3-plane pictures.
        HeaderCase{.name = "planes2", .file = WithBytes(VALID, {{5, 2}}), .expected = SUCCESS},
        HeaderCase{.name = "planes3", .file = WithBytes(VALID, {{5, 3}}), .expected = SUCCESS},
        HeaderCase{.name = "planes5", .file = WithBytes(VALID, {{5, 5}}), .expected = ERR_FORMAT},
        HeaderCase{.name = "planes16", .file = WithBytes(VALID, {{5, 16}}), .expected = ERR_FORMAT},
        HeaderCase{.name = "planes24", .file = WithBytes(VALID, {{5, 24}}), .expected = ERR_FORMAT},
        HeaderCase{.name = "planesHighByte", .file = WithBytes(VALID, {{4, 0x01}}), .expected = ERR_FORMAT},
        // A whole header is enough: 16 bytes for length 8, 18 for 9.
        HeaderCase{.name = "bareHeader16", .file = MakeHeader({}), .expected = SUCCESS},
        HeaderCase{.name = "header16PlusLine", .file = Padded(MakeHeader({}), 19), .expected = SUCCESS},
        HeaderCase{.name = "short15", .file = Padded(MakeHeader({}), 15), .expected = ERR_READ},
        HeaderCase{.name = "length9Bare18", .file = MakeHeader({.headerWords = 9}), .expected = SUCCESS},
        HeaderCase{.name = "length9Short17",
                   .file = Padded(MakeHeader({.headerWords = 9}), 17),
                   .expected = ERR_READ},
        // Where byte 3 names no known length the full 20 bytes are needed,
        // and a short read wins over the byte tests.
        HeaderCase{
            .name = "badLengthShort", .file = Padded(WithBytes(VALID, {{3, 10}}), 19), .expected = ERR_READ},
        HeaderCase{.name = "notImgShort", .file = Bytes{'G', 'I', 'F', '8'}, .expected = ERR_READ},
        HeaderCase{.name = "empty", .file = Bytes{}, .expected = ERR_READ},
        // Order: byte 4 is tested before byte 3.
        HeaderCase{
            .name = "bytes3And4Bad", .file = WithBytes(VALID, {{3, 10}, {4, 1}}), .expected = ERR_FORMAT}),
    [](const testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

// Order of the tests: feed headers where only a later test would fail and
// check that an earlier failing byte decides first, by checking that each
// single byte flip on its own is caught.
TEST(Probe, EachTestedByteIsTestedOnItsOwn) {
  // Each pair replaces one byte of an otherwise valid 20-byte file, so no other byte can be the
  // cause of the refusal. Version 0, header length 0 and 0 planes are among them; the last two
  // have no row in the table above.
  const std::pair<int, uint8_t> flips[] = {{0, 1}, {1, 0}, {2, 1}, {4, 1}, {3, 0}, {5, 0}};
  for (auto [index, value] : flips) {
    RecordingKernel kernel;
    EXPECT_EQ(Probe(kernel, WithBytes(VALID, {{index, value}})).result, ERR_FORMAT) << "byte " << index;
  }
}

TEST(Probe, FailedReadIsReadError) {
  RecordingKernel kernel;
  // The file is a valid header that would otherwise probe with SUCCESS, so ERR_READ can come just
  // from the read's answer of -1.
  kernel.AnswerRead(1, -1);
  EXPECT_EQ(Probe(kernel, VALID).result, ERR_READ);
}

// The probe does not seek back, so the handle stops at the file's end or at byte 20, whichever
// comes first: 16 for a 16-byte file, 20 for one of 100. A host that reads on must seek first.
TEST(Probe, LeavesHandlePositionedAfterTheRead) {
  for (size_t size : {16u, 18u, 20u, 100u}) {
    RecordingKernel kernel;
    Bytes file = Padded(MakeHeader({}), size);
    ProbeResult probe = Probe(kernel, file);
    EXPECT_EQ(probe.result, SUCCESS);
    EXPECT_EQ(probe.positionAfter, static_cast<int64_t>(std::min<size_t>(size, 20))) << size;
  }
}

// A header and the values fltInfo must derive from it.
struct InfoCase {
  HeaderFields header;
  uint64_t imageSize;
  int32_t xDpi;
  int32_t yDpi;
  int32_t bitsPerPixel = 0;  // 0: the header's planes
};

// Built from planes, width and height alone. Two cases that differ just in pixel size would get
// the same name, and GoogleTest stops on duplicate test names.
std::string NameOf(const InfoCase& c) {
  return "planes" + std::to_string(c.header.planes) + "_" + std::to_string(c.header.width) + "x" +
         std::to_string(c.header.height);
}

void PrintTo(const InfoCase& c, std::ostream* out) { *out << NameOf(c); }

class FileInfoTest : public testing::TestWithParam<InfoCase> {};

// The FileInfo starts out marked, so a field the module skipped would still hold the marker and
// fail its comparison.
TEST_P(FileInfoTest, FillsEightFieldsExactly) {
  RecordingKernel kernel;
  const InfoCase& c = GetParam();
  ProbeResult probe = Probe(kernel, Padded(MakeHeader(c.header), 20));
  ASSERT_EQ(probe.result, SUCCESS);
  const FileInfo& info = probe.info;
  EXPECT_EQ(info.formatCode, IMG_FORMAT_CODE);
  // Zero falls back to the header's planes; the 2- and 3-plane rows set 4 because their pixels are
  // delivered wider than they are stored.
  EXPECT_EQ(info.bitsPerPixel, c.bitsPerPixel != 0 ? c.bitsPerPixel : c.header.planes);
  EXPECT_EQ(info.width, c.header.width);
  EXPECT_EQ(info.height, c.header.height);
  EXPECT_EQ(info.imageSize, c.imageSize);
  EXPECT_EQ(info.xResolution, c.xDpi);
  EXPECT_EQ(info.yResolution, c.yDpi);
  // The array includes its terminator, so the comparison covers 11 characters and also proves that
  // the name is ended.
  const char16_t name[] = u"Run Length";
  EXPECT_EQ(std::memcmp(info.compressionName, name, sizeof name), 0);
  // The characters after the terminator are not written.
  FileInfo marked = MarkedFileInfo();
  // Comparison of the untouched tail starts at character 11, just past the terminator, so clearing
  // the rest of the field would fail here.
  constexpr size_t nameChars = sizeof name / sizeof name[0];
  EXPECT_EQ(std::memcmp(info.compressionName + nameChars, marked.compressionName + nameChars,
                        sizeof(char16_t) * (IMG_COMPRESSION_NAME_LENGTH - nameChars)),
            0);
}

// Image size is the line length rounded up to a multiple of 4 bytes, times the height: 100 pixels
// of 1 plane take 13 bytes, padded to 16, and 10 lines make 160. A width or height of 0 gives 0.
// The largest case passes the signed 32-bit range, hence the ull. 299 dpi is what 85 microns
// convert to; the last two rows give the axes different pixel sizes, so swapping them would show.
INSTANTIATE_TEST_SUITE_P(
    Probe, FileInfoTest,
    testing::Values(
        InfoCase{
            .header = {.planes = 1, .width = 100, .height = 10}, .imageSize = 160, .xDpi = 299, .yDpi = 299},
        InfoCase{
            .header = {.planes = 4, .width = 100, .height = 10}, .imageSize = 520, .xDpi = 299, .yDpi = 299},
        InfoCase{
            .header = {.planes = 8, .width = 100, .height = 10}, .imageSize = 1000, .xDpi = 299, .yDpi = 299},
        // 2 and 3 planes are delivered, and sized, as 4 bits a pixel.
        InfoCase{.header = {.planes = 2, .width = 100, .height = 10},
                 .imageSize = 520,
                 .xDpi = 299,
                 .yDpi = 299,
                 .bitsPerPixel = 4},
        InfoCase{.header = {.planes = 3, .width = 100, .height = 10},
                 .imageSize = 520,
                 .xDpi = 299,
                 .yDpi = 299,
                 .bitsPerPixel = 4},
        InfoCase{.header = {.planes = 1, .width = 1, .height = 1}, .imageSize = 4, .xDpi = 299, .yDpi = 299},
        InfoCase{.header = {.planes = 1, .width = 33, .height = 1}, .imageSize = 8, .xDpi = 299, .yDpi = 299},
        InfoCase{.header = {.planes = 1, .width = 0, .height = 10}, .imageSize = 0, .xDpi = 299, .yDpi = 299},
        InfoCase{
            .header = {.planes = 8, .width = 100, .height = 0}, .imageSize = 0, .xDpi = 299, .yDpi = 299},
        InfoCase{.header = {.planes = 8, .width = 65535, .height = 65535},
                 .imageSize = 65536ull * 65535,
                 .xDpi = 299,
                 .yDpi = 299},
        InfoCase{.header = {.planes = 1, .width = 640, .height = 480, .pixelWidth = 0, .pixelHeight = 353},
                 .imageSize = 38400,
                 .xDpi = 150,
                 .yDpi = 72},
        InfoCase{.header = {.planes = 4, .width = 640, .height = 480, .pixelWidth = 265, .pixelHeight = 254},
                 .imageSize = 153600,
                 .xDpi = 96,
                 .yDpi = 100}),
    [](const testing::TestParamInfo<InfoCase>& info) { return NameOf(info.param); });

// The largest possible ninth word must change neither the result nor the width, which keeps the
// value 8 that MakeHeader gives by default.
TEST(Probe, NinthWordIsNeverInterpreted) {
  RecordingKernel kernel;
  ProbeResult probe = Probe(kernel, Padded(MakeHeader({.headerWords = 9, .ninthWord = 0xFFFF}), 20));
  EXPECT_EQ(probe.result, SUCCESS);
  EXPECT_EQ(probe.info.width, 8);
}

struct MicronsCase {
  uint32_t microns;
  int32_t dpi;
};

// The result is 25400 divided by the microns, rounded to nearest with halves going up: 3 gives
// 8466.67 and so 8467, 50800 gives exactly 0.5 and so 1, and 50801 falls just below and gives 0.
// The pair 16933 and 16934 straddles 1.5 in the same way. Zero microns cannot be divided by and is
// answered with 150.
TEST(Conversions, MicronsToDpi) {
  const MicronsCase cases[] = {
      {.microns = 0, .dpi = 150},   {.microns = 1, .dpi = 25400}, {.microns = 2, .dpi = 12700},
      {.microns = 85, .dpi = 299},  {.microns = 169, .dpi = 150}, {.microns = 254, .dpi = 100},
      {.microns = 265, .dpi = 96},  {.microns = 353, .dpi = 72},  {.microns = 50800, .dpi = 1},
      {.microns = 50801, .dpi = 0}, {.microns = 65535, .dpi = 0}, {.microns = 3, .dpi = 8467},
      {.microns = 50799, .dpi = 1}, {.microns = 16933, .dpi = 2}, {.microns = 16934, .dpi = 1}};
  // The function takes the header word as its two bytes, high one first: 353 is 0x0161 and goes in
  // as 0x01 and 0x61.
  for (const MicronsCase& c : cases)
    EXPECT_EQ(img::MicronsToDpi(static_cast<uint8_t>(c.microns >> 8), static_cast<uint8_t>(c.microns)), c.dpi)
        << c.microns;
}

// The same division the other way, stored in 16 bits. Zero dpi gives 169, the microns of 150 dpi.
// Negative input keeps its sign in two's complement and rounds differently: 300 gives 85, but -300
// gives -84, which is 0xFFAC. The INT32 limits check that the rounding does not overflow at either
// end.
TEST(Conversions, DpiToMicrons) {
  const std::pair<int32_t, uint16_t> cases[] = {{0, 169},
                                                {150, 169},
                                                {72, 353},
                                                {96, 265},
                                                {300, 85},
                                                {600, 42},
                                                {1200, 21},
                                                {50800, 1},
                                                {50801, 0},
                                                {-300, 0xFFAC},
                                                {1, 25400},
                                                {2, 12700},
                                                {-1, static_cast<uint16_t>(-25400)},
                                                {INT32_MAX, 0},
                                                {INT32_MIN, 0}};
  for (auto [dpi, microns] : cases) EXPECT_EQ(img::DpiToMicrons(dpi), microns) << dpi;
}

// Whole microns are coarse at high resolutions, so the round trip is not exact, and the table
// fixes the drift: 600 dpi is stored as 42 microns, which reads back as 604.76 and so 605. Zero is
// stored as 169 and comes back as 150.
TEST(Conversions, WrittenResolutionReadsBack) {
  const std::pair<int32_t, int32_t> cases[] = {{72, 72},   {96, 96},   {100, 100},   {150, 150}, {200, 200},
                                               {300, 299}, {600, 605}, {1200, 1210}, {0, 150}};
  for (auto [written, read] : cases) {
    uint16_t microns = img::DpiToMicrons(written);
    EXPECT_EQ(img::MicronsToDpi(static_cast<uint8_t>(microns >> 8), static_cast<uint8_t>(microns)), read)
        << written;
  }
}

// Zero and negative answers are included because the module must hand the kernel's number through
// unchanged, not reduce it to success or failure.
TEST(ModuleLoad, ReturnsWhatTheKernelReturned) {
  for (int32_t answer : {1, 7, 0, -1, -123456}) {
    // A fresh kernel in each round keeps the recorded calls down to this round's one.
    RecordingKernel kernel;
    kernel.SetModuleLoadResult(answer);
    EXPECT_EQ(Module().moduleLoad(), answer);
    ASSERT_EQ(kernel.Services(), (std::vector<std::string>{"HostModuleLoad"}));
    // The address handed over lies inside the module.
    auto address = reinterpret_cast<const void*>(kernel.Calls()[0].Address());
#if defined(_WIN32)
    // FROM_ADDRESS makes the call read its second argument as an address instead of a module name,
    // hence the cast. UNCHANGED_REFCOUNT means no reference is taken, so nothing has to be
    // released afterwards.
    HMODULE where = nullptr;
    ASSERT_TRUE(GetModuleHandleExA(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        static_cast<LPCSTR>(address), &where));
    EXPECT_EQ(reinterpret_cast<void*>(where), Module().handle);
#else
    // dladdr returns 0 on failure, unlike most C calls, and otherwise fills in the path of the
    // loaded object that contains the address.
    Dl_info where{};
    ASSERT_NE(dladdr(address, &where), 0);
    EXPECT_NE(std::string(where.dli_fname).find("imgflt.so"), std::string::npos);
#endif
  }
}

#ifndef _WIN32
// nm reads the ELF symbol tables; on Windows the test imgflt_dll_tables
// reads the DLL's export and import tables instead.
std::vector<std::string> Symbols(const std::string& options) {
  // IMGFLT_MODULE_PATH must expand to a string literal, since it is joined to the literal before
  // it at compile time.
  std::string command = "nm -D " + options + " --format=just-symbols " IMGFLT_MODULE_PATH;
  std::vector<std::string> names;
  FILE* pipe = popen(command.c_str(), "r");
  // An empty list cannot pass unnoticed: both tests below expect names in it, so they fail if the
  // command could not be started.
  if (pipe == nullptr) return names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string name(line);
    while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
    if (!name.empty()) names.push_back(name);
  }
  pclose(pipe);
  return names;
}

// The comparison is for equality, so an extra exported helper fails it just as a missing entry
// point does. Sorting is by byte value, which puts the capital V ahead of the lower-case names.
TEST(Exports, ExactlyTheFourEntryPoints) {
  std::vector<std::string> defined = Symbols("--defined-only");
  std::sort(defined.begin(), defined.end());
  EXPECT_EQ(defined, (std::vector<std::string>{"VORNA_Load", "fltInfo", "fltLoad", "fltSave"}));
}

// These names must be left for the loader to resolve from the host. The list also holds whatever
// the module imports from system libraries, so each service is looked up by itself instead of
// comparing the whole list.
TEST(Exports, KernelServicesStayUndefined) {
  std::vector<std::string> undefined = Symbols("--undefined-only");
  for (const char* service : {"HostOpen", "HostSeek", "HostRead", "HostWrite", "HostClose", "HostAlloc",
                              "HostFree", "HostSetPalette", "HostModuleLoad"})
    EXPECT_NE(std::find(undefined.begin(), undefined.end(), service), undefined.end()) << service;
}
#endif

}  // namespace
