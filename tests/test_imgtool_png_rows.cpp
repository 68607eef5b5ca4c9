// SPDX-License-Identifier: MIT
// PNG input without the RGBA detour, held to the RGBA path: every PNG that
// imgtool reads as packed 1-bit rows or as grey bytes is written a second
// time as RGBA of the very same colours, which only the RGBA path reads,
// and both must give the same IMG file, or fail with the same message, at
// every threshold, and without one (in colour where the picture is not
// black and white).
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tool_helpers.h"

using tooltest::Bytes;
using tooltest::PngInput;
using tooltest::RunImgtool;
using tooltest::RunResult;
using tooltest::TempFolder;

namespace {

// The value (grey level or palette index) of pixel x, y.
using Values = std::function<uint32_t(int x, int y)>;

struct RowsCase {
  const char* name;
  int colourType;  // PNG_COLOR_TYPE_GRAY or PNG_COLOR_TYPE_PALETTE
  int bitDepth;
  std::vector<png_color> palette = {};  // palette images only
  int width;
  int height;
  Values values;
};

void PrintTo(const RowsCase& c, std::ostream* out) { *out << c.name; }

// Values packed as PNG stores them at the depth given, high bits first.
Bytes PackedRow(const RowsCase& c, int y) {
  Bytes row((static_cast<size_t>(c.width) * static_cast<size_t>(c.bitDepth) + 7) / 8, 0);
  for (int x = 0; x < c.width; ++x) {
    uint32_t value = c.values(x, y);
    if (c.bitDepth == 16) {
      row[2 * static_cast<size_t>(x)] = static_cast<uint8_t>(value >> 8);
      row[2 * static_cast<size_t>(x) + 1] = static_cast<uint8_t>(value);
    } else if (c.bitDepth == 8) {
      row[static_cast<size_t>(x)] = static_cast<uint8_t>(value);
    } else {
      const int perByte = 8 / c.bitDepth;
      const int shift = 8 - c.bitDepth * (x % perByte + 1);
      row[static_cast<size_t>(x / perByte)] |= static_cast<uint8_t>(value << shift);
    }
  }
  return row;
}

PngInput AsStored(const RowsCase& c) {
  PngInput png;
  png.width = static_cast<uint32_t>(c.width);
  png.height = static_cast<uint32_t>(c.height);
  png.colourType = c.colourType;
  png.bitDepth = c.bitDepth;
  png.palette = c.palette;
  for (int y = 0; y < c.height; ++y) png.rows.push_back(PackedRow(c, y));
  return png;
}

// The same colours as RGBA, at 16 bits for 16-bit grey (so that both
// paths scale the same values to 8 bits), else at 8: grey of fewer bits
// scaled to 8 as PNG defines it (v * 255 / (2^depth - 1)).
PngInput AsRgba(const RowsCase& c) {
  PngInput png;
  png.width = static_cast<uint32_t>(c.width);
  png.height = static_cast<uint32_t>(c.height);
  png.colourType = PNG_COLOR_TYPE_RGB_ALPHA;
  png.bitDepth = c.bitDepth == 16 ? 16 : 8;
  for (int y = 0; y < c.height; ++y) {
    Bytes row;
    for (int x = 0; x < c.width; ++x) {
      uint32_t value = c.values(x, y);
      if (c.bitDepth == 16) {
        for (int channel = 0; channel < 3; ++channel)
          row.insert(row.end(), {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
        row.insert(row.end(), {0xFF, 0xFF});
      } else if (c.colourType == PNG_COLOR_TYPE_PALETTE) {
        const png_color& colour = c.palette[value];
        row.insert(row.end(), {colour.red, colour.green, colour.blue, 0xFF});
      } else {
        auto grey = static_cast<uint8_t>(value * 255 / ((1u << c.bitDepth) - 1));
        row.insert(row.end(), {grey, grey, grey, 0xFF});
      }
    }
    png.rows.push_back(row);
  }
  return png;
}

struct Outcome {
  int status;
  std::string message;  // without the input's name
  std::string img;
};

Outcome Convert(const TempFolder& folder, const std::string& png, const std::vector<std::string>& options) {
  const std::string img = folder / "out.img";
  std::remove(img.c_str());
  std::vector<std::string> arguments = {"convert"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  arguments.insert(arguments.end(), {png, img});
  RunResult run = RunImgtool(arguments);
  std::string message = run.err;
  size_t named = message.find(png);
  if (named != std::string::npos) message.erase(named, png.size());
  return {run.status, message, run.status == 0 ? tooltest::ReadText(img) : ""};
}

class PngRowsWithoutRgba : public testing::TestWithParam<RowsCase> {
 protected:
  TempFolder folder;
};

TEST_P(PngRowsWithoutRgba, GiveWhatTheRgbaPathGives) {
  const RowsCase& c = GetParam();
  ASSERT_TRUE(tooltest::WritePng(folder / "stored.png", AsStored(c)));
  ASSERT_TRUE(tooltest::WritePng(folder / "rgba.png", AsRgba(c)));
  const std::vector<std::vector<std::string>> settings = {{},
                                                          {"--threshold", "0"},
                                                          {"--threshold", "1"},
                                                          {"--threshold", "85"},
                                                          {"--threshold", "86"},
                                                          {"--threshold", "128"},
                                                          {"--threshold", "170"},
                                                          {"--threshold", "171"},
                                                          {"--threshold", "255"}};
  for (const std::vector<std::string>& options : settings) {
    const std::string shown = options.empty() ? "no threshold" : options[1];
    Outcome stored = Convert(folder, folder / "stored.png", options);
    Outcome rgba = Convert(folder, folder / "rgba.png", options);
    EXPECT_EQ(stored.status, rgba.status) << shown << ": " << stored.message << " / " << rgba.message;
    EXPECT_EQ(stored.message, rgba.message) << shown;
    EXPECT_TRUE(stored.img == rgba.img) << shown << ": the IMG files differ";
  }
}

const png_color WHITE = {255, 255, 255};
const png_color BLACK = {0, 0, 0};
const png_color MID_GREY = {128, 128, 128};
const png_color RED = {200, 30, 30};

uint32_t Checks(int x, int y) { return static_cast<uint32_t>((x / 3 + y) % 2); }
uint32_t Ramp16(int x, int) { return static_cast<uint32_t>(x * 65535 / 40); }

INSTANTIATE_TEST_SUITE_P(
    Kinds, PngRowsWithoutRgba,
    testing::Values(RowsCase{.name = "grey1",
                             .colourType = PNG_COLOR_TYPE_GRAY,
                             .bitDepth = 1,
                             .width = 21,
                             .height = 5,
                             .values = Checks},
                    RowsCase{.name = "grey1OneByte",
                             .colourType = PNG_COLOR_TYPE_GRAY,
                             .bitDepth = 1,
                             .width = 8,
                             .height = 2,
                             .values = Checks},
                    RowsCase{.name = "grey1OnePixel",
                             .colourType = PNG_COLOR_TYPE_GRAY,
                             .bitDepth = 1,
                             .width = 1,
                             .height = 3,
                             .values = Checks},
                    RowsCase{.name = "grey1AllBlack",
                             .colourType = PNG_COLOR_TYPE_GRAY,
                             .bitDepth = 1,
                             .width = 17,
                             .height = 2,
                             .values = [](int, int) { return 0u; }},
                    RowsCase{.name = "grey2",
                             .colourType = PNG_COLOR_TYPE_GRAY,
                             .bitDepth = 2,
                             .width = 13,
                             .height = 4,
                             .values = [](int x, int y) { return static_cast<uint32_t>((x + y) % 4); }},
                    RowsCase{.name = "grey2BlackAndWhite",
                             .colourType = PNG_COLOR_TYPE_GRAY,
                             .bitDepth = 2,
                             .width = 13,
                             .height = 4,
                             .values = [](int x, int y) { return 3 * Checks(x, y); }},
                    RowsCase{.name = "grey4",
                             .colourType = PNG_COLOR_TYPE_GRAY,
                             .bitDepth = 4,
                             .width = 19,
                             .height = 3,
                             .values = [](int x, int y) { return static_cast<uint32_t>((x + 5 * y) % 16); }},
                    RowsCase{.name = "grey8Ramp",
                             .colourType = PNG_COLOR_TYPE_GRAY,
                             .bitDepth = 8,
                             .width = 257,
                             .height = 2,
                             .values = [](int x, int y) { return static_cast<uint32_t>((x + y) % 256); }},
                    RowsCase{.name = "grey8BlackAndWhite",
                             .colourType = PNG_COLOR_TYPE_GRAY,
                             .bitDepth = 8,
                             .width = 23,
                             .height = 4,
                             .values = [](int x, int y) { return 255 * Checks(x, y); }},
                    RowsCase{.name = "grey16Ramp",
                             .colourType = PNG_COLOR_TYPE_GRAY,
                             .bitDepth = 16,
                             .width = 41,
                             .height = 2,
                             .values = Ramp16},
                    RowsCase{.name = "grey16NearHalf",
                             .colourType = PNG_COLOR_TYPE_GRAY,
                             .bitDepth = 16,
                             .width = 9,
                             .height = 1,
                             .values = [](int x, int) { return static_cast<uint32_t>(0x7F7C + x * 3); }},
                    RowsCase{.name = "paletteWhiteBlack",
                             .colourType = PNG_COLOR_TYPE_PALETTE,
                             .bitDepth = 1,
                             .palette = {WHITE, BLACK},
                             .width = 21,
                             .height = 5,
                             .values = Checks},
                    RowsCase{.name = "paletteBlackWhite",
                             .colourType = PNG_COLOR_TYPE_PALETTE,
                             .bitDepth = 1,
                             .palette = {BLACK, WHITE},
                             .width = 21,
                             .height = 5,
                             .values = Checks},
                    RowsCase{.name = "paletteBlackBlack",
                             .colourType = PNG_COLOR_TYPE_PALETTE,
                             .bitDepth = 1,
                             .palette = {BLACK, BLACK},
                             .width = 10,
                             .height = 2,
                             .values = Checks},
                    RowsCase{.name = "paletteGreyUsed",
                             .colourType = PNG_COLOR_TYPE_PALETTE,
                             .bitDepth = 1,
                             .palette = {MID_GREY, BLACK},
                             .width = 21,
                             .height = 5,
                             .values = Checks},
                    // Entry 0 is not black or white, but no pixel uses it; the padding
                    // bits of each row are 0 and must not count.
                    RowsCase{.name = "paletteGreyUnused",
                             .colourType = PNG_COLOR_TYPE_PALETTE,
                             .bitDepth = 1,
                             .palette = {MID_GREY, BLACK},
                             .width = 13,
                             .height = 3,
                             .values = [](int, int) { return 1u; }},
                    RowsCase{.name = "paletteGreyUnusedOne",
                             .colourType = PNG_COLOR_TYPE_PALETTE,
                             .bitDepth = 1,
                             .palette = {WHITE, MID_GREY},
                             .width = 13,
                             .height = 3,
                             .values = [](int, int) { return 0u; }},
                    RowsCase{.name = "paletteColours",
                             .colourType = PNG_COLOR_TYPE_PALETTE,
                             .bitDepth = 1,
                             .palette = {RED, WHITE},
                             .width = 21,
                             .height = 5,
                             .values = Checks}),
    [](const testing::TestParamInfo<RowsCase>& info) { return std::string(info.param.name); });

// ---- read ahead -----------------------------------------------------------------

// With more than one job a PNG is decoded on another thread, blocks of rows
// ahead of the filter: the same file, or the same message, as with -j 1,
// for pictures of many blocks that fail late or not at all.
struct ReadAheadCase {
  const char* name;
  int colourType;
  int bitDepth;
  uint32_t greyAt;         // a grey pixel on this row, 0 for none
  size_t truncatedTo = 0;  // the file cut to this fraction of its bytes (in thousandths), 0 for whole
  // Palette images: entry 1 is the grey one where greyAt is set (and the
  // only pixel of that entry), else entries 0 and 1 take turns.
  std::vector<png_color> palette = {};
  int planes = 1;  // of the IMG file made
};

void PrintTo(const ReadAheadCase& c, std::ostream* out) { *out << c.name; }

class PngReadAhead : public testing::TestWithParam<ReadAheadCase> {
 protected:
  TempFolder folder;
};

TEST_P(PngReadAhead, GivesWhatOneThreadGives) {
  const ReadAheadCase& c = GetParam();
  const RowsCase picture{.name = c.name,
                         .colourType = c.colourType,
                         .bitDepth = c.bitDepth,
                         .palette = c.palette,
                         .width = 4001,
                         .height = 3001,
                         .values = [&c](int x, int y) {
                           const bool grey = c.greyAt != 0 && static_cast<uint32_t>(y) == c.greyAt && x == 17;
                           if (!c.palette.empty() && c.greyAt != 0) return grey ? 1u : 0u;
                           if (grey) return 128u;
                           uint32_t black = static_cast<uint32_t>((x * 7 + y * 3) % 11 < 4);
                           return c.bitDepth == 8 ? 255 * (1 - black) : 1 - black;
                         }};
  const std::string png = folder / "in.png";
  ASSERT_TRUE(tooltest::WritePng(png, AsStored(picture)));
  if (c.truncatedTo != 0) {
    Bytes bytes = tooltest::ReadBytes(png);
    bytes.resize(bytes.size() * c.truncatedTo / 1000);
    tooltest::WriteFile(png, bytes);
  }
  const Outcome inTurn = Convert(folder, png, {"-j", "1"});
  for (const char* jobs : {"2", "4", "16"}) {
    const Outcome ahead = Convert(folder, png, {"-j", jobs});
    EXPECT_EQ(ahead.status, inTurn.status) << "-j " << jobs << ": " << ahead.message;
    EXPECT_EQ(ahead.message, inTurn.message) << "-j " << jobs;
    EXPECT_TRUE(ahead.img == inTurn.img) << "-j " << jobs << ": the IMG files differ";
  }
  // A grey pixel makes a colour file (the library's, read twice and never
  // ahead); black and white alone the filter's 1-plane file, read ahead.
  const bool fails = c.truncatedTo != 0;
  EXPECT_EQ(inTurn.status != 0, fails) << inTurn.message;
  if (!fails) {
    EXPECT_EQ(tooltest::ReadImgHeader(inTurn.img).planes, c.planes);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, PngReadAhead,
    testing::Values(
        ReadAheadCase{.name = "grey1", .colourType = PNG_COLOR_TYPE_GRAY, .bitDepth = 1, .greyAt = 0},
        ReadAheadCase{.name = "grey8", .colourType = PNG_COLOR_TYPE_GRAY, .bitDepth = 8, .greyAt = 0},
        // Black, white and a grey: 3 colours, 4 planes.
        ReadAheadCase{.name = "grey8GreyLate",
                      .colourType = PNG_COLOR_TYPE_GRAY,
                      .bitDepth = 8,
                      .greyAt = 2900,
                      .planes = 4},
        ReadAheadCase{.name = "grey8GreyFirstBlock",
                      .colourType = PNG_COLOR_TYPE_GRAY,
                      .bitDepth = 8,
                      .greyAt = 3,
                      .planes = 4},
        ReadAheadCase{.name = "grey1CutInHalf",
                      .colourType = PNG_COLOR_TYPE_GRAY,
                      .bitDepth = 1,
                      .greyAt = 0,
                      .truncatedTo = 500},
        ReadAheadCase{.name = "grey8CutNearTheEnd",
                      .colourType = PNG_COLOR_TYPE_GRAY,
                      .bitDepth = 8,
                      .greyAt = 0,
                      .truncatedTo = 990},
        ReadAheadCase{.name = "palette1",
                      .colourType = PNG_COLOR_TYPE_PALETTE,
                      .bitDepth = 1,
                      .greyAt = 0,
                      .palette = {{0, 0, 0}, {255, 255, 255}}},
        // Black and grey: a 1-plane file with its own palette.
        ReadAheadCase{.name = "palette1GreyEntryLate",
                      .colourType = PNG_COLOR_TYPE_PALETTE,
                      .bitDepth = 1,
                      .greyAt = 2900,
                      .palette = {{0, 0, 0}, {128, 128, 128}},
                      .planes = 1}),
    [](const testing::TestParamInfo<ReadAheadCase>& info) { return std::string(info.param.name); });

// The Adler-32 of the image data is checked on every path: a PNG whose
// chunks' CRCs are right but whose zlib stream's check is wrong is refused,
// read ahead or not.
TEST(PngAdler32, AWrongCheckIsRefused) {
  TempFolder folder;
  const RowsCase picture{.name = "grey1",
                         .colourType = PNG_COLOR_TYPE_GRAY,
                         .bitDepth = 1,
                         .width = 3001,
                         .height = 2001,
                         .values = [](int x, int y) { return static_cast<uint32_t>((x * 5 + y) % 7 < 3); }};
  const std::string png = folder / "in.png";
  ASSERT_TRUE(tooltest::WritePng(png, AsStored(picture)));
  Bytes bytes = tooltest::ReadBytes(png);
  // The last IDAT chunk ends with the stream's Adler-32; its CRC is made
  // right again after the change.
  size_t lastData = 0, lastLength = 0;
  for (size_t at = 8; at + 12 <= bytes.size();) {
    const size_t length = static_cast<size_t>(bytes[at]) << 24 | static_cast<size_t>(bytes[at + 1]) << 16 |
                          static_cast<size_t>(bytes[at + 2]) << 8 | bytes[at + 3];
    if (std::string(bytes.begin() + static_cast<std::ptrdiff_t>(at + 4),
                    bytes.begin() + static_cast<std::ptrdiff_t>(at + 8)) == "IDAT") {
      lastData = at + 8;
      lastLength = length;
    }
    at += 12 + length;
  }
  ASSERT_GT(lastLength, 4u);
  bytes[lastData + lastLength - 1] ^= 0xFF;
  const uLong crc = crc32(0, bytes.data() + lastData - 4, static_cast<uInt>(lastLength + 4));
  for (int i = 0; i < 4; ++i)
    bytes[lastData + lastLength + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  tooltest::WriteFile(png, bytes);
  for (const char* jobs : {"1", "4"}) {
    const Outcome outcome = Convert(folder, png, {"-j", jobs});
    EXPECT_NE(outcome.status, 0) << "-j " << jobs;
    EXPECT_NE(outcome.message.find("incorrect data check"), std::string::npos)
        << "-j " << jobs << ": " << outcome.message;
  }
}

}  // namespace
