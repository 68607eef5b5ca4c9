// SPDX-License-Identifier: MIT
// Files written by fltSave, read by netpbm's gemtopbm as a black box: the
// PBM it makes must hold exactly the source image's pixels (inverted when
// the save asked for it), for widths up to 32767 (the most gemtopbm reads),
// blank lines and runs of more than 127 bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "module.h"
#include "recording_kernel.h"
#include "save_helpers.h"

using savetest::Complement;
using savetest::Fill;
using savetest::PixelBits;
using savetest::RowBytes;
using savetest::SaveHost;
using testkernel::Bytes;
using testkernel::Module;
using testkernel::RecordingKernel;

namespace {

constexpr const char* GEMTOPBM = "/usr/bin/gemtopbm";

struct Pbm {
  std::string problem;  // "" when the file parsed
  int32_t width = 0;
  int32_t height = 0;
  std::vector<Bytes> rows;
};

Pbm Failed(std::string problem) {
  Pbm out;
  out.problem = std::move(problem);
  return out;
}

// A raw PBM: "P4", width, height (with # comments allowed between), one
// whitespace byte, then the rows, each padded to whole bytes.
Pbm ParsePbm(const Bytes& file) {
  Pbm out;
  size_t at = 0;
  auto skipSpace = [&] {
    while (at < file.size() && (std::isspace(file[at]) || file[at] == '#')) {
      if (file[at] == '#')
        while (at < file.size() && file[at] != '\n') ++at;
      else
        ++at;
    }
  };
  auto number = [&] {
    skipSpace();
    int64_t value = 0;
    size_t digits = 0;
    for (; at < file.size() && std::isdigit(file[at]); ++at, ++digits) value = value * 10 + (file[at] - '0');
    return digits == 0 ? int64_t{-1} : value;
  };
  if (file.size() < 2 || file[0] != 'P' || file[1] != '4') return Failed("not a raw PBM");
  at = 2;
  int64_t width = number();
  int64_t height = number();
  if (width < 0 || height < 0 || at >= file.size()) return Failed("bad PBM header");
  ++at;
  out.width = static_cast<int32_t>(width);
  out.height = static_cast<int32_t>(height);
  size_t rowBytes = static_cast<size_t>(RowBytes(out.width));
  if (file.size() - at != rowBytes * static_cast<size_t>(height)) return Failed("PBM raster size");
  for (int64_t y = 0; y < height; ++y, at += rowBytes)
    out.rows.emplace_back(file.begin() + static_cast<long>(at),
                          file.begin() + static_cast<long>(at + rowBytes));
  return out;
}

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class GemtopbmTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/imgflt_gemtopbm_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  // Saves through the module, hands the file to gemtopbm and parses its PBM.
  Pbm SaveAndConvert(SaveHost& host) {
    RecordingKernel kernel;
    kernel.SetRecording(false);
    SaveRequest request = host.Request("image.img");
    int32_t result = Module().save(&request);
    if (result != SUCCESS) return Failed("fltSave returned " + std::to_string(result));
    if (!kernel.Problems().empty()) return Failed("left behind: " + kernel.Problems());
    std::filesystem::path img = directory_ / "image.img";
    std::filesystem::path pbm = directory_ / "image.pbm";
    Bytes bytes = kernel.File("image.img");
    std::ofstream(img, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::string command = std::string(GEMTOPBM) + " '" + img.string() + "' > '" + pbm.string() + "' 2> '" +
                          (directory_ / "stderr").string() + "'";
    int status = std::system(command.c_str());
    if (status != 0) return Failed("gemtopbm failed: " + ReadFileText(directory_ / "stderr"));
    return ParsePbm(ReadFile(pbm));
  }

  static std::string ReadFileText(const std::filesystem::path& path) {
    Bytes bytes = ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
  }

  std::filesystem::path directory_;
};

TEST_F(GemtopbmTest, ToolIsInstalled) {
  // Missing tools fail the suite: the interop check must not pass silently.
  ASSERT_TRUE(std::filesystem::exists(GEMTOPBM)) << GEMTOPBM << " is missing; install netpbm";
}

struct ImageCase {
  int32_t width;
  int32_t height;
  Fill fill;
};

TEST_F(GemtopbmTest, ConvertsSavedFilesToTheSourcePixels) {
  ASSERT_TRUE(std::filesystem::exists(GEMTOPBM)) << GEMTOPBM << " is missing; install netpbm";
  std::vector<ImageCase> cases;
  for (int32_t width : {1, 7, 8, 9, 17, 640, 1016, 1017, 1024, 2040, 4000})
    for (Fill fill : {Fill::BLANK, Fill::INK, Fill::RANDOM, Fill::SPARSE, Fill::STRIPES, Fill::LONG_RUNS})
      cases.push_back({.width = width, .height = 20, .fill = fill});
  // The widest lines gemtopbm reads: it takes the header's words as signed
  // 16-bit values and fails from 32768 on, so wider files are checked by
  // reading them back with fltLoad instead. 4096 bytes a line, runs of 00
  // and FF far longer than one record.
  for (Fill fill : {Fill::BLANK, Fill::INK, Fill::STRIPES, Fill::LONG_RUNS, Fill::RANDOM})
    cases.push_back({.width = 32767, .height = 4, .fill = fill});
  cases.push_back({.width = 32760, .height = 3, .fill = Fill::SPARSE});
  uint32_t seed = 7;
  for (const ImageCase& c : cases) {
    for (uint8_t invert : {0, 1}) {
      SCOPED_TRACE("width " + std::to_string(c.width) + " height " + std::to_string(c.height) + " " +
                   savetest::FillName(c.fill) + " invert " + std::to_string(invert));
      SaveHost host(c.width, c.height);
      host.rows = savetest::MakeRows(c.width, c.height, c.fill, seed++);
      host.format.invert = invert;
      Pbm pbm = SaveAndConvert(host);
      ASSERT_EQ(pbm.problem, "");
      ASSERT_EQ(pbm.width, c.width);
      ASSERT_EQ(pbm.height, c.height);
      for (int32_t y = 0; y < c.height; ++y) {
        const Bytes& row = host.rows[static_cast<size_t>(y)];
        ASSERT_EQ(PixelBits(pbm.rows[static_cast<size_t>(y)], c.width),
                  PixelBits(invert ? Complement(row) : row, c.width))
            << "line " << y;
      }
    }
  }
}

// Lines fetched bottom up still reach the file top line first.
TEST_F(GemtopbmTest, BottomUpBitmapComesOutTheRightWayUp) {
  ASSERT_TRUE(std::filesystem::exists(GEMTOPBM)) << GEMTOPBM << " is missing; install netpbm";
  constexpr int32_t WIDTH = 300;
  constexpr int32_t HEIGHT = 9;
  SaveHost host(WIDTH, HEIGHT);
  host.bitmap.lineOrder = ORDER_BOTTOM_UP;
  host.rows = savetest::MakeRows(WIDTH, HEIGHT, Fill::RANDOM, 99);
  Pbm pbm = SaveAndConvert(host);
  ASSERT_EQ(pbm.problem, "");
  ASSERT_EQ(pbm.height, HEIGHT);
  // Bitmap line HEIGHT - 1 is the image's top line.
  for (int32_t y = 0; y < HEIGHT; ++y)
    EXPECT_EQ(PixelBits(pbm.rows[static_cast<size_t>(y)], WIDTH),
              PixelBits(host.rows[static_cast<size_t>(HEIGHT - 1 - y)], WIDTH))
        << "file line " << y;
}

}  // namespace
