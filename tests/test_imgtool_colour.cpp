// SPDX-License-Identifier: MIT
// imgtool convert IN OUT.img in colour: the file the input's colours
// choose (1-plane basic for black and white, XIMG with the image's own
// palette at 1, 4 or 8 planes, a palette of the 256 greys, 24-bit colour),
// the same pixels back through imgtool and through FFmpeg as a black box,
// vertical replication read alike by netpbm and FFmpeg, PGM and PPM input,
// and .pnm output by content as netpbm's own converters choose it. In
// process: the colour table's fast lookup held to a plain scan, and the
// choice of layout for a table of colour sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "convert/colour_survey.h"
#include "convert/memory_budget.h"
#include "formats/png_files.h"
#include "img_bytes.h"
#include "support/peer_readers.h"
#include "tool_helpers.h"

using tooltest::Bytes;
using tooltest::FFMPEG;
using tooltest::FfmpegRendering;
using tooltest::GEMTOPNM;
using tooltest::Png;
using tooltest::PngInput;
using tooltest::ReadBytes;
using tooltest::ReadText;
using tooltest::RunImgtool;
using tooltest::RunResult;
using tooltest::TempFolder;
using tooltest::WriteFile;

namespace {

constexpr const char* PNGTOPNM = "/usr/bin/pngtopnm";
// Bytes a pixel takes in the flat rasters here: pixel (x, y) starts at (y * width + x) * CHANNELS,
// with no padding between rows.
constexpr int CHANNELS = 3;

// ---- pictures -------------------------------------------------------------

// Red, green, blue bytes, row after row.
struct RgbImage {
  uint32_t width = 0;
  uint32_t height = 0;
  Bytes rgb;
  // Width and height count as well as the bytes, so a 2 x 6 and a 3 x 4 image with the same bytes
  // differ.
  bool operator==(const RgbImage&) const = default;
};

// A PNG's pixels as red, green, blue over white paper: what imgtool reads
// from it.
RgbImage RgbOf(const Png& png) {
  // Walks the pixels row by row and appends three bytes for each, so rgb ends at width * height *
  // 3 bytes. The branches are chosen by colour type and depth. Alpha is not composed here.
  RgbImage image{png.width, png.height, {}};
  const bool indexed = png.colourType == PNG_COLOR_TYPE_PALETTE;
  const bool grey = png.colourType == PNG_COLOR_TYPE_GRAY;
  for (uint32_t y = 0; y < png.height; ++y)
    for (uint32_t x = 0; x < png.width; ++x) {
      if (indexed) {
        // The palette must have an entry for every index that the pixels use, since the lookup
        // does no check of its own.
        const png_color& entry = png.palette[png.Value(x, y)];
        image.rgb.insert(image.rgb.end(), {entry.red, entry.green, entry.blue});
      } else if (grey && png.bitDepth == 16) {
        const uint8_t value = png.rows[y][2 * x];  // the high byte: what 8 bits keep
        image.rgb.insert(image.rgb.end(), {value, value, value});
      } else if (grey) {
        // Stretches a sample of 1, 2, 4 or 8 bits to 0..255. The largest values 1, 3, 15 and 255
        // all divide 255, so nothing is rounded: a 4-bit 5 becomes 5 * 255 / 15 = 85, and an 8-bit
        // value stays as it is.
        const auto value = static_cast<uint8_t>(png.Value(x, y) * 255 / ((1u << png.bitDepth) - 1));
        image.rgb.insert(image.rgb.end(), {value, value, value});
      } else {
        // Whatever is neither indexed nor plain grey is read at three bytes a pixel, which fits
        // rows of 8-bit RGB without alpha.
        const Bytes& row = png.rows[y];
        image.rgb.insert(image.rgb.end(), row.begin() + CHANNELS * x, row.begin() + CHANNELS * x + CHANNELS);
      }
    }
  return image;
}

// What imgtool makes of an IMG file, through an indexed or RGB PNG.
RgbImage ReadBackThroughPng(const TempFolder& folder, const std::string& img) {
  // Each call writes over back.png, so the pixels are returned by value and two calls in one
  // expression do not disturb each other.
  const std::string png = folder / "back.png";
  RunResult run = RunImgtool({"convert", img, png});
  Png read;
  // The PNG is read only if the conversion succeeded. On failure the test is marked failed and an
  // empty 0 x 0 image comes back, so callers that index into the pixels must check the size first.
  if (run.status != 0 || !tooltest::ReadPng(png, &read)) {
    ADD_FAILURE() << "imgtool convert " << img << " back.png: " << run.err;
    return {};
  }
  return RgbOf(read);
}

// Declared early because the 16-bit alpha test uses it ahead of its definition beside the netpbm
// output test.
std::string RasterOf(const std::string& pnm);

// The largest difference of each channel between two renderings.
std::array<int, CHANNELS> LargestDifferences(const Bytes& a, const Bytes& b) {
  // Byte i belongs to channel i % 3, and the bytes are subtracted as int, so the difference may be
  // negative before abs. {10, 20, 30} against {12, 20, 25} gives {2, 0, 5}. Only the common length
  // is compared: an empty input gives all zeros, so callers must compare the sizes first.
  std::array<int, CHANNELS> largest{};
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    largest[i % CHANNELS] = std::max(largest[i % CHANNELS], std::abs(a[i] - b[i]));
  return largest;
}

// imgtool info --json's header and planes.
std::string HeaderOf(const std::string& img) {
  RunResult run = RunImgtool({"info", "--json", img});
  // Cuts the text from "header": up to the comma before "paletteColours", for example
  // "header":"XIMG palette","planes":4, and so relies on the order of the keys in the JSON.
  // Without a header it returns what the tool wrote to stderr, so that a failed comparison shows
  // the tool's message.
  const size_t at = run.out.find("\"header\":");
  return at == std::string::npos ? run.err : run.out.substr(at, run.out.find(",\"paletteColours\"") - at);
}

// An empty PNG to be of this shape.
PngInput Shape(uint32_t width, uint32_t height, int colourType, int bitDepth = 8) {
  // Rows and palette stay empty. The caller must add height rows, packed for the colour type and
  // depth, and a palette for an indexed image.
  PngInput png;
  png.width = width;
  png.height = height;
  png.colourType = colourType;
  png.bitDepth = bitDepth;
  return png;
}

// Pixels of a PNG to be, and the PNG they make at 8 bits a channel.
PngInput RgbPng(uint32_t width, uint32_t height, const Bytes& rgb) {
  // Row y is the slice from y * width * 3 to (y + 1) * width * 3, so rgb must hold at least width
  // * height * 3 bytes. At a width of 13, row 1 is bytes 39 to 77.
  PngInput png = Shape(width, height, PNG_COLOR_TYPE_RGB);
  for (uint32_t y = 0; y < height; ++y)
    png.rows.emplace_back(rgb.begin() + y * width * CHANNELS, rgb.begin() + (y + 1) * width * CHANNELS);
  return png;
}

// width x height pixels, each one of the colours given, in a pattern of
// runs and scattered pixels (so that every record kind is written).
Bytes PaintWith(const std::vector<std::array<uint8_t, CHANNELS>>& colours, uint32_t width, uint32_t height,
                unsigned seed) {
  // The seed fixes the whole picture: the same colours, size and seed paint the same pixels on
  // every run. The list of colours must not be empty, as its size is used as a divisor.
  std::mt19937 random(seed);
  Bytes rgb;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      // Blocks of five equal pixels, moved on by one colour from row to row. With 9 colours, x =
      // 12 and y = 2 give 12 / 5 + 2 = 4, the fifth colour.
      const size_t run = (x / 5 + y) % colours.size();
      // About one pixel in four leaves its block for a colour drawn at random, which breaks up the
      // runs.
      const size_t pick = random() % 4 == 0 ? random() % colours.size() : run;
      rgb.insert(rgb.end(), colours[pick].begin(), colours[pick].end());
    }
  // Every colour at least once.
  for (size_t i = 0; i < colours.size() && i < width * height; ++i)
    std::copy(colours[i].begin(), colours[i].end(), rgb.begin() + static_cast<std::ptrdiff_t>(i * CHANNELS));
  // The first pixels have been overwritten with the colours in their listed order, so a picture
  // with at least as many pixels as colours shows every one of them. The expected plane counts
  // rest on this. With fewer pixels than colours, each pixel has a colour of its own and the rest
  // of the list is not shown.
  return rgb;
}

// Draws colours until count distinct ones are found. A repeat is thrown away, because a duplicate
// would make the real number of colours smaller than the one a test asks for.
std::vector<std::array<uint8_t, CHANNELS>> SomeColours(size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::array<uint8_t, CHANNELS>> colours;
  while (colours.size() < count) {
    // The values in braces are evaluated from left to right, so red, green and blue take the
    // random numbers in a fixed order and a seed always gives the same colours.
    std::array<uint8_t, CHANNELS> colour = {static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
                                            static_cast<uint8_t>(random())};
    if (std::find(colours.begin(), colours.end(), colour) == colours.end()) colours.push_back(colour);
  }
  return colours;
}

// The same pixels as an indexed PNG of the depth given.
PngInput IndexedPng(const std::vector<std::array<uint8_t, CHANNELS>>& colours, uint32_t width,
                    uint32_t height, int bitDepth, unsigned seed) {
  // The picture is painted as RGB first and each pixel then looked up in the list, so the palette
  // keeps the order of colours, and an index is a position in that list.
  const Bytes rgb = PaintWith(colours, width, height, seed);
  PngInput png = Shape(width, height, PNG_COLOR_TYPE_PALETTE, bitDepth);
  for (const auto& colour : colours) png.palette.push_back({colour[0], colour[1], colour[2]});
  // Pixels in a byte: 8, 4, 2 or 1 for a depth of 1, 2, 4 or 8. A depth of 16 would give 0 here
  // and a division by zero in the next steps, so the depth must be one of those four.
  const uint32_t perByte = 8 / static_cast<uint32_t>(bitDepth);
  for (uint32_t y = 0; y < height; ++y) {
    // Rounded up to whole bytes: 37 pixels at 4 bits take (37 + 1) / 2 = 19 bytes. The bits left
    // over in the last byte stay zero.
    Bytes row((width + perByte - 1) / perByte, 0);
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* pixel = &rgb[(y * width + x) * CHANNELS];
      // The search always succeeds, as PaintWith uses only colours of this list. The list must
      // have no more than 2 to the power of bitDepth colours, or an index would run into the bits
      // of the pixel beside it.
      const auto index =
          static_cast<uint32_t>(std::find(colours.begin(), colours.end(),
                                          std::array<uint8_t, CHANNELS>{pixel[0], pixel[1], pixel[2]}) -
                                colours.begin());
      // The leftmost pixel takes the highest bits. At 4 bits, x = 0 is shifted by 8 - 4 * 1 = 4
      // and x = 1 by 0; at 1 bit, x = 10 goes into byte 1, shifted by 8 - 3 = 5.
      row[x / perByte] |= static_cast<uint8_t>(index << (8 - bitDepth * static_cast<int>(x % perByte + 1)));
    }
    png.rows.push_back(row);
  }
  return png;
}

// A grey picture of depth 8 or 16; smaller depths would need packing, which is not done here. The
// size decides how many greys there are: 40 x 2 holds 0 to 42, and 130 x 3 holds 0 to 135.
PngInput GreyRamp(uint32_t width, uint32_t height, int bitDepth) {
  PngInput png = Shape(width, height, PNG_COLOR_TYPE_GRAY, bitDepth);
  for (uint32_t y = 0; y < height; ++y) {
    Bytes row;
    for (uint32_t x = 0; x < width; ++x) {
      // Each row starts three greys further on than the one before, and values past 255 wrap to 0.
      // At a width of 256 every row therefore has all 256 greys.
      const auto value = static_cast<uint8_t>((x + 3 * y) % 256);
      row.push_back(value);
      if (bitDepth == 16) row.push_back(value);  // v * 257: exactly v at 8 bits
    }
    png.rows.push_back(row);
  }
  return png;
}

// ---- round trips ----------------------------------------------------------

struct ColourCase {
  // Also becomes the last part of the test's name, so it must be unique among the cases and have
  // only letters, digits and underscores.
  const char* name;
  PngInput png;
  std::string header;         // info --json's "header" and "planes" of the IMG file
  bool ffmpegReadsIt = true;  // FFmpeg pads 24-bit lines to 16 pixels
};

// GoogleTest finds this function through the namespace of ColourCase and prints the name alone,
// where it would otherwise dump the bytes of the struct.
void PrintTo(const ColourCase& c, std::ostream* out) { *out << c.name; }

std::vector<ColourCase> ColourCases() {
  // The expected planes follow from the number of distinct colours: up to 2 need 1 plane, 3 to 16
  // need 4, 17 to 256 need 8, and more need 24. PaintWith's promise to show the listed colours
  // keeps those numbers exact.
  std::vector<ColourCase> cases;
  cases.push_back({.name = "sixteenColoursIndexed",
                   .png = IndexedPng(SomeColours(16, 1), 37, 11, 4, 1),
                   .header = "\"header\":\"XIMG palette\",\"planes\":4"});
  cases.push_back({.name = "twelveColoursRgb",
                   .png = RgbPng(48, 9, PaintWith(SomeColours(12, 2), 48, 9, 2)),
                   .header = "\"header\":\"XIMG palette\",\"planes\":4"});
  // Two colours fit in one plane, but as they are not black and white the file needs a palette,
  // and so the XIMG header.
  cases.push_back({.name = "twoColoursNotBlackAndWhite",
                   .png = RgbPng(21, 6, PaintWith({{{200, 0, 0}}, {{0, 0, 160}}}, 21, 6, 3)),
                   .header = "\"header\":\"XIMG palette\",\"planes\":1"});
  cases.push_back({.name = "256ColoursIndexed",
                   .png = IndexedPng(SomeColours(256, 4), 64, 20, 8, 4),
                   .header = "\"header\":\"XIMG palette\",\"planes\":8"});
  cases.push_back({.name = "200ColoursRgbOddWidth",
                   .png = RgbPng(101, 7, PaintWith(SomeColours(200, 5), 101, 7, 5)),
                   .header = "\"header\":\"XIMG palette\",\"planes\":8"});
  cases.push_back(
      {.name = "grey8", .png = GreyRamp(256, 4, 8), .header = "\"header\":\"XIMG palette\",\"planes\":8"});
  cases.push_back(
      {.name = "grey16", .png = GreyRamp(130, 3, 16), .header = "\"header\":\"XIMG palette\",\"planes\":8"});
  // Three colours are one too many for a single plane, and the next size up is 4 planes. That they
  // are all grey changes nothing at this count.
  cases.push_back(
      {.name = "threeGreys",
       .png = RgbPng(30, 4, PaintWith({{{0, 0, 0}}, {{255, 255, 255}}, {{128, 128, 128}}}, 30, 4, 6)),
       .header = "\"header\":\"XIMG palette\",\"planes\":4"});
  // 900 colours are listed for 48 * 16 = 768 pixels, so each pixel has its own colour: 768 in all,
  // far more than the 256 of a palette.
  cases.push_back({.name = "rgbWidth48",
                   .png = RgbPng(48, 16, PaintWith(SomeColours(900, 7), 48, 16, 7)),
                   .header = "\"header\":\"XIMG 24-bit\",\"planes\":24"});
  cases.push_back({.name = "rgbWidth160",
                   .png = RgbPng(160, 5, PaintWith(SomeColours(600, 8), 160, 5, 8)),
                   .header = "\"header\":\"XIMG 24-bit\",\"planes\":24"});
  // 300 colours among 444 pixels, again too many for a palette. The width of 37 is not a multiple
  // of 16, unlike the 48 and 160 of the other two 24-bit cases, so the comparison with FFmpeg is
  // left out.
  cases.push_back({.name = "rgbOddWidth",
                   .png = RgbPng(37, 12, PaintWith(SomeColours(300, 9), 37, 12, 9)),
                   .header = "\"header\":\"XIMG 24-bit\",\"planes\":24",
                   .ffmpegReadsIt = false});
  return cases;
}

// GoogleTest builds a new fixture for every case, so each has its own folder and may use the names
// in.png and out.img freely.
class ImgtoolColour : public testing::TestWithParam<ColourCase> {
 protected:
  TempFolder folder;
};

TEST_P(ImgtoolColour, ComesBackWithTheSamePixelsThroughImgtoolAndFfmpeg) {
  const ColourCase& c = GetParam();
  ASSERT_TRUE(tooltest::WritePng(folder / "in.png", c.png));
  Png written;
  ASSERT_TRUE(tooltest::ReadPng(folder / "in.png", &written));
  // The expected pixels come from the PNG as read back from disk, the same file that imgtool is
  // given, and not from the bytes it was built from.
  const RgbImage expected = RgbOf(written);
  RunResult run = RunImgtool({"convert", folder / "in.png", folder / "out.img"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(HeaderOf(folder / "out.img"), c.header);
  // Compared inside EXPECT_TRUE so that a failure prints one sentence and not both rasters. The
  // test goes on afterwards, so FFmpeg's view of the same file is still reported.
  EXPECT_TRUE(ReadBackThroughPng(folder, folder / "out.img") == expected) << "imgtool reads other pixels";
  if (!c.ffmpegReadsIt) return;
  ASSERT_TRUE(std::filesystem::exists(FFMPEG)) << FFMPEG << " is missing; install ffmpeg";
  const Bytes theirs = FfmpegRendering(folder, folder / "out.img");
  // Must come before the differences are taken: LargestDifferences stops at the shorter input, so
  // an empty rendering would otherwise pass with a difference of 0.
  ASSERT_EQ(theirs.size(), expected.rgb.size()) << "FFmpeg refused the file or read another size";
  const std::array<int, CHANNELS> largest = LargestDifferences(theirs, expected.rgb);
  // FFmpeg scales a palette's channels from 0..1000 its own way: within 1.
  for (int channel = 0; channel < CHANNELS; ++channel)
    EXPECT_LE(largest[channel], 1) << "channel " << channel;
  std::printf("%s: largest difference from FFmpeg: red %d, green %d, blue %d\n", c.name, largest[0],
              largest[1], largest[2]);
}

INSTANTIATE_TEST_SUITE_P(Pictures, ImgtoolColour, testing::ValuesIn(ColourCases()),
                         [](const testing::TestParamInfo<ColourCase>& info) {
                           return std::string(info.param.name);
                         });

// A transparent pixel shows the white paper, as on the 1-bit path.
TEST(ImgtoolColourOverWhite, TransparencyShowsThePaper) {
  TempFolder folder;
  PngInput png = Shape(16, 2, PNG_COLOR_TYPE_RGB_ALPHA);
  png.rows = {Bytes{}, Bytes{}};
  for (uint32_t x = 0; x < png.width; ++x) {
    // Alpha climbs by 17 from 0 at x = 0 to 15 * 17 = 255 at x = 15, so the top row goes from
    // fully transparent to opaque. The bottom row is opaque throughout.
    png.rows[0].insert(png.rows[0].end(), {200, 10, 10, static_cast<uint8_t>(x * 17)});
    png.rows[1].insert(png.rows[1].end(), {10, 10, 200, 255});
  }
  ASSERT_TRUE(tooltest::WritePng(folder / "in.png", png));
  ASSERT_EQ(RunImgtool({"convert", folder / "in.png", folder / "out.img"}).status, 0);
  const RgbImage back = ReadBackThroughPng(folder, folder / "out.img");
  // The checks that follow take fixed offsets into the pixels, so the size is settled first; a
  // failed read gives an empty image. Bytes 0 to 2 are the first pixel, bytes 45 to 47 are x = 15
  // of the top row, and the last three end the bottom row.
  ASSERT_EQ(back.rgb.size(), size_t{16 * 2 * CHANNELS});
  EXPECT_EQ(Bytes(back.rgb.begin(), back.rgb.begin() + 3), (Bytes{255, 255, 255}));      // alpha 0
  EXPECT_EQ(Bytes(back.rgb.begin() + 45, back.rgb.begin() + 48), (Bytes{200, 10, 10}));  // alpha 255
  EXPECT_EQ(Bytes(back.rgb.end() - 3, back.rgb.end()), (Bytes{10, 10, 200}));
}

// 16-bit samples with alpha are composed over the paper at 16 bits and
// rounded to 8 once: the pixels netpbm makes of the PNG (pngtopam -mix
// over white, then pamdepth 255), every one of them, where rounding to 8
// bits first was off by 1 in about a sixth of the samples. Grey with
// alpha too; with a threshold the composed pixel is the one tested.
TEST(ImgtoolColourOverWhite, SixteenBitAlphaIsComposedAsNetpbmComposesIt) {
  TempFolder folder;
  std::mt19937 random(16);
  // Appends one random 16-bit sample, high byte first, as PNG stores it.
  const auto wide = [&random](Bytes* row) {
    const uint16_t sample = static_cast<uint16_t>(random());
    row->insert(row->end(), {static_cast<uint8_t>(sample >> 8), static_cast<uint8_t>(sample)});
  };
  for (const int colourType : {PNG_COLOR_TYPE_RGB_ALPHA, PNG_COLOR_TYPE_GRAY_ALPHA}) {
    SCOPED_TRACE(colourType == PNG_COLOR_TYPE_RGB_ALPHA ? "RGB and alpha" : "grey and alpha");
    // Samples a pixel, alpha included: red, green, blue and alpha, or grey and alpha. It also
    // picks the output format further down.
    const int samples = colourType == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 2;
    PngInput png = Shape(64, 48, colourType, 16);
    for (uint32_t y = 0; y < png.height; ++y) {
      png.rows.emplace_back();
      for (uint32_t x = 0; x < png.width * samples; ++x) wide(&png.rows.back());
    }
    ASSERT_TRUE(tooltest::WritePng(folder / "in.png", png));
    RunResult mixed = tooltest::Run({"/usr/bin/pngtopam", "-mix", "-background=white", folder / "in.png"});
    ASSERT_EQ(mixed.status, 0) << mixed.err;
    WriteFile(folder / "mixed.pnm", mixed.out);
    // A second step, on the result of the first: the mixing is done while the samples still have
    // 16 bits, and only the finished mixture is brought down to 8.
    RunResult netpbm = tooltest::Run({"/usr/bin/pamdepth", "255", folder / "mixed.pnm"});
    ASSERT_EQ(netpbm.status, 0) << netpbm.err;
    RunResult run = RunImgtool({"convert", folder / "in.png", folder / "out.img"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The extension asks for as many channels as netpbm's result has, three for RGB and one for
    // grey. RasterOf compares bare sample bytes, so a PPM against a PGM would never match.
    const std::string ours = folder / (samples == 4 ? "out.ppm" : "out.pgm");
    ASSERT_EQ(RunImgtool({"convert", folder / "out.img", ours}).status, 0);
    EXPECT_TRUE(RasterOf(ReadText(ours)) == RasterOf(netpbm.out));
  }
}

// Black and white is still a 1-plane file, byte for byte what the same
// bits make through a PBM (replicated by default, and the filter's file
// without replication); -v says what each file became.
TEST(ImgtoolColourChoice, BlackAndWhiteIsOnePlaneAndVerboseSaysWhatWasWritten) {
  TempFolder folder;
  // 45 pixels leave the last byte of a row partly used. The rule x * (y + 1) % 3 == 0 makes rows 2
  // and 5 solid and marks every third pixel in the others, so rows 0 and 1 are equal, as are 3 and
  // 4, which gives replication something to work on.
  tooltest::Bitmap bits(45, 7);
  for (int y = 0; y < bits.height; ++y)
    for (int x = 0; x < bits.width; ++x) bits.Set(x, y, (x * y + x) % 3 == 0);
  PngInput grey = Shape(45, 7, PNG_COLOR_TYPE_GRAY);
  for (int y = 0; y < bits.height; ++y) {
    Bytes row;
    // A set bit is ink, which is 0 in a grey PNG, so the values are turned round here. The PBM is
    // written from the same bits.
    for (int x = 0; x < bits.width; ++x) row.push_back(bits.Get(x, y) ? 0 : 255);
    grey.rows.push_back(row);
  }
  ASSERT_TRUE(tooltest::WritePng(folder / "bw.png", grey));
  WriteFile(folder / "bw.pbm", tooltest::RawPbm(bits));
  RunResult png = RunImgtool({"convert", "-v", folder / "bw.png", folder / "from_png.img"});
  ASSERT_EQ(png.status, 0) << png.err;
  // The whole of stderr is compared, so with -v the tool must write this one sentence and nothing
  // else, with the paths just as they were given.
  EXPECT_EQ(png.err, "imgtool: " + folder / "bw.png" + ": written to " + folder / "from_png.img" +
                         " as basic, 1 plane, lines replicated\n");
  ASSERT_EQ(RunImgtool({"convert", folder / "bw.pbm", folder / "from_pbm.img"}).status, 0);
  EXPECT_TRUE(ReadBytes(folder / "from_png.img") == ReadBytes(folder / "from_pbm.img"));
  RunResult filters =
      RunImgtool({"convert", "-v", "--no-vertical-replication", folder / "bw.png", folder / "filters.img"});
  ASSERT_EQ(filters.status, 0) << filters.err;
  EXPECT_EQ(filters.err, "imgtool: " + folder / "bw.png" + ": written to " + folder / "filters.img" +
                             " as basic, 1 plane\n");
  ASSERT_EQ(
      RunImgtool({"convert", "--no-vertical-replication", folder / "bw.pbm", folder / "filters_pbm.img"})
          .status,
      0);
  EXPECT_TRUE(ReadBytes(folder / "filters.img") == ReadBytes(folder / "filters_pbm.img"));

  // 16 colours at 4 bits a pixel: the message must name the number of colours as well as the
  // planes, and says nothing of replication, which is off by default in colour.
  ASSERT_TRUE(tooltest::WritePng(folder / "c.png", IndexedPng(SomeColours(16, 11), 20, 3, 4, 11)));
  RunResult colour = RunImgtool({"convert", "--verbose", folder / "c.png", folder / "c.img"});
  EXPECT_EQ(colour.err, "imgtool: " + folder / "c.png" + ": written to " + folder / "c.img" +
                            " as XIMG, its own 16-colour palette, 4 planes\n");
}

// ---- vertical replication -------------------------------------------------

// A page of blank stretches and thick rules, as a grey PNG: black and
// white, or (with colour) its rules in red and blue.
PngInput RuledPage(bool colour) {
  constexpr uint32_t WIDTH = 640;
  constexpr uint32_t HEIGHT = 400;
  // RGB in both forms. Without colour every pixel is either 0, 0, 0 or 255, 255, 255, and that
  // alone makes the page black and white to imgtool.
  PngInput png = Shape(WIDTH, HEIGHT, PNG_COLOR_TYPE_RGB);
  for (uint32_t y = 0; y < HEIGHT; ++y) {
    Bytes row;
    // Rules four rows high, one every 30 rows: 40 to 43, 70 to 73, and so on to 370 to 373. The
    // test for y >= 40 comes first because y is unsigned and y - 40 would wrap round above the
    // first rule.
    const bool rule = y >= 40 && (y - 40) % 30 < 4;
    for (uint32_t x = 0; x < WIDTH; ++x) {
      // Ink runs from column 32 to 607 with a gap of one pixel at each multiple of 40, so a rule
      // is not one unbroken run, yet its four rows are the same.
      const bool ink = rule && x >= 32 && x < 608 && x % 40 != 0;
      // In colour the rules alternate. Row 40 has 40 % 60 = 40 and is blue; row 70 has 70 % 60 =
      // 10 and is red. With the white paper that makes three colours.
      const uint8_t red = ink ? (colour && y % 60 < 30 ? 220 : 0) : 255;
      const uint8_t blue = ink ? (colour && y % 60 >= 30 ? 200 : 0) : 255;
      row.insert(row.end(), {red, static_cast<uint8_t>(ink ? 0 : 255), blue});
    }
    png.rows.push_back(row);
  }
  return png;
}

// Black and white is replicated unless --no-vertical-replication says
// not, colour only with --vertical-replication.
TEST(ImgtoolReplication, ARuledPageIsSmallerAndReadsAlikeInNetpbmAndFfmpeg) {
  ASSERT_TRUE(std::filesystem::exists(FFMPEG)) << FFMPEG << " is missing; install ffmpeg";
  ASSERT_TRUE(std::filesystem::exists(GEMTOPNM)) << GEMTOPNM << " is missing; install netpbm";
  TempFolder folder;
  for (bool colour : {false, true}) {
    SCOPED_TRACE(colour ? "in colour" : "black and white");
    ASSERT_TRUE(tooltest::WritePng(folder / "page.png", RuledPage(colour)));
    // Both command lines start alike, and only the one that departs from the default for this kind
    // of page gets an option, put straight after "convert". Changing either default in imgtool
    // would make the two files equal and fail the size check.
    std::vector<std::string> plainLine = {"convert", folder / "page.png", folder / "plain.img"};
    std::vector<std::string> replicatedLine = {"convert", folder / "page.png", folder / "rep.img"};
    if (colour)
      replicatedLine.insert(replicatedLine.begin() + 1, "--vertical-replication");
    else
      plainLine.insert(plainLine.begin() + 1, "--no-vertical-replication");
    ASSERT_EQ(RunImgtool(plainLine).status, 0);
    RunResult run = RunImgtool(replicatedLine);
    ASSERT_EQ(run.status, 0) << run.err;
    const size_t plain = ReadBytes(folder / "plain.img").size();
    const size_t replicated = ReadBytes(folder / "rep.img").size();
    std::printf("ruled page 640 x 400%s: %zu bytes plain, %zu with vertical replication\n",
                colour ? " in colour" : "", plain, replicated);
    EXPECT_LT(replicated, plain);
    // Replication may change only how the lines are coded: the kind of header, the number of
    // planes and the pixels must stay as they are.
    EXPECT_EQ(HeaderOf(folder / "rep.img"), HeaderOf(folder / "plain.img"));
    EXPECT_TRUE(ReadBackThroughPng(folder, folder / "rep.img") ==
                ReadBackThroughPng(folder, folder / "plain.img"));
    const Bytes ffmpegPlain = FfmpegRendering(folder, folder / "plain.img");
    // Without this, a refusal of both files would give two empty renderings, which are equal and
    // would pass.
    ASSERT_FALSE(ffmpegPlain.empty());
    EXPECT_TRUE(FfmpegRendering(folder, folder / "rep.img") == ffmpegPlain);
    if (colour) continue;
    // netpbm reads 1-plane files.
    const std::string netpbmPlain = tooltest::GemtopnmOutput(folder, folder / "plain.img");
    ASSERT_FALSE(netpbmPlain.empty());
    EXPECT_EQ(tooltest::GemtopnmOutput(folder, folder / "rep.img"), netpbmPlain);
  }
}

// ---- netpbm's formats both ways -------------------------------------------

// PGM and PPM make the very file the PNG of the same pixels makes.
TEST(ImgtoolNetpbmInput, PgmAndPpmMakeWhatThePngOfTheirPixelsMakes) {
  TempFolder folder;
  struct Case {
    const char* name;
    std::string pnm;
    PngInput png;
    std::vector<std::string> options;
  };
  // 9 colours among 39 pixels make a file with a palette.
  const Bytes few = PaintWith(SomeColours(9, 21), 13, 3, 21);
  // 400 colours are listed for 16 * 20 = 320 pixels, so every pixel has its own colour and the
  // picture goes past the 256 of a palette to 24-bit colour.
  const Bytes many = PaintWith(SomeColours(400, 22), 16, 20, 22);
  // Builds a plain file, samples as decimal text, with a comment in its header that the reader
  // must skip. scale lifts 8-bit samples to a larger range: with a largest value of 65535 and a
  // scale of 257, a sample of 5 is written as 1285.
  auto plain = [](const char* magic, uint32_t w, uint32_t h, int maxval, const Bytes& samples, int scale) {
    std::string out = std::string(magic) + "\n# a comment\n" + std::to_string(w) + " " + std::to_string(h) +
                      "\n" + std::to_string(maxval) + "\n";
    for (uint8_t sample : samples) out += std::to_string(sample * scale) + " ";
    return out + "\n";
  };
  auto raw = [](const char* magic, uint32_t w, uint32_t h, const Bytes& samples) {
    std::string out = std::string(magic) + "\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    return out + std::string(samples.begin(), samples.end());
  };
  PngInput ramp = GreyRamp(40, 2, 8);
  Bytes rampSamples;
  for (const Bytes& row : ramp.rows) rampSamples.insert(rampSamples.end(), row.begin(), row.end());
  Bytes wide;  // 16-bit samples: each v as v * 257
  for (uint8_t sample : rampSamples) wide.insert(wide.end(), {sample, sample});
  // Each case pairs a netpbm file with a PNG of the same pixels. The ramp holds the greys 0 to 42,
  // so a threshold of 17 leaves pixels on both sides of it.
  const Case cases[] = {
      {"ppm_raw_few", raw("P6", 13, 3, few), RgbPng(13, 3, few), {}},
      {"ppm_plain_many", plain("P3", 16, 20, 255, many, 1), RgbPng(16, 20, many), {}},
      {"pgm_raw", raw("P5", 40, 2, rampSamples), ramp, {}},
      {"pgm_plain_16_bit", plain("P2", 40, 2, 65535, rampSamples, 257), ramp, {}},
      {"pgm_raw_16_bit", "P5\n40 2\n65535\n" + std::string(wide.begin(), wide.end()), ramp, {}},
      {"pgm_thresholded", raw("P5", 40, 2, rampSamples), ramp, {"--threshold", "17"}},
      {"ppm_thresholded", plain("P3", 16, 20, 255, many, 1), RgbPng(16, 20, many), {"--threshold", "100"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(folder / "in.pnm", c.pnm);
    ASSERT_TRUE(tooltest::WritePng(folder / "in.png", c.png));
    std::vector<std::string> fromPnm = {"convert"}, fromPng = {"convert"};
    // Options go in between "convert" and the file names, the same ones on both lines, so that the
    // input is all that differs.
    for (std::vector<std::string>* arguments : {&fromPnm, &fromPng})
      arguments->insert(arguments->end(), c.options.begin(), c.options.end());
    fromPnm.insert(fromPnm.end(), {folder / "in.pnm", folder / "pnm.img"});
    fromPng.insert(fromPng.end(), {folder / "in.png", folder / "png.img"});
    RunResult run = RunImgtool(fromPnm);
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(RunImgtool(fromPng).status, 0);
    // Byte for byte, so the order of the palette and the coding of the lines must agree too, not
    // just the pixels.
    EXPECT_TRUE(ReadBytes(folder / "pnm.img") == ReadBytes(folder / "png.img"));
  }
}

// Raw rows are read whole and scaled through a table; plain files a
// sample at a time, as before: both make the same file of the same
// samples at every largest value, and refuse a value above it alike.
TEST(ImgtoolNetpbmInput, RawRowsReadAsThePlainFileOfTheSameSamples) {
  TempFolder folder;
  std::mt19937 random(31);
  constexpr uint32_t WIDTH = 37, HEIGHT = 5;
  for (const int channels : {1, 3}) {
    // The values on either side of 256 matter most: up to 255 a raw sample is one byte, from 256
    // on it is two.
    for (const int maxval : {1, 15, 200, 255, 256, 1000, 65535}) {
      SCOPED_TRACE((channels == 1 ? "PGM, largest " : "PPM, largest ") + std::to_string(maxval));
      const size_t count = size_t{WIDTH} * HEIGHT * static_cast<size_t>(channels);
      std::vector<int> samples(count);
      // The remainder by maxval + 1 keeps every sample within 0..maxval, so the first two
      // conversions have to succeed.
      for (int& sample : samples) sample = static_cast<int>(random() % static_cast<uint32_t>(maxval + 1));
      auto header = [&](bool raw) {
        return std::string(channels == 1 ? (raw ? "P5" : "P2") : (raw ? "P6" : "P3")) + "\n" +
               std::to_string(WIDTH) + " " + std::to_string(HEIGHT) + "\n" + std::to_string(maxval) + "\n";
      };
      auto rawFile = [&](const std::vector<int>& values) {
        std::string out = header(true);
        for (int value : values) {
          // High byte first: with a largest value of 1000, the sample 1000 is written as 3 and
          // 232, since 3 * 256 + 232 = 1000.
          if (maxval > 255) out += static_cast<char>(value >> 8);
          out += static_cast<char>(value & 0xFF);
        }
        return out;
      };
      auto plainFile = [&](const std::vector<int>& values) {
        std::string out = header(false);
        for (int value : values) out += std::to_string(value) + "\n";
        return out;
      };
      // The same name for both, so that their messages may be compared.
      auto convert = [&](const std::string& pnm, Bytes* img) {
        WriteFile(folder / "in.pnm", pnm);
        // Clears the result of the previous conversion, so that a run which writes nothing cannot
        // be credited with an older file. When the run fails, *img keeps its former contents.
        std::filesystem::remove(folder / "out.img");
        RunResult run = RunImgtool({"convert", folder / "in.pnm", folder / "out.img"});
        if (run.status == 0) *img = ReadBytes(folder / "out.img");
        return run;
      };
      Bytes rawImg, plainImg;
      RunResult raw = convert(rawFile(samples), &rawImg);
      RunResult plain = convert(plainFile(samples), &plainImg);
      ASSERT_EQ(raw.status, 0) << raw.err;
      ASSERT_EQ(plain.status, 0) << plain.err;
      EXPECT_TRUE(rawImg == plainImg);
      // 255 fills a raw byte and 65535 fills two, so a raw file has no way to hold one more. The
      // other largest values leave room for it.
      if (maxval == 255 || maxval == 65535) continue;  // no value is above it
      samples[count - 2] = maxval + 1;
      raw = convert(rawFile(samples), &rawImg);
      plain = convert(plainFile(samples), &plainImg);
      EXPECT_NE(raw.status, 0);
      EXPECT_EQ(raw.err, plain.err);
      EXPECT_NE(raw.err.find("above its largest, " + std::to_string(maxval) + ", at line 4"),
                std::string::npos)
          << raw.err;
    }
  }
}

// The samples of a raw PBM, PGM or PPM, whatever its header's spacing.
std::string RasterOf(const std::string& pnm) {
  // The scan starts behind the two letters of the magic. %n stores how many characters were read
  // and is not counted in the result of sscanf, so a full header gives 2 fields for P4, which has
  // no largest value, and 3 for the others. A comment in the header would stop the scan.
  int width = 0, height = 0, maxval = 0, consumed = 0;
  const bool bitmap = pnm.compare(0, 2, "P4") == 0;
  const int fields = bitmap ? std::sscanf(pnm.c_str() + 2, "%d %d%n", &width, &height, &consumed)
                            : std::sscanf(pnm.c_str() + 2, "%d %d %d%n", &width, &height, &maxval, &consumed);
  if (fields != (bitmap ? 2 : 3)) return "(no header)";
  // For "P5\n40 2\n255\n" the scan consumes 9 characters after the magic, so the samples start at
  // 2 + 9 + 1 = 12. Just one character is skipped, as the first sample may itself have the value
  // of a space or a newline.
  return pnm.substr(2 + static_cast<size_t>(consumed) + 1);  // one white space ends the header
}

// .pnm is PBM, PGM or PPM as netpbm's own converters make it of the same
// image: gemtopnm of the 1-plane file, pngtopnm of imgtool's PNG of the
// others (it reads an indexed PNG by its palette).
TEST(ImgtoolNetpbmOutput, PnmIsWhatNetpbmChooses) {
  ASSERT_TRUE(std::filesystem::exists(PNGTOPNM)) << PNGTOPNM << " is missing; install netpbm";
  ASSERT_TRUE(std::filesystem::exists(GEMTOPNM)) << GEMTOPNM << " is missing; install netpbm";
  TempFolder folder;
  const std::string samples = SAMPLES_DIR;
  struct Case {
    std::string img;
    std::string magic;
    // Chooses the route to netpbm's version: false gives gemtopnm the IMG file itself, true gives
    // pngtopnm the PNG that imgtool makes of it.
    bool throughPng;
  };
  const Case cases[] = {
      {samples + "/page.img", "P4", false},     // 1 plane, black and white
      {samples + "/greys.img", "P5", true},     // a basic 8-plane file's greys
      {samples + "/colours.img", "P6", true},   // 16 colours
      {samples + "/ximg/rgb.img", "P6", true},  // 24-bit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.img);
    RunResult run = RunImgtool({"convert", c.img, folder / "out.pnm"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string pnm = ReadText(folder / "out.pnm");
    EXPECT_EQ(pnm.substr(0, 2), c.magic);
    std::string command = std::string(GEMTOPNM) + " '" + c.img + "'";
    if (c.throughPng) {
      ASSERT_EQ(RunImgtool({"convert", c.img, folder / "out.png"}).status, 0);
      command = std::string(PNGTOPNM) + " '" + folder / "out.png" + "'";
    }
    // Run through a shell, for the redirection into a file, which is why the paths stand in single
    // quotes. A result of 0 means that the converter itself succeeded.
    ASSERT_EQ(std::system((command + " >'" + folder / "netpbm.pnm" + "' 2>/dev/null").c_str()), 0);
    const std::string netpbm = ReadText(folder / "netpbm.pnm");
    // Checks the format netpbm chose as well, so a wrong expectation in the table is told apart
    // from a wrong choice by imgtool.
    EXPECT_EQ(netpbm.substr(0, 2), c.magic) << "netpbm chose otherwise";
    EXPECT_TRUE(RasterOf(pnm) == RasterOf(netpbm)) << "other pixels";
  }
}

// ---- in process: the colour table and the choice of layout ----------------

TEST(ColourTable, TheFastLookupAgreesWithAScanOfTheColours) {
  std::mt19937 random(41);
  imgtool::ColourTable table;
  std::vector<uint32_t> added;
  // Counts distinct colours and not rounds, since a random draw may repeat an earlier one. added
  // keeps the colours in the order they were first met.
  while (added.size() < imgtool::MOST_PALETTE_COLOURS) {
    // Colours near each other, and far: the table's slots collide.
    const uint32_t colour =
        random() % 3 == 0 ? static_cast<uint32_t>(added.size() * 512) : random() & 0xFFFFFF;
    // Must succeed for a repeat too, which the table is to recognise without giving it a second
    // entry.
    ASSERT_TRUE(table.Add(colour));
    if (std::find(added.begin(), added.end(), colour) == added.end()) added.push_back(colour);
  }
  // Indices are positions in this list, so the table has to keep the order of addition exactly.
  EXPECT_EQ(table.Colours(), added);
  for (size_t i = 0; i < added.size(); ++i) {
    const size_t scanned = static_cast<size_t>(
        std::find(table.Colours().begin(), table.Colours().end(), added[i]) - table.Colours().begin());
    EXPECT_EQ(table.IndexOf(added[i]), scanned);
  }
  // The table is full now. A colour it already holds must still be accepted; only a new one is
  // refused.
  EXPECT_TRUE(table.Add(added[17])) << "a colour the table holds";
  // The search after this line moves fresh up to the smallest value the table does not hold.
  uint32_t fresh = 0;
  while (std::find(added.begin(), added.end(), fresh) != added.end()) ++fresh;
  EXPECT_FALSE(table.Add(fresh)) << "a 257th colour";
}

// A picture of the colours given, a row of each.
class ListedColours final : public imgtool::ColourSource {
 public:
  explicit ListedColours(std::vector<uint32_t> colours) : colours_(std::move(colours)) {}
  int32_t Width() const override { return 3; }
  int32_t Height() const override { return static_cast<int32_t>(colours_.size()); }
  // Hands out one row of three equal pixels a call. next_ only moves forward and is not checked,
  // so a source serves one pass of at most Height() calls, and a second survey needs a new object.
  bool ReadRun(imgtool::PixelRun* run, std::string*) override {
    const uint32_t colour = colours_[next_++];
    for (int x = 0; x < Width(); ++x) {
      // Colours are written as 0xRRGGBB: 0xC00000 gives the bytes 192, 0, 0.
      row_[3 * x] = static_cast<uint8_t>(colour >> 16);
      row_[3 * x + 1] = static_cast<uint8_t>(colour >> 8);
      row_[3 * x + 2] = static_cast<uint8_t>(colour);
    }
    *run = {row_.data(), 3, nullptr};
    return true;
  }

 private:
  std::vector<uint32_t> colours_;
  // One row, 3 pixels of 3 bytes. The run points into this array, so it is a member and not a
  // local, and the run's contents last only until the next ReadRun.
  std::array<uint8_t, 9> row_{};
  size_t next_ = 0;
};

// The greys 0 to count - 1, with the same byte in all three channels: 5 becomes 0x050505. count
// may be 256 at most, as the next product would not fit in 24 bits.
std::vector<uint32_t> Greys(uint32_t count) {
  std::vector<uint32_t> greys;
  for (uint32_t i = 0; i < count; ++i) greys.push_back(i * 0x010101u);
  return greys;
}

// Distinct colours 0x301 apart: 0x100000, 0x100301, 0x100602 and so on. None of the first 257 has
// three equal channels, so these lists cannot be taken for greys.
std::vector<uint32_t> Colours(uint32_t count) {
  std::vector<uint32_t> colours;
  for (uint32_t i = 0; i < count; ++i) colours.push_back(0x100000u + i * 0x0301u);
  return colours;
}

TEST(ColourSurvey, TheColoursChooseTheLayout) {
  using imgtool::ImgLayout;
  struct Case {
    const char* name;
    std::vector<uint32_t> colours;
    ImgLayout layout;
    uint32_t planes;
  };
  // The cases sit on both sides of each limit: 2, 16 and 256 colours. Black and white, or white by
  // itself, needs no palette, while one other colour already does. Greys get their own layout only
  // when they need 8 planes: 16 of them are still an ordinary palette of 4 planes, 17 are not.
  const Case cases[] = {
      {"black and white", {0x000000, 0xFFFFFF, 0x000000}, ImgLayout::BILEVEL, 1},
      {"white alone", {0xFFFFFF}, ImgLayout::BILEVEL, 1},
      {"one colour", {0xC00000}, ImgLayout::PALETTE, 1},
      {"two colours", {0xC00000, 0x0000C0}, ImgLayout::PALETTE, 1},
      {"black, white and grey", {0x000000, 0xFFFFFF, 0x808080}, ImgLayout::PALETTE, 4},
      {"16 colours", Colours(16), ImgLayout::PALETTE, 4},
      {"16 greys", Greys(16), ImgLayout::PALETTE, 4},
      {"17 colours", Colours(17), ImgLayout::PALETTE, 8},
      {"17 greys", Greys(17), ImgLayout::GREY, 8},
      {"256 greys", Greys(256), ImgLayout::GREY, 8},
      {"256 colours", Colours(256), ImgLayout::PALETTE, 8},
      {"257 colours", Colours(257), ImgLayout::TRUE_COLOUR, 24},
  };
  for (const Case& c : cases) {
    // A new source for every case, because ListedColours can be read through only once.
    ListedColours source(c.colours);
    imgtool::ImgChoice choice;
    std::string error;
    ASSERT_TRUE(imgtool::SurveyColours(source, &choice, &error)) << c.name << ": " << error;
    EXPECT_EQ(choice.layout, c.layout) << c.name;
    EXPECT_EQ(choice.planes, c.planes) << c.name;
    const std::vector<gemimg_rgb> palette = imgtool::PaletteOf(choice);
    // The grey layout has all 256 entries even if the picture shows just 17 of them. A palette has
    // one entry for each distinct colour, and the other two layouts have none.
    const size_t entries = c.layout == ImgLayout::GREY      ? 256u
                           : c.layout == ImgLayout::PALETTE ? choice.colours.Colours().size()
                                                            : 0u;
    EXPECT_EQ(palette.size(), entries) << c.name;
  }
}

// The PNG colour reader's byte-a-pixel forms (grey, palette indices) give
// every row the RGBA reference gives, and VisitPixels every pixel once,
// interlaced or not.
TEST(PngColourReading, TheStoredFormsGiveWhatTheRgbaReferenceGives) {
  TempFolder folder;
  auto greyOf = [](uint32_t width, uint32_t height, int bitDepth) {
    PngInput png = Shape(width, height, PNG_COLOR_TYPE_GRAY, bitDepth);
    // The number of values a sample may take, held to 256 at 16 bits, where the pattern fills only
    // the high byte.
    const uint32_t levels = 1u << std::min(bitDepth, 8);
    for (uint32_t y = 0; y < height; ++y) {
      // Whole bytes, rounded up: 21 pixels at 1 bit take (21 + 7) / 8 = 3 bytes, and 17 pixels at
      // 16 bits take 34.
      Bytes row((width * static_cast<uint32_t>(bitDepth) + 7) / 8, 0);
      for (uint32_t x = 0; x < width; ++x) {
        const uint32_t value = (x * 7 + y * 3) % levels;
        if (bitDepth == 16) {
          row[2 * x] = static_cast<uint8_t>(value);
          // The low byte varies with the column, independently of the high one, so the samples are
          // not just a byte written twice as in GreyRamp.
          row[2 * x + 1] = static_cast<uint8_t>(x);
        } else {
          // The same packing as in IndexedPng, highest bits first: at 2 bits, x = 5 goes into byte
          // 1, shifted by 8 - 2 * 2 = 4.
          const uint32_t perByte = 8 / static_cast<uint32_t>(bitDepth);
          row[x / perByte] |=
              static_cast<uint8_t>(value << (8 - bitDepth * static_cast<int>(x % perByte + 1)));
        }
      }
      png.rows.push_back(row);
    }
    return png;
  };
  struct Case {
    const char* name;
    PngInput png;
  };
  std::vector<Case> cases = {
      {"grey1", greyOf(21, 5, 1)},
      {"grey2", greyOf(13, 4, 2)},
      {"grey4", greyOf(19, 3, 4)},
      {"grey8", greyOf(40, 6, 8)},
      {"grey16", greyOf(17, 3, 16)},
      {"palette1", IndexedPng(SomeColours(2, 51), 21, 5, 1, 51)},
      {"palette2", IndexedPng(SomeColours(4, 52), 13, 4, 2, 52)},
      {"palette4", IndexedPng(SomeColours(11, 53), 30, 7, 4, 53)},
      {"palette8", IndexedPng(SomeColours(200, 54), 64, 9, 8, 54)},
  };
  // Takes the picture by value, so the caller's copy stays as it was. The rows are still given
  // from top to bottom; only the flag changes.
  auto interlaced = [](PngInput png) {
    png.interlaced = true;
    return png;
  };
  cases.push_back({"grey1Interlaced", interlaced(greyOf(21, 5, 1))});
  cases.push_back({"grey8Interlaced", interlaced(greyOf(40, 6, 8))});
  cases.push_back({"palette4Interlaced", interlaced(IndexedPng(SomeColours(11, 53), 30, 7, 4, 53))});
  // Opens whatever in.png holds at that moment and starts at its first row, so the PNG must be
  // written first, and sources opened one after another read independently.
  auto open = [&](imgtool::ColourReading reading) {
    std::unique_ptr<imgtool::ColourSource> source;
    std::string error;
    FILE* stream = std::fopen((folder / "in.png").c_str(), "rb");
    EXPECT_TRUE(imgtool::OpenPngColourSource(stream, 64 * imgtool::BYTES_PER_MB, &source, &error, reading))
        << error;
    return source;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(tooltest::WritePng(folder / "in.png", c.png));
    auto stored = open(imgtool::ColourReading::AS_STORED);
    auto reference = open(imgtool::ColourReading::REFERENCE_RGBA);
    ASSERT_TRUE(stored && reference);
    ASSERT_EQ(stored->Width(), static_cast<int32_t>(c.png.width));
    const size_t rowBytes = c.png.width * 3;
    Bytes all;
    for (uint32_t y = 0; y < c.png.height; ++y) {
      Bytes row(rowBytes), referenceRow(rowBytes);
      std::string error;
      // Both readers advance together, one row each time, so a difference is reported with the row
      // it is in.
      ASSERT_TRUE(stored->ReadRow(row.data(), &error)) << error;
      ASSERT_TRUE(reference->ReadRow(referenceRow.data(), &error)) << error;
      EXPECT_TRUE(row == referenceRow) << "row " << y;
      all.insert(all.end(), row.begin(), row.end());
    }
    // Every pixel once: the same colours as many times, in any order.
    Bytes visited;
    std::string error;
    // Needs a source of its own: the stored one has already been read to its last row by the loop.
    ASSERT_TRUE(open(imgtool::ColourReading::AS_STORED)
                    ->VisitPixels(
                        [&](const imgtool::PixelRun& run) {
                          Bytes rgb(run.count * 3);
                          imgtool::ExpandRun(run, rgb.data());
                          visited.insert(visited.end(), rgb.begin(), rgb.end());
                          return true;
                        },
                        &error))
        << error;
    // Packs each pixel into one number before sorting. That drops the order, since the visit may
    // not go row by row, but keeps the three channels of a pixel together and still counts
    // repeats, so a pixel missed or visited twice shows up.
    auto pixels = [](const Bytes& rgb) {
      std::vector<uint32_t> colours;
      for (size_t i = 0; i + 2 < rgb.size(); i += 3)
        colours.push_back(uint32_t{rgb[i]} << 16 | uint32_t{rgb[i + 1]} << 8 | rgb[i + 2]);
      std::sort(colours.begin(), colours.end());
      return colours;
    };
    EXPECT_EQ(pixels(visited), pixels(all));
  }
}

// The palette holds the most common colour first, ties by value, however
// the pixels come (in rows, or as table entries).
TEST(ColourSurvey, ThePaletteIsInTheOrderOfHowOftenItsColoursAreMet) {
  const uint32_t RED = 0xC00000, WHITE = 0xFFFFFF, BLUE = 0x0000C0, GREEN = 0x00C000;
  // Each entry is a row of 3 pixels: white is met 9 times, blue 6, red and green 3 each. Green
  // comes before red in the result because 0x00C000 is the smaller value, although red was met
  // first.
  ListedColours source({RED, WHITE, BLUE, WHITE, GREEN, WHITE, BLUE});
  imgtool::ImgChoice choice;
  std::string error;
  ASSERT_TRUE(imgtool::SurveyColours(source, &choice, &error)) << error;
  EXPECT_EQ(choice.colours.Colours(), (std::vector<uint32_t>{WHITE, BLUE, GREEN, RED}));
}

}  // namespace
