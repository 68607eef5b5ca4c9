// SPDX-License-Identifier: MIT
// imgtool beside netpbm's GEM converters and FFmpeg, run as black boxes:
// files that pbmtogem writes come back from imgtool bit for bit, both
// files imgtool writes of a 1-bit image (its own, replicated, and the
// filter's) come back from gemtopbm, gemtopnm, FFmpeg and imgtool bit for
// bit, its own never larger than pbmtogem's where pbmtogem writes right,
// and imgtool info reads the same header as they do.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/peer_readers.h"
#include "tool_helpers.h"

using tooltest::Bitmap;
using tooltest::ReadText;
using tooltest::RunImgtool;
using tooltest::RunResult;
using tooltest::TempFolder;
using tooltest::WriteFile;

namespace {

constexpr char PBMTOGEM[] = "/usr/bin/pbmtogem";
constexpr char GEMTOPBM[] = "/usr/bin/gemtopbm";

// netpbm's writer gets runs of 128 bytes and more wrong, so the images it
// writes stay at most 1016 pixels (127 bytes) wide.
constexpr int NETPBM_WRITER_WIDEST = 1016;

struct PbmCase {
  const char* name;
  int width;
  int height;
  std::function<bool(int x, int y)> black;
};

Bitmap Paint(const PbmCase& c) {
  Bitmap bitmap(c.width, c.height);
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x) bitmap.Set(x, y, c.black(x, y));
  return bitmap;
}

// A third of the pixels black, scattered by an integer hash.
bool Noise(int x, int y) {
  uint32_t h = static_cast<uint32_t>(x) * 0x9E3779B1u ^ static_cast<uint32_t>(y) * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h % 3 == 0;
}

// Text-like: short strokes in bands, with blank stretches between them.
bool Text(int x, int y) { return (y % 40) < 12 && (y % 40) > 2 && (x / 3 + y) % 5 < 2 && x % 50 < 40; }

const std::vector<PbmCase> NARROW_CASES = {
    {.name = "onePixel", .width = 1, .height = 1, .black = [](int, int) { return true; }},
    {.name = "width7", .width = 7, .height = 5, .black = Noise},
    {.name = "width8", .width = 8, .height = 5, .black = Noise},
    {.name = "width9", .width = 9, .height = 5, .black = Noise},
    {.name = "width17", .width = 17, .height = 9, .black = Noise},
    {.name = "blankStretches", .width = 100, .height = 120, .black = Text},
    {.name = "allBlack", .width = 64, .height = 10, .black = [](int, int) { return true; }},
    {.name = "allWhite", .width = 64, .height = 10, .black = [](int, int) { return false; }},
    {.name = "stripes", .width = 123, .height = 30, .black = [](int, int y) { return (y / 4) % 2 == 0; }},
    {.name = "widest", .width = NETPBM_WRITER_WIDEST, .height = 40, .black = Noise},
    {.name = "widestText", .width = NETPBM_WRITER_WIDEST, .height = 90, .black = Text},
};

// What only our writer must get right: long runs and wide lines. gemtopbm
// reads the width word as a signed number, so it refuses (or crashes on)
// widths of 32768 and more; imgtool's own round trip covers those.
constexpr int GEMTOPBM_WIDEST = 32767;

const std::vector<PbmCase> WIDE_CASES = {
    {.name = "wideBlack", .width = 4000, .height = 3, .black = [](int, int) { return true; }},
    {.name = "wideWhite", .width = 3001, .height = 3, .black = [](int, int) { return false; }},
    {.name = "wideText", .width = 2100, .height = 80, .black = Text},
    {.name = "widestForGemtopbm",
     .width = GEMTOPBM_WIDEST,
     .height = 2,
     .black = [](int x, int) { return x % 1000 == 0; }},
};

int JsonNumber(const std::string& json, const std::string& key) {
  size_t at = json.find("\"" + key + "\":");
  return at == std::string::npos ? -1 : std::atoi(json.c_str() + at + key.size() + 3);
}

// imgtool info says what the header holds.
void ExpectInfoAgreesWithHeader(const std::string& img) {
  tooltest::ImgHeaderWords header = tooltest::ReadImgHeader(ReadText(img));
  RunResult info = RunImgtool({"info", "--json", img});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(JsonNumber(info.out, "formatCode"), 52);
  EXPECT_EQ(JsonNumber(info.out, "bitsPerPixel"), header.planes);
  EXPECT_EQ(JsonNumber(info.out, "width"), header.width);
  EXPECT_EQ(JsonNumber(info.out, "height"), header.height);
  EXPECT_EQ(JsonNumber(info.out, "xResolution"), tooltest::DotsPerInch(header.pixelWidth));
  EXPECT_EQ(JsonNumber(info.out, "yResolution"), tooltest::DotsPerInch(header.pixelHeight));
  EXPECT_EQ(JsonNumber(info.out, "imageSize"),
            ((header.planes * header.width + 31) / 32) * 4 * header.height);
}

void PrintTo(const PbmCase& c, std::ostream* out) { *out << c.name; }

class FromPbmtogem : public testing::TestWithParam<PbmCase> {
 protected:
  TempFolder folder;
};

TEST_P(FromPbmtogem, ComesBackBitExact) {
  const std::string pbm = tooltest::RawPbm(Paint(GetParam()));
  WriteFile(folder / "source.pbm", pbm);
  RunResult gem = tooltest::Run({PBMTOGEM, folder / "source.pbm"});
  ASSERT_EQ(gem.status, 0) << gem.err;
  WriteFile(folder / "netpbm.img", gem.out);
  RunResult run = RunImgtool({"convert", folder / "netpbm.img", folder / "back.pbm"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadText(folder / "back.pbm"), pbm);
  ExpectInfoAgreesWithHeader(folder / "netpbm.img");
}

INSTANTIATE_TEST_SUITE_P(Images, FromPbmtogem, testing::ValuesIn(NARROW_CASES),
                         [](const testing::TestParamInfo<PbmCase>& info) {
                           return std::string(info.param.name);
                         });

// FFmpeg's rendering of a 1-bit image: 1 black, 0 white, three bytes a
// pixel.
tooltest::Bytes AsRgb(const Bitmap& bitmap) {
  tooltest::Bytes rgb;
  for (int y = 0; y < bitmap.height; ++y)
    for (int x = 0; x < bitmap.width; ++x) rgb.insert(rgb.end(), 3, bitmap.Get(x, y) ? 0x00 : 0xFF);
  return rgb;
}

class ToPeerReaders : public testing::TestWithParam<PbmCase> {
 protected:
  TempFolder folder;
};

TEST_P(ToPeerReaders, ComeBackBitExact) {
  ASSERT_TRUE(std::filesystem::exists(tooltest::FFMPEG)) << tooltest::FFMPEG << " is missing; install ffmpeg";
  const Bitmap bitmap = Paint(GetParam());
  WriteFile(folder / "source.pbm", tooltest::RawPbm(bitmap));
  // The tool's own file, and the filter's.
  for (bool filters : {false, true}) {
    SCOPED_TRACE(filters ? "the filter's file" : "the tool's own file");
    const std::string img = folder / (filters ? "filters.img" : "ours.img");
    std::vector<std::string> line = {"convert", folder / "source.pbm", img};
    if (filters) line.insert(line.begin() + 1, "--no-vertical-replication");
    RunResult run = RunImgtool(line);
    ASSERT_EQ(run.status, 0) << run.err;
    RunResult pbm = tooltest::Run({GEMTOPBM, img});
    ASSERT_EQ(pbm.status, 0) << pbm.err;
    Bitmap back;
    ASSERT_TRUE(tooltest::ParseRawPbm(pbm.out, &back));
    EXPECT_TRUE(back == bitmap);
    EXPECT_EQ(tooltest::GemtopnmOutput(folder, img), tooltest::RawPbm(bitmap));
    EXPECT_TRUE(tooltest::FfmpegRendering(folder, img) == AsRgb(bitmap));
    RunResult ours = RunImgtool({"convert", img, folder / "back.pbm"});
    ASSERT_EQ(ours.status, 0) << ours.err;
    EXPECT_EQ(ReadText(folder / "back.pbm"), tooltest::RawPbm(bitmap));
    ExpectInfoAgreesWithHeader(img);
  }
  if (GetParam().width > NETPBM_WRITER_WIDEST) return;
  RunResult gem = tooltest::Run({PBMTOGEM, folder / "source.pbm"});
  ASSERT_EQ(gem.status, 0) << gem.err;
  EXPECT_LE(ReadText(folder / "ours.img").size(), gem.out.size());
}

std::vector<PbmCase> AllCases() {
  std::vector<PbmCase> cases = NARROW_CASES;
  cases.insert(cases.end(), WIDE_CASES.begin(), WIDE_CASES.end());
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Images, ToPeerReaders, testing::ValuesIn(AllCases()),
                         [](const testing::TestParamInfo<PbmCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
