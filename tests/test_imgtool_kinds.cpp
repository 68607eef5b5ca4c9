// SPDX-License-Identifier: MIT
// The samples of samples/kinds/, one of each kind real programs write
// beyond basic and XIMG files (ST palettes, a screen snapshot's version-3
// records, TIMG, 32 planes, word-padded 24-bit lines, 3-byte pixels),
// through the built imgtool: they are what their generator makes, their
// pictures hold the named colours where the README says, info names their
// kinds, and FFmpeg, run as a black box, shows each as we do, but where it
// reads an ST palette otherwise (said at each).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/peer_readers.h"
#include "support/rgb_picture.h"
#include "tool_helpers.h"

using tooltest::Bytes;
using tooltest::FFMPEG;
using tooltest::FfmpegRendering;
using tooltest::ReadText;
using tooltest::RgbPicture;
using tooltest::RunImgtool;
using tooltest::RunResult;
using tooltest::TempFolder;

namespace {

const std::string KINDS = std::string(SAMPLES_DIR) + "/kinds";
const std::string GENERATOR = MAKE_SAMPLES_PATH;
const std::vector<std::string> KIND_SAMPLE_NAMES = {
    "bgr.img", "padded24.img", "snapshot.img", "stpalette.img", "sttt.img", "timg.img", "xrgb.img"};

using Rgb = std::array<int, 3>;

Rgb PixelOf(const RgbPicture& picture, int x, int y) {
  size_t at = 3 * (static_cast<size_t>(y) * static_cast<size_t>(picture.width) + static_cast<size_t>(x));
  return {picture.rgb[at], picture.rgb[at + 1], picture.rgb[at + 2]};
}

int LargestDifference(const Bytes& ours, const Bytes& theirs) {
  int largest = 0;
  for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i)
    largest = std::max(largest, std::abs(ours[i] - theirs[i]));
  return largest;
}

// Whether two renderings are one picture in two palettes: every colour of
// ours stands for one colour of theirs, and the other way round.
bool SamePictureInOtherColours(const Bytes& ours, const Bytes& theirs) {
  if (ours.size() != theirs.size()) return false;
  std::map<Rgb, Rgb> forth, back;
  for (size_t i = 0; i + 2 < ours.size(); i += 3) {
    const Rgb a{ours[i], ours[i + 1], ours[i + 2]};
    const Rgb b{theirs[i], theirs[i + 1], theirs[i + 2]};
    if (forth.emplace(a, b).first->second != b || back.emplace(b, a).first->second != a) return false;
  }
  return true;
}

TEST(KindSamples, TheCommittedFilesAreWhatTheGeneratorMakes) {
  TempFolder folder;
  RunResult run = tooltest::Run({GENERATOR, folder.Path()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(tooltest::ImgFileNamesIn(folder / "kinds"), KIND_SAMPLE_NAMES);
  EXPECT_EQ(tooltest::ImgFileNamesIn(KINDS), KIND_SAMPLE_NAMES);
  for (const std::string& name : KIND_SAMPLE_NAMES)
    EXPECT_TRUE(ReadText(folder / ("kinds/" + name)) == ReadText(KINDS + "/" + name))
        << name << " differs from a fresh one: run " << GENERATOR << " samples";
}

struct NamedColour {
  int x, y;
  Rgb colour;
};

// The colours the README names, where it names them.
TEST(KindSamples, EachPictureHoldsItsNamedColours) {
  const std::map<std::string, std::vector<NamedColour>> named = {
      // An ST palette's 3-bit channels: 7 is 255, 5 is 182, 4 is 146, 3 is 109.
      {"stpalette.img",
       {{0, 0, {0, 0, 0}},
        {12, 10, {255, 255, 255}},
        {36, 10, {109, 182, 255}},
        {60, 10, {255, 146, 0}},
        {84, 10, {0, 0, 0}},
        {10, 30, {109, 182, 255}},
        {48, 30, {255, 146, 0}}}},
      {"sttt.img",
       {{2, 8, {255, 255, 255}},
        {6, 8, {219, 219, 219}},
        {30, 8, {0, 0, 0}},
        {34, 8, {255, 0, 0}},
        {54, 8, {0, 255, 255}},
        {58, 8, {255, 109, 0}},
        {62, 8, {146, 0, 255}},
        {4, 20, {255, 0, 0}},
        {12, 20, {0, 0, 255}}}},
      // The fixed 16 colours.
      {"snapshot.img",
       {{5, 1, {255, 255, 255}},
        {5, 6, {170, 170, 170}},
        {5, 11, {0, 0, 0}},
        {8, 20, {0, 0, 0}},
        {12, 20, {0, 255, 255}},
        {30, 25, {255, 0, 0}}}},
      {"timg.img",
       {{4, 4, {255, 0, 0}},
        {12, 4, {0, 255, 0}},
        {20, 4, {0, 0, 255}},
        {28, 4, {255, 255, 255}},
        {36, 4, {0, 0, 0}},
        {44, 4, {132, 132, 132}},
        {47, 16, {255, 0, 33}}}},
      {"xrgb.img",
       {{4, 4, {255, 0, 0}},
        {12, 4, {0, 255, 0}},
        {20, 4, {0, 0, 255}},
        {28, 4, {255, 255, 0}},
        {36, 4, {0, 0, 0}},
        {0, 20, {0, 0, 0}},
        {39, 20, {255, 255, 255}}}},
      {"padded24.img",
       {{10, 5, {255, 0, 0}},
        {30, 5, {0, 255, 0}},
        {60, 5, {0, 0, 255}},
        {99, 5, {255, 255, 255}},
        {0, 15, {0, 0, 128}},
        {99, 29, {255, 238, 128}}}},
      // Stored blue first: the first bar is blue.
      {"bgr.img",
       {{8, 4, {0, 0, 255}},
        {24, 4, {0, 255, 0}},
        {40, 4, {255, 0, 0}},
        {56, 4, {255, 255, 255}},
        {60, 20, {0, 0, 0}}}},
  };
  for (const auto& [name, colours] : named) {
    SCOPED_TRACE(name);
    const RgbPicture picture = tooltest::ImgtoolPicture(KINDS + "/" + name);
    ASSERT_GT(picture.width, 0);
    for (const NamedColour& c : colours)
      EXPECT_EQ(PixelOf(picture, c.x, c.y), c.colour) << "at (" << c.x << ", " << c.y << ")";
  }
}

TEST(KindSamples, InfoNamesEachKind) {
  const std::map<std::string, std::pair<std::string, std::string>> kinds = {
      {"stpalette.img", {"basic with an ST palette, its own 4-colour palette", "ST palette"}},
      {"sttt.img", {"STTT, its own 16-colour palette", "STTT palette"}},
      {"snapshot.img", {"basic", "basic"}},
      {"timg.img", {"TIMG, 15-bit colour (5 bits each of red, green, blue)", "TIMG 15-bit"}},
      {"xrgb.img", {"XIMG, 32-bit colour (a byte unused, red, green, blue)", "XIMG 32-bit"}},
      {"padded24.img", {"XIMG, 24-bit colour", "XIMG 24-bit"}},
      {"bgr.img", {"basic, 3 bytes a pixel (blue, green, red)", "3-byte pixels"}},
  };
  for (const auto& [name, kind] : kinds) {
    SCOPED_TRACE(name);
    RunResult run = RunImgtool({"info", KINDS + "/" + name});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("  header       " + kind.first + "\n"), std::string::npos) << run.out;
    run = RunImgtool({"info", "--json", KINDS + "/" + name});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\"header\":\"" + kind.second + "\""), std::string::npos) << run.out;
  }
  RunResult run = RunImgtool({"info", "--json", KINDS + "/timg.img"});
  EXPECT_NE(run.out.find("\"bitsPerPixel\":24,\"imageSize\":4608,"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"planes\":15,\"paletteColours\":0}"), std::string::npos) << run.out;
}

// FFmpeg as a black box. Where it reads the file as we do, within a few
// levels: its fixed 16 colours have 174 where ours (and the snapshot
// program's shipped pictures) have 170. An STTT palette it reads with its
// channels times 32 (7 is 224, not 255: 31 off). A 2-plane ST palette it
// does not read at all, and shows its own first four colours: the same
// picture in other colours.
TEST(KindSamples, FfmpegShowsEachAsWeDo) {
  ASSERT_TRUE(std::filesystem::exists(FFMPEG)) << FFMPEG << " is missing; install ffmpeg";
  TempFolder folder;
  const std::map<std::string, int> largest = {{"bgr.img", 0},       {"padded24.img", 0}, {"snapshot.img", 4},
                                              {"timg.img", 0},      {"xrgb.img", 0},     {"sttt.img", 31},
                                              {"stpalette.img", -1}};
  for (const auto& [name, expected] : largest) {
    SCOPED_TRACE(name);
    const std::string path = KINDS + "/" + name;
    const RgbPicture ours = tooltest::ImgtoolPicture(path);
    const Bytes theirs = FfmpegRendering(folder, path);
    ASSERT_EQ(theirs.size(), ours.rgb.size()) << "ffmpeg failed or disagrees on the size";
    const int difference = LargestDifference(ours.rgb, theirs);
    std::printf("%-14s largest channel difference from FFmpeg: %d\n", name.c_str(), difference);
    if (expected >= 0) {
      EXPECT_EQ(difference, expected);
    } else {
      EXPECT_TRUE(SamePictureInOtherColours(ours.rgb, theirs));
    }
    if (name == "sttt.img") {
      for (size_t i = 0; i < theirs.size(); ++i) ASSERT_EQ(theirs[i], ours.rgb[i] >> 5 << 5) << i;
    }
  }
}

}  // namespace
