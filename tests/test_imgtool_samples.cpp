// SPDX-License-Identifier: MIT
// The sample IMG files of samples/: the committed files are what the
// generator makes, imgtool turns each into the picture it is meant to
// show, and re-saves each as an IMG file that shows the same.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/rgb_picture.h"
#include "tool_helpers.h"

using tooltest::Compare;
using tooltest::ImgFilesUnder;
using tooltest::ImgtoolPicture;
using tooltest::Png;
using tooltest::ReadText;
using tooltest::RunImgtool;
using tooltest::RunResult;
using tooltest::TempFolder;

namespace {

const std::string SAMPLES = SAMPLES_DIR;
const std::string GENERATOR = MAKE_SAMPLES_PATH;
const std::vector<std::string> SAMPLE_NAMES = {"checker.img", "colours.img", "colours3.img",
                                               "greys.img",   "padded.img",  "page.img"};

TEST(Samples, TheCommittedFilesAreWhatTheGeneratorMakes) {
  TempFolder folder;
  RunResult run = tooltest::Run({GENERATOR, folder.Path()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(tooltest::ImgFileNamesIn(folder.Path()), SAMPLE_NAMES);
  EXPECT_EQ(tooltest::ImgFileNamesIn(SAMPLES), SAMPLE_NAMES);
  for (const std::string& name : SAMPLE_NAMES)
    EXPECT_TRUE(ReadText(folder / name) == ReadText(SAMPLES + "/" + name))
        << name << " differs from a fresh one: run " << GENERATOR << " " << SAMPLES;
}

class SamplePicture : public testing::Test {
 protected:
  Png Convert(const std::string& name) {
    Png png;
    RunResult run = RunImgtool({"convert", SAMPLES + "/" + name, folder / (name + ".png")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(tooltest::ReadPng(folder / (name + ".png"), &png)) << name;
    return png;
  }
  TempFolder folder;
};

bool RowIsWhite(const Png& png, uint32_t y) {
  for (uint32_t x = 0; x < png.width; ++x)
    if (png.Value(x, y) != 0) return false;
  return true;
}

TEST_F(SamplePicture, PageIsBlackTextOnWhitePaperWithBlankStretches) {
  Png png = Convert("page.img");
  ASSERT_EQ(png.width, 260u);
  ASSERT_EQ(png.height, 260u);
  EXPECT_EQ(png.bitDepth, 1);
  ASSERT_EQ(png.palette.size(), 2u);
  EXPECT_EQ(png.palette[0].red + png.palette[0].green + png.palette[0].blue, 3 * 255);  // paper
  EXPECT_EQ(png.palette[1].red + png.palette[1].green + png.palette[1].blue, 0);        // ink
  // Margins and the stretch between the paragraphs are blank.
  for (uint32_t y : {0u, 5u, 110u, 125u, 140u, 259u}) EXPECT_TRUE(RowIsWhite(png, y)) << y;
  // The dotted rule under the title.
  for (uint32_t x = 16; x < 244; ++x) EXPECT_EQ(png.Value(x, 56), (x % 2 == 0) ? 1u : 0u) << x;
  // Text rows hold ink; the bar is black from margin to margin.
  EXPECT_FALSE(RowIsWhite(png, 70));
  for (uint32_t x = 16; x < 244; ++x) EXPECT_EQ(png.Value(x, 190), 1u) << x;
}

// Entry 0 white, then red, green, yellow, blue, magenta, cyan, light grey,
// dark grey, dark red, dark green, dark yellow, dark blue, dark magenta,
// dark cyan, black.
TEST_F(SamplePicture, ColoursShowTheSixteenEntriesInOrder) {
  Png png = Convert("colours.img");
  ASSERT_EQ(png.width, 133u);
  ASSERT_EQ(png.height, 120u);
  EXPECT_EQ(png.bitDepth, 4);
  const int expected[16][3] = {{255, 255, 255}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                               {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {170, 170, 170},
                               {85, 85, 85},    {170, 0, 0},   {0, 170, 0},   {170, 170, 0},
                               {0, 0, 170},     {170, 0, 170}, {0, 170, 170}, {0, 0, 0}};
  ASSERT_EQ(png.palette.size(), 16u);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(png.palette[i].red, expected[i][0]) << i;
    EXPECT_EQ(png.palette[i].green, expected[i][1]) << i;
    EXPECT_EQ(png.palette[i].blue, expected[i][2]) << i;
  }
  // Bars of the sixteen entries left to right inside a black frame.
  for (uint32_t x = 1; x + 1 < png.width; ++x) EXPECT_EQ(png.Value(x, 20), x * 16 / png.width) << x;
  for (uint32_t y = 0; y < png.height; ++y) {
    EXPECT_EQ(png.Value(0, y), 15u);
    EXPECT_EQ(png.Value(png.width - 1, y), 15u);
  }
  // Rings around the centre below the bars: symmetric left to right.
  for (uint32_t x = 1; x < png.width / 2; ++x)
    EXPECT_EQ(png.Value(x, 80), png.Value(png.width - 1 - x, 80)) << x;
}

// Values 0 to 7 of the sixteen colours: bars of white, red, green,
// yellow, blue, magenta, cyan and light grey in a blue frame.
TEST_F(SamplePicture, ThreePlanesShowTheFirstEightEntries) {
  Png png = Convert("colours3.img");
  ASSERT_EQ(png.width, 100u);
  ASSERT_EQ(png.height, 60u);
  EXPECT_EQ(png.bitDepth, 4);
  ASSERT_EQ(png.palette.size(), 16u);
  const int named[8][3] = {{255, 255, 255}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                           {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {170, 170, 170}};
  for (uint32_t bar = 0; bar < 8; ++bar) {
    uint32_t x = bar * png.width / 8 + 6;
    const png_color& colour = png.palette[png.Value(x, 12)];
    EXPECT_EQ(colour.red, named[bar][0]) << bar;
    EXPECT_EQ(colour.green, named[bar][1]) << bar;
    EXPECT_EQ(colour.blue, named[bar][2]) << bar;
  }
  for (uint32_t y = 0; y < png.height; ++y) EXPECT_EQ(png.Value(0, y), 4u) << y;
}

// 88 pixels a line in 12 bytes: the picture is the lines cut to 11, a
// framed word.
TEST_F(SamplePicture, PaddedLinesDropTheirPadding) {
  Png png = Convert("padded.img");
  ASSERT_EQ(png.width, 88u);
  ASSERT_EQ(png.height, 32u);
  EXPECT_TRUE(RowIsWhite(png, 0));
  for (uint32_t x = 2; x < 86; ++x) EXPECT_EQ(png.Value(x, 2), 1u) << x;
  for (uint32_t y = 2; y < 30; ++y) {
    EXPECT_EQ(png.Value(2, y), 1u) << y;
    EXPECT_EQ(png.Value(85, y), 1u) << y;
    EXPECT_EQ(png.Value(86, y), 0u) << y;
  }
  EXPECT_FALSE(RowIsWhite(png, 12));
}

TEST_F(SamplePicture, GreysRampFromWhiteToBlack) {
  Png png = Convert("greys.img");
  ASSERT_EQ(png.width, 203u);
  ASSERT_EQ(png.height, 100u);
  EXPECT_EQ(png.bitDepth, 8);
  ASSERT_EQ(png.palette.size(), 256u);
  auto grey = [&](uint32_t x, uint32_t y) { return png.palette[png.Value(x, y)].red; };
  for (const png_color& entry : png.palette)
    EXPECT_TRUE(entry.red == entry.green && entry.green == entry.blue);
  // The ramp falls from white to black, the wedge in sixteen steps of 17.
  EXPECT_EQ(grey(1, 25), 254);
  EXPECT_EQ(grey(201, 25), 2);
  for (uint32_t x = 2; x + 1 < png.width; ++x) EXPECT_LE(grey(x, 25), grey(x - 1, 25)) << x;
  for (uint32_t x = 1; x + 1 < png.width; ++x) EXPECT_EQ(grey(x, 75), 255 - (x * 16 / png.width) * 17) << x;
  EXPECT_EQ(grey(0, 50), 0);  // the frame
  EXPECT_EQ(grey(202, 50), 0);
}

// Each band of ten identical lines is stored once, behind 00 00 FF 0A.
TEST_F(SamplePicture, CheckerUsesVerticalReplication) {
  const std::string file = ReadText(SAMPLES + "/checker.img");
  EXPECT_EQ(file.substr(16, 4), std::string("\x00\x00\xFF\x0A", 4));
  Png png = Convert("checker.img");
  ASSERT_EQ(png.width, 100u);
  ASSERT_EQ(png.height, 80u);
  for (uint32_t y = 0; y < png.height; ++y)
    for (uint32_t x = 0; x < png.width; ++x)
      ASSERT_EQ(png.Value(x, y), (x / 10 + y / 10) % 2) << x << "," << y;
}

TEST(Samples, InfoDescribesEverySample) {
  std::vector<std::string> arguments = {"info", "--json"};
  for (const std::string& name : SAMPLE_NAMES) arguments.push_back(SAMPLES + "/" + name);
  RunResult run = RunImgtool(arguments);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\"width\":100,\"height\":80,\"bitsPerPixel\":1"), std::string::npos);
  EXPECT_NE(run.out.find("\"width\":133,\"height\":120,\"bitsPerPixel\":4"), std::string::npos);
  EXPECT_NE(run.out.find("\"width\":203,\"height\":100,\"bitsPerPixel\":8"), std::string::npos);
  EXPECT_NE(run.out.find("\"xResolution\":299,\"yResolution\":150"), std::string::npos);
  EXPECT_NE(run.out.find("\"width\":260,\"height\":260,\"bitsPerPixel\":1"), std::string::npos);
  EXPECT_NE(run.out.find("\"width\":100,\"height\":60,\"bitsPerPixel\":4"), std::string::npos);
  EXPECT_NE(run.out.find("\"header\":\"basic\",\"planes\":3,"), std::string::npos);
  EXPECT_NE(run.out.find("\"width\":88,\"height\":32,\"bitsPerPixel\":1"), std::string::npos);
}

// ---- re-saving IMG files ----------------------------------------------------

// "W x H dpi" of info --brief's line for the file.
std::string ResolutionOf(const std::string& img) {
  RunResult run = RunImgtool({"info", "--brief", img});
  const size_t end = run.out.find(" dpi");
  const size_t start = run.out.rfind(", ", end);
  return end == std::string::npos || start == std::string::npos ? run.out + run.err
                                                                : run.out.substr(start + 2, end - start + 2);
}

// convert IN.img OUT.img writes the picture again by the rules every input
// follows (the colours it shows choose the layout), and keeps the file's
// resolution both ways, also where the two differ.
TEST(Resave, EverySampleShowsTheSamePictureAndResolution) {
  TempFolder folder;
  for (const std::string& sample : ImgFilesUnder(SAMPLES)) {
    SCOPED_TRACE(sample);
    const std::string copy = folder / "copy.img";
    RunResult run = RunImgtool({"convert", sample, copy});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Compare(ImgtoolPicture(copy), ImgtoolPicture(sample)), "identical");
    EXPECT_EQ(ResolutionOf(copy), ResolutionOf(sample));
  }
}

TEST(Resave, VerticalReplicationAndDpiApplyAsToAnyInput) {
  TempFolder folder;
  const std::string page = SAMPLES + "/page.img";
  RunResult plain = RunImgtool({"convert", "--no-vertical-replication", page, folder / "plain.img"});
  RunResult replicated = RunImgtool(
      {"convert", "-v", "--vertical-replication", "--dpi", "300", page, folder / "replicated.img"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(replicated.status, 0) << replicated.err;
  EXPECT_EQ(replicated.err, "imgtool: " + page + ": written to " + folder / "replicated.img" +
                                " as basic, 1 plane, lines replicated\n");
  // The page's blank stretches are lines that repeat the one before.
  EXPECT_LT(std::filesystem::file_size(folder / "replicated.img"),
            std::filesystem::file_size(folder / "plain.img"));
  EXPECT_EQ(Compare(ImgtoolPicture(folder / "replicated.img"), ImgtoolPicture(page)), "identical");
  EXPECT_EQ(ResolutionOf(folder / "replicated.img"), "299 x 299 dpi");  // 85 microns
  // With --no-vertical-replication the filter writes the file, as it
  // writes the page from any other input.
  ASSERT_EQ(RunImgtool({"convert", page, folder / "page.pbm"}).status, 0);
  ASSERT_EQ(RunImgtool({"convert", "--no-vertical-replication", "--dpi", "100", folder / "page.pbm",
                        folder / "from-pbm.img"})
                .status,
            0);
  EXPECT_TRUE(ReadText(folder / "plain.img") == ReadText(folder / "from-pbm.img"));
}

// The input is read whole before the output replaces anything: a file may
// be re-saved onto itself, or from standard input.
TEST(Resave, OntoItselfAndFromStandardInput) {
  TempFolder folder;
  const std::string sunset = SAMPLES + "/ximg/sunset.img";
  std::filesystem::copy_file(sunset, folder / "sunset.img");
  RunResult itself =
      RunImgtool({"convert", "--vertical-replication", folder / "sunset.img", folder / "sunset.img"});
  ASSERT_EQ(itself.status, 0) << itself.err;
  EXPECT_EQ(Compare(ImgtoolPicture(folder / "sunset.img"), ImgtoolPicture(sunset)), "identical");

  RunResult piped = tooltest::Run({"/bin/sh", "-c", std::string("\"$0\" convert - \"$1\" < \"$2\""),
                                   IMGTOOL_PATH, folder / "piped.img", SAMPLES + "/greys.img"});
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(Compare(ImgtoolPicture(folder / "piped.img"), ImgtoolPicture(SAMPLES + "/greys.img")),
            "identical");
}

}  // namespace
