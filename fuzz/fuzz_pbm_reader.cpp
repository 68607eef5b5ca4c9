// SPDX-License-Identifier: MIT
// fuzz_pbm_reader - imgtool's netpbm readers on an arbitrary file, in
// memory: PBM as 1-bit rows; PGM and PPM (P2, P3, P5, P6) as colour rows,
// and thresholded to 1 bit as convert --threshold reads them.
//
// Checks: a source that opens has a size an IMG file can hold; every 1-bit
// row it gives has its padding bits clear; it never reads past its row. The
// reader holds a row and a read buffer whatever the file says, so that
// anything more shows up as a finding (libFuzzer's -rss_limit_mb) long
// before the machine notices. Work is bounded so that only a real hang
// runs long.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "convert/image.h"
#include "formats/pnm_files.h"
#include "fuzz_outcome.h"

namespace {

constexpr uint64_t MAX_ROW_BYTES_READ = 64u << 20;

[[noreturn]] void Fail(const char* what) { fuzzoutcome::Fail("fuzz_pbm_reader", what); }

// The bits after the last pixel of a 1-bit row must be clear.
void CheckPadding(const uint8_t* row, int32_t width) {
  if (width % 8 == 0) return;
  const uint8_t last = row[width / 8];
  if ((last & (0xFF >> (width % 8))) != 0) Fail("padding bits set");
}

constexpr int FUZZ_THRESHOLD = 128;

void CheckSize(int32_t width, int32_t height) {
  if (width < 0 || height < 0 || width > imgtool::IMG_MAX_SIDE || height > imgtool::IMG_MAX_SIDE)
    Fail("a size no IMG file holds");
}

// The colour rows of a PGM or PPM, each in a buffer of exactly its size.
std::string ReadColourRows(std::vector<uint8_t>& bytes) {
  FILE* stream = fmemopen(bytes.data(), bytes.size(), "rb");
  if (stream == nullptr) return "not opened in memory";
  std::unique_ptr<imgtool::ColourSource> source;
  std::string error;
  if (!imgtool::OpenPnmColourSource(stream, &source, &error)) {
    if (error.empty()) Fail("refused without a reason");
    return "refused: " + error;
  }
  CheckSize(source->Width(), source->Height());
  const size_t rowBytes = static_cast<size_t>(source->Width()) * imgtool::RGB_BYTES;
  auto row = std::make_unique<uint8_t[]>(rowBytes == 0 ? 1 : rowBytes);
  const std::string opened = "read in colour " + fuzzoutcome::Size(source->Width(), source->Height());
  uint64_t read = 0;
  int32_t y = 0;
  for (; y < source->Height() && read < MAX_ROW_BYTES_READ; ++y, read += rowBytes + 1) {
    if (!source->ReadRow(row.get(), &error)) {
      if (error.empty()) Fail("a row failed without a reason");
      return opened + ", line " + std::to_string(y) + " failed: " + error;
    }
  }
  return y < source->Height() ? opened + ", stopped at the work bound at line " + std::to_string(y) : opened;
}

// The same file as 1-bit rows: a PBM as it stands, a PGM or PPM
// thresholded.
bool OpenBilevel(std::vector<uint8_t>& bytes, std::unique_ptr<imgtool::BilevelSource>* source,
                 std::string* error) {
  FILE* stream = fmemopen(bytes.data(), bytes.size(), "rb");
  if (stream == nullptr) {
    *error = "not opened in memory";
    return false;
  }
  if (imgtool::IsPbmSignature(bytes.data(), bytes.size()))
    return imgtool::OpenPbmSource(stream, source, error);
  std::unique_ptr<imgtool::ColourSource> colours;
  if (!imgtool::OpenPnmColourSource(stream, &colours, error)) return false;
  *source = imgtool::MakeInkSource(std::move(colours), FUZZ_THRESHOLD, "neither black nor white");
  return true;
}

}  // namespace

std::string FuzzOutcome(const uint8_t* data, size_t size) {
  if (size == 0) return "empty";  // fmemopen refuses an empty buffer
  std::vector<uint8_t> bytes(data, data + size);
  std::string colour;
  if (!imgtool::IsPbmSignature(bytes.data(), bytes.size())) colour = ReadColourRows(bytes) + "; ";
  std::unique_ptr<imgtool::BilevelSource> source;
  std::string error;
  if (!OpenBilevel(bytes, &source, &error)) {
    if (error.empty()) Fail("refused without a reason");
    return colour + "refused: " + error;
  }
  const int32_t width = source->Width();
  const int32_t height = source->Height();
  CheckSize(width, height);
  const size_t rowBytes = imgtool::RowBytes(width, 1);
  // Exactly the row, so that ASan sees a write past it.
  auto row = std::make_unique<uint8_t[]>(rowBytes == 0 ? 1 : rowBytes);
  const std::string opened = "read " + fuzzoutcome::Size(width, height);
  uint64_t read = 0;
  int32_t y = 0;
  for (; y < height && read < MAX_ROW_BYTES_READ; ++y, read += rowBytes + 1) {
    if (!source->ReadRow(row.get(), &error)) {
      if (error.empty()) Fail("a row failed without a reason");
      return colour + opened + ", line " + std::to_string(y) + " failed: " + error;
    }
    if (rowBytes != 0) CheckPadding(row.get(), width);
  }
  return colour + (y < height ? opened + ", stopped at the work bound at line " + std::to_string(y) : opened);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzOutcome(data, size);
  return 0;
}
