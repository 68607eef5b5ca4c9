// SPDX-License-Identifier: MIT
// Files with the XIMG header extension, through the loaded module against
// the recording kernel: what the probe accepts and reports, the file's own
// palette (scaled from 0..1000, read through the chunk reader at every
// chunk size), the plane order of its values at every depth, palette-less
// grey, 24-bit lines, truncation, colour models, and every service failing
// in turn for one file of each kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "img_bytes.h"
#include "load_helpers.h"
#include "module.h"
#include "recording_kernel.h"

using loadtest::Pixels;
using testkernel::Bytes;
using testkernel::HeaderFields;
using testkernel::MakeHeader;
using testkernel::MakeImg;
using testkernel::Module;
using testkernel::RecordingKernel;

// Palette entries compare and print whole, reserved byte included.
bool operator==(const PaletteEntry& a, const PaletteEntry& b) {
  return a.blue == b.blue && a.green == b.green && a.red == b.red && a.reserved == b.reserved;
}

std::ostream& operator<<(std::ostream& out, const PaletteEntry& e) {
  return out << "(r" << int{e.red} << " g" << int{e.green} << " b" << int{e.blue} << " x" << int{e.reserved}
             << ")";
}

namespace {

constexpr const char* NAME = "ximg.img";
constexpr int TRUE_COLOUR = 24;
constexpr int HIGH_COLOUR = 16;
constexpr uint8_t PADDING_JUNK = 0xA5;  // in the padding of 24-bit lines, never delivered

using Rgb = std::array<int, 3>;

// ---- building XIMG files ---------------------------------------------------

// An image as the file means it: pixel values (planes 1 to 8), red,
// green, blue bytes a pixel (24-bit) or a big-endian word a pixel
// (16-bit), and the file's palette, if any.
struct XimgImage {
  int planes = 4;
  int width = 8;
  std::vector<Pixels> lines;  // values, or 3 bytes a pixel for 24-bit
  std::vector<Rgb> palette;   // empty: none (8-plane grey, 24-bit)
  int patternLength = 1;
  int colourModel = 0;
};

int PlaneBytes(int width) { return (width + 7) / 8; }

// Byte-aligned planes; plane k holds bit k of every value. The padding
// bits of 2 to 8 planes are set, so that one reaching a pixel shows; a
// 1-plane line reaches the host as it was decoded, as in a basic file, so
// its padding is 0.
Bytes XimgPlanesOf(const Pixels& values, int planes, int width) {
  int s = PlaneBytes(width);
  Bytes out(static_cast<size_t>(s * planes), 0);
  for (int k = 0; k < planes; ++k)
    for (int x = 0; x < s * 8; ++x)
      if (x >= width ? planes != 1 : ((values[static_cast<size_t>(x)] >> k) & 1) != 0)
        out[static_cast<size_t>(k * s + x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
  return out;
}

// A 16- or 24-bit line: its pixels' bytes, padded to a multiple of 8
// pixels with junk.
Bytes PixelLineOf(const Pixels& bytes, int width, int bytesPerPixel) {
  Bytes out(bytes.begin(), bytes.end());
  out.resize(static_cast<size_t>(PlaneBytes(width) * 8 * bytesPerPixel), PADDING_JUNK);
  return out;
}

bool IsChunky(int planes) { return planes == TRUE_COLOUR || planes == HIGH_COLOUR; }

Bytes DecodedLine(const XimgImage& image, const Pixels& line) {
  if (IsChunky(image.planes)) return PixelLineOf(line, image.width, image.planes / 8);
  return XimgPlanesOf(line, image.planes, image.width);
}

HeaderFields XimgHeader(const XimgImage& image) {
  return HeaderFields{.planes = image.planes,
                      .width = image.width,
                      .height = static_cast<int>(image.lines.size()),
                      .patternLength = image.patternLength,
                      .ximg = true,
                      .colourModel = image.colourModel,
                      .palette = image.palette};
}

Bytes XimgFile(const XimgImage& image) {
  Bytes records;
  for (const Pixels& line : image.lines) {
    Bytes coded = loadtest::RecordsFor(DecodedLine(image, line));
    records.insert(records.end(), coded.begin(), coded.end());
  }
  return MakeImg(XimgHeader(image), records);
}

// Bits per pixel of the lines the host receives for a file's planes.
int DeliveredBits(int planes) {
  if (planes == 1) return 1;
  if (planes <= 4) return 4;
  if (planes <= 8) return 8;
  return TRUE_COLOUR;
}

// A channel of `bits` widened to 8 by repeating its top bits below it.
uint8_t Widened(int value, int bits) {
  return static_cast<uint8_t>(value << (8 - bits) | value >> (2 * bits - 8));
}

Bytes ExpectedLine(const XimgImage& image, const Pixels& line) {
  Bytes out;
  if (image.planes == TRUE_COLOUR) {
    for (size_t x = 0; x + 2 < line.size(); x += 3)
      out.insert(out.end(), {line[x + 2], line[x + 1], line[x]});
    return out;
  }
  if (image.planes == HIGH_COLOUR) {
    for (size_t x = 0; x + 1 < line.size(); x += 2) {
      int word = line[x] << 8 | line[x + 1];
      out.insert(out.end(), {Widened(word & 0x1F, 5), Widened(word >> 5 & 0x3F, 6), Widened(word >> 11, 5)});
    }
    return out;
  }
  return loadtest::ExpectedLine(line, DeliveredBits(image.planes));
}

std::vector<Bytes> ExpectedLines(const XimgImage& image) {
  std::vector<Bytes> out;
  for (const Pixels& line : image.lines) out.push_back(ExpectedLine(image, line));
  return out;
}

// A channel of 0..1000 (above 1000 counts as 1000) as 0..255, rounded.
uint8_t Scaled(int channel) { return static_cast<uint8_t>((std::min(channel, 1000) * 255 + 500) / 1000); }

std::vector<PaletteEntry> ExpectedPalette(const XimgImage& image) {
  std::vector<PaletteEntry> out;
  if (IsChunky(image.planes)) return out;
  if (image.palette.empty()) {
    for (int v = 0; v < 256; ++v) {
      uint8_t grey = static_cast<uint8_t>(255 - v);
      out.push_back({grey, grey, grey, 0});
    }
    return out;
  }
  for (const Rgb& entry : image.palette)
    out.push_back({Scaled(entry[2]), Scaled(entry[1]), Scaled(entry[0]), 0});
  return out;
}

std::vector<Pixels> RandomValues(std::mt19937& random, const XimgImage& image, int height) {
  size_t samples = static_cast<size_t>(image.width) * (IsChunky(image.planes) ? image.planes / 8 : 1);
  uint32_t mask = IsChunky(image.planes) ? 0xFFu : (1u << image.planes) - 1;
  std::vector<Pixels> lines(static_cast<size_t>(height), Pixels(samples));
  for (Pixels& line : lines)
    for (uint8_t& value : line) value = static_cast<uint8_t>(random() & mask);
  return lines;
}

// Entries all different, so that a value read in the wrong plane order
// shows a wrong colour.
std::vector<Rgb> DistinctPalette(int planes) {
  std::vector<Rgb> palette;
  for (int i = 0; i < (1 << planes); ++i) palette.push_back({i * 3, 1000 - i * 2, (i * 37) % 1001});
  return palette;
}

XimgImage RandomImage(std::mt19937& random, int planes, int width, int height, bool withPalette = true) {
  XimgImage image;
  image.planes = planes;
  image.width = width;
  if (withPalette && !IsChunky(planes)) image.palette = DistinctPalette(planes);
  image.lines = RandomValues(random, image, height);
  return image;
}

// ---- probing and loading ----------------------------------------------------

FileInfo MarkedFileInfo() {
  FileInfo info;
  std::memset(&info, 0x5A, sizeof info);
  return info;
}

struct ProbeOutcome {
  int32_t result = 0;
  FileInfo info = MarkedFileInfo();
};

ProbeOutcome ProbeBytes(RecordingKernel& kernel, const Bytes& file) {
  kernel.AddFile(NAME, file);
  ProbeOutcome out;
  int32_t handle = kernel.HostSideOpen(NAME);
  InfoRequest request{handle, &out.info};
  kernel.ClearCalls();
  out.result = Module().info(&request);
  kernel.HostSideClose(handle);
  return out;
}

struct Outcome {
  int32_t result = 0;
  std::vector<Bytes> lines;
  std::vector<int32_t> indices;
  BitmapDesc bitmap{};
};

struct Receiver {
  Outcome* outcome;
  int32_t lineBytes;
};

int32_t IMG_CALL KeepLine(FileInfo*, BitmapDesc*, uint8_t* line, int32_t, int32_t index, int32_t,
                          uintptr_t value) {
  auto* receiver = reinterpret_cast<Receiver*>(value);
  receiver->outcome->lines.emplace_back(line, line + receiver->lineBytes);
  receiver->outcome->indices.push_back(index);
  return 1;
}

int32_t LineBytes(const FileInfo& info) {
  switch (info.bitsPerPixel) {
    case 1:
      return (info.width + 7) / 8;
    case 4:
      return (info.width + 1) / 2;
    case TRUE_COLOUR:
      return 3 * info.width;
    default:
      return info.width;
  }
}

Outcome LoadWith(RecordingKernel& kernel, FileInfo info, uint32_t chunkSize) {
  Outcome outcome;
  outcome.bitmap.bitsPerPixel = 24;
  Receiver receiver{&outcome, LineBytes(info)};
  LoadOptions options{0};
  LoadRequest request{NAME,      &outcome.bitmap, KeepLine, reinterpret_cast<uintptr_t>(&receiver),
                      chunkSize, &info,           &options};
  kernel.ClearCalls();
  outcome.result = Module().load(&request);
  return outcome;
}

FileInfo ProbeOk(RecordingKernel& kernel, const Bytes& file) {
  ProbeOutcome probe = ProbeBytes(kernel, file);
  EXPECT_EQ(probe.result, SUCCESS);
  return probe.info;
}

Outcome ProbeAndLoad(RecordingKernel& kernel, const Bytes& file, uint32_t chunkSize = 65536) {
  return LoadWith(kernel, ProbeOk(kernel, file), chunkSize);
}

std::vector<PaletteEntry> Installed(const BitmapDesc& bitmap) {
  return std::vector<PaletteEntry>(bitmap.palette, bitmap.palette + std::max(bitmap.paletteCount, 0));
}

// The load installed exactly the file's palette, as its last palette call.
void ExpectFilePalette(const RecordingKernel& kernel, const Outcome& outcome, const XimgImage& image) {
  std::vector<PaletteEntry> expected = ExpectedPalette(image);
  EXPECT_EQ(outcome.bitmap.paletteCount, static_cast<int32_t>(expected.size()));
  std::vector<testkernel::Call> calls = kernel.CallsTo("HostSetPalette");
  if (IsChunky(image.planes)) {
    EXPECT_TRUE(calls.empty()) << "a 16- or 24-bit file has no palette to install";
    return;
  }
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().palette, expected);
  EXPECT_EQ(Installed(outcome.bitmap), expected);
}

// ---- the probe ----------------------------------------------------------------

Bytes Padded(Bytes bytes, size_t size) {
  bytes.resize(size, 0);
  return bytes;
}

Bytes Prefix(const Bytes& bytes, size_t count) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(count));
}

Bytes WithBytes(Bytes bytes, std::initializer_list<std::pair<size_t, uint8_t>> changes) {
  for (auto [at, value] : changes) bytes[at] = value;
  return bytes;
}

HeaderFields Ximg(int planes, bool withPalette = true) {
  HeaderFields header{.planes = planes, .width = 100, .height = 10, .ximg = true};
  if (withPalette) header.palette = DistinctPalette(planes);
  return header;
}

struct ProbeCase {
  const char* name;
  Bytes file;
  int32_t result;
  int32_t bitsPerPixel = 0;  // on SUCCESS; 100 x 10 pixels
  uint64_t imageSize = 0;
};

void PrintTo(const ProbeCase& c, std::ostream* out) { *out << c.name; }

class XimgProbe : public testing::TestWithParam<ProbeCase> {};

TEST_P(XimgProbe, ReportsTheDeliveredDepthOrLeavesFileInfoAlone) {
  const ProbeCase& c = GetParam();
  RecordingKernel kernel;
  ProbeOutcome probe = ProbeBytes(kernel, c.file);
  EXPECT_EQ(probe.result, c.result);
  // One 20-byte read, the marker inside it, whatever the header's length.
  EXPECT_EQ(kernel.Services(), (std::vector<std::string>{"HostSeek", "HostRead"}));
  EXPECT_EQ(kernel.CallsTo("HostRead").at(0).args.at(2), 20);
  if (c.result == SUCCESS) {
    EXPECT_EQ(probe.info.formatCode, IMG_FORMAT_CODE);
    EXPECT_EQ(probe.info.width, 100);
    EXPECT_EQ(probe.info.height, 10);
    EXPECT_EQ(probe.info.bitsPerPixel, c.bitsPerPixel);
    EXPECT_EQ(probe.info.imageSize, c.imageSize);
    EXPECT_EQ(probe.info.xResolution, 299);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(probe.info.compressionName)), u"Run Length");
  } else {
    FileInfo marked = MarkedFileInfo();
    EXPECT_EQ(std::memcmp(&probe.info, &marked, sizeof marked), 0) << "FileInfo changed on failure";
  }
  EXPECT_EQ(kernel.Problems(), "");
}

// Image sizes of 100 x 10 pixels: lines of 13 (1 bit), 52 (4 bits), 100
// (8 bits) or 300 bytes (24 bits), each rounded up to 4 bytes.
INSTANTIATE_TEST_SUITE_P(
    Probe, XimgProbe,
    testing::Values(
        ProbeCase{"planes1", MakeHeader(Ximg(1)), SUCCESS, 1, 160},
        ProbeCase{"planes2", MakeHeader(Ximg(2)), SUCCESS, 4, 520},
        ProbeCase{"planes3", MakeHeader(Ximg(3)), SUCCESS, 4, 520},
        ProbeCase{"planes4", MakeHeader(Ximg(4)), SUCCESS, 4, 520},
        ProbeCase{"planes5", MakeHeader(Ximg(5)), SUCCESS, 8, 1000},
        ProbeCase{"planes6", MakeHeader(Ximg(6)), SUCCESS, 8, 1000},
        ProbeCase{"planes7", MakeHeader(Ximg(7)), SUCCESS, 8, 1000},
        // Header length 779: a high byte of 3.
        ProbeCase{"planes8", MakeHeader(Ximg(8)), SUCCESS, 8, 1000},
        ProbeCase{"planes8Grey", MakeHeader(Ximg(8, false)), SUCCESS, 8, 1000},
        ProbeCase{"trueColour", MakeHeader(Ximg(TRUE_COLOUR, false)), SUCCESS, 24, 3000},
        // The probe reads 20 bytes: the palette need not be there yet.
        ProbeCase{"planes8Only20Bytes", Prefix(MakeHeader(Ximg(8)), 20), SUCCESS, 8, 1000},
        ProbeCase{"lengthOfAnotherDepth", WithBytes(MakeHeader(Ximg(4)), {{3, 35}}), ERR_FORMAT},
        ProbeCase{"lengthOneWordLonger", WithBytes(MakeHeader(Ximg(4)), {{3, 60}}), ERR_FORMAT},
        ProbeCase{"planes4WithoutPalette", MakeHeader(Ximg(4, false)), ERR_FORMAT},
        ProbeCase{"trueColourWithLength779", WithBytes(MakeHeader(Ximg(8)), {{5, 24}}), ERR_FORMAT},
        ProbeCase{"lengthHighByteSet", WithBytes(MakeHeader(Ximg(4)), {{2, 3}}), ERR_FORMAT},
        ProbeCase{"planes9",
                  MakeHeader({.planes = 9,
                              .width = 100,
                              .height = 10,
                              .ximg = true,
                              .palette = std::vector<Rgb>(512, Rgb{0, 0, 0})}),
                  ERR_FORMAT},
        // 16 planes, no palette: a screen grabber's high colour, delivered
        // as 24-bit lines.
        ProbeCase{"highColour", MakeHeader(Ximg(16, false)), SUCCESS, 24, 3000},
        ProbeCase{"planes16WithPalette", WithBytes(MakeHeader(Ximg(16, false)), {{3, 12}}), ERR_FORMAT},
        ProbeCase{"planes0", MakeHeader({.planes = 0, .ximg = true, .palette = {{0, 0, 0}}}), ERR_FORMAT},
        ProbeCase{"planesHighByte", WithBytes(MakeHeader(Ximg(4)), {{4, 1}}), ERR_FORMAT},
        ProbeCase{"version2", WithBytes(MakeHeader(Ximg(4)), {{1, 2}}), SUCCESS, 4, 520},
        ProbeCase{"version4", WithBytes(MakeHeader(Ximg(4)), {{1, 4}}), ERR_FORMAT},
        ProbeCase{"markerMissing", WithBytes(MakeHeader(Ximg(4)), {{16, 0}, {17, 0}, {18, 0}, {19, 0}}),
                  ERR_FORMAT},
        ProbeCase{"markerMisspelt", WithBytes(MakeHeader(Ximg(4)), {{19, 'H'}}), ERR_FORMAT},
        ProbeCase{"markerLowerCase",
                  WithBytes(MakeHeader(Ximg(4)), {{16, 'x'}, {17, 'i'}, {18, 'm'}, {19, 'g'}}), ERR_FORMAT},
        // Other extensions of the header stay unknown.
        ProbeCase{"timg", WithBytes(MakeHeader(Ximg(4)), {{16, 'T'}}), ERR_FORMAT},
        ProbeCase{"sttt", WithBytes(MakeHeader(Ximg(4)), {{16, 'S'}, {17, 'T'}, {18, 'T'}, {19, 'T'}}),
                  ERR_FORMAT},
        // A basic header with the marker after it stays basic: 8 planes
        // read by the basic rules.
        ProbeCase{"basicWithMarker",
                  Padded(MakeImg({.planes = 8, .width = 100, .height = 10}, {'X', 'I', 'M', 'G'}), 20),
                  SUCCESS, 8, 1000},
        ProbeCase{"short19", Prefix(MakeHeader(Ximg(4)), 19), ERR_READ},
        ProbeCase{"short17", Prefix(MakeHeader(Ximg(1)), 17), ERR_READ},
        ProbeCase{"short16", Prefix(MakeHeader(Ximg(8)), 16), ERR_READ}),
    [](const testing::TestParamInfo<ProbeCase>& info) { return std::string(info.param.name); });

// ---- the palette ----------------------------------------------------------------

// Channels are round(c x 255 / 1000); values above 1000 become 255.
TEST(XimgPalette, ChannelsAreScaledAndClamped) {
  struct Case {
    int channel;
    uint8_t expected;
  };
  const Case cases[] = {{0, 0},      {1, 0},      {2, 1},       {500, 128},  {999, 255},
                        {1000, 255}, {1015, 255}, {32768, 255}, {65535, 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE("channel " + std::to_string(c.channel));
    XimgImage image;
    image.planes = 1;
    image.palette = {{c.channel, 0, 1000}, {1000, c.channel, 0}};
    image.lines = {Pixels(8, 1)};
    RecordingKernel kernel;
    Outcome outcome = ProbeAndLoad(kernel, XimgFile(image));
    ASSERT_EQ(outcome.result, SUCCESS);
    ASSERT_EQ(outcome.bitmap.paletteCount, 2);
    EXPECT_EQ(outcome.bitmap.palette[0].red, c.expected);
    EXPECT_EQ(outcome.bitmap.palette[0].blue, 255);
    EXPECT_EQ(outcome.bitmap.palette[1].green, c.expected);
    EXPECT_EQ(outcome.bitmap.palette[1].reserved, 0);
    EXPECT_EQ(kernel.Problems(), "");
  }
}

// ---- depths, plane order, lines -------------------------------------------------

struct DepthCase {
  const char* name;
  int planes;
  bool withPalette;
};

void PrintTo(const DepthCase& c, std::ostream* out) { *out << c.name; }

class XimgDepth : public testing::TestWithParam<DepthCase> {};

// Random values at widths around the byte boundaries: plane 0 is the
// value's lowest bit at every depth, and colour = palette[delivered value].
TEST_P(XimgDepth, DeliversTheValuesTheFileMeansWithItsPalette) {
  const DepthCase& c = GetParam();
  std::mt19937 random(static_cast<unsigned>(c.planes * 7 + c.withPalette));
  for (int width : {1, 7, 8, 9, 16, 17, 120, 131}) {
    SCOPED_TRACE("width " + std::to_string(width));
    XimgImage image = RandomImage(random, c.planes, width, 3, c.withPalette);
    RecordingKernel kernel;
    Bytes file = XimgFile(image);
    FileInfo info = ProbeOk(kernel, file);
    EXPECT_EQ(info.bitsPerPixel, DeliveredBits(c.planes));
    Outcome outcome = LoadWith(kernel, info, 65536);
    ASSERT_EQ(outcome.result, SUCCESS);
    EXPECT_EQ(outcome.lines, ExpectedLines(image));
    ExpectFilePalette(kernel, outcome, image);
    EXPECT_EQ(outcome.bitmap.lineOrder, ORDER_TOP_DOWN);
    EXPECT_EQ(kernel.Problems(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Load, XimgDepth,
                         testing::Values(DepthCase{"planes1", 1, true}, DepthCase{"planes2", 2, true},
                                         DepthCase{"planes3", 3, true}, DepthCase{"planes4", 4, true},
                                         DepthCase{"planes5", 5, true}, DepthCase{"planes6", 6, true},
                                         DepthCase{"planes7", 7, true}, DepthCase{"planes8", 8, true},
                                         DepthCase{"planes8Grey", 8, false},
                                         DepthCase{"highColour", HIGH_COLOUR, false},
                                         DepthCase{"trueColour", TRUE_COLOUR, false}),
                         [](const testing::TestParamInfo<DepthCase>& info) {
                           return std::string(info.param.name);
                         });

// One pixel per plane: value 2^k shows entry 2^k, the plane order spelt out.
TEST(XimgPlaneOrder, EachPlaneIsItsOwnBitFromTheLowest) {
  for (int planes : {1, 2, 3, 4, 8}) {
    SCOPED_TRACE("planes " + std::to_string(planes));
    XimgImage image;
    image.planes = planes;
    image.width = 8;
    image.palette = DistinctPalette(planes);
    Pixels line(8, 0);
    for (int k = 0; k < planes; ++k) line[static_cast<size_t>(k)] = static_cast<uint8_t>(1 << k);
    image.lines = {line};
    // Plane k, byte k of the line, holds the one bit of pixel k.
    Bytes planeBytes(static_cast<size_t>(planes), 0);
    for (int k = 0; k < planes; ++k) planeBytes[static_cast<size_t>(k)] = static_cast<uint8_t>(0x80 >> k);
    EXPECT_EQ(XimgPlanesOf(line, planes, 8), planeBytes);
    RecordingKernel kernel;
    Outcome outcome = ProbeAndLoad(kernel, XimgFile(image));
    ASSERT_EQ(outcome.result, SUCCESS);
    EXPECT_EQ(outcome.lines, ExpectedLines(image));
    ExpectFilePalette(kernel, outcome, image);
  }
}

// 8 planes without a palette: 0 is white paper, 255 black.
TEST(XimgGrey, IsTwoHundredFiftyFiveLessTheValue) {
  XimgImage image;
  image.planes = 8;
  image.width = 4;
  image.lines = {{0, 1, 128, 255}};
  RecordingKernel kernel;
  Outcome outcome = ProbeAndLoad(kernel, XimgFile(image));
  ASSERT_EQ(outcome.result, SUCCESS);
  EXPECT_EQ(outcome.lines, std::vector<Bytes>{Bytes({0, 1, 128, 255})});
  ASSERT_EQ(outcome.bitmap.paletteCount, 256);
  for (auto [value, grey] : {std::pair{0, 255}, {1, 254}, {128, 127}, {255, 0}}) {
    EXPECT_EQ(outcome.bitmap.palette[value].red, grey) << value;
    EXPECT_EQ(outcome.bitmap.palette[value].green, grey) << value;
    EXPECT_EQ(outcome.bitmap.palette[value].blue, grey) << value;
  }
}

// 24-bit lines: 3 bytes a pixel, blue first, the padding to 8 pixels
// dropped; pattern runs repeat whole pixels with pattern length 3;
// vertical replication as in the basic format; no palette call.
TEST(XimgTrueColour, PixelsAreBlueGreenRedWithoutThePadding) {
  // Lines of 9 pixels padded to 16: 48 bytes. Lines 0 and 1, one line
  // behind a replication record: a pattern run of 9 pixels (10 20 30),
  // then the padding, 21 bytes of FF. Line 2: a bit string of the 9
  // pixels 0..26, then the padding.
  HeaderFields header{.planes = TRUE_COLOUR, .width = 9, .height = 3, .patternLength = 3, .ximg = true};
  Bytes file = MakeImg(header, {0x00, 0x00, 0xFF, 0x02, 0x00, 9, 10, 20, 30, 0x95, 0x80, 27});
  for (int i = 0; i < 27; ++i) file.push_back(static_cast<uint8_t>(i));
  file.push_back(0x95);
  RecordingKernel kernel;
  Outcome outcome = ProbeAndLoad(kernel, file);
  ASSERT_EQ(outcome.result, SUCCESS);
  Bytes blueFirst;
  for (int x = 0; x < 9; ++x) blueFirst.insert(blueFirst.end(), {30, 20, 10});
  Bytes counted;
  for (int x = 0; x < 9; ++x)
    counted.insert(counted.end(), {static_cast<uint8_t>(3 * x + 2), static_cast<uint8_t>(3 * x + 1),
                                   static_cast<uint8_t>(3 * x)});
  EXPECT_EQ(outcome.lines, (std::vector<Bytes>{blueFirst, blueFirst, counted}));
  EXPECT_EQ(outcome.bitmap.paletteCount, 0);
  EXPECT_TRUE(kernel.CallsTo("HostSetPalette").empty());
  EXPECT_EQ(kernel.Problems(), "");
}

// 16-bit lines: each channel widened by its top bits, so that 0 stays 0
// and the largest becomes 255; delivered blue, green, red as 24-bit lines
// are, the padding to 8 pixels dropped, no palette.
TEST(XimgHighColour, ChannelsWidenFromTheirTopBits) {
  const std::vector<std::pair<uint16_t, Rgb>> pixels = {
      {0x0000, {0, 0, 0}},   {0xFFFF, {255, 255, 255}}, {0xF800, {255, 0, 0}},
      {0x07E0, {0, 255, 0}}, {0x001F, {0, 0, 255}},     {0x8410, {132, 130, 132}},
      {0x0821, {8, 4, 8}},   {0x7BEF, {123, 125, 123}}, {0xFFE0, {255, 255, 0}},
  };
  XimgImage image;
  image.planes = HIGH_COLOUR;
  image.width = static_cast<int>(pixels.size());
  Pixels words;
  Bytes expected;
  for (const auto& [word, rgb] : pixels) {
    words.insert(words.end(), {static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)});
    expected.insert(expected.end(), {static_cast<uint8_t>(rgb[2]), static_cast<uint8_t>(rgb[1]),
                                     static_cast<uint8_t>(rgb[0])});
  }
  image.lines = {words, words};
  RecordingKernel kernel;
  Outcome outcome = ProbeAndLoad(kernel, XimgFile(image));
  ASSERT_EQ(outcome.result, SUCCESS);
  EXPECT_EQ(outcome.lines, (std::vector<Bytes>{expected, expected}));
  EXPECT_EQ(outcome.bitmap.paletteCount, 0);
  EXPECT_TRUE(kernel.CallsTo("HostSetPalette").empty());
  EXPECT_EQ(kernel.Problems(), "");
}

// Memory does not grow with the height.
TEST(XimgTrueColour, PeakMemoryIsTheBuffersWhateverTheHeight) {
  uint64_t firstPeak = 0;
  for (int height : {1, 50, 2000}) {
    XimgImage image;
    image.planes = TRUE_COLOUR;
    image.width = 33;
    image.lines.assign(static_cast<size_t>(height), Pixels(99, 0x40));
    RecordingKernel kernel;
    Bytes file = XimgFile(image);
    FileInfo info = ProbeOk(kernel, file);
    kernel.ResetPeak();
    Outcome outcome = LoadWith(kernel, info, 4096);
    ASSERT_EQ(outcome.result, SUCCESS);
    if (firstPeak == 0) firstPeak = kernel.PeakBytes();
    EXPECT_EQ(kernel.PeakBytes(), firstPeak) << "height " << height;
  }
}

// ---- chunk sizes, truncation, colour models ---------------------------------------

// Every chunk size from 1 to past the end of an 8-plane header (1,558
// bytes) and of a 4-plane one (118): the palette and lines are the same.
TEST(XimgChunks, EveryChunkSizeAcrossTheHeaderAndThePalette) {
  std::mt19937 random(5);
  for (int planes : {4, 8}) {
    XimgImage image = RandomImage(random, planes, 12, 2);
    Bytes file = XimgFile(image);
    std::vector<Bytes> expected = ExpectedLines(image);
    for (uint32_t chunkSize = 1; chunkSize <= file.size() + 2; ++chunkSize) {
      SCOPED_TRACE("planes " + std::to_string(planes) + " chunk " + std::to_string(chunkSize));
      RecordingKernel kernel;
      kernel.SetRecording(false);
      FileInfo info = ProbeOk(kernel, file);
      kernel.SetRecording(true);
      Outcome outcome = LoadWith(kernel, info, chunkSize);
      ASSERT_EQ(outcome.result, SUCCESS);
      ASSERT_EQ(outcome.lines, expected);
      ASSERT_EQ(Installed(outcome.bitmap), ExpectedPalette(image));
      // The file is read in chunks of the host's size and nothing else.
      for (const testkernel::Call& read : kernel.CallsTo("HostRead")) ASSERT_EQ(read.args.at(2), chunkSize);
      ASSERT_EQ(kernel.Problems(), "");
    }
  }
}

// Cut at every length: a file cut inside its header or palette is as
// truncated as one cut inside its data (ERR_CORRUPT); inside the data the
// complete lines come first.
TEST(XimgTruncation, EveryCutIsCorruptAfterTheCompleteLines) {
  std::mt19937 random(9);
  for (int planes : {2, 8, HIGH_COLOUR, TRUE_COLOUR}) {
    XimgImage image = RandomImage(random, planes, 11, 3);
    Bytes file = XimgFile(image);
    std::vector<Bytes> expected = ExpectedLines(image);
    size_t dataStart = MakeHeader(XimgHeader(image)).size();
    std::vector<size_t> lineEnds;
    size_t end = dataStart;
    for (const Pixels& line : image.lines)
      lineEnds.push_back(end += loadtest::RecordsFor(DecodedLine(image, line)).size());
    for (uint32_t chunkSize : {1u, 7u, 64u, 4096u}) {
      for (size_t cut = 0; cut < file.size(); ++cut) {
        SCOPED_TRACE("planes " + std::to_string(planes) + " chunk " + std::to_string(chunkSize) + " cut " +
                     std::to_string(cut));
        RecordingKernel kernel;
        FileInfo info = ProbeOk(kernel, file);
        kernel.AddFile(NAME, Bytes(file.begin(), file.begin() + static_cast<long>(cut)));
        Outcome outcome = LoadWith(kernel, info, chunkSize);
        size_t complete = 0;
        while (complete < lineEnds.size() && lineEnds[complete] <= cut) ++complete;
        EXPECT_EQ(outcome.result, ERR_CORRUPT);
        ASSERT_EQ(outcome.lines.size(), complete);
        for (size_t i = 0; i < complete; ++i) EXPECT_EQ(outcome.lines[i], expected[i]);
        ASSERT_EQ(kernel.Problems(), "");
      }
    }
  }
}

// Only colour model 0 (RGB) is in use; CMY (1) and Pantone (2) exist on
// paper only and are not read.
TEST(XimgColourModel, OnlyRgbIsRead) {
  for (int model : {1, 2, 256}) {
    SCOPED_TRACE("colour model " + std::to_string(model));
    std::mt19937 random(1);
    XimgImage image = RandomImage(random, 4, 8, 2);
    image.colourModel = model;
    RecordingKernel kernel;
    Outcome outcome = ProbeAndLoad(kernel, XimgFile(image), 16);
    EXPECT_EQ(outcome.result, ERR_FORMAT);
    EXPECT_TRUE(outcome.lines.empty());
    EXPECT_EQ(kernel.CallsTo("HostClose").size(), 1u);
    EXPECT_EQ(kernel.Problems(), "");
  }
}

// A file that changed after the probe into an XIMG file of another depth
// is refused; a basic FileInfo of the same depth reads it as it now is.
TEST(XimgChanged, AnotherDepthThanTheProbeSawIsRefused) {
  std::mt19937 random(2);
  XimgImage two = RandomImage(random, 2, 8, 1);
  XimgImage five = RandomImage(random, 5, 8, 1);
  RecordingKernel kernel;
  FileInfo info = ProbeOk(kernel, XimgFile(two));
  kernel.AddFile(NAME, XimgFile(five));
  Outcome outcome = LoadWith(kernel, info, 64);
  EXPECT_EQ(outcome.result, ERR_FORMAT);
  EXPECT_TRUE(outcome.lines.empty());
  EXPECT_EQ(kernel.Problems(), "");
  // A basic 24-bit FileInfo cannot come from a basic file.
  kernel.AddFile(NAME, MakeImg({.planes = 8, .width = 8, .height = 1}, {0x40}));
  FileInfo trueColour = info;
  trueColour.bitsPerPixel = TRUE_COLOUR;
  outcome = LoadWith(kernel, trueColour, 64);
  EXPECT_EQ(outcome.result, ERR_FORMAT);
  EXPECT_EQ(kernel.Problems(), "");
}

// ---- every service failing in turn, one file of each kind ---------------------------

Outcome LoadFaulty(const FileInfo& info, uint32_t chunkSize) {
  Outcome outcome;
  outcome.bitmap.bitsPerPixel = 8;
  Receiver receiver{&outcome, LineBytes(info)};
  LoadOptions options{0};
  FileInfo copy = info;
  LoadRequest request{NAME,      &outcome.bitmap, KeepLine, reinterpret_cast<uintptr_t>(&receiver),
                      chunkSize, &copy,           &options};
  outcome.result = Module().load(&request);
  return outcome;
}

TEST(XimgFaultSweep, EveryServiceFailureEndsCleanly) {
  std::mt19937 random(4);
  const XimgImage files[] = {RandomImage(random, 1, 9, 3),           RandomImage(random, 3, 9, 3),
                             RandomImage(random, 4, 16, 3),          RandomImage(random, 6, 9, 2),
                             RandomImage(random, 8, 9, 2),           RandomImage(random, 8, 9, 2, false),
                             RandomImage(random, HIGH_COLOUR, 9, 3), RandomImage(random, TRUE_COLOUR, 9, 3)};
  int injected = 0;
  for (const XimgImage& image : files) {
    Bytes file = XimgFile(image);
    for (uint32_t chunkSize : {1u, 7u, 4096u}) {
      SCOPED_TRACE("planes " + std::to_string(image.planes) + " chunk " + std::to_string(chunkSize));
      Outcome clean;
      int allocs = 0;
      int reads = 0;
      FileInfo info;
      {
        RecordingKernel kernel;
        info = ProbeOk(kernel, file);
        kernel.ClearCalls();
        clean = LoadFaulty(info, chunkSize);
        ASSERT_EQ(clean.result, SUCCESS);
        ASSERT_EQ(clean.lines, ExpectedLines(image));
        allocs = static_cast<int>(kernel.CallsTo("HostAlloc").size());
        reads = static_cast<int>(kernel.CallsTo("HostRead").size());
      }
      struct Case {
        std::string what;
        std::function<void(RecordingKernel&)> inject;
        int32_t expected;  // 0: a read fault; any early end, the lines a prefix
      };
      std::vector<Case> cases;
      for (int n = 1; n <= allocs; ++n)
        cases.push_back(
            {"alloc " + std::to_string(n), [n](RecordingKernel& k) { k.FailAlloc(n); }, ERR_NOMEM});
      cases.push_back({"open", [](RecordingKernel& k) { k.FailOpen(1); }, ERR_OPEN});
      for (int n = 1; n <= reads; ++n) {
        cases.push_back(
            {"zero read " + std::to_string(n), [n](RecordingKernel& k) { k.AnswerRead(n, 0); }, 0});
        cases.push_back(
            {"short read " + std::to_string(n), [n](RecordingKernel& k) { k.LimitRead(n, 3); }, 0});
        cases.push_back(
            {"failed read " + std::to_string(n), [n](RecordingKernel& k) { k.AnswerRead(n, -1); }, 0});
      }
      for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingKernel kernel;
        kernel.AddFile(NAME, file);
        c.inject(kernel);
        Outcome faulty = LoadFaulty(info, chunkSize);
        ++injected;
        if (c.expected != 0) {
          EXPECT_EQ(faulty.result, c.expected);
          EXPECT_TRUE(faulty.lines.empty());
        } else {
          // A read that ends the data early ends the header or the lines
          // (ERR_CORRUPT).
          EXPECT_TRUE(faulty.result == SUCCESS || faulty.result == ERR_CORRUPT) << faulty.result;
          if (faulty.result == SUCCESS) {
            EXPECT_EQ(faulty.lines, clean.lines);
          }
          ASSERT_LE(faulty.lines.size(), clean.lines.size());
          for (size_t i = 0; i < faulty.lines.size(); ++i) EXPECT_EQ(faulty.lines[i], clean.lines[i]) << i;
        }
        EXPECT_EQ(kernel.Problems(), "");
      }
    }
  }
  EXPECT_GT(injected, 100);
}

}  // namespace
