// SPDX-License-Identifier: MIT
// XIMG files, and the colour pictures of the format's own paint program,
// through the built imgtool: info names the header kind, convert writes the
// file's own colours (indexed PNG with its palette, RGB PNG for 16- and
// 24-bit, PPM, PGM for grey); the XIMG samples are what their generator
// makes; and FFmpeg and netpbm, run as black boxes, agree with our
// renderings where they read the files right.
//
// The renderings are also held to a plain model of the format written here
// (records, vertical replication, planes from the lowest bit, the palette
// scaled round(c x 255 / 1000), grey 255 - value, 24-bit lines padded to 8
// pixels). FFmpeg 5.1 differs from it in two places, which are therefore
// tested against the model alone: it reads the image bytes of a
// palette-less 8-plane file as a palette, and it pads 24-bit lines to 16
// pixels, which shears a file whose padded width is not a multiple of 16.
// It also lets palette channels above 1000 wrap round instead of showing
// full, and refuses files of 3, 5, 6 and 7 planes.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "img_bytes.h"
#include "support/peer_readers.h"
#include "support/rgb_picture.h"
#include "tool_helpers.h"

using testkernel::HeaderFields;
using testkernel::MakeHeader;
using tooltest::Bytes;
using tooltest::FFMPEG;
using tooltest::FfmpegRendering;
using tooltest::Png;
using tooltest::ReadBytes;
using tooltest::ReadPng;
using tooltest::ReadText;
using tooltest::RunImgtool;
using tooltest::RunResult;
using tooltest::STATUS_FAILED;
using tooltest::TempFolder;
using tooltest::WriteFile;

namespace {

const std::string XIMG_SAMPLES = std::string(SAMPLES_DIR) + "/ximg";
const std::string GENERATOR = MAKE_SAMPLES_PATH;
const std::vector<std::string> XIMG_SAMPLE_NAMES = {"heat.img", "highcolour.img", "rgb.img", "sunset.img",
                                                    "texture.img"};
const std::string SAMPLES = SAMPLES_DIR;

using Rgb = std::array<int, 3>;

// ---- a plain model of XIMG files -------------------------------------------

int Word(const Bytes& file, size_t at) { return file[at] << 8 | file[at + 1]; }

// An image as red, green, blue bytes, row after row.
struct RgbImage {
  int width = 0;
  int height = 0;
  Bytes pixels;
  bool consumedExactly = false;  // the records ended with the file
};

uint8_t ScaledChannel(int channel) {
  return static_cast<uint8_t>((std::min(channel, 1000) * 255 + 500) / 1000);
}

// Decodes one line of lineBytes from `at`; a leading 00 00 FF n record
// makes the line count n times.
bool DecodeModelLine(const Bytes& file, size_t* at, size_t lineBytes, int patternLength, Bytes* line,
                     int* repeat) {
  line->clear();
  *repeat = 1;
  while (line->size() < lineBytes) {
    if (*at >= file.size()) return false;
    uint8_t c = file[(*at)++];
    if (c == 0x00) {
      if (*at >= file.size()) return false;
      uint8_t n = file[(*at)++];
      if (n == 0) {
        if (*at + 2 > file.size()) return false;
        if (line->empty() && file[*at] == 0xFF) *repeat = file[*at + 1];
        *at += 2;
        continue;
      }
      if (*at + patternLength > file.size()) return false;
      for (int i = 0; i < n; ++i)
        line->insert(line->end(), file.begin() + *at, file.begin() + *at + patternLength);
      *at += patternLength;
    } else if (c == 0x80) {
      if (*at >= file.size()) return false;
      uint8_t n = file[(*at)++];
      if (*at + n > file.size()) return false;
      line->insert(line->end(), file.begin() + *at, file.begin() + *at + n);
      *at += n;
    } else {
      line->insert(line->end(), c & 0x7F, c & 0x80 ? 0xFF : 0x00);
    }
  }
  return line->size() == lineBytes;
}

// A 5- or 6-bit channel widened to 8 bits: its top bits repeated below it.
uint8_t Widened(int value, int bits) {
  return static_cast<uint8_t>(value << (8 - bits) | value >> (2 * bits - 8));
}

// The colours an XIMG file means, or an image of height 0 when the model
// cannot read it.
RgbImage ModelRendering(const Bytes& file) {
  RgbImage image;
  int words = Word(file, 2);
  int planes = Word(file, 4);
  int patternLength = Word(file, 6);
  int width = Word(file, 12);
  int height = Word(file, 14);
  bool trueColour = planes == 24;
  bool highColour = planes == 16;
  std::vector<std::array<uint8_t, 3>> palette;
  if (!trueColour && !highColour) {
    if (words == 11) {
      for (int v = 0; v < 256; ++v) palette.push_back({uint8_t(255 - v), uint8_t(255 - v), uint8_t(255 - v)});
    } else {
      for (int v = 0; v < (1 << planes); ++v) {
        size_t at = 22 + 6 * static_cast<size_t>(v);
        palette.push_back({ScaledChannel(Word(file, at)), ScaledChannel(Word(file, at + 2)),
                           ScaledChannel(Word(file, at + 4))});
      }
    }
  }
  const size_t groups = static_cast<size_t>(width + 7) / 8;
  const size_t lineBytes = groups * static_cast<size_t>(planes);
  size_t at = 2 * static_cast<size_t>(words);
  Bytes line;
  int repeat = 1;
  while (image.height < height) {
    if (!DecodeModelLine(file, &at, lineBytes, patternLength, &line, &repeat)) return {};
    Bytes row;
    for (int x = 0; x < width; ++x) {
      if (trueColour) {
        row.insert(row.end(), line.begin() + 3 * x, line.begin() + 3 * x + 3);
        continue;
      }
      if (highColour) {
        int word = Word(line, 2 * static_cast<size_t>(x));
        row.insert(row.end(),
                   {Widened(word >> 11, 5), Widened(word >> 5 & 0x3F, 6), Widened(word & 0x1F, 5)});
        continue;
      }
      int value = 0;
      for (int k = 0; k < planes; ++k)
        if (line[k * groups + x / 8] & (0x80 >> (x % 8))) value |= 1 << k;
      row.insert(row.end(), palette[value].begin(), palette[value].end());
    }
    for (int i = 0; i < repeat && image.height < height; ++i, ++image.height)
      image.pixels.insert(image.pixels.end(), row.begin(), row.end());
  }
  image.width = width;
  image.consumedExactly = at == file.size();
  return image;
}

// ---- what the tool writes ---------------------------------------------------

// What imgtool's PPM of the file shows.
RgbImage ConvertToPpm(const std::string& img) {
  const tooltest::RgbPicture picture = tooltest::ImgtoolPicture(img);
  return RgbImage{.width = picture.width, .height = picture.height, .pixels = picture.rgb};
}

// Every channel within `tolerance`; on failure, the first pixel that is not.
::testing::AssertionResult Agree(const Bytes& ours, const Bytes& theirs, int width, int tolerance) {
  if (ours.size() != theirs.size())
    return ::testing::AssertionFailure() << "sizes " << ours.size() << " and " << theirs.size();
  for (size_t i = 0; i < ours.size(); ++i)
    if (std::abs(ours[i] - theirs[i]) > tolerance) {
      size_t pixel = i / 3;
      return ::testing::AssertionFailure()
             << "pixel (" << pixel % width << ", " << pixel / width << ") channel " << i % 3 << ": ours "
             << int{ours[i]} << ", theirs " << int{theirs[i]};
    }
  return ::testing::AssertionSuccess();
}

// ---- files made here ------------------------------------------------------------

// Random values coded as one bit string per plane, or pixels per line,
// after the header.
Bytes WithRandomLines(std::mt19937& random, const HeaderFields& header) {
  const int planes = header.planes;
  const int width = header.width;
  const int height = header.height;
  Bytes file = MakeHeader(header);
  const size_t groups = static_cast<size_t>(width + 7) / 8;
  const size_t pieceBytes = planes == 24 ? groups * 8 * 3 : groups;
  const int pieces = planes == 24 ? 1 : planes;
  for (int y = 0; y < height; ++y)
    for (int piece = 0; piece < pieces; ++piece) {
      size_t left = pieceBytes;
      while (left > 0) {
        size_t count = std::min<size_t>(left, 240);
        file.push_back(0x80);
        file.push_back(static_cast<uint8_t>(count));
        for (size_t i = 0; i < count; ++i) file.push_back(static_cast<uint8_t>(random()));
        left -= count;
      }
    }
  return file;
}

Bytes RandomXimg(std::mt19937& random, int planes, int width, int height, bool withPalette) {
  HeaderFields header{.planes = planes, .width = width, .height = height, .ximg = true};
  if (withPalette)
    for (int i = 0; i < (1 << planes); ++i)
      header.palette.push_back({static_cast<int>(random() % 1001), static_cast<int>(random() % 1001),
                                static_cast<int>(random() % 1001)});
  if (planes == 24) header.patternLength = 3;
  return WithRandomLines(random, header);
}

// Random values of a palette of greys, from black to white in even steps.
Bytes RandomGreyPaletteXimg(std::mt19937& random, int planes, int width, int height) {
  HeaderFields header{.planes = planes, .width = width, .height = height, .ximg = true};
  const int last = (1 << planes) - 1;
  for (int i = 0; i <= last; ++i)
    header.palette.push_back({i * 1000 / last, i * 1000 / last, i * 1000 / last});
  return WithRandomLines(random, header);
}

class XimgTool : public testing::Test {
 protected:
  TempFolder folder;
};

// ---- info -------------------------------------------------------------------------

TEST_F(XimgTool, InfoNamesTheHeaderKind) {
  std::mt19937 random(1);
  WriteFile(folder / "two.img", RandomXimg(random, 2, 16, 2, true));
  RunResult run = RunImgtool({"info", folder / "two.img", XIMG_SAMPLES + "/sunset.img",
                              XIMG_SAMPLES + "/texture.img", XIMG_SAMPLES + "/rgb.img"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, folder / "two.img" +
                         "\n"
                         "  size         16 x 2 pixels\n"
                         "  planes       2 (lines of 4 bits per pixel)\n"
                         "  resolution   299 x 299 dpi\n"
                         "  image size   16 bytes\n"
                         "  compression  Run Length\n"
                         "  header       XIMG, its own 4-colour palette\n"
                         "\n" +
                         XIMG_SAMPLES +
                         "/sunset.img\n"
                         "  size         128 x 96 pixels\n"
                         "  planes       4\n"
                         "  resolution   72 x 72 dpi\n"
                         "  image size   6144 bytes\n"
                         "  compression  Run Length\n"
                         "  header       XIMG, its own 16-colour palette\n"
                         "\n" +
                         XIMG_SAMPLES +
                         "/texture.img\n"
                         "  size         96 x 64 pixels\n"
                         "  planes       8\n"
                         "  resolution   96 x 96 dpi\n"
                         "  image size   6144 bytes\n"
                         "  compression  Run Length\n"
                         "  header       XIMG, grey (no palette)\n"
                         "\n" +
                         XIMG_SAMPLES +
                         "/rgb.img\n"
                         "  size         101 x 60 pixels\n"
                         "  planes       24\n"
                         "  resolution   96 x 96 dpi\n"
                         "  image size   18240 bytes\n"
                         "  compression  Run Length\n"
                         "  header       XIMG, 24-bit colour\n");
}

TEST_F(XimgTool, InfoJsonAddsTheHeaderKindPlanesAndPaletteColours) {
  RunResult run = RunImgtool({"info", "--json", XIMG_SAMPLES + "/heat.img", XIMG_SAMPLES + "/texture.img",
                              XIMG_SAMPLES + "/rgb.img"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\"bitsPerPixel\":8,\"imageSize\":10240,\"compressionName\":\"Run Length\","
                         "\"xResolution\":96,\"yResolution\":96,\"header\":\"XIMG palette\",\"planes\":8,"
                         "\"paletteColours\":256}\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\"header\":\"XIMG grey\",\"planes\":8,\"paletteColours\":0}\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\"bitsPerPixel\":24,\"imageSize\":18240,"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"header\":\"XIMG 24-bit\",\"planes\":24,\"paletteColours\":0}\n"),
            std::string::npos)
      << run.out;
  run = RunImgtool({"info", XIMG_SAMPLES + "/highcolour.img"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("  planes       16 (lines of 24 bits per pixel)\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  header       XIMG, 16-bit high colour\n"), std::string::npos) << run.out;
  run = RunImgtool({"info", "--json", XIMG_SAMPLES + "/highcolour.img"});
  EXPECT_NE(run.out.find("\"bitsPerPixel\":24,\"imageSize\":18432,"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"header\":\"XIMG 16-bit\",\"planes\":16,\"paletteColours\":0}\n"),
            std::string::npos)
      << run.out;
}

// ---- convert ------------------------------------------------------------------------

// An indexed PNG of the delivered depth with the file's own palette: the
// index of every pixel is the file's value.
TEST_F(XimgTool, PngOfAPaletteFileCarriesTheFilesPalette) {
  std::mt19937 random(2);
  for (int planes : {1, 2, 3, 4, 5, 8}) {
    SCOPED_TRACE("planes " + std::to_string(planes));
    Bytes file = RandomXimg(random, planes, 13, 3, true);
    WriteFile(folder / "in.img", file);
    RunResult run = RunImgtool({"convert", folder / "in.img", folder / "out.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    Png png;
    ASSERT_TRUE(ReadPng(folder / "out.png", &png));
    EXPECT_EQ(png.colourType, PNG_COLOR_TYPE_PALETTE);
    EXPECT_EQ(png.bitDepth, planes == 1 ? 1 : planes <= 4 ? 4 : 8);
    ASSERT_EQ(png.palette.size(), size_t{1} << planes);
    for (size_t v = 0; v < png.palette.size(); ++v) {
      size_t at = 22 + 6 * v;
      EXPECT_EQ(png.palette[v].red, ScaledChannel(Word(file, at))) << v;
      EXPECT_EQ(png.palette[v].green, ScaledChannel(Word(file, at + 2))) << v;
      EXPECT_EQ(png.palette[v].blue, ScaledChannel(Word(file, at + 4))) << v;
    }
    RgbImage model = ModelRendering(file);
    ASSERT_EQ(model.height, 3);
    for (uint32_t y = 0; y < png.height; ++y)
      for (uint32_t x = 0; x < png.width; ++x) {
        const png_color& colour = png.palette[png.Value(x, y)];
        size_t at = 3 * (y * png.width + x);
        ASSERT_EQ(colour.red, model.pixels[at]) << x << "," << y;
        ASSERT_EQ(colour.green, model.pixels[at + 1]) << x << "," << y;
        ASSERT_EQ(colour.blue, model.pixels[at + 2]) << x << "," << y;
      }
  }
}

TEST_F(XimgTool, PngOfATrueColourFileIsRgb) {
  std::mt19937 random(3);
  Bytes file = RandomXimg(random, 24, 9, 2, false);
  WriteFile(folder / "in.img", file);
  RunResult run = RunImgtool({"convert", folder / "in.img", folder / "out.png"});
  ASSERT_EQ(run.status, 0) << run.err;
  Png png;
  ASSERT_TRUE(ReadPng(folder / "out.png", &png));
  EXPECT_EQ(png.colourType, PNG_COLOR_TYPE_RGB);
  EXPECT_EQ(png.bitDepth, 8);
  EXPECT_TRUE(png.palette.empty());
  RgbImage model = ModelRendering(file);
  Bytes rows;
  for (const Bytes& row : png.rows) rows.insert(rows.end(), row.begin(), row.end());
  EXPECT_EQ(rows, model.pixels);
}

TEST_F(XimgTool, PpmOfEveryKindShowsTheModelsColours) {
  std::mt19937 random(4);
  const Bytes files[] = {RandomXimg(random, 3, 17, 2, true), RandomXimg(random, 8, 17, 2, false),
                         RandomXimg(random, 24, 17, 2, false)};
  for (const Bytes& file : files) {
    WriteFile(folder / "in.img", file);
    RgbImage ours = ConvertToPpm(folder / "in.img");
    EXPECT_EQ(ours.pixels, ModelRendering(file).pixels);
  }
}

// PGM takes a grey palette, the grey file's included; a 24-bit image has
// no palette that could say so before the first row.
TEST_F(XimgTool, PgmForGreyNotForColour) {
  std::mt19937 random(5);
  Bytes grey = RandomXimg(random, 8, 8, 1, false);
  WriteFile(folder / "grey.img", grey);
  RunResult run = RunImgtool({"convert", folder / "grey.img", folder / "grey.pgm"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::string pgm = ReadText(folder / "grey.pgm");
  RgbImage model = ModelRendering(grey);
  ASSERT_EQ(pgm.size(), std::string("P5\n8 1\n255\n").size() + 8);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(static_cast<uint8_t>(pgm[pgm.size() - 8 + x]), model.pixels[3 * x]);

  WriteFile(folder / "rgb.img", RandomXimg(random, 24, 8, 1, false));
  run = RunImgtool({"convert", folder / "rgb.img", folder / "rgb.pgm"});
  EXPECT_EQ(run.status, STATUS_FAILED);
  EXPECT_NE(run.err.find("24-bit"), std::string::npos) << run.err;
  EXPECT_FALSE(tooltest::Exists(folder / "rgb.pgm"));
}

// A grey palette's file shows the same pixels whatever the output type:
// its PGM (and its .pnm, PGM by its palette) holds the grey of each pixel
// its PPM shows, at every depth the filter delivers (2 and 3 planes come
// as 4-bit lines, as 4 planes do) and at an odd width, where a line ends
// in half a byte.
TEST_F(XimgTool, PgmOfAGreyPaletteShowsWhatPpmShows) {
  std::mt19937 random(7);
  for (const int planes : {1, 2, 3, 4, 8}) {
    SCOPED_TRACE(std::to_string(planes) + " planes");
    WriteFile(folder / "grey.img", RandomGreyPaletteXimg(random, planes, 13, 3));
    const RgbImage shown = ConvertToPpm(folder / "grey.img");
    ASSERT_EQ(shown.pixels.size(), size_t{13 * 3 * 3});
    Bytes greys;
    for (size_t i = 0; i < shown.pixels.size(); i += 3) greys.push_back(shown.pixels[i]);
    // Black and white (1 plane) makes .pnm a PBM.
    const std::vector<std::string> types =
        planes == 1 ? std::vector<std::string>{"pgm"} : std::vector<std::string>{"pgm", "pnm"};
    for (const std::string& type : types) {
      const std::string out = folder / ("grey." + type);
      RunResult run = RunImgtool({"convert", folder / "grey.img", out});
      ASSERT_EQ(run.status, 0) << run.err;
      const std::string pgm = ReadText(out);
      const std::string header = "P5\n13 3\n255\n";
      ASSERT_EQ(pgm.substr(0, header.size()), header) << type;
      EXPECT_EQ(Bytes(pgm.begin() + static_cast<std::ptrdiff_t>(header.size()), pgm.end()), greys) << type;
    }
  }
}

// ---- the samples ---------------------------------------------------------------------

TEST(XimgSamples, TheCommittedFilesAreWhatTheGeneratorMakes) {
  TempFolder folder;
  RunResult run = tooltest::Run({GENERATOR, folder.Path()});
  ASSERT_EQ(run.status, 0) << run.err;
  for (const std::string& name : XIMG_SAMPLE_NAMES)
    EXPECT_TRUE(ReadText(folder / ("ximg/" + name)) == ReadText(XIMG_SAMPLES + "/" + name))
        << name << " differs from a fresh one: run " << GENERATOR << " " << SAMPLES_DIR;
}

// Each sample as the model reads it: its records end with the file (the
// 24-bit one only with lines padded to 8 pixels), and imgtool agrees.
TEST(XimgSamples, ConvertToWhatTheModelShows) {
  for (const std::string& name : XIMG_SAMPLE_NAMES) {
    SCOPED_TRACE(name);
    Bytes file = ReadBytes(XIMG_SAMPLES + "/" + name);
    RgbImage model = ModelRendering(file);
    ASSERT_GT(model.height, 0);
    EXPECT_TRUE(model.consumedExactly);
    RgbImage ours = ConvertToPpm(XIMG_SAMPLES + "/" + name);
    EXPECT_EQ(ours.width, model.width);
    EXPECT_EQ(ours.pixels, model.pixels);
  }
}

// A few pixels the pictures are meant to show.
TEST(XimgSamples, ThePicturesShowWhatTheReadmeSays) {
  auto pixel = [](const RgbImage& image, int x, int y) {
    size_t at = 3 * (static_cast<size_t>(y) * image.width + x);
    return Rgb{image.pixels[at], image.pixels[at + 1], image.pixels[at + 2]};
  };
  RgbImage sunset = ConvertToPpm(XIMG_SAMPLES + "/sunset.img");
  EXPECT_EQ(pixel(sunset, 0, 0), (Rgb{0, 0, 0}));         // the frame
  EXPECT_EQ(pixel(sunset, 80, 50), (Rgb{255, 235, 77}));  // the sun
  EXPECT_EQ(pixel(sunset, 5, 5), (Rgb{15, 20, 102}));     // night sky
  RgbImage texture = ConvertToPpm(XIMG_SAMPLES + "/texture.img");
  EXPECT_EQ(pixel(texture, 0, 0), (Rgb{255, 255, 255}));  // value 0: paper
  EXPECT_EQ(pixel(texture, 95, 0), (Rgb{0, 0, 0}));       // value 255
  RgbImage rgb = ConvertToPpm(XIMG_SAMPLES + "/rgb.img");
  EXPECT_EQ(pixel(rgb, 0, 0), (Rgb{0, 0, 160}));
  EXPECT_EQ(pixel(rgb, 100, 39), (Rgb{255, 255, 160}));
  EXPECT_EQ(pixel(rgb, 0, 59), (Rgb{255, 0, 0}));
  EXPECT_EQ(pixel(rgb, 100, 59), (Rgb{0, 0, 0}));
}

// ---- FFmpeg, a peer reader ----------------------------------------------------------

// 1, 2, 4 and 8 planes with palettes of channels up to 1000, widths that
// are multiples of 8: FFmpeg and we agree within 1 a channel (FFmpeg
// scales the palette its own way).
TEST(XimgPeer, FfmpegAgreesOnPaletteFiles) {
  ASSERT_TRUE(std::filesystem::exists(FFMPEG)) << FFMPEG << " is missing; install ffmpeg";
  TempFolder folder;
  std::vector<std::string> files = {XIMG_SAMPLES + "/sunset.img", XIMG_SAMPLES + "/heat.img"};
  std::mt19937 random(6);
  for (int planes : {1, 2, 4, 8})
    for (int width : {8, 16, 64, 136}) {
      std::string name = folder / ("p" + std::to_string(planes) + "w" + std::to_string(width) + ".img");
      WriteFile(name, RandomXimg(random, planes, width, 5, true));
      files.push_back(name);
    }
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    RgbImage ours = ConvertToPpm(file);
    Bytes theirs = FfmpegRendering(folder, file);
    ASSERT_FALSE(theirs.empty()) << "ffmpeg failed on " << file;
    EXPECT_TRUE(Agree(ours.pixels, theirs, ours.width, 1));
  }
}

// Where the padded width is a multiple of 16 pixels (widths 9 to 16, 25
// to 32, ...) FFmpeg's padding is ours, and it reads 24-bit files as we
// do; elsewhere (rgb.img, 101 pixels padded to 104) only the model holds.
TEST(XimgPeer, FfmpegAgreesOnTrueColourWherePaddingsMeet) {
  ASSERT_TRUE(std::filesystem::exists(FFMPEG)) << FFMPEG << " is missing; install ffmpeg";
  TempFolder folder;
  std::mt19937 random(7);
  for (int width : {9, 16, 32, 128}) {
    SCOPED_TRACE("width " + std::to_string(width));
    std::string name = folder / ("rgb" + std::to_string(width) + ".img");
    WriteFile(name, RandomXimg(random, 24, width, 4, false));
    RgbImage ours = ConvertToPpm(name);
    EXPECT_EQ(ours.pixels, ModelRendering(ReadBytes(name)).pixels);
    EXPECT_TRUE(Agree(ours.pixels, FfmpegRendering(folder, name), ours.width, 0));
  }
}

// ---- the paint program's pictures and a screen grabber's high colour --------------

// netpbm's reading as red, green, blue bytes scaled to 255, or empty when
// it refuses the file.
Bytes NetpbmRendering(const TempFolder& folder, const std::string& img) {
  const std::string text = tooltest::GemtopnmOutput(folder, img);
  int width = 0, height = 0, maximum = 0, consumed = 0;
  if (std::sscanf(text.c_str(), "P6 %d %d %d%n", &width, &height, &maximum, &consumed) != 3 || maximum <= 0)
    return {};
  Bytes pixels;
  for (size_t i = static_cast<size_t>(consumed) + 1; i < text.size(); ++i)
    pixels.push_back(static_cast<uint8_t>(static_cast<uint8_t>(text[i]) * 255 / maximum));
  return pixels;
}

// The largest difference of any channel of two renderings of one size.
int LargestDifference(const Bytes& ours, const Bytes& theirs) {
  int largest = 0;
  for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i)
    largest = std::max(largest, std::abs(ours[i] - theirs[i]));
  return largest;
}

// A basic file of random values, each plane of a line coded on its own as
// the paint program does.
Bytes RandomBasic(std::mt19937& random, int planes, int width, int height) {
  Bytes file = MakeHeader(HeaderFields{.planes = planes, .width = width, .height = height});
  std::vector<testkernel::Pixels> lines(static_cast<size_t>(height), testkernel::Pixels(width));
  for (testkernel::Pixels& line : lines) {
    for (uint8_t& value : line) value = static_cast<uint8_t>(random() % (1u << planes));
    testkernel::PutPlaneRecords(file, testkernel::LinePlanes(line, planes), planes);
  }
  return file;
}

// Against FFmpeg, within `tolerance` a channel; prints the largest
// difference seen, the figure the comparison is about.
void ExpectFfmpegWithin(const TempFolder& folder, const std::vector<std::string>& files, int tolerance) {
  int largest = 0;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    RgbImage ours = ConvertToPpm(file);
    Bytes theirs = FfmpegRendering(folder, file);
    ASSERT_FALSE(theirs.empty()) << "ffmpeg failed on " << file;
    EXPECT_TRUE(Agree(ours.pixels, theirs, ours.width, tolerance));
    largest = std::max(largest, LargestDifference(ours.pixels, theirs));
  }
  std::printf("largest channel difference from FFmpeg over %zu files: %d\n", files.size(), largest);
}

// Basic 4-plane files, plane 0 a value's lowest bit, with the fixed 16
// colours: exactly as netpbm shows them, and within 4 a channel of FFmpeg,
// which takes the half intensity as 174 where the palette has 170.
TEST(PaintPeer, FourPlaneFilesAsNetpbmAndFfmpegShowThem) {
  ASSERT_TRUE(std::filesystem::exists(FFMPEG)) << FFMPEG << " is missing; install ffmpeg";
  TempFolder folder;
  std::vector<std::string> files = {SAMPLES + "/colours.img"};
  std::mt19937 random(8);
  for (int width : {8, 16, 33, 136}) {
    files.push_back(folder / ("four" + std::to_string(width) + ".img"));
    WriteFile(files.back(), RandomBasic(random, 4, width, 6));
  }
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    Bytes netpbm = NetpbmRendering(folder, file);
    ASSERT_FALSE(netpbm.empty()) << "gemtopnm failed on " << file;
    EXPECT_TRUE(Agree(ConvertToPpm(file).pixels, netpbm, 1, 0));
  }
  ExpectFfmpegWithin(folder, files, 4);
}

// 3-plane files are 4-plane ones whose plane 3 is zero: FFmpeg shows them
// (netpbm refuses them).
TEST(PaintPeer, ThreePlaneFilesAsFfmpegShowsThem) {
  ASSERT_TRUE(std::filesystem::exists(FFMPEG)) << FFMPEG << " is missing; install ffmpeg";
  TempFolder folder;
  std::vector<std::string> files = {SAMPLES + "/colours3.img"};
  std::mt19937 random(9);
  for (int width : {8, 24, 100}) {
    files.push_back(folder / ("three" + std::to_string(width) + ".img"));
    WriteFile(files.back(), RandomBasic(random, 3, width, 5));
  }
  ExpectFfmpegWithin(folder, files, 4);
}

// Random high colour at widths that are multiples of 16, where FFmpeg's
// padding of the lines is ours.
TEST(ScreenGrabPeer, HighColourAsFfmpegShowsIt) {
  ASSERT_TRUE(std::filesystem::exists(FFMPEG)) << FFMPEG << " is missing; install ffmpeg";
  TempFolder folder;
  std::vector<std::string> files = {XIMG_SAMPLES + "/highcolour.img"};
  std::mt19937 random(10);
  for (int width : {16, 48, 160}) {
    files.push_back(folder / ("high" + std::to_string(width) + ".img"));
    Bytes file =
        MakeHeader(HeaderFields{.planes = 16, .width = width, .height = 4, .patternLength = 2, .ximg = true});
    for (int y = 0; y < 4; ++y) {
      Bytes words(static_cast<size_t>(2 * width));
      for (uint8_t& byte : words) byte = static_cast<uint8_t>(random());
      for (size_t at = 0; at < words.size(); at += 254)
        testkernel::PutBitString(file, words.data() + at,
                                 static_cast<int>(std::min<size_t>(254, words.size() - at)));
    }
    WriteFile(files.back(), file);
    EXPECT_EQ(ConvertToPpm(files.back()).pixels, ModelRendering(file).pixels);
  }
  ExpectFfmpegWithin(folder, files, 4);
}

// Each line of padded.img holds 12 bytes for its 88 pixels: the picture is
// every line cut to its 11 bytes (netpbm refuses the file, FFmpeg shears
// it).
TEST(PaddedLines, TheSampleIsEachLineCutToItsWidth) {
  Bytes file = ReadBytes(SAMPLES + "/padded.img");
  ASSERT_EQ(Word(file, 12), 88);
  const int height = Word(file, 14);
  size_t at = 16;
  Bytes expected;
  for (int y = 0; y < height; ++y) {
    Bytes line;
    int repeat = 1;
    ASSERT_TRUE(DecodeModelLine(file, &at, 12, 1, &line, &repeat)) << y;
    for (int x = 0; x < 88; ++x) {
      uint8_t channel = line[x / 8] & (0x80 >> (x % 8)) ? 0 : 255;
      expected.insert(expected.end(), {channel, channel, channel});
    }
  }
  EXPECT_EQ(at, file.size());
  RgbImage ours = ConvertToPpm(SAMPLES + "/padded.img");
  EXPECT_EQ(ours.width, 88);
  EXPECT_EQ(ours.pixels, expected);
}

}  // namespace
