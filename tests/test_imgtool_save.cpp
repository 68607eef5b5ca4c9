// SPDX-License-Identifier: MIT
// imgtool convert IN.{pbm,png} OUT.img through the built binary: the lines
// handed to fltSave, the file it writes, and that a failed save never
// touches an existing OUT.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "tool_helpers.h"

using tooltest::Bitmap;
using tooltest::Bytes;
using tooltest::PngInput;
using tooltest::ReadText;
using tooltest::RunImgtool;
using tooltest::RunResult;
using tooltest::STATUS_FAILED;
using tooltest::TempFolder;
using tooltest::WriteFile;

namespace {

// 21 x 6: a mixed row, a blank row, a black row, and more.
Bitmap Sample() {
  Bitmap bitmap(21, 6);
  for (int y = 0; y < bitmap.height; ++y)
    for (int x = 0; x < bitmap.width; ++x) {
      // The second operand is x * (y + 2), so rows 0, 3 and 5 are black at x = 0, 3, 6 ... 18. In
      // row 4 it is 6x, which 3 divides for any x, so that row is solid black like row 2. Row 1 is
      // excluded first and stays white.
      bool black = y == 2 || (y != 1 && (x * (y + 1) + x) % 3 == 0);
      bitmap.Set(x, y, black);
    }
  return bitmap;
}

// What imgtool reads back from an IMG file, as a raw PBM.
std::string ReadBack(const std::string& img, const TempFolder& folder) {
  // The PBM goes into the caller's folder and is overwritten by the next call, so a test that
  // checks the folder's names must not call this before that check.
  const std::string pbm = folder / "read-back.pbm";
  RunResult run = RunImgtool({"convert", img, pbm});
  // On failure the returned text starts with "(read back failed", which cannot equal a PBM
  // starting with P4. The caller's comparison then fails and prints imgtool's own error.
  return run.status == 0 ? ReadText(pbm) : "(read back failed: " + run.err + ")";
}

class ImgtoolSave : public testing::Test {
 protected:
  // googletest builds a new fixture object for each test, so file names such as in.pbm and out.img
  // can be reused without one test seeing another's files.
  TempFolder folder;
};

TEST_F(ImgtoolSave, RawAndPlainPbmGiveTheSameFile) {
  const Bitmap bitmap = Sample();
  WriteFile(folder / "raw.pbm", tooltest::RawPbm(bitmap));
  WriteFile(folder / "plain.pbm", tooltest::PlainPbm(bitmap));
  // ASSERT rather than EXPECT, because the comparisons below read files that exist only if both
  // conversions succeeded.
  ASSERT_EQ(RunImgtool({"convert", folder / "raw.pbm", folder / "raw.img"}).status, 0);
  ASSERT_EQ(RunImgtool({"convert", folder / "plain.pbm", folder / "plain.img"}).status, 0);
  const std::string img = ReadText(folder / "raw.img");
  // The whole files are compared, so the coded records must match as well as the header. Checking
  // one of the two against the expected header and pixels is then enough.
  EXPECT_EQ(ReadText(folder / "plain.img"), img);
  // Version 1, 8 header words, 1 plane, pattern length 1, 169 microns
  // (150 dpi, the default) both ways, 21 x 6.
  EXPECT_EQ(img.substr(0, 16),
            std::string("\x00\x01\x00\x08\x00\x01\x00\x01\x00\xA9\x00\xA9\x00\x15\x00\x06", 16));
  EXPECT_EQ(ReadBack(folder / "raw.img", folder), tooltest::RawPbm(bitmap));
}

TEST_F(ImgtoolSave, PlainPbmNeedsNoSpacesBetweenPixels) {
  // The line breaks in the data do not fall at row ends. The digits 101, 01 and 0 form one stream
  // of six pixels, which the width of 3 splits into 101 and 010.
  WriteFile(folder / "in.pbm", std::string("P1\n# comment\n3 2 # another\n101\n01\n0"));
  ASSERT_EQ(RunImgtool({"convert", folder / "in.pbm", folder / "out.img"}).status, 0);
  // Pixels are packed from the highest bit and the row is filled up with zeros: 101 becomes 0xA0
  // and 010 becomes 0x40. The length 9 is 7 header bytes plus one byte for each of the two rows.
  EXPECT_EQ(ReadBack(folder / "out.img", folder), std::string("P4\n3 2\n\xA0\x40", 9));
}

TEST_F(ImgtoolSave, DpiIsStoredInBothPixelSizes) {
  WriteFile(folder / "in.pbm", tooltest::RawPbm(Sample()));
  // A pixel size is 25400 / dpi rounded to the nearest micron: 72 gives 352.8, stored as 353, and
  // 300 gives 84.7, stored as 85. 50800 gives exactly 0.5, which must round up to 1 and not down
  // to 0. A dpi of 0 gives the same 169 as the default of 150.
  const std::pair<const char*, int> cases[] = {{"0", 169}, {"72", 353}, {"300", 85}, {"50800", 1}};
  for (auto [dpi, microns] : cases) {
    ASSERT_EQ(RunImgtool({"convert", "--dpi", dpi, folder / "in.pbm", folder / "out.img"}).status, 0);
    tooltest::ImgHeaderWords header = tooltest::ReadImgHeader(ReadText(folder / "out.img"));
    EXPECT_EQ(header.pixelWidth, microns) << dpi;
    EXPECT_EQ(header.pixelHeight, microns) << dpi;
  }
}

// The widest line a header holds, with runs far longer than one record.
TEST_F(ImgtoolSave, TheWidestImageComesBack) {
  // 65535 is the largest value of the header's 16-bit width word. A line then takes 8192 bytes,
  // with a single padding bit at its end.
  Bitmap bitmap(65535, 3);
  // Row 0 has 66 lone black pixels, at 0, 999 ... 64935, so long white runs are broken at varying
  // bit positions. Row 1 is left unset.
  for (int x = 0; x < bitmap.width; x += 999) bitmap.Set(x, 0, true);
  // Row 2 starts with 40000 black pixels, which are 5000 bytes of 0xFF. A solid run record counts
  // at most 127 bytes, so that run needs at least 40 records, and the white rest needs more.
  for (int x = 0; x < bitmap.width; ++x) bitmap.Set(x, 2, x < 40000);
  WriteFile(folder / "in.pbm", tooltest::RawPbm(bitmap));
  ASSERT_EQ(RunImgtool({"convert", folder / "in.pbm", folder / "out.img"}).status, 0);
  EXPECT_EQ(ReadBack(folder / "out.img", folder), tooltest::RawPbm(bitmap));
}

// PBM, PGM and PPM headers as netpbm reads them, netpbm's pamtopnm being
// the reference: a comment may follow the last field at once, and ends it
// as a white space would (the raster starts after the comment's line); a
// comment may end at a carriage return. What imgtool stores is what
// netpbm reads, pixel for pixel.
TEST_F(ImgtoolSave, PnmHeadersAreReadAsNetpbmReadsThem) {
  // The samples are the letters A, B and C (65, 66, 67), so a raster that starts one byte early or
  // late shows up as different pixels. In the third case, a reader that ended comments only at a
  // line feed would swallow "8 1" with the comment and find "A" where the width should be.
  const std::pair<const char*, std::string> cases[] = {
      {"a comment after a PBM's height", "P4\n8 1#c\nA"},
      {"a comment ended by CR after a PBM's height", "P4\n8 1#c\rA"},
      {"a comment ended by CR before the width", "P4\n# made by a scanner\r8 1\nA"},
      {"a comment after a PGM's largest value", "P5\n2 1\n255#c\nAB"},
      {"a comment after the largest value, ended by CR", "P5\n2 1\n255#c\rAB"},
      {"an empty comment after the largest value", "P5\n2 1\n255#\nAB"},
      {"a comment between the fields, ended by CR", "P5 2#w\r1#h\r255\nAB"},
      {"a PPM's comment after the largest value", "P6\n1 1\n255#c\rABC"},
      {"a plain PBM's comments ended by CR", "P1\n2 1#c\r1#d\r0\n"},
      {"a plain PGM's comment after the largest value", "P2\n2 1\n255#c\r65 66\n"},
  };
  for (const auto& [name, input] : cases) {
    SCOPED_TRACE(name);
    WriteFile(folder / "in.pnm", input);
    // The expected pixels are taken from pamtopnm's standard output and not written down here, so
    // this test needs netpbm installed at this path. It fails, and does not skip, when the program
    // fails.
    RunResult netpbm = tooltest::Run({"/usr/bin/pamtopnm", folder / "in.pnm"});
    ASSERT_EQ(netpbm.status, 0) << netpbm.err;
    RunResult run = RunImgtool({"convert", folder / "in.pnm", folder / "out.img"});
    ASSERT_EQ(run.status, 0) << run.err;
    // With the .pnm ending, the kind of file written follows the image, so one output name serves
    // the PBM, PGM and PPM cases.
    ASSERT_EQ(RunImgtool({"convert", folder / "out.img", folder / "back.pnm"}).status, 0);
    // Header and raster are compared together. pamtopnm writes the raw form for plain input too,
    // so the plain cases are compared as raw files.
    EXPECT_EQ(ReadText(folder / "back.pnm"), netpbm.out);
  }
}

// ---- PNG input ------------------------------------------------------------

using Paint = std::function<Bytes(bool black)>;

// A PNG of the sample bitmap, each pixel painted as `paint` says.
PngInput PngOf(const Bitmap& bitmap, int colourType, int bitDepth, const Paint& paint) {
  // `paint` must return exactly the bytes one pixel takes in the given colour type and depth,
  // since nothing here checks it: 1 byte for 8-bit grey, 2 for 16-bit grey, 3 for RGB, 4 for RGB
  // with alpha. A 21-pixel RGB row thus becomes 63 bytes.
  PngInput png;
  png.width = static_cast<uint32_t>(bitmap.width);
  png.height = static_cast<uint32_t>(bitmap.height);
  png.colourType = colourType;
  png.bitDepth = bitDepth;
  for (int y = 0; y < bitmap.height; ++y) {
    Bytes row;
    for (int x = 0; x < bitmap.width; ++x) {
      Bytes pixel = paint(bitmap.Get(x, y));
      row.insert(row.end(), pixel.begin(), pixel.end());
    }
    png.rows.push_back(row);
  }
  return png;
}

// One bit a pixel, packed as PNG packs them.
PngInput PackedPngOf(const Bitmap& bitmap, int colourType, bool blackIsOne) {
  // The empty paint makes PngOf fill in the header fields and add one empty row per line. Those
  // rows must exist, because the loop below assigns to them by index.
  PngInput png = PngOf(bitmap, colourType, 1, [](bool) { return Bytes{}; });
  for (int y = 0; y < bitmap.height; ++y) {
    // Starting from zeros leaves the padding bits clear. 21 pixels take 3 bytes, the last with 3
    // unused low bits.
    Bytes row(bitmap.RowBytes(), 0);
    // A bit is set where the pixel's blackness equals `blackIsOne`. With false, the white pixels
    // are the set ones, as 1-bit grey needs: the sample's blank row 1 becomes FF FF F8 and its
    // black row 2 becomes 00 00 00. Pixel x = 10 is bit 0x20 of byte 1.
    for (int x = 0; x < bitmap.width; ++x)
      if (bitmap.Get(x, y) == blackIsOne) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    png.rows[y] = row;
  }
  return png;
}

// A PNG's pHYs chunk is the resolution the IMG file stores, across and
// down, unless --dpi is given; a chunk that gives only the pixels' aspect
// is no resolution. Pixels that are not square make the library's 1-plane
// file (fltSave stores one resolution both ways), with the same bits.
TEST_F(ImgtoolSave, APngsResolutionIsKeptUnlessDpiIsGiven) {
  const Bitmap bitmap = Sample();
  // Black is painted as grey 90, so the picture is not black and white and takes the colour path.
  // That shows the resolution is kept there as well.
  PngInput grey =
      PngOf(bitmap, PNG_COLOR_TYPE_GRAY, 8, [](bool k) { return Bytes{k ? uint8_t{90} : uint8_t{255}}; });
  struct Case {
    const char* name;
    PngInput png;
    // `across` and `down` are pixels per `unit`, as a pHYs chunk holds them. The two micron fields
    // are what the IMG header must then say.
    uint32_t across;
    uint32_t down;
    int unit;
    std::vector<std::string> options;
    int acrossMicrons;
    int downMicrons;
  };
  const PngInput bits = PackedPngOf(bitmap, PNG_COLOR_TYPE_GRAY, false);
  // Pixels per metre become microns as 1000000 / n, rounded: 11811 gives 84.7, so 85; 8031 gives
  // 124.5, so 125; 3858 gives 259.2, so 259; 3937 gives 254. The aspect-only case falls back to
  // the default of 169.
  const Case cases[] = {
      {"300 dpi", bits, 11811, 11811, PNG_RESOLUTION_METER, {}, 85, 85},
      {"300 dpi, --dpi 72", bits, 11811, 11811, PNG_RESOLUTION_METER, {"--dpi", "72"}, 353, 353},
      {"fax, 204 x 98 dpi", bits, 8031, 3858, PNG_RESOLUTION_METER, {}, 125, 259},
      {"the aspect alone", bits, 2, 1, PNG_RESOLUTION_UNKNOWN, {}, 169, 169},
      {"grey in colour, 100 dpi", grey, 3937, 3937, PNG_RESOLUTION_METER, {}, 254, 254},
  };
  // Each case is copied, because the array is const and the resolution is written into the copy's
  // PNG before it is saved.
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    c.png.xPixelsPerUnit = c.across;
    c.png.yPixelsPerUnit = c.down;
    c.png.resolutionUnit = c.unit;
    ASSERT_TRUE(tooltest::WritePng(folder / "in.png", c.png));
    std::vector<std::string> arguments = {"convert"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.insert(arguments.end(), {folder / "in.png", folder / "out.img"});
    RunResult run = RunImgtool(arguments);
    ASSERT_EQ(run.status, 0) << run.err;
    const tooltest::ImgHeaderWords header = tooltest::ReadImgHeader(ReadText(folder / "out.img"));
    EXPECT_EQ(header.pixelWidth, c.acrossMicrons);
    EXPECT_EQ(header.pixelHeight, c.downMicrons);
    // Only the 1-bit cases can be compared with the sample's bits. The grey case is stored in
    // colour, so for it the header alone is checked.
    if (c.png.bitDepth == 1) {
      EXPECT_EQ(ReadBack(folder / "out.img", folder), tooltest::RawPbm(bitmap));
    }
  }
}

struct BilevelPngCase {
  const char* name;
  // A function and not a finished PNG, so that the test builds the input from the same bitmap it
  // later compares the output with.
  std::function<PngInput(const Bitmap&)> make;
};

// googletest finds this overload through the type's namespace and prints the case's name. Without
// it, a failure would show the raw bytes of the struct.
void PrintTo(const BilevelPngCase& c, std::ostream* out) { *out << c.name; }

class ImgtoolSaveBilevelPng : public testing::TestWithParam<BilevelPngCase> {
 protected:
  TempFolder folder;
};

// Black and white PNGs of every kind go straight to 1 bit: black is 1.
TEST_P(ImgtoolSaveBilevelPng, BecomesTheSameBits) {
  const Bitmap bitmap = Sample();
  ASSERT_TRUE(tooltest::WritePng(folder / "in.png", GetParam().make(bitmap)));
  // No --threshold is passed: imgtool itself has to recognise that the PNG holds nothing but black
  // and white.
  RunResult run = RunImgtool({"convert", folder / "in.png", folder / "out.img"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadBack(folder / "out.img", folder), tooltest::RawPbm(bitmap));
}

const png_color WHITE = {255, 255, 255};
const png_color BLACK = {0, 0, 0};

// The cases vary how black is coded: as a low sample, as palette index 0 or 1, and beside pixels
// that are transparent. The last argument names each test after its case, so the names must be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ImgtoolSaveBilevelPng,
    testing::Values(
        BilevelPngCase{.name = "grey1",
                       .make = [](const Bitmap& b) { return PackedPngOf(b, PNG_COLOR_TYPE_GRAY, false); }},
        BilevelPngCase{.name = "grey8",
                       .make =
                           [](const Bitmap& b) {
                             return PngOf(b, PNG_COLOR_TYPE_GRAY, 8,
                                          [](bool k) { return Bytes{k ? uint8_t{0} : uint8_t{255}}; });
                           }},
        BilevelPngCase{.name = "grey16",
                       .make =
                           [](const Bitmap& b) {
                             // A 16-bit sample is two bytes, high byte first, so white is 255, 255
                             // and stands for 65535.
                             return PngOf(b, PNG_COLOR_TYPE_GRAY, 16, [](bool k) {
                               return k ? Bytes{0, 0} : Bytes{255, 255};
                             });
                           }},
        BilevelPngCase{.name = "rgb8",
                       .make =
                           [](const Bitmap& b) {
                             return PngOf(b, PNG_COLOR_TYPE_RGB, 8, [](bool k) {
                               return k ? Bytes{0, 0, 0} : Bytes{255, 255, 255};
                             });
                           }},
        // A transparent pixel shows the white paper, whatever its colour.
        BilevelPngCase{.name = "rgbaTransparentWhite",
                       .make =
                           [](const Bitmap& b) {
                             // Alpha is the fourth byte. The white pixels are stored as red 200
                             // with alpha 0, so a reader that dropped the alpha would see red and
                             // not treat the picture as black and white.
                             return PngOf(b, PNG_COLOR_TYPE_RGB_ALPHA, 8, [](bool k) {
                               return k ? Bytes{0, 0, 0, 255} : Bytes{200, 0, 0, 0};
                             });
                           }},
        // What imgtool itself writes: palette entry 0 white, 1 black.
        BilevelPngCase{.name = "paletteWhiteBlack",
                       .make =
                           [](const Bitmap& b) {
                             // In a palette image the packed bit is the palette index, so `true`
                             // gives black pixels index 1, which is BLACK in the palette set
                             // below.
                             PngInput png = PackedPngOf(b, PNG_COLOR_TYPE_PALETTE, true);
                             png.palette = {WHITE, BLACK};
                             return png;
                           }},
        BilevelPngCase{.name = "paletteBlackWhite",
                       .make =
                           [](const Bitmap& b) {
                             // The palette is the other way round, so the bits must be too:
                             // `false` gives black pixels index 0. Changing only one of the two
                             // would turn the picture into its negative.
                             PngInput png = PackedPngOf(b, PNG_COLOR_TYPE_PALETTE, false);
                             png.palette = {BLACK, WHITE};
                             return png;
                           }},
        BilevelPngCase{.name = "paletteTransparentEntry",
                       .make =
                           [](const Bitmap& b) {
                             PngInput png = PackedPngOf(b, PNG_COLOR_TYPE_PALETTE, true);
                             png.palette = {{0, 0, 255}, BLACK};
                             // One alpha per palette entry: the blue entry 0 is fully transparent
                             // and must come out white, while entry 1 is opaque black.
                             png.transparency = {0, 255};
                             return png;
                           }},
        BilevelPngCase{.name = "interlacedGrey8",
                       .make =
                           [](const Bitmap& b) {
                             PngInput png = PngOf(b, PNG_COLOR_TYPE_GRAY, 8, [](bool k) {
                               return Bytes{k ? uint8_t{0} : uint8_t{255}};
                             });
                             // The rows are still given from top to bottom. In the file, row 0 is
                             // spread over four passes: x = 0, 8, 16, then 4, 12, 20, then 2, 6,
                             // 10, 14, 18, then the odd columns. A reader must gather them all
                             // before it can code that row.
                             png.interlaced = true;
                             return png;
                           }},
        BilevelPngCase{.name = "interlacedGrey1",
                       .make =
                           [](const Bitmap& b) {
                             // The same interlacing with eight pixels to a byte, so the pixels of
                             // the different passes must be merged within single bytes.
                             PngInput png = PackedPngOf(b, PNG_COLOR_TYPE_GRAY, false);
                             png.interlaced = true;
                             return png;
                           }}),
    [](const testing::TestParamInfo<BilevelPngCase>& info) { return std::string(info.param.name); });

// A grey ramp: pixel x of every row has grey x * 255 / (width - 1).
PngInput Ramp(int width, int height) {
  // The colour type and depth stay at PngInput's defaults, and each pixel adds one byte to its
  // row.
  PngInput png;
  png.width = static_cast<uint32_t>(width);
  png.height = static_cast<uint32_t>(height);
  for (int y = 0; y < height; ++y) {
    Bytes row;
    // `width` must be at least 2, or this divides by zero. At 256 the grey equals x exactly, which
    // the threshold tests rely on. At 200 the division rounds down: x = 100 gives 25500 / 199,
    // stored as 128.
    for (int x = 0; x < width; ++x) row.push_back(static_cast<uint8_t>(x * 255 / (width - 1)));
    png.rows.push_back(row);
  }
  return png;
}

// A PNG that is not black and white is a colour file now (the colour
// writing has tests of its own); --threshold still makes it 1-plane.
TEST_F(ImgtoolSave, APngThatIsNotBlackAndWhiteIsWrittenInColourUnlessThresholded) {
  ASSERT_TRUE(tooltest::WritePng(folder / "ramp.png", Ramp(256, 3)));
  RunResult run = RunImgtool({"convert", folder / "ramp.png", folder / "out.img"});
  EXPECT_EQ(run.status, 0) << run.err;
  // This has to be read before the next run, which writes its result over the same out.img.
  EXPECT_EQ(tooltest::ReadImgHeader(ReadText(folder / "out.img")).planes, 8);
  run = RunImgtool({"convert", "--threshold", "128", folder / "ramp.png", folder / "out.img"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(tooltest::ReadImgHeader(ReadText(folder / "out.img")).planes, 1);
}

// Below the threshold is black: grey x of the ramp is black for x < T.
TEST_F(ImgtoolSave, ThresholdMakesPixelsDarkerThanItBlack) {
  ASSERT_TRUE(tooltest::WritePng(folder / "ramp.png", Ramp(256, 2)));
  // The edges of the range: 0 makes nothing black, 1 only the pixel of grey 0, and 255 everything
  // but pure white, because a grey equal to the threshold stays white.
  for (int threshold : {0, 1, 128, 255}) {
    RunResult run = RunImgtool(
        {"convert", "--threshold", std::to_string(threshold), folder / "ramp.png", folder / "out.img"});
    ASSERT_EQ(run.status, 0) << run.err;
    Bitmap expected(256, 2);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < threshold; ++x) expected.Set(x, y, true);
    EXPECT_EQ(ReadBack(folder / "out.img", folder), tooltest::RawPbm(expected)) << threshold;
  }
}

// Luminance weighs green most and blue least: red 76, green 150, blue 29.
TEST_F(ImgtoolSave, ThresholdUsesLuminance) {
  PngInput png;
  png.width = 3;
  png.height = 1;
  png.colourType = PNG_COLOR_TYPE_RGB;
  // A single row of three pixels: pure red, pure green and pure blue.
  png.rows = {{255, 0, 0, 0, 255, 0, 0, 0, 255}};
  ASSERT_TRUE(tooltest::WritePng(folder / "rgb.png", png));
  // The bits are red 0x80, green 0x40 and blue 0x20. Threshold 30 catches only blue (29), giving
  // 0x20; 77 adds red (76), giving 0xA0; 151 adds green (150), giving 0xE0. At 29 blue is not
  // below the threshold, so no bit is set.
  const std::pair<const char*, uint8_t> cases[] = {{"30", 0x20}, {"77", 0xA0}, {"151", 0xE0}, {"29", 0x00}};
  for (auto [threshold, bits] : cases) {
    ASSERT_EQ(
        RunImgtool({"convert", "--threshold", threshold, folder / "rgb.png", folder / "out.img"}).status, 0);
    EXPECT_EQ(ReadBack(folder / "out.img", folder), std::string("P4\n3 1\n") + static_cast<char>(bits))
        << threshold;
  }
}

// ---- failures -------------------------------------------------------------

// Wide random rows: the filter has written several 32768-byte blocks of
// the temporary file by the time the data runs out.
std::string LargeTruncatedPbm() {
  constexpr int WIDTH = 4000;
  constexpr int HEIGHT = 200;
  constexpr int PRESENT_ROWS = 150;
  Bitmap bitmap(WIDTH, HEIGHT);
  // The fixed seed gives the same bytes on every run. Random bytes have few runs to shorten, so
  // the coded data stays about as large as the raster.
  std::mt19937 random(5);
  for (uint8_t& byte : bitmap.bits) byte = static_cast<uint8_t>(random());
  std::string pbm = tooltest::RawPbm(bitmap);
  return pbm.substr(0, pbm.size() - (HEIGHT - PRESENT_ROWS) * bitmap.RowBytes() - 7);
}

std::string PngBytes(const PngInput& png) {
  // This runs while the list of test cases is built, outside any fixture, so it needs a folder of
  // its own to write the PNG in before reading it back as a string.
  TempFolder scratch;
  tooltest::WritePng(scratch / "image.png", png);
  return ReadText(scratch / "image.png");
}

std::string TruncatedPng() {
  std::string whole = PngBytes(Ramp(200, 100));
  // The first half still holds the PNG signature and header, so the file is accepted as a PNG and
  // the failure comes later, in its image data.
  return whole.substr(0, whole.size() / 2);
}

struct SaveFailureCase {
  const char* name;
  std::string input;  // written to in.any
  std::vector<std::string> options;
  std::string message;  // after "imgtool: FOLDER/in.any: "
};

void PrintTo(const SaveFailureCase& c, std::ostream* out) { *out << c.name; }

class ImgtoolSaveFailure : public testing::TestWithParam<SaveFailureCase> {
 protected:
  TempFolder folder;
};

// Nothing lost on save: an existing OUT is byte for byte what it was, and
// no temporary file is left in its folder.
TEST_P(ImgtoolSaveFailure, LeavesAnExistingOutputByteIdentical) {
  const SaveFailureCase& c = GetParam();
  WriteFile(folder / "in.any", c.input);
  // The length is given because the text starts with a zero byte, where a C string would end at
  // once.
  const std::string old("\x00\x01\x00\x08 the file that was here before, with a zero\x00 inside", 52);
  WriteFile(folder / "out.img", old);
  std::vector<std::string> arguments = {"convert"};
  arguments.insert(arguments.end(), c.options.begin(), c.options.end());
  arguments.insert(arguments.end(), {folder / "in.any", folder / "out.img"});
  RunResult run = RunImgtool(arguments);
  EXPECT_EQ(run.status, STATUS_FAILED);
  // This tests that the first line of the error output begins with the expected text: rfind with
  // position 0 returns 0 on a match and npos otherwise. A message ending in a line feed therefore
  // fixes the whole line, while the PNG ones stop at "(" and leave the detail open. With no line
  // feed in the output, the substring is empty and the check fails.
  EXPECT_EQ(
      run.err.substr(0, run.err.find('\n') + 1).rfind("imgtool: " + folder / "in.any" + ": " + c.message, 0),
      0u)
      << run.err;
  // The check above looks at the first line only; this one makes sure that no second message
  // follows.
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_EQ(ReadText(folder / "out.img"), old);
  // The complete list of names is compared, so a temporary file left under any name makes the test
  // fail.
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"in.any", "out.img"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImgtoolSaveFailure,
    testing::Values(
        SaveFailureCase{.name = "rawPbmEndsMidSave",
                        .input = LargeTruncatedPbm(),
                        .options = {},
                        .message = "PBM data ends early at line 149\n"},
        SaveFailureCase{.name = "plainPbmEndsEarly",
                        .input = "P1\n4 3\n1010\n01",
                        .options = {},
                        .message = "PBM data ends early at line 1\n"},
        SaveFailureCase{.name = "plainPbmBadPixel",
                        .input = "P1\n4 2\n1010\n0120\n",
                        .options = {},
                        .message = "PBM data is not 0 or 1 at line 1\n"},
        SaveFailureCase{.name = "pbmHeaderCorrupt",
                        .input = "P4\nwide 3\n",
                        .options = {},
                        .message = "PBM header is corrupt\n"},
        // An image of no pixels, which netpbm refuses too.
        SaveFailureCase{.name = "pbmWidthZero",
                        .input = "P4\n0 4\n",
                        .options = {},
                        .message = "the image is empty (0 x 4); there is nothing to write\n"},
        SaveFailureCase{.name = "plainPbmHeightZero",
                        .input = "P1\n5 0\n",
                        .options = {},
                        .message = "the image is empty (5 x 0); there is nothing to write\n"},
        SaveFailureCase{.name = "pgmWidthZero",
                        .input = "P5\n0 3\n255\n",
                        .options = {},
                        .message = "the image is empty (0 x 3); there is nothing to write\n"},
        SaveFailureCase{.name = "ppmHeightZeroThresholded",
                        .input = "P6\n7 0\n255\n",
                        .options = {"--threshold", "100"},
                        .message = "the image is empty (7 x 0); there is nothing to write\n"},
        SaveFailureCase{.name = "pbmTooLarge",
                        .input = "P4\n70000 1\n",
                        .options = {},
                        .message = "too large for a GEM IMG file: 70000 x 1 (at most 65535 x 65535)\n"},
        // What a file that is none of the four looks like, where it says.
        SaveFailureCase{.name = "pamIsNotPnm",
                        .input = "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n\x01",
                        .options = {},
                        .message = "not a PNG, PBM, PGM or PPM file (it looks like a PAM image)\n"},
        // An IMG file is re-saved: one that ends early fails as its load does.
        SaveFailureCase{
            .name = "imgEndsEarly",
            .input = std::string("\x00\x01\x00\x08\x00\x01\x00\x01\x00\x55\x00\x55\x00\x08\x00\x02"
                                 "\x80\x01\x00",
                                 19),
            .options = {},
            .message = "file is corrupt or truncated at line 1\n"},
        SaveFailureCase{.name = "jpegIsNotAnInput",
                        .input = "\xFF\xD8\xFF\xE0\x00\x10JFIF",
                        .options = {},
                        .message = "not a PNG, PBM, PGM or PPM file (it looks like a JPEG image)\n"},
        SaveFailureCase{.name = "textIsNotAnImage",
                        .input = "just some words",
                        .options = {},
                        .message = "not a PNG, PBM, PGM or PPM file\n"},
        SaveFailureCase{
            .name = "emptyFile", .input = "", .options = {}, .message = "not a PNG, PBM, PGM or PPM file\n"},
        // PGM and PPM: their headers and samples, in colour and thresholded.
        SaveFailureCase{.name = "pgmHeaderCorrupt",
                        .input = "P5\n2 2\n0\n\x01\x02",
                        .options = {},
                        .message = "PGM header is corrupt\n"},
        SaveFailureCase{.name = "ppmMaxvalTooLarge",
                        .input = "P6\n1 1\n65536\n\x01\x02\x03\x04\x05\x06",
                        .options = {"--threshold", "9"},
                        .message = "PPM header is corrupt\n"},
        SaveFailureCase{.name = "pgmValueAboveMaxval",
                        .input = "P2\n3 2\n15\n1 2 3\n4 16 6\n",
                        .options = {},
                        .message = "PGM data holds a value above its largest, 15, at line 1\n"},
        SaveFailureCase{.name = "plainPpmNotANumber",
                        .input = "P3\n1 2\n255\n1 2 3\n4 x 6\n",
                        .options = {"--threshold", "100"},
                        .message = "PPM data is not a number at line 1\n"},
        SaveFailureCase{.name = "rawPpmEndsEarly",
                        .input = "P6\n2 2\n255\n\x01\x02\x03\x04\x05\x06\x07",
                        .options = {},
                        .message = "PPM data ends early at line 1\n"},
        SaveFailureCase{.name = "pgmTooLarge",
                        .input = "P5\n1 70000\n255\n",
                        .options = {},
                        .message = "too large for a GEM IMG file: 1 x 70000 (at most 65535 x 65535)\n"},
        SaveFailureCase{.name = "pngTruncated",
                        .input = TruncatedPng(),
                        .options = {"--threshold", "100"},
                        .message = "PNG data is corrupt or truncated ("},
        SaveFailureCase{.name = "pngTruncatedInColour",
                        .input = TruncatedPng(),
                        .options = {},
                        .message = "PNG data is corrupt or truncated ("}),
    [](const testing::TestParamInfo<SaveFailureCase>& info) { return std::string(info.param.name); });

TEST_F(ImgtoolSave, AMissingInputIsNamed) {
  RunResult run = RunImgtool({"convert", folder / "missing.pbm", folder / "out.img"});
  EXPECT_EQ(run.status, STATUS_FAILED);
  EXPECT_EQ(run.err, "imgtool: " + folder / "missing.pbm" + ": cannot open: No such file or directory\n");
  // An input that cannot be opened must leave the folder empty: neither an output nor a temporary
  // file may have been created.
  EXPECT_EQ(folder.Names(), std::vector<std::string>{});
}

TEST_F(ImgtoolSave, AnUnwritableFolderIsNamed) {
  // The input is valid, so the failures below can come only from the output's folder.
  WriteFile(folder / "in.pbm", tooltest::RawPbm(Sample()));
  WriteFile(folder / "file", std::string("a regular file"));
  // Two ways for the folder to be unusable: in the first path its place is taken by a regular
  // file, in the second it does not exist. The system's own error text tells them apart.
  const std::pair<std::string, std::string> cases[] = {
      {folder / "file/out.img", "cannot create a file in its folder: Not a directory"},
      {folder / "missing/out.img", "cannot create a file in its folder: No such file or directory"}};
  for (const auto& [output, message] : cases) {
    RunResult run = RunImgtool({"convert", folder / "in.pbm", output});
    EXPECT_EQ(run.status, STATUS_FAILED);
    // Here the message names the output path, whereas the failures of reading above name the
    // input.
    EXPECT_EQ(run.err, "imgtool: " + output + ": " + message + "\n");
  }
  // The folder "missing" must not appear: imgtool reports an absent folder and does not create it.
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"file", "in.pbm"}));
}

}  // namespace
