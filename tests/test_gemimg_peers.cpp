// SPDX-License-Identifier: MIT
// What libgemimg's encoder writes, read by FFmpeg and netpbm as black
// boxes: files with their own palette at 1, 2, 4 and 8 planes and 24-bit
// files at any width (their lines padded to a multiple of 16 pixels, as
// FFmpeg takes them, also where the width mod 16 is 1 to 8) show FFmpeg
// the pixels the library reads back; 1-plane files show netpbm's gemtopnm
// the same bits; a page stored with vertical replication reads the same in
// both as without.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "gemimg.h"
#include "support/gemimg_runs.h"
#include "support/peer_readers.h"
#include "tool_helpers.h"

using gemimgtest::Bytes;
using gemimgtest::Decoded;
using gemimgtest::DecodeWhole;
using gemimgtest::Encode;
using tooltest::FFMPEG;
using tooltest::FfmpegRendering;
using tooltest::GEMTOPNM;
using tooltest::ReadBytes;
using tooltest::ReadText;
using tooltest::TempFolder;
using tooltest::WriteFile;

namespace {

// The library's reading as red, green, blue bytes.
Bytes RgbOf(const Decoded& decoded) {
  Bytes out;
  const gemimg_info& info = decoded.info;
  for (const Bytes& line : decoded.lines)
    for (uint32_t x = 0; x < info.width; ++x) {
      // A 24-bit line holds three bytes a pixel, already in red, green, blue order, so pixel x is
      // copied from offset 3 * x and the palette is not consulted.
      if (info.bits_per_pixel == 24) {
        out.insert(out.end(), line.begin() + 3 * x, line.begin() + 3 * x + 3);
        continue;
      }
      // Finds the palette index. At 1 bit a pixel the leftmost pixel is the top bit: x = 10 takes
      // byte 1 and shifts it right by 5. At 4 bits an even x is the high half of its byte. Other
      // depths are read as one byte a pixel.
      uint32_t value = info.bits_per_pixel == 1   ? line[x / 8] >> (7 - x % 8) & 1
                       : info.bits_per_pixel == 4 ? line[x / 2] >> (x % 2 ? 0 : 4) & 15
                                                  : line[x];
      const gemimg_rgb& colour = decoded.palette[value];
      out.insert(out.end(), {colour.red, colour.green, colour.blue});
    }
  return out;
}

// gemtopnm's PBM as one byte a pixel: 1 for a black pixel.
Bytes NetpbmBits(const TempFolder& folder, const std::string& img) {
  const std::string text = tooltest::GemtopnmOutput(folder, img);
  int width = 0, height = 0, consumed = 0;
  // %n adds nothing to sscanf's count, so a full match returns 2 and leaves in consumed the offset
  // just past the height. Text without a P4 header gives an empty result, which callers must tell
  // apart from a picture.
  if (std::sscanf(text.c_str(), "P4 %d %d%n", &width, &height, &consumed) != 2) return {};
  Bytes bits;
  // PBM rows are padded to whole bytes: a width of 13 takes 2 bytes, and the last 3 bits are never
  // looked at.
  size_t rowBytes = static_cast<size_t>(width + 7) / 8;
  // One whitespace byte separates the height from the raster. Skipping more could swallow picture
  // bytes that happen to look like whitespace.
  const char* data = text.c_str() + consumed + 1;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      bits.push_back(static_cast<uint8_t>(data[y * rowBytes + x / 8] >> (7 - x % 8) & 1));
  return bits;
}

// The library's 1-plane reading likewise: 1 is palette entry 1, black.
Bytes LibraryBits(const Decoded& decoded) {
  Bytes bits;
  // Works only on lines packed at eight pixels a byte. Stopping at the width leaves the padding
  // bits out, as NetpbmBits does, so the two results can be compared directly.
  for (const Bytes& line : decoded.lines)
    for (uint32_t x = 0; x < decoded.info.width; ++x) bits.push_back(line[x / 8] >> (7 - x % 8) & 1);
  return bits;
}

// Compares only the length both have in common and gives 0 when either is empty, so callers must
// check the sizes first. The bytes are promoted to int before subtracting, so 3 - 5 is -2 and does
// not wrap.
int LargestDifference(const Bytes& a, const Bytes& b) {
  int largest = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) largest = std::max(largest, std::abs(a[i] - b[i]));
  return largest;
}

gemimg_encoder_options Options(gemimg_kind kind, uint32_t planes, uint32_t width, uint32_t height) {
  // Zeroed first, so a caller that sets nothing more gets no flags and no palette.
  gemimg_encoder_options options{};
  options.kind = kind;
  options.planes = planes;
  options.width = width;
  options.height = height;
  options.x_dpi = options.y_dpi = 96;
  return options;
}

// Lines of runs and noise, some repeated.
std::vector<Bytes> SomeLines(std::mt19937& random, const gemimg_encoder_options& options, uint32_t mask) {
  std::vector<Bytes> lines;
  size_t bytes = gemimg_encoder_line_bytes(&options);
  for (uint32_t y = 0; y < options.height; ++y) {
    Bytes line(bytes);
    uint8_t run = static_cast<uint8_t>(random() & mask);
    // About one byte in three is noise and the others repeat the line's run value, which mixes
    // repeated and literal stretches.
    for (uint8_t& byte : line) byte = static_cast<uint8_t>((random() % 3 == 0 ? random() : run) & mask);
    lines.push_back(y % 4 == 3 ? lines.back() : line);
  }
  return lines;
}

TEST(GemimgPeers, FfmpegReadsThePalettesAndTheColoursWritten) {
  ASSERT_TRUE(std::filesystem::exists(FFMPEG)) << FFMPEG << " is missing; install ffmpeg";
  TempFolder folder;
  std::mt19937 random(31);
  struct Case {
    gemimg_kind kind;
    uint32_t planes;
    uint32_t width;
  };
  const Case cases[] = {
      {GEMIMG_KIND_XIMG_PALETTE, 1, 40},
      {GEMIMG_KIND_XIMG_PALETTE, 2, 64},
      {GEMIMG_KIND_XIMG_PALETTE, 4, 136},
      {GEMIMG_KIND_XIMG_PALETTE, 8, 96},
      {GEMIMG_KIND_XIMG_TRUE_COLOUR, 24, 16},
      {GEMIMG_KIND_XIMG_TRUE_COLOUR, 24, 160},
      // Widths whose 8-pixel groups are odd in number: 1 and 8 (one
      // group), 17 and 24 (three), 101 (thirteen).
      {GEMIMG_KIND_XIMG_TRUE_COLOUR, 24, 1},
      {GEMIMG_KIND_XIMG_TRUE_COLOUR, 24, 8},
      {GEMIMG_KIND_XIMG_TRUE_COLOUR, 24, 17},
      {GEMIMG_KIND_XIMG_TRUE_COLOUR, 24, 24},
      {GEMIMG_KIND_XIMG_TRUE_COLOUR, 24, 101},
  };
  int largest = 0;
  for (const Case& c : cases) {
    for (bool replication : {false, true}) {
      SCOPED_TRACE(std::to_string(c.planes) + " planes, width " + std::to_string(c.width));
      gemimg_encoder_options options = Options(c.kind, c.planes, c.width, 12);
      options.flags = replication ? GEMIMG_ENCODE_VERTICAL_REPLICATION : 0u;
      std::vector<gemimg_rgb> palette(c.kind == GEMIMG_KIND_XIMG_PALETTE ? 1u << c.planes : 0u);
      for (gemimg_rgb& entry : palette)
        entry = {static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
                 static_cast<uint8_t>(random())};
      options.palette = palette.data();
      options.palette_count = static_cast<uint32_t>(palette.size());
      uint32_t mask = c.kind == GEMIMG_KIND_XIMG_PALETTE ? (1u << c.planes) - 1 : 0xFF;
      Bytes file;
      ASSERT_EQ(Encode(options, SomeLines(random, options, mask), &file), GEMIMG_OK);
      std::string path = folder / "written.img";
      WriteFile(path, file);
      Bytes ours = RgbOf(DecodeWhole(file));
      Bytes theirs = FfmpegRendering(folder, path);
      ASSERT_EQ(theirs.size(), ours.size()) << "ffmpeg failed or disagrees on the size";
      // FFmpeg scales palette channels its own way: within 1.
      EXPECT_LE(LargestDifference(ours, theirs), 1);
      largest = std::max(largest, LargestDifference(ours, theirs));
    }
  }
  std::printf("largest channel difference from FFmpeg: %d\n", largest);
}

TEST(GemimgPeers, NetpbmReadsTheOnePlaneFilesWritten) {
  ASSERT_TRUE(std::filesystem::exists(GEMTOPNM)) << GEMTOPNM << " is missing; install netpbm";
  TempFolder folder;
  std::mt19937 random(32);
  // Widths 1 and 13 end inside a byte, 8 and 640 on a byte boundary.
  for (uint32_t width : {1, 8, 13, 640}) {
    for (bool replication : {false, true}) {
      SCOPED_TRACE("width " + std::to_string(width));
      gemimg_encoder_options options = Options(GEMIMG_KIND_BASIC, 1, width, 20);
      options.flags = replication ? GEMIMG_ENCODE_VERTICAL_REPLICATION : 0u;
      Bytes file;
      // The full mask also puts noise into the padding bits of widths 1 and 13, which neither
      // reading may show as pixels.
      ASSERT_EQ(Encode(options, SomeLines(random, options, 0xFF), &file), GEMIMG_OK);
      std::string path = folder / "written.img";
      WriteFile(path, file);
      // A failed gemtopnm run gives no bits, which cannot equal the library's 20 * width.
      EXPECT_TRUE(NetpbmBits(folder, path) == LibraryBits(DecodeWhole(file)));
    }
  }
}

// A page whose blank lines and thick rules repeat: smaller with vertical
// replication, and netpbm and FFmpeg see the same page either way.
TEST(GemimgPeers, AReplicatedPageReadsTheSameAndIsSmaller) {
  ASSERT_TRUE(std::filesystem::exists(FFMPEG)) << FFMPEG << " is missing; install ffmpeg";
  ASSERT_TRUE(std::filesystem::exists(GEMTOPNM)) << GEMTOPNM << " is missing; install netpbm";
  TempFolder folder;
  gemimg_encoder_options options = Options(GEMIMG_KIND_BASIC, 1, 640, 400);
  std::vector<Bytes> lines(400, Bytes(80, 0x00));
  for (size_t y = 40; y + 4 < lines.size(); y += 30)
    for (size_t rule = 0; rule < 4; ++rule)
      for (size_t x = 4; x < 76; ++x) lines[y + rule][x] = static_cast<uint8_t>(x % 5 == 0 ? 0xF0 : 0xFF);
  Bytes plain, replicated;
  ASSERT_EQ(Encode(options, lines, &plain), GEMIMG_OK);
  // Set only after the plain file is encoded, so this flag is all that differs between the two
  // files.
  options.flags = GEMIMG_ENCODE_VERTICAL_REPLICATION;
  ASSERT_EQ(Encode(options, lines, &replicated), GEMIMG_OK);
  std::printf("page of 640 x 400: %zu bytes plain, %zu with vertical replication\n", plain.size(),
              replicated.size());
  EXPECT_LT(replicated.size(), plain.size());
  WriteFile(folder / "plain.img", plain);
  WriteFile(folder / "replicated.img", replicated);
  Bytes netpbmPlain = NetpbmBits(folder, folder / "plain.img");
  // Without this, two failed conversions would both be empty and pass as equal.
  ASSERT_FALSE(netpbmPlain.empty());
  EXPECT_TRUE(NetpbmBits(folder, folder / "replicated.img") == netpbmPlain);
  Bytes ffmpegPlain = FfmpegRendering(folder, folder / "plain.img");
  ASSERT_FALSE(ffmpegPlain.empty());
  EXPECT_TRUE(FfmpegRendering(folder, folder / "replicated.img") == ffmpegPlain);
  // Compared exactly, without the tolerance of 1 used for palettes. As FFmpeg's two renderings
  // must match, this ties the library's reading of the replicated file to both.
  EXPECT_TRUE(RgbOf(DecodeWhole(replicated)) == ffmpegPlain);
}

}  // namespace
