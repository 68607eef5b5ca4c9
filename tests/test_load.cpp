// SPDX-License-Identifier: MIT
// fltLoad through the loaded module against the recording kernel: lines,
// palettes and bitmap settings at every depth, vertical replication, the
// failure table with what the host finds, files that end early, callbacks
// that stop the load, allocations that fail; and the plane assembly
// against a bit-by-bit model.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "img_bytes.h"
#include "img_planes.h"
#include "load_helpers.h"

using loadtest::Bytes;
using loadtest::Load;
using loadtest::LoadOutcome;
using loadtest::LoadSetup;
using loadtest::Pixels;
using loadtest::Probe;
using loadtest::ProbeAndLoad;
using loadtest::RecordingKernel;
using testkernel::HeaderFields;
using testkernel::MakeHeader;
using testkernel::MakeImg;

namespace {

constexpr const char* NAME = "image.img";
const std::u16string SOURCE_FILE = u"img_load.cpp";

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A file the probe accepts: it reads 20 bytes, so a short one gets zero
// bytes after its last line, which the loader never reads.
constexpr size_t PROBE_BYTES = 20;
Bytes Img(const HeaderFields& header, const Bytes& records) {
  Bytes out = MakeImg(header, records);
  if (out.size() < PROBE_BYTES) out.resize(PROBE_BYTES, 0x00);
  return out;
}

bool SameBitmap(const BitmapDesc& a, const BitmapDesc& b) {
  return a.width == b.width && a.height == b.height && a.bitsPerPixel == b.bitsPerPixel &&
         a.paletteCount == b.paletteCount && a.lineOrder == b.lineOrder && a.colourOrder == b.colourOrder &&
         a.resolution == b.resolution && std::memcmp(a.palette, b.palette, sizeof a.palette) == 0 &&
         a.hostData == b.hostData;
}

// Random pixel values of the file's depth, lines of them.
std::vector<Pixels> RandomImage(std::mt19937& random, int32_t planes, int32_t width, int32_t height) {
  std::vector<Pixels> image(static_cast<size_t>(height), Pixels(static_cast<size_t>(width)));
  for (Pixels& line : image)
    for (uint8_t& value : line) value = static_cast<uint8_t>(random() & ((1u << planes) - 1));
  return image;
}

// A file of those lines. The padding bits of 4- and 8-plane lines are set,
// so that one reaching a pixel shows; a 1-plane line reaches the host as
// it was decoded, padding and all, so its padding is 0.
Bytes FileOf(const std::vector<Pixels>& image, int32_t planes, int32_t width, HeaderFields header = {}) {
  header.planes = planes;
  header.width = width;
  header.height = static_cast<int>(image.size());
  Bytes records;
  for (const Pixels& line : image) {
    Bytes encoded = loadtest::RecordsFor(loadtest::PlanesOf(line, planes, planes != 1));
    records.insert(records.end(), encoded.begin(), encoded.end());
  }
  return MakeImg(header, records);
}

std::vector<Bytes> ExpectedLines(const std::vector<Pixels>& image, int32_t planes) {
  std::vector<Bytes> out;
  for (const Pixels& line : image) out.push_back(loadtest::ExpectedLine(line, planes));
  return out;
}

int32_t Flags(int32_t index, int32_t height) {
  return 3 | (index == 0 ? LINE_FIRST : 0) | (index == height - 1 ? LINE_LAST : 0);
}

std::vector<int32_t> Upto(int32_t count) {
  std::vector<int32_t> out;
  for (int32_t i = 0; i < count; ++i) out.push_back(i);
  return out;
}

// ---- palettes -------------------------------------------------------------

struct Rgb {
  int red, green, blue;
};

std::vector<Rgb> ExpectedPalette(int32_t planes) {
  if (planes == 1) return {{255, 255, 255}, {0, 0, 0}};
  if (planes <= 4)
    return {{255, 255, 255}, {255, 0, 0},     {0, 255, 0},   {255, 255, 0}, {0, 0, 255}, {255, 0, 255},
            {0, 255, 255},   {170, 170, 170}, {85, 85, 85},  {170, 0, 0},   {0, 170, 0}, {170, 170, 0},
            {0, 0, 170},     {170, 0, 170},   {0, 170, 170}, {0, 0, 0}};
  std::vector<Rgb> out;
  for (int i = 0; i < 256; ++i) {
    int mirrored = 0;
    for (int bit = 0; bit < 8; ++bit)
      if (i & (1 << bit)) mirrored |= 0x80 >> bit;
    out.push_back({255 - mirrored, 255 - mirrored, 255 - mirrored});
  }
  return out;
}

void ExpectPalette(const LoadOutcome& outcome, const RecordingKernel& kernel, int32_t planes) {
  std::vector<Rgb> expected = ExpectedPalette(planes);
  EXPECT_EQ(outcome.bitmap.paletteCount, static_cast<int32_t>(expected.size()));
  auto calls = kernel.CallsTo("HostSetPalette");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Bitmap(), reinterpret_cast<int64_t>(&outcome.bitmap));
  EXPECT_EQ(calls[0].Count(), static_cast<int64_t>(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i) {
    const PaletteEntry& entry = outcome.bitmap.palette[i];
    EXPECT_EQ(entry.red, expected[i].red) << "entry " << i;
    EXPECT_EQ(entry.green, expected[i].green) << "entry " << i;
    EXPECT_EQ(entry.blue, expected[i].blue) << "entry " << i;
    EXPECT_EQ(entry.reserved, 0) << "entry " << i;
  }
}

// ---- lines at every depth -------------------------------------------------

struct DepthCase {
  int32_t planes;
  int32_t width;
  int32_t bitmapBitsPerPixel;
};

std::string NameOf(const DepthCase& c) {
  return "planes" + std::to_string(c.planes) + "_width" + std::to_string(c.width) + "_bitmap" +
         std::to_string(c.bitmapBitsPerPixel);
}

void PrintTo(const DepthCase& c, std::ostream* out) { *out << NameOf(c); }

class DepthTable : public testing::TestWithParam<DepthCase> {};

TEST_P(DepthTable, DeliversTheExactLinesWithPaletteAndSettings) {
  const DepthCase& c = GetParam();
  std::mt19937 random(static_cast<uint32_t>(c.planes * 1000 + c.width));
  constexpr int32_t height = 4;
  std::vector<Pixels> image = RandomImage(random, c.planes, c.width, height);
  RecordingKernel kernel;
  LoadSetup setup;
  setup.bitmapBitsPerPixel = c.bitmapBitsPerPixel;
  setup.colourOrder = 0;
  LoadOutcome outcome = ProbeAndLoad(kernel, NAME, FileOf(image, c.planes, c.width), setup);
  ASSERT_EQ(outcome.result, SUCCESS);
  EXPECT_EQ(outcome.delivered.lines, ExpectedLines(image, c.planes));
  EXPECT_EQ(outcome.delivered.indices, Upto(height));
  EXPECT_EQ(outcome.delivered.flags, (std::vector<int32_t>{7, 3, 3, 11}));
  EXPECT_EQ(outcome.delivered.lineCounts, std::vector<int32_t>(height, 1));
  EXPECT_FALSE(outcome.delivered.wrongRecords);
  EXPECT_EQ(outcome.bitmap.lineOrder, ORDER_TOP_DOWN);
  EXPECT_EQ(outcome.bitmap.colourOrder, 0);
  EXPECT_EQ(outcome.bitmap.bitsPerPixel, c.bitmapBitsPerPixel);
  ExpectPalette(outcome, kernel, c.planes);
  EXPECT_EQ(kernel.Problems(), "");
}

INSTANTIATE_TEST_SUITE_P(Depths, DepthTable,
                         testing::Values(DepthCase{.planes = 1, .width = 1, .bitmapBitsPerPixel = 1},
                                         DepthCase{.planes = 1, .width = 10, .bitmapBitsPerPixel = 24},
                                         DepthCase{.planes = 1, .width = 16, .bitmapBitsPerPixel = 32},
                                         DepthCase{.planes = 1, .width = 17, .bitmapBitsPerPixel = 8},
                                         DepthCase{.planes = 2, .width = 3, .bitmapBitsPerPixel = 4},
                                         DepthCase{.planes = 2, .width = 17, .bitmapBitsPerPixel = 8},
                                         DepthCase{.planes = 3, .width = 9, .bitmapBitsPerPixel = 4},
                                         DepthCase{.planes = 3, .width = 300, .bitmapBitsPerPixel = 24},
                                         DepthCase{.planes = 4, .width = 3, .bitmapBitsPerPixel = 4},
                                         DepthCase{.planes = 4, .width = 8, .bitmapBitsPerPixel = 8},
                                         DepthCase{.planes = 4, .width = 9, .bitmapBitsPerPixel = 16},
                                         DepthCase{.planes = 4, .width = 17, .bitmapBitsPerPixel = 24},
                                         DepthCase{.planes = 4, .width = 300, .bitmapBitsPerPixel = 32},
                                         DepthCase{.planes = 8, .width = 3, .bitmapBitsPerPixel = 8},
                                         DepthCase{.planes = 8, .width = 8, .bitmapBitsPerPixel = 1},
                                         DepthCase{.planes = 8, .width = 9, .bitmapBitsPerPixel = 8},
                                         DepthCase{.planes = 8, .width = 17, .bitmapBitsPerPixel = 24},
                                         DepthCase{.planes = 8, .width = 301, .bitmapBitsPerPixel = 32}),
                         [](const testing::TestParamInfo<DepthCase>& info) { return NameOf(info.param); });

// Hand-made lines of byte-aligned planes, with what the host receives.
struct HandCase {
  const char* name;
  int32_t planes;
  int32_t width;
  Bytes decoded;
  Bytes delivered;
};

TEST(HandMadeLines, AssembleAsTheFormatLaysThePlanesOut) {
  const HandCase cases[] = {
      // 4 planes, W = 3: one byte per plane, plane 0 the lowest bit (as
      // the paint program that writes them means it); the padding bits of
      // every plane are set and ignored. Pixel 0 is in planes 0 and 3 (9),
      // pixel 1 in planes 1 and 3 (10), pixel 2 in planes 2 and 3 (12).
      {.name = "four_w3",
       .planes = 4,
       .width = 3,
       .decoded = {0x9F, 0x5F, 0x3F, 0xFF},
       .delivered = {0x9A, 0xC0}},
      // pixel 0 in plane 1 only has value 2, and is bit 7 of byte 1
      {.name = "four_w3_plane1",
       .planes = 4,
       .width = 3,
       .decoded = {0x00, 0x80, 0x00, 0x00},
       .delivered = {0x20, 0x00}},
      {.name = "four_w8",
       .planes = 4,
       .width = 8,
       .decoded = {0x80, 0x00, 0x00, 0x00},
       .delivered = {0x10, 0x00, 0x00, 0x00}},
      // W = 9: two bytes per plane, pixel 8 in bit 7 of bytes 1, 3, 5, 7:
      // planes 0, 1 and 3 make 11
      {.name = "four_w9",
       .planes = 4,
       .width = 9,
       .decoded = {0x00, 0x80, 0x00, 0x80, 0x00, 0x00, 0x00, 0x80},
       .delivered = {0, 0, 0, 0, 0xB0}},
      // 3 planes are four with plane 3 zero, 2 planes four with planes 2
      // and 3 zero: the pixels of four_w3 without plane 3, and without
      // planes 2 and 3.
      {.name = "three_w3", .planes = 3, .width = 3, .decoded = {0x9F, 0x5F, 0x3F}, .delivered = {0x12, 0x40}},
      {.name = "two_w3", .planes = 2, .width = 3, .decoded = {0x9F, 0x5F}, .delivered = {0x12, 0x00}},
      // 8 planes, W = 3: pixel 0 in plane 7 only is 128, pixel 1 in plane
      // 0 only is 1, pixel 2 in every plane is 255.
      {.name = "eight_w3",
       .planes = 8,
       .width = 3,
       .decoded = {0x60, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0xA0},
       .delivered = {128, 1, 255}},
      // 8 planes, W = 9: pixel 8 is bit 7 of bytes 1, 3, ..., 15
      {.name = "eight_w9",
       .planes = 8,
       .width = 9,
       .decoded = {0, 0x80, 0, 0x00, 0, 0x80, 0, 0x7F, 0, 0x00, 0, 0x00, 0, 0x00, 0, 0x80},
       .delivered = {0, 0, 0, 0, 0, 0, 0, 0, 0x85}},
  };
  for (const HandCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingKernel kernel;
    Bytes records = Concat({{0x80, static_cast<uint8_t>(c.decoded.size())}, c.decoded});
    LoadOutcome outcome = ProbeAndLoad(
        kernel, NAME, Img(HeaderFields{.planes = c.planes, .width = c.width, .height = 1}, records));
    ASSERT_EQ(outcome.result, SUCCESS);
    EXPECT_EQ(outcome.delivered.lines, std::vector<Bytes>{c.delivered});
    EXPECT_EQ(outcome.delivered.flags, std::vector<int32_t>{15});
  }
}

TEST(Palette, GreyEntriesFollowTheMirroredValue) {
  RecordingKernel kernel;
  LoadOutcome outcome =
      ProbeAndLoad(kernel, NAME, Img(HeaderFields{.planes = 8, .width = 0, .height = 0}, Bytes{}));
  ASSERT_EQ(outcome.result, SUCCESS);
  const std::pair<int, int> greys[] = {{0, 255}, {1, 127},   {2, 191},   {3, 63},    {4, 223},
                                       {127, 1}, {128, 254}, {129, 126}, {254, 128}, {255, 0}};
  for (auto [index, grey] : greys) EXPECT_EQ(outcome.bitmap.palette[index].red, grey) << index;
}

TEST(BitmapSettings, ColourOrderZeroAndOneStayOthersBecomeOne) {
  const std::pair<int32_t, int32_t> orders[] = {{0, 0}, {1, 1}, {5, 1}, {2, 1}, {-1, 1}};
  for (auto [before, after] : orders) {
    RecordingKernel kernel;
    LoadSetup setup;
    setup.colourOrder = before;
    LoadOutcome outcome =
        ProbeAndLoad(kernel, NAME, Img(HeaderFields{.width = 8, .height = 1}, {0x01}), setup);
    ASSERT_EQ(outcome.result, SUCCESS);
    EXPECT_EQ(outcome.bitmap.colourOrder, after) << "colour order " << before;
  }
}

TEST(LineFlags, FirstAndLastLinesAreMarked) {
  for (int32_t height : {1, 2, 3, 6}) {
    RecordingKernel kernel;
    LoadOutcome outcome =
        ProbeAndLoad(kernel, NAME, Img(HeaderFields{.width = 8, .height = height}, Bytes(height, 0x81)));
    ASSERT_EQ(outcome.result, SUCCESS);
    std::vector<int32_t> flags;
    for (int32_t i = 0; i < height; ++i) flags.push_back(Flags(i, height));
    EXPECT_EQ(outcome.delivered.flags, flags);
    EXPECT_EQ(outcome.delivered.indices, Upto(height));
  }
}

// ---- vertical replication -------------------------------------------------

struct ReplicationCase {
  const char* name;
  int32_t planes;
  int32_t width;
  int32_t height;
  Bytes records;
  std::vector<Bytes> lines;  // as delivered, one per call
};

TEST(VerticalReplication, RepeatsLinesAtTheirStartOnly) {
  const Bytes a = {0xAA}, b = {0xBB}, c = {0xCC};
  const ReplicationCase cases[] = {
      {.name = "at_line_start",
       .planes = 1,
       .width = 8,
       .height = 5,
       .records = {0x00, 0x00, 0xFF, 0x03, 0x80, 0x01, 0xAA, 0x80, 0x01, 0xBB, 0x80, 0x01, 0xCC},
       .lines = {a, a, a, b, c}},
      // Nothing follows the last line: a count past it is cut there.
      {.name = "clamped_at_last_line",
       .planes = 1,
       .width = 8,
       .height = 3,
       .records = {0x80, 0x01, 0xAA, 0x00, 0x00, 0xFF, 0x05, 0x80, 0x01, 0xBB},
       .lines = {a, b, b}},
      {.name = "count_0_is_once",
       .planes = 1,
       .width = 8,
       .height = 2,
       .records = {0x00, 0x00, 0xFF, 0x00, 0x80, 0x01, 0xAA, 0x80, 0x01, 0xBB},
       .lines = {a, b}},
      {.name = "mid_line_no_effect",
       .planes = 1,
       .width = 16,
       .height = 2,
       .records = {0x80, 0x01, 0xAA, 0x00, 0x00, 0xFF, 0x03, 0x80, 0x01, 0xBB, 0x80, 0x02, 0xCC, 0xCC},
       .lines = {{0xAA, 0xBB}, {0xCC, 0xCC}}},
      {.name = "other_mark_no_effect",
       .planes = 1,
       .width = 8,
       .height = 2,
       .records = {0x00, 0x00, 0x12, 0x03, 0x80, 0x01, 0xAA, 0x80, 0x01, 0xBB},
       .lines = {a, b}},
      // 4 planes, W = 3: the assembled line 0x9A 0xC0 twice.
      {.name = "four_planes",
       .planes = 4,
       .width = 3,
       .height = 3,
       .records = {0x00, 0x00, 0xFF, 0x02, 0x80, 0x04, 0x80, 0x40, 0x20, 0xE0, 0x04},
       .lines = {{0x9A, 0xC0}, {0x9A, 0xC0}, {0x00, 0x00}}},
      {.name = "eight_planes",
       .planes = 8,
       .width = 2,
       .height = 3,
       .records = {0x00, 0x00, 0xFF, 0x03, 0x80, 0x08, 0x40, 0, 0, 0, 0, 0, 0, 0xC0},
       .lines = {{128, 129}, {128, 129}, {128, 129}}},
  };
  for (const ReplicationCase& rc : cases) {
    SCOPED_TRACE(rc.name);
    RecordingKernel kernel;
    LoadOutcome outcome = ProbeAndLoad(
        kernel, NAME,
        Img(HeaderFields{.planes = rc.planes, .width = rc.width, .height = rc.height}, rc.records));
    ASSERT_EQ(outcome.result, SUCCESS);
    EXPECT_EQ(outcome.delivered.lines, rc.lines);
    int32_t calls = static_cast<int32_t>(rc.lines.size());
    EXPECT_EQ(outcome.delivered.indices, Upto(calls));
    std::vector<int32_t> flags;
    for (int32_t i = 0; i < calls; ++i) flags.push_back(Flags(i, rc.height));
    EXPECT_EQ(outcome.delivered.flags, flags);
    EXPECT_EQ(kernel.Problems(), "");
  }
}

// A callback that refuses one of the copies ends the load there.
TEST(VerticalReplication, ACallbackMayStopWithinTheCopies) {
  RecordingKernel kernel;
  LoadSetup setup;
  setup.stopAt = 1;
  setup.stopWith = 0;
  LoadOutcome outcome = ProbeAndLoad(
      kernel, NAME, Img(HeaderFields{.width = 8, .height = 4}, {0x00, 0x00, 0xFF, 0x04, 0x80, 0x01, 0xAA}),
      setup);
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(outcome.delivered.indices, (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(kernel.Problems(), "");
}

// A callback may stop the load at any line, the copies of a replicated
// line included, whether the line ends inside a chunk (handed over from
// within the decoder's call) or at a chunk's end: the load answers what it
// answered, after the lines up to that one, and releases everything.
TEST(VerticalReplication, ACallbackMayStopAtAnyLineWhereverTheChunksEnd) {
  constexpr int32_t HEIGHT = 9;
  Bytes records;
  for (int32_t y = 0; y < HEIGHT; ++y) {
    if (y == 2) testkernel::PutReplication(records, 3);  // lines 2 to 4
    if (y == 3 || y == 4) continue;
    const Bytes line(4, static_cast<uint8_t>(0x11 * (y + 1)));
    testkernel::PutBitString(records, line.data(), static_cast<int>(line.size()));
  }
  const Bytes file = Img(HeaderFields{.width = 32, .height = HEIGHT}, records);
  for (uint32_t chunkSize : {1u, 5u, 22u, 65536u})
    for (int32_t stopAt = 0; stopAt < HEIGHT; ++stopAt) {
      SCOPED_TRACE("chunks of " + std::to_string(chunkSize) + ", stop at line " + std::to_string(stopAt));
      RecordingKernel kernel;
      LoadSetup setup;
      setup.chunkSize = chunkSize;
      setup.stopAt = stopAt;
      setup.stopWith = -7;
      LoadOutcome outcome = ProbeAndLoad(kernel, NAME, file, setup);
      EXPECT_EQ(outcome.result, -7);
      EXPECT_EQ(outcome.delivered.indices, Upto(stopAt + 1));
      EXPECT_EQ(kernel.Problems(), "");
    }
}

// ---- the service calls of a load ------------------------------------------

TEST(Services, ALoadOpensReadsAllocatesAndReleasesInOrder) {
  RecordingKernel kernel;
  Bytes file = MakeImg(HeaderFields{.width = 16, .height = 2}, {0x80, 0x02, 0x12, 0x34, 0x82});
  kernel.AddFile(NAME, file);
  FileInfo info = Probe(kernel, NAME);
  LoadSetup setup;
  setup.chunkSize = 4096;
  setup.bitmapWidth = 10;
  LoadOutcome outcome = Load(kernel, NAME, info, setup);
  ASSERT_EQ(outcome.result, SUCCESS);
  EXPECT_EQ(kernel.Services(), (std::vector<std::string>{"HostOpen", "HostSeek", "HostSetPalette",
                                                         "HostAlloc", "HostAlloc", "HostAlloc", "HostRead",
                                                         "HostFree", "HostFree", "HostFree", "HostClose"}));
  std::vector<testkernel::Call> calls = kernel.Calls();
  EXPECT_EQ(calls[0].fileName, NAME);
  EXPECT_EQ(calls[0].args, (std::vector<int64_t>{HOST_OPEN_READ, HOST_PERMISSION_READ}));
  int64_t handle = calls[0].result;
  EXPECT_EQ(calls[1].args, (std::vector<int64_t>{handle, 0, 0, 0}));
  // input (chunk size), plane and output line (4 x 16 + 16 each)
  const uint32_t sizes[] = {4096, 80, 80};
  std::vector<int64_t> lines;
  for (int i = 0; i < 3; ++i) {
    const testkernel::Call& alloc = calls[3 + i];
    EXPECT_EQ(alloc.Size(), sizes[i]);
    EXPECT_EQ(alloc.Flags(), HOST_ALLOC_DEFAULT);
    EXPECT_EQ(alloc.sourceFile, SOURCE_FILE);
    lines.push_back(alloc.Line());
  }
  EXPECT_TRUE(lines[0] > 0 && lines[0] != lines[1] && lines[1] != lines[2]);
  int64_t input = calls[3].result, plane = calls[4].result, output = calls[5].result;
  EXPECT_EQ(calls[6].args, (std::vector<int64_t>{handle, input, 4096}));  // handle, buffer, count
  // A 1-plane line is handed over from the output line buffer.
  EXPECT_EQ(reinterpret_cast<int64_t>(outcome.delivered.addresses[0]), output);
  EXPECT_EQ(calls[7].Block(), input);
  EXPECT_EQ(calls[8].Block(), output);
  EXPECT_EQ(calls[9].Block(), plane);
  for (int i = 7; i <= 9; ++i) {
    EXPECT_EQ(calls[i].sourceFile, SOURCE_FILE);
    EXPECT_GT(calls[i].Line(), 0);
  }
  EXPECT_EQ(calls[10].args, (std::vector<int64_t>{handle}));
  EXPECT_EQ(kernel.Problems(), "");
}

TEST(Services, LineBuffersHoldTheWiderLineAt32BitsPlus16) {
  struct Widths {
    int32_t file, bitmap;
    int64_t expected;
  };
  const Widths cases[] = {{.file = 100, .bitmap = 640, .expected = 2576},
                          {.file = 0, .bitmap = 0, .expected = 16},
                          {.file = 300, .bitmap = 10, .expected = 1216},
                          {.file = 10, .bitmap = -5, .expected = 56},
                          {.file = 0, .bitmap = -1, .expected = 16}};
  for (const Widths& w : cases) {
    RecordingKernel kernel;
    LoadSetup setup;
    setup.bitmapWidth = w.bitmap;
    LoadOutcome outcome =
        ProbeAndLoad(kernel, NAME, Img(HeaderFields{.width = w.file, .height = 0}, Bytes{}), setup);
    ASSERT_EQ(outcome.result, SUCCESS);
    auto allocs = kernel.CallsTo("HostAlloc");
    ASSERT_EQ(allocs.size(), 3u);
    EXPECT_EQ(allocs[1].Size(), w.expected) << w.file << " " << w.bitmap;
    EXPECT_EQ(allocs[2].Size(), w.expected) << w.file << " " << w.bitmap;
  }
}

TEST(Services, AnImageOfNoLinesReadsOnceAndDeliversNothing) {
  RecordingKernel kernel;
  // Nothing after the header, and a chunk smaller than the header: the
  // first read is all the load needs.
  LoadSetup setup;
  setup.chunkSize = 4;
  LoadOutcome outcome = ProbeAndLoad(
      kernel, NAME, Concat({MakeHeader(HeaderFields{.planes = 4, .width = 20, .height = 0}), {0, 0, 0, 0}}),
      setup);
  EXPECT_EQ(outcome.result, SUCCESS);
  EXPECT_TRUE(outcome.delivered.lines.empty());
  EXPECT_EQ(kernel.CallsTo("HostRead").size(), 1u);
  EXPECT_EQ(outcome.bitmap.paletteCount, 16);
  EXPECT_EQ(outcome.bitmap.lineOrder, ORDER_TOP_DOWN);
  EXPECT_EQ(kernel.Problems(), "");
}

// ---- the failure table ----------------------------------------------------

// Three lines of 2 bytes: a bit string, a solid run of FF, one of 00.
const Bytes THREE_LINES = {0x80, 0x02, 0x11, 0x22, 0x82, 0x02};

struct FailureCase {
  std::string name;
  void (*prepare)(FileInfo& info, LoadSetup& setup, RecordingKernel& kernel);
  int32_t expected;
  std::vector<std::string> services;
  bool bitmapChanged;  // palette, palette count, line and colour order set
  size_t lines;        // lines delivered
  Bytes records = THREE_LINES;
};

const std::vector<std::string> OPENED = {"HostOpen", "HostSeek", "HostSetPalette"};
std::vector<std::string> With(std::vector<std::string> first, std::initializer_list<const char*> rest) {
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

std::vector<FailureCase> FailureCases() {
  const std::vector<std::string> full = With(OPENED, {"HostAlloc", "HostAlloc", "HostAlloc", "HostRead",
                                                      "HostFree", "HostFree", "HostFree", "HostClose"});
  return {
      {.name = "bitmap_bits_2",
       .prepare = [](FileInfo&, LoadSetup& s, RecordingKernel&) { s.bitmapBitsPerPixel = 2; },
       .expected = ERR_BPP,
       .services = {},
       .bitmapChanged = false,
       .lines = 0},
      {.name = "bitmap_bits_0",
       .prepare = [](FileInfo&, LoadSetup& s, RecordingKernel&) { s.bitmapBitsPerPixel = 0; },
       .expected = ERR_BPP,
       .services = {},
       .bitmapChanged = false,
       .lines = 0},
      {.name = "bits_before_everything",
       .prepare =
           [](FileInfo& i, LoadSetup& s, RecordingKernel&) {
             s.bitmapBitsPerPixel = 2;
             i.formatCode = 51;
             i.width = -1;
             s.chunkSize = 0;
           },
       .expected = ERR_BPP,
       .services = {},
       .bitmapChanged = false,
       .lines = 0},
      {.name = "format_code_51",
       .prepare = [](FileInfo& i, LoadSetup&, RecordingKernel&) { i.formatCode = 51; },
       .expected = ERR_FORMAT,
       .services = {},
       .bitmapChanged = false,
       .lines = 0},
      {.name = "format_before_width_and_chunk",
       .prepare =
           [](FileInfo& i, LoadSetup& s, RecordingKernel&) {
             i.formatCode = 51;
             i.width = -1;
             s.chunkSize = 0;
           },
       .expected = ERR_FORMAT,
       .services = {},
       .bitmapChanged = false,
       .lines = 0},
      {.name = "width_minus_1",
       .prepare = [](FileInfo& i, LoadSetup&, RecordingKernel&) { i.width = -1; },
       .expected = ERR_FORMAT,
       .services = {},
       .bitmapChanged = false,
       .lines = 0},
      {.name = "width_65536",
       .prepare = [](FileInfo& i, LoadSetup&, RecordingKernel&) { i.width = 65536; },
       .expected = ERR_FORMAT,
       .services = {},
       .bitmapChanged = false,
       .lines = 0},
      {.name = "width_int_min",
       .prepare = [](FileInfo& i, LoadSetup&, RecordingKernel&) { i.width = INT_MIN; },
       .expected = ERR_FORMAT,
       .services = {},
       .bitmapChanged = false,
       .lines = 0},
      {.name = "width_before_chunk",
       .prepare =
           [](FileInfo& i, LoadSetup& s, RecordingKernel&) {
             i.width = 70000;
             s.chunkSize = 0;
           },
       .expected = ERR_FORMAT,
       .services = {},
       .bitmapChanged = false,
       .lines = 0},
      {.name = "chunk_size_0",
       .prepare = [](FileInfo&, LoadSetup& s, RecordingKernel&) { s.chunkSize = 0; },
       .expected = ERR_READ,
       .services = {},
       .bitmapChanged = false,
       .lines = 0},
      {.name = "chunk_before_open",
       .prepare =
           [](FileInfo&, LoadSetup& s, RecordingKernel& k) {
             s.chunkSize = 0;
             k.FailOpen(1);
           },
       .expected = ERR_READ,
       .services = {},
       .bitmapChanged = false,
       .lines = 0},
      {.name = "open_fails",
       .prepare = [](FileInfo&, LoadSetup&, RecordingKernel& k) { k.FailOpen(1); },
       .expected = ERR_OPEN,
       .services = {"HostOpen"},
       .bitmapChanged = false,
       .lines = 0},
      {.name = "file_bits_2",
       .prepare = [](FileInfo& i, LoadSetup&, RecordingKernel&) { i.bitsPerPixel = 2; },
       .expected = ERR_FORMAT,
       .services = {"HostOpen", "HostSeek", "HostClose"},
       .bitmapChanged = false,
       .lines = 0},
      {.name = "file_bits_0",
       .prepare = [](FileInfo& i, LoadSetup&, RecordingKernel&) { i.bitsPerPixel = 0; },
       .expected = ERR_FORMAT,
       .services = {"HostOpen", "HostSeek", "HostClose"},
       .bitmapChanged = false,
       .lines = 0},
      // An allocation refused: the file is closed, then what was obtained
      // is freed in the order obtained.
      {.name = "alloc_1_fails",
       .prepare = [](FileInfo&, LoadSetup&, RecordingKernel& k) { k.FailAlloc(1); },
       .expected = ERR_NOMEM,
       .services = With(OPENED, {"HostAlloc", "HostClose"}),
       .bitmapChanged = true,
       .lines = 0},
      {.name = "alloc_2_fails",
       .prepare = [](FileInfo&, LoadSetup&, RecordingKernel& k) { k.FailAlloc(2); },
       .expected = ERR_NOMEM,
       .services = With(OPENED, {"HostAlloc", "HostAlloc", "HostClose", "HostFree"}),
       .bitmapChanged = true,
       .lines = 0},
      {.name = "alloc_3_fails",
       .prepare = [](FileInfo&, LoadSetup&, RecordingKernel& k) { k.FailAlloc(3); },
       .expected = ERR_NOMEM,
       .services = With(OPENED, {"HostAlloc", "HostAlloc", "HostAlloc", "HostClose", "HostFree", "HostFree"}),
       .bitmapChanged = true,
       .lines = 0},
      // 4 x INT32_MAX + 16 is more than any block HostAlloc can be asked
      // for; it is not asked.
      {.name = "line_buffers_too_large",
       .prepare = [](FileInfo&, LoadSetup& s, RecordingKernel&) { s.bitmapWidth = INT32_MAX; },
       .expected = ERR_NOMEM,
       .services = With(OPENED, {"HostAlloc", "HostClose", "HostFree"}),
       .bitmapChanged = true,
       .lines = 0},
      {.name = "line_2_overruns",
       .prepare = [](FileInfo&, LoadSetup&, RecordingKernel&) {},
       .expected = ERR_CORRUPT,
       .services = full,
       .bitmapChanged = true,
       .lines = 2,
       // the third line's solid run is 3 bytes long, one too many
       .records = {0x80, 0x02, 0x11, 0x22, 0x82, 0x83}},
      {.name = "callback_0_at_line_1",
       .prepare =
           [](FileInfo&, LoadSetup& s, RecordingKernel&) {
             s.stopAt = 1;
             s.stopWith = 0;
           },
       .expected = 0,
       .services = full,
       .bitmapChanged = true,
       .lines = 2},
      {.name = "callback_2_at_line_1",
       .prepare =
           [](FileInfo&, LoadSetup& s, RecordingKernel&) {
             s.stopAt = 1;
             s.stopWith = 2;
           },
       .expected = 2,
       .services = full,
       .bitmapChanged = true,
       .lines = 2},
      {.name = "callback_minus_3_at_line_0",
       .prepare =
           [](FileInfo&, LoadSetup& s, RecordingKernel&) {
             s.stopAt = 0;
             s.stopWith = -3;
           },
       .expected = -3,
       .services = full,
       .bitmapChanged = true,
       .lines = 1},
  };
}

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class FailureTable : public testing::TestWithParam<FailureCase> {};

TEST_P(FailureTable, GivesItsResultAndLeavesWhatTheTableSays) {
  const FailureCase& c = GetParam();
  RecordingKernel kernel;
  kernel.AddFile(NAME, MakeImg(HeaderFields{.width = 16, .height = 3}, c.records));
  FileInfo info = Probe(kernel, NAME);
  LoadSetup setup;
  setup.colourOrder = 7;
  c.prepare(info, setup, kernel);
  LoadOutcome outcome = Load(kernel, NAME, info, setup);
  EXPECT_EQ(outcome.result, c.expected);
  EXPECT_EQ(kernel.Services(), c.services);
  EXPECT_EQ(outcome.delivered.lines.size(), c.lines);
  const std::vector<Bytes> clean = {{0x11, 0x22}, {0xFF, 0xFF}};
  for (size_t i = 0; i < outcome.delivered.lines.size(); ++i) EXPECT_EQ(outcome.delivered.lines[i], clean[i]);
  if (c.bitmapChanged) {
    EXPECT_EQ(outcome.bitmap.paletteCount, 2);
    EXPECT_EQ(outcome.bitmap.lineOrder, ORDER_TOP_DOWN);
    EXPECT_EQ(outcome.bitmap.colourOrder, 1);
    EXPECT_EQ(outcome.bitmap.palette[0].red, 255);
  } else {
    BitmapDesc untouched{};
    untouched.width = setup.bitmapWidth;
    untouched.bitsPerPixel = setup.bitmapBitsPerPixel;
    untouched.colourOrder = setup.colourOrder;
    EXPECT_TRUE(SameBitmap(outcome.bitmap, untouched));
  }
  EXPECT_EQ(kernel.Problems(), "");
}

INSTANTIATE_TEST_SUITE_P(Rows, FailureTable, testing::ValuesIn(FailureCases()),
                         [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// ---- chunk sizes and the header --------------------------------------------

// The same image from every chunk size: the header and the records may
// span chunks, every read asks for the chunk size.
TEST(ChunkSizes, EveryChunkSizeLoadsTheSameImage) {
  std::mt19937 random(7);
  std::vector<Pixels> image = RandomImage(random, 4, 21, 5);
  for (int32_t headerWords : {8, 9}) {
    // The ninth word looks like records; it must be skipped, not decoded.
    Bytes file = FileOf(image, 4, 21, HeaderFields{.headerWords = headerWords, .ninthWord = 0x8005});
    for (uint32_t chunkSize = 1; chunkSize <= file.size() + 2; ++chunkSize) {
      SCOPED_TRACE("header words " + std::to_string(headerWords) + " chunk size " +
                   std::to_string(chunkSize));
      RecordingKernel kernel;
      LoadSetup setup;
      setup.chunkSize = chunkSize;
      LoadOutcome outcome = ProbeAndLoad(kernel, NAME, file, setup);
      ASSERT_EQ(outcome.result, SUCCESS);
      EXPECT_EQ(outcome.delivered.lines, ExpectedLines(image, 4));
      for (const testkernel::Call& call : kernel.CallsTo("HostRead")) EXPECT_EQ(call.Count(), chunkSize);
      EXPECT_EQ(kernel.Problems(), "");
    }
  }
}

// The read after a full chunk's last byte comes at once: before the
// callback of the line that byte ends, and also after the file's last byte.
TEST(ChunkSizes, TheNextChunkIsReadWhenTheLastByteIsTaken) {
  // 16 header bytes, then three lines of 4 record bytes: 28 bytes, chunks
  // of 4; the file ends exactly with a chunk.
  Bytes file = MakeImg(HeaderFields{.width = 16, .height = 3},
                       {0x80, 0x02, 0x01, 0x02, 0x80, 0x02, 0x03, 0x04, 0x80, 0x02, 0x05, 0x06});
  RecordingKernel kernel;
  LoadSetup setup;
  setup.chunkSize = 4;
  LoadOutcome outcome = ProbeAndLoad(kernel, NAME, file, setup);
  ASSERT_EQ(outcome.result, SUCCESS);
  // Each line ends a chunk: its callback comes after the next read.
  EXPECT_EQ(outcome.delivered.readsBefore, (std::vector<size_t>{6, 7, 8}));
  auto reads = kernel.CallsTo("HostRead");
  ASSERT_EQ(reads.size(), 8u);
  EXPECT_EQ(reads.back().result, 0);
}

TEST(ChunkSizes, AChunkOf20ReadsAgainAtItsLastByte) {
  Bytes file = MakeImg(HeaderFields{.width = 24, .height = 1}, {0x80, 0x03, 0xAA, 0xBB, 0xCC});
  RecordingKernel kernel;
  LoadSetup setup;
  setup.chunkSize = 20;
  LoadOutcome outcome = ProbeAndLoad(kernel, NAME, file, setup);
  ASSERT_EQ(outcome.result, SUCCESS);
  EXPECT_EQ(outcome.delivered.lines, std::vector<Bytes>{Bytes({0xAA, 0xBB, 0xCC})});
  auto reads = kernel.CallsTo("HostRead");
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].result, 20);
  EXPECT_EQ(reads[1].result, 1);
}

TEST(Header, PatternLengthComesFromTheFile) {
  struct PatternCase {
    int patternLength;
    Bytes records;
    Bytes line;
  };
  const PatternCase cases[] = {
      {.patternLength = 2,
       .records = {0x05, 0x83, 0x80, 0x02, 0xAB, 0xCD, 0x00, 0x03, 0x12, 0x34},
       .line = {0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xAB, 0xCD, 0x12, 0x34, 0x12, 0x34, 0x12, 0x34}},
      {.patternLength = 0, .records = {0x00, 0x04, 0x10}, .line = Bytes(16, 0)},
      {.patternLength = 3,
       .records = {0x00, 0x05, 1, 2, 3, 0x01},
       .line = {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 0}},
  };
  for (const PatternCase& c : cases) {
    RecordingKernel kernel;
    LoadOutcome outcome = ProbeAndLoad(
        kernel, NAME,
        Img(HeaderFields{.width = 128, .height = 1, .patternLength = c.patternLength}, c.records));
    ASSERT_EQ(outcome.result, SUCCESS) << c.patternLength;
    EXPECT_EQ(outcome.delivered.lines, std::vector<Bytes>{c.line}) << c.patternLength;
  }
}

TEST(Options, ClipSolidRunsComesFromTheRequest) {
  Bytes file = Img(HeaderFields{.width = 80, .height = 2}, {0x05, 0x8A, 0x0A});
  for (bool clip : {true, false}) {
    RecordingKernel kernel;
    LoadSetup setup;
    setup.optionFlags = clip ? CLIP_SOLID_RUNS | 0x3u : 0xFFFEFFFFu;
    LoadOutcome outcome = ProbeAndLoad(kernel, NAME, file, setup);
    if (clip) {
      ASSERT_EQ(outcome.result, SUCCESS);
      EXPECT_EQ(outcome.delivered.lines,
                (std::vector<Bytes>{{0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, Bytes(10, 0)}));
    } else {
      EXPECT_EQ(outcome.result, ERR_CORRUPT);
      EXPECT_TRUE(outcome.delivered.lines.empty());
    }
    EXPECT_EQ(kernel.Problems(), "");
  }
}

// ---- files that end early, or changed after the probe ----------------------

// Cut at every length, the file gives exactly the lines whose records are
// all there, then ERR_CORRUPT: never a line of stale or missing bytes.
TEST(EarlyEnd, EveryCutDeliversTheCompleteLinesThenFails) {
  std::mt19937 random(11);
  for (int32_t planes : {1, 4, 8}) {
    std::vector<Pixels> image = RandomImage(random, planes, 19, 4);
    Bytes file = FileOf(image, planes, 19);
    std::vector<Bytes> expected = ExpectedLines(image, planes);
    // Where each line's records end in the file.
    std::vector<size_t> lineEnds;
    size_t end = 16;
    for (const Pixels& line : image) {
      end += loadtest::RecordsFor(loadtest::PlanesOf(line, planes, planes != 1)).size();
      lineEnds.push_back(end);
    }
    for (uint32_t chunkSize : {1u, 5u, 64u, 65536u}) {
      for (size_t cut = 0; cut < file.size(); ++cut) {
        SCOPED_TRACE("planes " + std::to_string(planes) + " chunk " + std::to_string(chunkSize) + " cut " +
                     std::to_string(cut));
        RecordingKernel kernel;
        kernel.AddFile(NAME, file);
        FileInfo info = Probe(kernel, NAME);
        kernel.AddFile(NAME, Bytes(file.begin(), file.begin() + static_cast<long>(cut)));
        LoadSetup setup;
        setup.chunkSize = chunkSize;
        LoadOutcome outcome = Load(kernel, NAME, info, setup);
        EXPECT_EQ(outcome.result, ERR_CORRUPT);
        size_t complete = 0;
        while (complete < lineEnds.size() && lineEnds[complete] <= cut) ++complete;
        ASSERT_EQ(outcome.delivered.lines.size(), complete);
        for (size_t i = 0; i < complete; ++i) EXPECT_EQ(outcome.delivered.lines[i], expected[i]);
        EXPECT_EQ(kernel.Problems(), "");
      }
    }
  }
}

// A line made only of records that store nothing, at the end of the data,
// ends the load instead of going round the buffer for ever.
TEST(EarlyEnd, RecordsOfNothingAtTheEndFail) {
  RecordingKernel kernel;
  LoadSetup setup;
  setup.chunkSize = 4;
  LoadOutcome outcome = ProbeAndLoad(kernel, NAME,
                                     MakeImg(HeaderFields{.width = 8, .height = 2, .patternLength = 0},
                                             {0x81, 0x80, 0x00, 0x00, 0x00, 0xFF, 0x02, 0x00, 0x09}),
                                     setup);
  EXPECT_EQ(outcome.result, ERR_CORRUPT);
  EXPECT_EQ(outcome.delivered.lines, std::vector<Bytes>{Bytes{0xFF}});
  EXPECT_EQ(kernel.Problems(), "");
}

// A read that places less than the chunk size ends the data, even when the
// file holds more: the lines after it are not made of what the buffer held.
TEST(EarlyEnd, AShortReadEndsTheData) {
  Bytes file =
      MakeImg(HeaderFields{.width = 16, .height = 3}, {0x80, 0x02, 0x01, 0x02, 0x80, 0x02, 0x03, 0x04, 0x82});
  RecordingKernel kernel;
  kernel.AddFile(NAME, file);
  FileInfo info = Probe(kernel, NAME);
  kernel.RestartCallNumbers();  // the probe read; the load's first read is read 1
  kernel.LimitRead(2, 3);
  LoadSetup setup;
  setup.chunkSize = 20;
  LoadOutcome outcome = Load(kernel, NAME, info, setup);
  EXPECT_EQ(outcome.result, ERR_CORRUPT);
  EXPECT_EQ(outcome.delivered.lines, std::vector<Bytes>{Bytes({0x01, 0x02})});
  EXPECT_EQ(kernel.CallsTo("HostRead").size(), 2u);
  EXPECT_EQ(kernel.Problems(), "");
}

struct ChangedHeader {
  const char* name;
  Bytes file;  // what the file holds at load time
  int32_t height;
  int32_t expected;
};

// The loader takes the header from the file as it is when it loads; one
// that no longer holds its header, or whose data start would put the
// pattern-length word among the records, fails when there are lines.
TEST(Header, AFileChangedAfterTheProbe) {
  const Bytes header = MakeHeader(HeaderFields{.width = 8, .height = 1});
  // The header with another header length word: the data start at twice it.
  auto withLength = [&header](uint8_t words) {
    Bytes out = header;
    out[3] = words;
    return out;
  };
  const ChangedHeader cases[] = {
      {.name = "empty", .file = {}, .height = 1, .expected = ERR_CORRUPT},
      {.name = "seven_bytes",
       .file = Bytes(header.begin(), header.begin() + 7),
       .height = 1,
       .expected = ERR_CORRUPT},
      {.name = "fifteen_bytes",
       .file = Bytes(header.begin(), header.begin() + 15),
       .height = 1,
       .expected = ERR_CORRUPT},
      {.name = "header_only", .file = header, .height = 1, .expected = ERR_CORRUPT},
      {.name = "data_start_4", .file = Concat({withLength(2), {0x81}}), .height = 1, .expected = ERR_CORRUPT},
      {.name = "data_start_6", .file = Concat({withLength(3), {0x81}}), .height = 1, .expected = ERR_CORRUPT},
      {.name = "data_start_past_the_end",
       .file = Concat({withLength(255), {0x81}}),
       .height = 1,
       .expected = ERR_CORRUPT},
      {.name = "empty_no_lines", .file = {}, .height = 0, .expected = SUCCESS},
      {.name = "data_start_4_no_lines", .file = withLength(2), .height = 0, .expected = SUCCESS},
  };
  for (const ChangedHeader& c : cases) {
    for (uint32_t chunkSize : {1u, 3u, 16u, 4096u}) {
      SCOPED_TRACE(std::string(c.name) + " chunk " + std::to_string(chunkSize));
      RecordingKernel kernel;
      kernel.AddFile(NAME, MakeImg(HeaderFields{.width = 8, .height = c.height}, Bytes(8, 0x81)));
      FileInfo info = Probe(kernel, NAME);
      kernel.AddFile(NAME, c.file);
      LoadSetup setup;
      setup.chunkSize = chunkSize;
      LoadOutcome outcome = Load(kernel, NAME, info, setup);
      EXPECT_EQ(outcome.result, c.expected);
      EXPECT_TRUE(outcome.delivered.lines.empty());
      EXPECT_EQ(kernel.Problems(), "");
    }
  }
}

// An image of width 0 has lines of no bytes: every one is delivered and
// no record is read, whatever follows the header.
TEST(Header, LinesOfNoBytesTakeNoRecords) {
  RecordingKernel kernel;
  LoadOutcome outcome =
      ProbeAndLoad(kernel, NAME, Img(HeaderFields{.width = 0, .height = 3}, Bytes(4, 0x80)));
  EXPECT_EQ(outcome.result, SUCCESS);
  EXPECT_EQ(outcome.delivered.indices, Upto(3));
}

// ---- word-padded lines -----------------------------------------------------

struct PaddedCase {
  const char* name;
  int32_t planes;
  int32_t width;
  int32_t height;
  Bytes records;
  std::vector<Bytes> lines;  // as delivered
  int32_t result = SUCCESS;
  uint32_t optionFlags = 0;
  int32_t patternLength = 1;
};

// Where a plane's bytes are odd, a first line whose records cross the
// line's byte count and end exactly at the count with every plane padded
// to a whole word makes the file one of padded lines: the pad bytes are
// dropped from every line. Every other file reads as it always did.
TEST(PaddedLines, TheFirstLineDecidesForTheWholeFile) {
  const PaddedCase cases[] = {
      {.name = "bit_strings_of_a_word",
       .planes = 1,
       .width = 8,
       .height = 2,
       .records = {0x80, 0x02, 0xAA, 0x00, 0x80, 0x02, 0x55, 0xEE},
       .lines = {{0xAA}, {0x55}}},
      {.name = "exact_first_line_stays_exact",
       .planes = 1,
       .width = 8,
       .height = 2,
       .records = {0x80, 0x01, 0xAA, 0x80, 0x01, 0x55},
       .lines = {{0xAA}, {0x55}}},
      {.name = "solid_run_across",
       .planes = 1,
       .width = 8,
       .height = 2,
       .records = {0x02, 0x82},
       .lines = {{0x00}, {0xFF}}},
      // Clipped at the line's end as in any file, once the padded reading
      // has failed (its second line's run passes the padded count): the
      // next record is the next line's. Whether a file is padded is told
      // from its records as they stand, clipped or not.
      {.name = "clipped_solid_run_stays_exact",
       .planes = 1,
       .width = 8,
       .height = 3,
       .records = {0x02, 0x81, 0x83},
       .lines = {{0x00}, {0xFF}, {0xFF}},
       .optionFlags = CLIP_SOLID_RUNS},
      {.name = "pattern_run_across",
       .planes = 1,
       .width = 8,
       .height = 1,
       .records = {0x00, 0x01, 0x5A, 0x00},
       .lines = {{0x5A}},
       .patternLength = 2},
      {.name = "replicated_first_line",
       .planes = 1,
       .width = 8,
       .height = 3,
       .records = {0x00, 0x00, 0xFF, 0x02, 0x80, 0x02, 0xAA, 0x00, 0x80, 0x02, 0xBB, 0x00},
       .lines = {{0xAA}, {0xAA}, {0xBB}}},
      // 24 pixels, 3 bytes a line padded to 4.
      {.name = "width_24",
       .planes = 1,
       .width = 24,
       .height = 1,
       .records = {0x80, 0x04, 0x12, 0x34, 0x56, 0x00},
       .lines = {{0x12, 0x34, 0x56}}},
      // Each of four planes in a word: pixels 0 to 3 in planes 0 to 3.
      {.name = "four_planes",
       .planes = 4,
       .width = 8,
       .height = 1,
       .records = {0x80, 0x08, 0x80, 0x00, 0x40, 0x00, 0x20, 0x00, 0x10, 0x00},
       .lines = {{0x12, 0x48, 0x00, 0x00}}},
      {.name = "three_planes",
       .planes = 3,
       .width = 3,
       .height = 1,
       .records = {0x80, 0x06, 0x80, 0xFF, 0x40, 0xFF, 0x20, 0xFF},
       .lines = {{0x12, 0x40}}},
      {.name = "eight_planes",
       .planes = 8,
       .width = 2,
       .height = 1,
       .records = {0x80, 0x10, 0x80, 0, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0},
       .lines = {{129, 130}}},
      // A first line that runs past the padded count is corrupt, as is a
      // later line of a padded file that does not end with its words.
      {.name = "past_the_padded_count",
       .planes = 1,
       .width = 8,
       .height = 1,
       .records = {0x80, 0x03, 0xAA, 0xBB, 0xCC},
       .lines = {},
       .result = ERR_CORRUPT},
      {.name = "later_line_past_its_words",
       .planes = 1,
       .width = 8,
       .height = 2,
       .records = {0x80, 0x02, 0xAA, 0x00, 0x03},
       .lines = {{0xAA}},
       .result = ERR_CORRUPT},
      // Once the first line ended at its byte count, a later one that
      // crosses it is corrupt as it always was.
      {.name = "later_line_of_an_exact_file",
       .planes = 1,
       .width = 8,
       .height = 2,
       .records = {0x80, 0x01, 0xAA, 0x80, 0x02, 0xBB, 0x00},
       .lines = {{0xAA}},
       .result = ERR_CORRUPT},
  };
  for (const PaddedCase& c : cases) {
    for (uint32_t chunkSize : {1u, 7u, 65536u}) {
      SCOPED_TRACE(std::string(c.name) + " chunk " + std::to_string(chunkSize));
      RecordingKernel kernel;
      LoadSetup setup;
      setup.chunkSize = chunkSize;
      setup.optionFlags = c.optionFlags;
      HeaderFields header{
          .planes = c.planes, .width = c.width, .height = c.height, .patternLength = c.patternLength};
      LoadOutcome outcome = ProbeAndLoad(kernel, NAME, Img(header, c.records), setup);
      EXPECT_EQ(outcome.result, c.result);
      EXPECT_EQ(outcome.delivered.lines, c.lines);
      EXPECT_EQ(kernel.Problems(), "");
    }
  }
}

// Random padded files of every plane count at odd plane widths load as
// the same pictures unpadded.
TEST(PaddedLines, LoadAsTheUnpaddedPicture) {
  std::mt19937 random(11);
  for (int32_t planes : {1, 2, 3, 4, 8}) {
    // Widths whose planes have an odd number of bytes: 1, 1, 3, 11 and 39.
    for (int32_t width : {1, 8, 17, 88, 305}) {
      SCOPED_TRACE("planes " + std::to_string(planes) + " width " + std::to_string(width));
      std::vector<Pixels> image = RandomImage(random, planes, width, 4);
      int32_t stride = testkernel::PlaneBytes(width) + 1;  // odd at these widths
      Bytes records;
      for (const Pixels& line : image) {
        // Bit strings of 255 bytes but the last, so that the first line's
        // crosses its unpadded count.
        Bytes planeBytes = testkernel::LinePlanes(line, planes, planes != 1, stride);
        for (size_t at = 0; at < planeBytes.size(); at += testkernel::MAX_BIT_STRING)
          testkernel::PutBitString(
              records, planeBytes.data() + at,
              static_cast<int>(std::min<size_t>(testkernel::MAX_BIT_STRING, planeBytes.size() - at)));
      }
      RecordingKernel kernel;
      LoadOutcome outcome = ProbeAndLoad(
          kernel, NAME, Img(HeaderFields{.planes = planes, .width = width, .height = 4}, records));
      ASSERT_EQ(outcome.result, SUCCESS);
      EXPECT_EQ(outcome.delivered.lines, ExpectedLines(image, planes));
      EXPECT_EQ(kernel.Problems(), "");
    }
  }
}

// ---- plane assembly against the bit-by-bit model ---------------------------

constexpr uint8_t UNTOUCHED = 0xA5;

TEST(PlaneAssembly, MatchesTheModelForEveryWidthAndIgnoresPadding) {
  std::mt19937 random(3);
  // Every code this processor can run, the narrower ones too.
  std::vector<img::PlaneCode> codes = {img::PlaneCode::TABLES};
  if (img::WidestPlaneCode() != img::PlaneCode::TABLES) codes.push_back(img::PlaneCode::SSE2);
  if (img::WidestPlaneCode() == img::PlaneCode::AVX2) codes.push_back(img::PlaneCode::AVX2);
  for (img::PlaneCode code : codes) {
    for (int32_t planes : {4, 8}) {
      // Past two blocks of 32 eight-pixel groups, so that the wide paths,
      // their tails and the group-at-a-time path are all crossed.
      for (int32_t width = 0; width <= 600; ++width) {
        for (int trial = 0; trial < 4; ++trial) {
          // Planes a byte further apart than their pixels need, as in a
          // file of word-padded lines, every other trial.
          int32_t stride = testkernel::PlaneBytes(width) + trial / 2;
          SCOPED_TRACE("code " + std::to_string(static_cast<int>(code)) + " planes " +
                       std::to_string(planes) + " width " + std::to_string(width) + " stride " +
                       std::to_string(stride));
          Pixels pixels = RandomImage(random, planes, width, 1)[0];
          Bytes planeData = testkernel::LinePlanes(pixels, planes, trial % 2 == 0, stride);
          Bytes expected = loadtest::ExpectedLine(pixels, planes);
          Bytes line(expected.size() + 8, UNTOUCHED);
          uint32_t planeStride = static_cast<uint32_t>(stride);
          if (planes == 4)
            img::AssembleFourPlanes(planeData.data(), planeStride, width, line.data(), code);
          else
            img::AssembleEightPlanes(planeData.data(), planeStride, width, line.data(), code);
          ASSERT_EQ(Bytes(line.begin(), line.begin() + static_cast<long>(expected.size())), expected);
          // The assembly writes the line's bytes only.
          for (size_t i = expected.size(); i < line.size(); ++i) ASSERT_EQ(line[i], UNTOUCHED);
        }
      }
    }
  }
}

// A channel of `bits` bits widened to 8, bit by bit: its bits from the
// top, then its top bits again until the byte is full.
uint8_t WidenedBitByBit(uint32_t channel, uint32_t bits) {
  uint32_t out = 0;
  for (uint32_t k = 0; k < 8; ++k) {
    uint32_t from = bits - 1 - k % bits;  // the channel's bit for output bit 7 - k
    out |= ((channel >> from) & 1u) << (7 - k);
  }
  return static_cast<uint8_t>(out);
}

// The 24-bit line a 16-bit one's words make: red in a word's top 5 bits,
// green the next 6, blue the low 5.
Bytes HighColourModel(const Bytes& words, int32_t width, bool blueFirst) {
  Bytes out;
  for (int32_t x = 0; x < width; ++x) {
    uint32_t word = uint32_t{words[2 * static_cast<size_t>(x)]} << 8 | words[2 * static_cast<size_t>(x) + 1];
    uint8_t red = WidenedBitByBit(word >> 11, 5);
    uint8_t green = WidenedBitByBit((word >> 5) & 0x3F, 6);
    uint8_t blue = WidenedBitByBit(word & 0x1F, 5);
    out.insert(out.end(), blueFirst ? std::initializer_list<uint8_t>{blue, green, red}
                                    : std::initializer_list<uint8_t>{red, green, blue});
  }
  return out;
}

Bytes TrueColourModel(const Bytes& rgb, int32_t width, bool blueFirst) {
  Bytes out;
  for (size_t x = 0; x < static_cast<size_t>(width); ++x)
    out.insert(out.end(), blueFirst
                              ? std::initializer_list<uint8_t>{rgb[3 * x + 2], rgb[3 * x + 1], rgb[3 * x]}
                              : std::initializer_list<uint8_t>{rgb[3 * x], rgb[3 * x + 1], rgb[3 * x + 2]});
  return out;
}

// The 16- and 24-bit lines by every code, in both channel orders, against
// the models: past the wide blocks of 16 pixels, their tails and the
// pixel-at-a-time path, the padding pixels after the width never read
// into a pixel, and nothing written past the line.
TEST(PlaneAssembly, ColourLinesMatchTheModelForEveryWidth) {
  std::mt19937 random(5);
  std::vector<img::PlaneCode> codes = {img::PlaneCode::TABLES};
  if (img::WidestPlaneCode() != img::PlaneCode::TABLES) codes.push_back(img::PlaneCode::SSE2);
  if (img::WidestPlaneCode() == img::PlaneCode::AVX2) codes.push_back(img::PlaneCode::AVX2);
  for (img::PlaneCode code : codes)
    for (bool blueFirst : {true, false})
      for (int32_t width = 0; width <= 140; ++width) {
        SCOPED_TRACE("code " + std::to_string(static_cast<int>(code)) + (blueFirst ? " blue" : " red") +
                     " first, width " + std::to_string(width));
        // The decoded line's pixels, padded to a multiple of 8 as a file's.
        const size_t padded = (static_cast<size_t>(width) + 7) / 8 * 8;
        Bytes words(2 * padded), rgb(3 * padded);
        for (uint8_t& byte : words) byte = static_cast<uint8_t>(random());
        for (uint8_t& byte : rgb) byte = static_cast<uint8_t>(random());
        const Bytes wantHigh = HighColourModel(words, width, blueFirst);
        const Bytes wantTrue = TrueColourModel(rgb, width, blueFirst);
        Bytes line(wantHigh.size() + 16, UNTOUCHED);
        img::AssembleHighColour(words.data(), width, line.data(), blueFirst, code);
        ASSERT_EQ(Bytes(line.begin(), line.begin() + static_cast<long>(wantHigh.size())), wantHigh);
        for (size_t i = wantHigh.size(); i < line.size(); ++i) ASSERT_EQ(line[i], UNTOUCHED) << "16-bit";
        line.assign(wantTrue.size() + 16, UNTOUCHED);
        img::AssembleTrueColour(rgb.data(), width, line.data(), blueFirst, code);
        ASSERT_EQ(Bytes(line.begin(), line.begin() + static_cast<long>(wantTrue.size())), wantTrue);
        for (size_t i = wantTrue.size(); i < line.size(); ++i) ASSERT_EQ(line[i], UNTOUCHED) << "24-bit";
      }
}

}  // namespace
