// SPDX-License-Identifier: MIT
// The header kinds and records that real programs write besides basic and
// XIMG files: what the probe says of each kind (FileInfo and gemimg_info),
// the palettes and pixels they bring, version 3's records, 3-byte pixels'
// counts and the padding decision. Every file is read through the library
// whole, in pieces of 1 to 9 bytes and at random splits, and through
// fltLoad at several chunk sizes, and every reading must agree.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "gemimg.h"
#include "img_bytes.h"
#include "load_helpers.h"
#include "recording_kernel.h"
#include "support/gemimg_runs.h"

using gemimgtest::Decoded;
using gemimgtest::DecodeInPieces;
using gemimgtest::DecodeWhole;
using gemimgtest::PiecesOf;
using testkernel::Bytes;
using testkernel::Extension;
using testkernel::HeaderFields;
using testkernel::MakeHeader;
using testkernel::MakeImg;
using testkernel::RecordingKernel;

namespace {

constexpr uint32_t FILTER_CHUNKS[] = {1, 3, 65536};

// The filter's lines as the library hands them out: 24-bit pixels red
// first.
std::vector<Bytes> FilterLines(const Bytes& file, uint32_t chunkSize, uint32_t flags, int32_t* result) {
  RecordingKernel kernel;
  loadtest::LoadSetup setup;
  setup.chunkSize = chunkSize;
  setup.optionFlags = flags;
  loadtest::LoadOutcome outcome = loadtest::ProbeAndLoad(kernel, "file.img", file, setup);
  EXPECT_EQ(kernel.Problems(), "");
  *result = outcome.result;
  std::vector<Bytes> lines = outcome.delivered.lines;
  gemimg_info info{};
  if (gemimg_probe(file.data(), file.size(), &info) == GEMIMG_OK && info.bits_per_pixel == 24)
    for (Bytes& line : lines) line = gemimgtest::RedFirst(line);
  return lines;
}

// The library's whole reading, once every other way has been held to it.
Decoded ReadEveryWay(const Bytes& file, uint32_t flags = 0) {
  gemimg_decoder_options options{};
  options.flags = flags != 0 ? GEMIMG_DECODE_CLIP_SOLID_RUNS : 0u;
  Decoded whole = DecodeWhole(file, &options);
  std::mt19937 random(static_cast<uint32_t>(file.size()));
  for (size_t piece = 1; piece <= 10; ++piece) {
    SCOPED_TRACE(piece <= 9 ? "pieces of " + std::to_string(piece) : "random pieces");
    Decoded split = piece <= 9 ? DecodeInPieces(file, PiecesOf(piece), &options)
                               : DecodeInPieces(
                                     file, [&](size_t) { return 1 + random() % 7; }, &options);
    EXPECT_EQ(split.result, whole.result);
    EXPECT_EQ(split.lines, whole.lines);
    EXPECT_EQ(split.palette, whole.palette);
  }
  for (uint32_t chunk : FILTER_CHUNKS) {
    SCOPED_TRACE("fltLoad in chunks of " + std::to_string(chunk));
    int32_t result = 0;
    std::vector<Bytes> lines = FilterLines(file, chunk, flags != 0 ? CLIP_SOLID_RUNS : 0u, &result);
    EXPECT_EQ(result == SUCCESS, whole.result == GEMIMG_DONE) << result;
    EXPECT_EQ(lines, whole.lines);
  }
  return whole;
}

// ---- what the probe says of each kind -------------------------------------------------

struct KindCase {
  const char* name;
  HeaderFields fields;
  gemimg_kind kind;
  uint32_t bitsPerPixel;
  uint32_t paletteCount;
  uint64_t imageSize;  // FileInfo's: 4-byte aligned lines times the height
};

// 10 x 3 pixels each: 1-bit lines of 4 bytes, 4-bit lines of 8, 24-bit
// lines of 32 (30 rounded up).
TEST(RealKinds, TheProbeSaysTheDepthSizeAndPaletteOfEachKind) {
  const KindCase cases[] = {
      {"st_palette_1", {.planes = 1, .extension = Extension::ST_PALETTE}, GEMIMG_KIND_ST_PALETTE, 1, 2, 12},
      {"st_palette_2", {.planes = 2, .extension = Extension::ST_PALETTE}, GEMIMG_KIND_ST_PALETTE, 4, 4, 24},
      {"st_palette_4", {.planes = 4, .extension = Extension::ST_PALETTE}, GEMIMG_KIND_ST_PALETTE, 4, 16, 24},
      {"sttt_4", {.planes = 4, .extension = Extension::STTT}, GEMIMG_KIND_STTT_PALETTE, 4, 16, 24},
      {"sttt_3", {.planes = 3, .extension = Extension::STTT}, GEMIMG_KIND_STTT_PALETTE, 4, 8, 24},
      {"timg", {.planes = 15, .extension = Extension::TIMG}, GEMIMG_KIND_TIMG, 24, 0, 96},
      {"xrgb", {.planes = 32, .ximg = true}, GEMIMG_KIND_XIMG_XRGB, 24, 0, 96},
      {"bgr", {.planes = 1, .headerWords = 9, .ninthWord = 3}, GEMIMG_KIND_BGR_PIXELS, 24, 0, 96},
      {"version_3_basic", {.planes = 4, .version = 3}, GEMIMG_KIND_BASIC, 4, 16, 24},
      {"version_2_ximg", {.planes = 8, .ximg = true, .version = 2}, GEMIMG_KIND_XIMG_GREY, 8, 256, 36},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.name);
    HeaderFields fields = c.fields;
    fields.width = 10;
    fields.height = 3;
    Bytes header = MakeHeader(fields);
    gemimg_info info{};
    ASSERT_EQ(gemimg_probe(header.data(), header.size(), &info), GEMIMG_OK);
    EXPECT_EQ(info.kind, c.kind);
    EXPECT_EQ(info.planes, static_cast<uint32_t>(fields.planes));
    EXPECT_EQ(info.bits_per_pixel, c.bitsPerPixel);
    EXPECT_EQ(info.palette_count, c.paletteCount);
    EXPECT_EQ(info.line_bytes, c.bitsPerPixel == 24  ? 30u
                               : c.bitsPerPixel == 4 ? 5u
                               : c.bitsPerPixel == 8 ? 10u
                                                     : 2u);
    RecordingKernel kernel;
    kernel.AddFile("kind.img", header);
    int32_t result = 0;
    FileInfo fileInfo = loadtest::Probe(kernel, "kind.img", &result);
    ASSERT_EQ(result, SUCCESS);
    EXPECT_EQ(fileInfo.bitsPerPixel, static_cast<int32_t>(c.bitsPerPixel));
    EXPECT_EQ(fileInfo.width, 10);
    EXPECT_EQ(fileInfo.height, 3);
    EXPECT_EQ(fileInfo.imageSize, c.imageSize);
  }
}

// A ninth word of 3 makes 3-byte pixels over one plane only; over two
// planes, and any other ninth word over one, the header stays basic.
TEST(RealKinds, OnlyANinthWordOf3OverOnePlaneMakesThreeBytePixels) {
  for (auto [planes, ninth, kind] :
       {std::tuple{1, 3, GEMIMG_KIND_BGR_PIXELS}, std::tuple{2, 3, GEMIMG_KIND_BASIC},
        std::tuple{1, 0, GEMIMG_KIND_BASIC}, std::tuple{1, 1, GEMIMG_KIND_BASIC},
        std::tuple{1, 0x0303, GEMIMG_KIND_BASIC}}) {
    Bytes header = MakeHeader({.planes = planes, .headerWords = 9, .ninthWord = ninth});
    gemimg_info info{};
    ASSERT_EQ(gemimg_probe(header.data(), header.size(), &info), GEMIMG_OK);
    EXPECT_EQ(info.kind, kind) << planes << " planes, ninth word " << ninth;
  }
}

// ---- palettes and pixels ---------------------------------------------------------------

// ST palette words 0x0RGB: each channel c of 0 to 7 becomes round(c x 255
// / 7), 7 is 255; the top four bits are not read. Entry i colours value i.
TEST(RealKinds, AnStPaletteIsWidenedSoThatSevenIsFull) {
  for (Extension extension : {Extension::ST_PALETTE, Extension::STTT}) {
    SCOPED_TRACE(extension == Extension::STTT ? "STTT" : "ninth word 0x0080");
    HeaderFields fields{.planes = 2,
                        .width = 8,
                        .height = 1,
                        .extension = extension,
                        .stPalette = {0x0000, 0xF777, 0x0123, 0x0456}};
    // Plane 0 = 0x55, plane 1 = 0x33: values 0, 1, 2, 3, 0, 1, 2, 3.
    Decoded read = ReadEveryWay(MakeImg(fields, {0x80, 0x02, 0x55, 0x33}));
    ASSERT_EQ(read.result, GEMIMG_DONE);
    EXPECT_EQ(read.palette,
              (std::vector<gemimg_rgb>{{0, 0, 0}, {255, 255, 255}, {36, 73, 109}, {146, 182, 219}}));
    EXPECT_EQ(read.lines, std::vector<Bytes>{Bytes({0x01, 0x23, 0x01, 0x23})});
  }
}

// The STTT count says how many of the 16 words are colours; the rest are
// black. More than 16 is a palette this library does not read (the probe,
// which sees 20 bytes, took the header).
TEST(RealKinds, TheStttCountTellsTheColoursAndMoreThanSixteenIsRefused) {
  HeaderFields fields{.planes = 2,
                      .width = 8,
                      .height = 1,
                      .extension = Extension::STTT,
                      .stPalette = {0x0777, 0x0700, 0x0070, 0x0007},
                      .stttCount = 2};
  Decoded read = ReadEveryWay(MakeImg(fields, {0x80, 0x02, 0x55, 0x33}));
  ASSERT_EQ(read.result, GEMIMG_DONE);
  EXPECT_EQ(read.palette, (std::vector<gemimg_rgb>{{255, 255, 255}, {255, 0, 0}, {0, 0, 0}, {0, 0, 0}}));
  fields.stttCount = 17;
  EXPECT_EQ(ReadEveryWay(MakeImg(fields, {0x80, 0x02, 0x55, 0x33})).result, GEMIMG_ERR_UNSUPPORTED);
}

// TIMG: plane k is bit k of a pixel's value, red bits 0-4, green 5-9, blue
// 10-14, each widened to 8 bits (31 is 255, 16 is 132).
TEST(RealKinds, TimgPixelsAreFifteenBitsOfRedGreenAndBlue) {
  const uint32_t values[] = {0x7FFF, 0x001F, 0x03E0, 0x7C00, 0x0000, 0x4210, 0x0001, 0x5555};
  Bytes planes(15, 0);
  for (int x = 0; x < 8; ++x)
    for (int k = 0; k < 15; ++k)
      if (values[x] >> k & 1) planes[static_cast<size_t>(k)] |= static_cast<uint8_t>(0x80 >> x);
  Bytes file = MakeHeader({.planes = 15, .width = 8, .height = 1, .extension = Extension::TIMG});
  testkernel::PutPlaneRecords(file, planes, 15);
  Decoded read = ReadEveryWay(file);
  ASSERT_EQ(read.result, GEMIMG_DONE);
  EXPECT_EQ(read.lines, std::vector<Bytes>{Bytes({255, 255, 255, 255, 0,   0,   0, 255, 0, 0,   0,  255,
                                                  0,   0,   0,   132, 132, 132, 8, 0,   0, 173, 82, 173})});
}

// TIMG words other than 3 channels of 5 bits are a layout this library
// does not read; so is an XIMG colour model other than RGB at 32 planes.
TEST(RealKinds, OtherTimgChannelsAndColourModelsAreUnsupported) {
  Bytes timg = MakeImg(
      {.planes = 15, .width = 8, .height = 1, .extension = Extension::TIMG, .timgWords = {3, 5, 6, 5}},
      {0x0F});
  EXPECT_EQ(DecodeWhole(timg).result, GEMIMG_ERR_UNSUPPORTED);
  Bytes xrgb =
      MakeImg({.planes = 32, .width = 8, .height = 1, .ximg = true, .colourModel = 1}, {0x7F, 0x7F, 0x82});
  EXPECT_EQ(DecodeWhole(xrgb).result, GEMIMG_ERR_UNSUPPORTED);
  for (const Bytes& file : {timg, xrgb}) {
    int32_t result = 0;
    FilterLines(file, 65536, 0, &result);
    EXPECT_EQ(result, ERR_FORMAT);
  }
}

// 32 planes: 4 bytes a pixel; the first, which the writers of such files
// leave unused, is dropped.
TEST(RealKinds, ThirtyTwoBitPixelsDropTheirFirstByte) {
  Bytes file = MakeHeader({.planes = 32, .width = 2, .height = 1, .patternLength = 4, .ximg = true});
  Bytes line(32, 0);  // 8 pixels, the padding of a multiple of 8
  const Bytes pixels = {0xAA, 1, 2, 3, 0x00, 4, 5, 6};
  std::copy(pixels.begin(), pixels.end(), line.begin());
  testkernel::PutRecords(file, line);
  Decoded read = ReadEveryWay(file);
  ASSERT_EQ(read.result, GEMIMG_DONE);
  EXPECT_EQ(read.lines, std::vector<Bytes>{Bytes({1, 2, 3, 4, 5, 6})});
}

// ---- 3-byte pixels: every count counts pixels ----------------------------------------------

struct RecordCase {
  const char* name;
  Bytes records;
  gemimg_result result;
  std::vector<Bytes> lines;  // as handed out: red first
  uint32_t flags = 0;        // the clip option
};

TEST(RealKinds, ThreeBytePixelRecordsCountPixels) {
  const RecordCase cases[] = {
      // 4 pixels of blue, green, red.
      {"bit_string",
       {0x80, 0x04, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
       GEMIMG_DONE,
       {{3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10}}},
      {"solid_runs", {0x82, 0x02}, GEMIMG_DONE, {{255, 255, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0}}},
      // A pattern run of n repeats its pattern 3n times: 3 pixels here.
      {"pattern_run",
       {0x00, 0x01, 10, 20, 30, 0x80, 0x01, 1, 2, 3},
       GEMIMG_DONE,
       {{30, 20, 10, 30, 20, 10, 30, 20, 10, 3, 2, 1}}},
      {"solid_overrun", {0x85}, GEMIMG_ERR_CORRUPT, {}},
      {"solid_overrun_clipped", {0x85}, GEMIMG_DONE, {Bytes(12, 255)}, 1},
      {"bit_string_overrun",
       {0x80, 0x05, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
       GEMIMG_ERR_CORRUPT,
       {}},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file =
        MakeImg({.planes = 1, .width = 4, .height = 1, .patternLength = 3, .headerWords = 9, .ninthWord = 3},
                c.records);
    Decoded read = ReadEveryWay(file, c.flags);
    EXPECT_EQ(read.result, c.result);
    EXPECT_EQ(read.lines, c.lines);
  }
}

// ---- version 3 ---------------------------------------------------------------------------

// A 1-plane line of 16 pixels is 2 bytes.
TEST(RealKinds, VersionThreeRecordsRunOnAndKeepTheLineAbove) {
  const RecordCase cases[] = {
      {"solid_run_into_the_next_line",
       {0x83, 0x80, 0x03, 0x01, 0x02, 0x03},
       GEMIMG_DONE,
       {{0xFF, 0xFF}, {0xFF, 0x01}, {0x02, 0x03}}},
      {"pattern_run_into_the_next_line",
       {0x00, 0x03, 0xAB, 0x80, 0x03, 0x01, 0x02, 0x03},
       GEMIMG_DONE,
       {{0xAB, 0xAB}, {0xAB, 0x01}, {0x02, 0x03}}},
      {"bit_string_into_the_next_line",
       {0x80, 0x05, 1, 2, 3, 4, 5, 0x81},
       GEMIMG_DONE,
       {{1, 2}, {3, 4}, {5, 0xFF}}},
      // 00 00 n keeps n + 1 bytes of the line above.
      {"keep_the_line_above",
       {0x80, 0x02, 0x12, 0x34, 0x00, 0x00, 0x01, 0x80, 0x01, 0xAA, 0x00, 0x00, 0x00},
       GEMIMG_DONE,
       {{0x12, 0x34}, {0x12, 0x34}, {0xAA, 0x34}}},
      {"above_the_first_line_zeros",
       {0x00, 0x00, 0x00, 0x80, 0x05, 0x12, 0x34, 0x56, 0x78, 0x9A},
       GEMIMG_DONE,
       {{0x00, 0x12}, {0x34, 0x56}, {0x78, 0x9A}}},
      {"vertical_replication_at_a_line_start",
       {0x00, 0x00, 0xFF, 0x02, 0x80, 0x02, 0x12, 0x34, 0x81, 0x01},
       GEMIMG_DONE,
       {{0x12, 0x34}, {0x12, 0x34}, {0xFF, 0x00}}},
      // Inside a line it has no effect, as in version 1.
      {"vertical_replication_inside_a_line",
       {0x80, 0x01, 0x12, 0x00, 0x00, 0xFF, 0x02, 0x80, 0x05, 0x34, 0x56, 0x78, 0x9A, 0xBC},
       GEMIMG_DONE,
       {{0x12, 0x34}, {0x56, 0x78}, {0x9A, 0xBC}}},
      {"data_ends_inside_a_record", {0x80, 0x05, 1, 2, 3}, GEMIMG_ERR_TRUNCATED, {{1, 2}}},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded read = ReadEveryWay(MakeImg({.planes = 1, .width = 16, .height = 3, .version = 3}, c.records));
    EXPECT_EQ(read.result, c.result);
    EXPECT_EQ(read.lines, c.lines);
  }
}

// 80 00 is a bit string of 256 bytes: 128 lines of 2 bytes here.
TEST(RealKinds, VersionThreeBitStringOfCountZeroIs256Bytes) {
  Bytes records = {0x80, 0x00};
  std::vector<Bytes> lines;
  for (int i = 0; i < 128; ++i) {
    records.insert(records.end(), {static_cast<uint8_t>(2 * i), static_cast<uint8_t>(2 * i + 1)});
    lines.push_back({static_cast<uint8_t>(2 * i), static_cast<uint8_t>(2 * i + 1)});
  }
  Decoded read = ReadEveryWay(MakeImg({.planes = 1, .width = 16, .height = 128, .version = 3}, records));
  EXPECT_EQ(read.result, GEMIMG_DONE);
  EXPECT_EQ(read.lines, lines);
}

// A pattern run goes on into the next line where its pattern stood: with a
// 2-byte pattern over lines of 3 bytes, and over the planes of a 4-plane
// line. A pattern longer than the decoder keeps (32 bytes) is refused.
TEST(RealKinds, VersionThreePatternsKeepTheirPlaceAcrossLines) {
  Decoded read = ReadEveryWay(MakeImg(
      {.planes = 1, .width = 24, .height = 2, .patternLength = 2, .version = 3}, {0x00, 0x03, 0xAB, 0xCD}));
  EXPECT_EQ(read.result, GEMIMG_DONE);
  EXPECT_EQ(read.lines, (std::vector<Bytes>{{0xAB, 0xCD, 0xAB}, {0xCD, 0xAB, 0xCD}}));
  Bytes longPattern = {0x00, 0x01};
  longPattern.resize(2 + 33, 0x11);
  EXPECT_EQ(ReadEveryWay(MakeImg({.planes = 1, .width = 8, .height = 40, .patternLength = 33, .version = 3},
                                 longPattern))
                .result,
            GEMIMG_ERR_CORRUPT);
}

// Versions 1 and 2 keep their records' meaning: 00 00 01 80 is a vertical
// replication record without the mark, and no record runs on.
TEST(RealKinds, VersionTwoReadsAsVersionOne) {
  for (int version : {1, 2}) {
    SCOPED_TRACE("version " + std::to_string(version));
    Bytes file = MakeImg({.planes = 1, .width = 16, .height = 2, .version = version},
                         {0x80, 0x02, 0x12, 0x34, 0x00, 0x00, 0x01, 0x80, 0x80, 0x02, 0x56, 0x78});
    Decoded read = ReadEveryWay(file);
    EXPECT_EQ(read.result, GEMIMG_DONE);
    EXPECT_EQ(read.lines, (std::vector<Bytes>{{0x12, 0x34}, {0x56, 0x78}}));
    EXPECT_EQ(
        ReadEveryWay(MakeImg({.planes = 1, .width = 16, .height = 2, .version = version}, {0x83})).result,
        GEMIMG_ERR_CORRUPT);
  }
}

// ---- the padding decision ----------------------------------------------------------

// 4 planes of 8 pixels: 4 bytes a line, 8 with each plane padded to a
// word (plane k at byte 2k, a pad byte after it).
HeaderFields FourPlanesOf8(int height) { return {.planes = 4, .width = 8, .height = height}; }

// The padded file whose first line's records end at the exact count
// between two planes' records: the first line's rule alone read it
// unpadded, and it failed where the third line overran. The padded
// reading holds every line.
TEST(PaddingDecision, APaddedFileWhoseFirstLineEndsAtTheExactCountIsReadPadded) {
  const Bytes records = {
      0x80, 0x04, 0x11, 0x00, 0x22, 0x00, 0x80, 0x04, 0x33, 0x00, 0x44, 0x00,  // line 0: 4 + 4
      0x80, 0x06, 0x55, 0x00, 0x66, 0x00, 0x77, 0x00, 0x80, 0x02, 0x88, 0x00,  // line 1: 6 + 2
      0x80, 0x08, 0x99, 0x00, 0xAA, 0x00, 0xBB, 0x00, 0xCC, 0x00,              // line 2: 8
  };
  Decoded read = ReadEveryWay(MakeImg(FourPlanesOf8(3), records));
  ASSERT_EQ(read.result, GEMIMG_DONE);
  ASSERT_EQ(read.lines.size(), 3u);
  // Pixel 0 of line 0: bits of 0x11, 0x22, 0x33, 0x44 at bit 7: 0 0 0 0;
  // pixel 3: 1, 0, 1, 0 = 5. The planes' bytes, not the pads', make them.
  Bytes expected(4, 0);
  const uint8_t planes[] = {0x11, 0x22, 0x33, 0x44};
  for (int x = 0; x < 8; ++x) {
    int value = 0;
    for (int k = 0; k < 4; ++k) value |= (planes[k] >> (7 - x) & 1) << k;
    expected[static_cast<size_t>(x / 2)] |= static_cast<uint8_t>(value << (x % 2 ? 0 : 4));
  }
  EXPECT_EQ(read.lines[0], expected);
}

// An unpadded file is read unpadded however long its padded reading holds,
// and a file both readings take alike (every record a byte) keeps the
// first line's rule: unpadded.
TEST(PaddingDecision, UnpaddedFilesStayUnpadded) {
  // Lines of 4 bytes; the padded reading fails in its second line.
  const Bytes exact = {0x80, 0x04, 1, 2, 3, 4, 0x80, 0x04, 5, 6, 7, 8, 0x80, 0x04, 9, 10, 11, 12};
  Decoded read = ReadEveryWay(MakeImg(FourPlanesOf8(3), exact));
  EXPECT_EQ(read.result, GEMIMG_DONE);
  EXPECT_EQ(read.lines.size(), 3u);
  Bytes bytes;
  std::vector<Bytes> lines;
  for (int i = 0; i < 16; ++i) bytes.push_back(i % 2 ? 0x81 : 0x01);
  for (int i = 0; i < 8; ++i) lines.push_back({static_cast<uint8_t>(i % 2 ? 0xFF : 0x00)});
  read = ReadEveryWay(MakeImg({.planes = 1, .width = 8, .height = 8}, bytes));
  EXPECT_EQ(read.result, GEMIMG_DONE);
  EXPECT_EQ(read.lines, lines);
}

// Where the exact reading fails and the padded one holds every byte there
// is, a file cut short is read padded and truncated; where both fail at
// one record, the first line's rule reads it, and it fails as it always
// did.
TEST(PaddingDecision, ACutPaddedFileIsTruncatedAndOneBothReadingsRefuseIsCorrupt) {
  // Lines of 1 byte, or 2 padded: 81 01 | 80 02 AA 55 | (cut).
  Decoded read =
      ReadEveryWay(MakeImg({.planes = 1, .width = 8, .height = 4}, {0x81, 0x01, 0x80, 0x02, 0xAA, 0x55}));
  EXPECT_EQ(read.result, GEMIMG_ERR_TRUNCATED);
  EXPECT_EQ(read.lines, (std::vector<Bytes>{{0xFF}, {0xAA}}));
  read = ReadEveryWay(MakeImg({.planes = 1, .width = 8, .height = 3}, {0x80, 0x01, 0x11, 0x83}));
  EXPECT_EQ(read.result, GEMIMG_ERR_CORRUPT);
  EXPECT_EQ(read.lines, (std::vector<Bytes>{{0x11}}));
}

// The decision reads at most 4 padded lines of records: a padded file
// whose exact reading holds beyond them is read unpadded (and fails where
// it overruns), one whose exact reading fails within them padded.
TEST(PaddingDecision, TheHeldBytesAreBounded) {
  // 1 plane of 8 pixels: lines of 1 byte, 2 padded; 8 bytes are held.
  // Padded lines: FF FF; then empty bit strings (80 00, 2 bytes that store
  // nothing) and a 2-byte solid run that only a padded line takes; FF FF.
  // The first line ends at the exact count: the first line's rule reads
  // the file unpadded.
  auto file = [](int emptyStrings) {
    Bytes records = {0x81, 0x81};
    for (int i = 0; i < emptyStrings; ++i) records.insert(records.end(), {0x80, 0x00});
    records.insert(records.end(), {0x02, 0x81, 0x81});
    return MakeImg({.planes = 1, .width = 8, .height = 3}, records);
  };
  Decoded within = ReadEveryWay(file(1));
  EXPECT_EQ(within.result, GEMIMG_DONE);
  EXPECT_EQ(within.lines, (std::vector<Bytes>{{0xFF}, {0x00}, {0xFF}}));
  Decoded beyond = ReadEveryWay(file(3));
  EXPECT_EQ(beyond.result, GEMIMG_ERR_CORRUPT);
  EXPECT_EQ(beyond.lines, (std::vector<Bytes>{{0xFF}, {0xFF}}));
}

// 16-, 24- and 32-bit lines may be padded too: their pixels to a multiple
// of 16. A line of one pixel holds 8 (2, 3 or 4 bytes each), or 16 padded;
// here each line is one pattern run of the padded count, which the exact
// reading cannot take.
TEST(PaddingDecision, ColourLinesPaddedToSixteenPixels) {
  for (int planes : {16, 24, 32}) {
    SCOPED_TRACE(std::to_string(planes) + " planes");
    const int bytes = planes / 8;
    Bytes file =
        MakeHeader({.planes = planes, .width = 1, .height = 2, .patternLength = bytes, .ximg = true});
    for (int y = 0; y < 2; ++y) {
      Bytes pixel(static_cast<size_t>(bytes), static_cast<uint8_t>(0x40 + y));
      testkernel::PutPatternRun(file, pixel, 16);
    }
    Decoded read = ReadEveryWay(file);
    EXPECT_EQ(read.result, GEMIMG_DONE);
    EXPECT_EQ(read.lines.size(), 2u);
  }
}

// The held bytes never hold more than the decision needs: bytes after the
// image's last record are left untaken, as in a file that needs none.
TEST(PaddingDecision, NoByteAfterTheImageIsTaken) {
  Bytes file = MakeImg({.planes = 1, .width = 8, .height = 2}, {0x81, 0x01, 0x55, 0x66});
  gemimg_decoder* decoder = nullptr;
  ASSERT_EQ(gemimg_decoder_new(nullptr, &decoder), GEMIMG_OK);
  size_t offset = 0;
  gemimg_result r = GEMIMG_NEED_INPUT;
  while (r >= 0 && r != GEMIMG_DONE) {
    size_t taken = 0;
    r = gemimg_decoder_push(decoder, file.data() + offset, file.size() - offset, &taken);
    offset += taken;
  }
  EXPECT_EQ(r, GEMIMG_DONE);
  EXPECT_EQ(offset, file.size() - 2);
  gemimg_decoder_free(decoder);
}

}  // namespace
