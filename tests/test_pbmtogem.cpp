// SPDX-License-Identifier: MIT
// Files written by netpbm's pbmtogem, run as a black box on PBM images the
// test makes, load through the module to exactly the bits of their source.
// That writer codes every run of identical lines as a vertical replication
// record 00 00 FF n before the run's first line, so these files also show
// the replication being honoured. It gets lines of 256 bytes or more
// wrong, so the images here are at most 1016 pixels wide.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "load_helpers.h"
#include "support/painter.h"

using loadtest::Bytes;
using loadtest::LoadOutcome;
using loadtest::LoadSetup;
using loadtest::RecordingKernel;
using testkernel::Fill;

namespace {

constexpr const char* PBMTOGEM = "/usr/bin/pbmtogem";
constexpr int32_t WIDEST = 1016;

struct Bitmap1 {
  int32_t width;
  int32_t height;
  std::vector<Bytes> rows;  // (width + 7) / 8 bytes each, padding bits 0
};

uint8_t LastByteMask(int32_t width) {
  return width % 8 == 0 ? 0xFF : static_cast<uint8_t>(0xFF00u >> (width % 8));
}

void ClearPadding(Bytes& row, int32_t width) {
  if (!row.empty()) row.back() &= LastByteMask(width);
}

// The painter's rows with their padding bits cleared, as a PBM holds them.
Bitmap1 MakeBitmap(int32_t width, int32_t height, Fill fill, uint32_t seed) {
  Bitmap1 bitmap{width, height, testkernel::MakeRows(width, height, fill, seed)};
  for (Bytes& row : bitmap.rows) ClearPadding(row, width);
  return bitmap;
}

void WritePbm(const std::filesystem::path& path, const Bitmap1& bitmap) {
  std::ofstream out(path, std::ios::binary);
  out << "P4\n" << bitmap.width << " " << bitmap.height << "\n";
  for (const Bytes& row : bitmap.rows) out.write(reinterpret_cast<const char*>(row.data()), row.size());
}

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PbmtogemFiles : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "imgflt_pbmtogem_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  // The IMG file pbmtogem writes for the bitmap.
  Bytes Convert(const Bitmap1& bitmap, const std::string& name) {
    std::filesystem::path pbm = directory_ / (name + ".pbm");
    std::filesystem::path img = directory_ / (name + ".img");
    WritePbm(pbm, bitmap);
    std::ostringstream command;
    command << PBMTOGEM << " '" << pbm.string() << "' > '" << img.string() << "' 2>/dev/null";
    EXPECT_EQ(std::system(command.str().c_str()), 0) << command.str();
    return ReadFile(img);
  }

  std::filesystem::path directory_;
};

TEST_F(PbmtogemFiles, LoadToTheBitsOfTheirSource) {
  // A missing converter is a failure, not a skip: the machine lacks netpbm.
  ASSERT_EQ(access(PBMTOGEM, X_OK), 0) << PBMTOGEM << " is missing: install netpbm";
  std::mt19937 random(1016);
  const int32_t widths[] = {1, 7, 8, 9, 15, 16, 17, 31, 100, 255, 256, 640, 1015, WIDEST};
  const Fill fills[] = {Fill::RANDOM, Fill::SHORT_RUNS, Fill::BLANK,
                        Fill::INK,    Fill::CHECKS,     Fill::REPEATED_LINES};
  int files = 0;
  uint32_t seed = 1;
  for (int32_t width : widths) {
    for (Fill fill : fills) {
      int32_t height = fill == Fill::REPEATED_LINES ? 700 : 1 + static_cast<int32_t>(random() % 40);
      Bitmap1 source = MakeBitmap(width, height, fill, seed++);
      std::string name = std::to_string(width) + "_wide_" + testkernel::FillName(fill);
      Bytes file = Convert(source, name);
      ASSERT_GE(file.size(), 16u) << name;
      ++files;
      for (uint32_t chunkSize : {1u, 13u, 4096u, 65536u}) {
        SCOPED_TRACE(name + " chunk " + std::to_string(chunkSize));
        RecordingKernel kernel;
        kernel.SetRecording(false);
        LoadSetup setup;
        setup.chunkSize = chunkSize;
        setup.bitmapBitsPerPixel = 1;
        LoadOutcome outcome = loadtest::ProbeAndLoad(kernel, name, file, setup);
        ASSERT_EQ(outcome.result, SUCCESS);
        ASSERT_EQ(outcome.delivered.lines.size(), source.rows.size());
        for (size_t y = 0; y < source.rows.size(); ++y) {
          Bytes line = outcome.delivered.lines[y];
          ClearPadding(line, width);
          ASSERT_EQ(line, source.rows[y]) << "line " << y;
        }
        EXPECT_EQ(outcome.delivered.indices.back(), height - 1);
        // A 1 bit is black ink, as in the PBM.
        EXPECT_EQ(outcome.bitmap.paletteCount, 2);
        EXPECT_EQ(outcome.bitmap.palette[1].red, 0);
        EXPECT_EQ(outcome.bitmap.palette[0].red, 255);
        EXPECT_EQ(kernel.Problems(), "");
      }
    }
  }
  RecordProperty("pbmtogemFiles", files);
}

}  // namespace
