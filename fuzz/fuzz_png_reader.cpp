// SPDX-License-Identifier: MIT
// fuzz_png_reader - imgtool's PNG reader on an arbitrary file, in memory.
//
// Input: 2 control bytes, then the file.
//   byte 0  the threshold: 0 none (as without --threshold), else 1..255
//   byte 1  bit 0: keep the chunks' CRCs as they are; otherwise every
//           whole chunk gets its right CRC first, so that mutations reach
//           past libpng's CRC check into the chunks and the image data
//
// Without a threshold the file is also read as colour rows, as the tool
// reads them and through RGBA, which must agree pixel for pixel, and pixel
// by pixel as the colour survey reads them.
//
// Checks: a source that opens has a size an IMG file can hold; every row
// has its padding bits clear; no read past the row; every failure says
// why. The input's memory budget is small, so that what a file makes the
// reader (or libpng) hold shows up as a finding (libFuzzer's -rss_limit_mb)
// instead of a slow run. Work is bounded so that only a real hang runs long.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "convert/image.h"
#include "convert/memory_budget.h"
#include "formats/png_files.h"
#include "fuzz_outcome.h"

namespace {

constexpr size_t CONTROL_BYTES = 2;
constexpr uint8_t KEEP_CRCS = 1;
constexpr size_t SIGNATURE_BYTES = 8;
constexpr size_t CHUNK_LENGTH_BYTES = 4;
constexpr size_t CHUNK_TYPE_BYTES = 4;
constexpr size_t CHUNK_CRC_BYTES = 4;
constexpr uint64_t FUZZ_MEMORY_BUDGET = 16 * imgtool::BYTES_PER_MB;
constexpr uint64_t MAX_PIXELS_READ = 16u << 20;

[[noreturn]] void Fail(const char* what) { fuzzoutcome::Fail("fuzz_png_reader", what); }

void CheckPadding(const uint8_t* row, int32_t width) {
  if (width % 8 == 0) return;
  const uint8_t last = row[width / 8];
  if ((last & (0xFF >> (width % 8))) != 0) Fail("padding bits set");
}

uint32_t Big32(const uint8_t* bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
}

// Writes the right CRC into every chunk that lies wholly in the file.
void FixCrcs(std::vector<uint8_t>& file) {
  size_t at = SIGNATURE_BYTES;
  while (at + CHUNK_LENGTH_BYTES + CHUNK_TYPE_BYTES + CHUNK_CRC_BYTES <= file.size()) {
    const uint64_t length = Big32(&file[at]);
    const size_t typeAt = at + CHUNK_LENGTH_BYTES;
    if (length > file.size() - typeAt - CHUNK_TYPE_BYTES - CHUNK_CRC_BYTES) return;
    const size_t crcAt = typeAt + CHUNK_TYPE_BYTES + static_cast<size_t>(length);
    const uint32_t crc =
        static_cast<uint32_t>(crc32(0, &file[typeAt], static_cast<uInt>(CHUNK_TYPE_BYTES + length)));
    for (size_t i = 0; i < CHUNK_CRC_BYTES; ++i) file[crcAt + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    at = crcAt + CHUNK_CRC_BYTES;
  }
}

std::unique_ptr<imgtool::ColourSource> OpenInColour(std::vector<uint8_t>& bytes,
                                                    imgtool::ColourReading reading, std::string* error) {
  FILE* stream = fmemopen(bytes.data(), bytes.size(), "rb");
  if (stream == nullptr) {
    *error = "not opened in memory";
    return nullptr;
  }
  std::unique_ptr<imgtool::ColourSource> source;
  if (!imgtool::OpenPngColourSource(stream, FUZZ_MEMORY_BUDGET, &source, error, reading)) {
    if (error->empty()) Fail("refused in colour without a reason");
    return nullptr;
  }
  const int32_t width = source->Width();
  const int32_t height = source->Height();
  if (width <= 0 || height <= 0 || width > imgtool::IMG_MAX_SIDE || height > imgtool::IMG_MAX_SIDE)
    Fail("a colour size no IMG file holds");
  return source;
}

// The colour reader on the same bytes: as the tool reads it (a byte a
// pixel for grey and palette images) and through RGBA, the reference,
// which must give the same rows, each into a buffer of exactly a row;
// then, opened again, every pixel once through VisitPixels.
std::string ReadInColour(std::vector<uint8_t>& bytes) {
  std::string error;
  auto stored = OpenInColour(bytes, imgtool::ColourReading::AS_STORED, &error);
  std::string referenceError;
  auto reference = OpenInColour(bytes, imgtool::ColourReading::REFERENCE_RGBA, &referenceError);
  if ((stored == nullptr) != (reference == nullptr)) Fail("the colour readings disagree on opening");
  if (stored == nullptr) return "refused in colour: " + error;
  if (stored->Width() != reference->Width() || stored->Height() != reference->Height())
    Fail("the colour readings disagree on the size");
  const size_t rowBytes = static_cast<size_t>(stored->Width()) * imgtool::RGB_BYTES;
  auto row = std::make_unique<uint8_t[]>(rowBytes);
  auto referenceRow = std::make_unique<uint8_t[]>(rowBytes);
  std::string outcome = "rows read; ";
  uint64_t pixels = 0;
  for (int32_t y = 0; y < stored->Height() && pixels < MAX_PIXELS_READ;
       ++y, pixels += static_cast<uint64_t>(stored->Width())) {
    const bool read = stored->ReadRow(row.get(), &error);
    const bool referenceRead = reference->ReadRow(referenceRow.get(), &referenceError);
    if (read != referenceRead) Fail("the colour readings disagree on a row's failure");
    if (!read) {
      if (error.empty()) Fail("a colour row failed without a reason");
      outcome = "rows failed: " + error + "; ";
      break;
    }
    if (std::memcmp(row.get(), referenceRow.get(), rowBytes) != 0)
      Fail("the colour readings give other pixels");
  }
  auto visited = OpenInColour(bytes, imgtool::ColourReading::AS_STORED, &error);
  pixels = 0;
  const bool read = visited->VisitPixels(
      [&](const imgtool::PixelRun& run) {
        pixels += run.count;
        return pixels < MAX_PIXELS_READ;
      },
      &error);
  if (!read && error.empty()) Fail("a colour pass failed without a reason");
  return outcome + (read ? "pixels read; " : "pixels failed: " + error + "; ");
}

}  // namespace

std::string FuzzOutcome(const uint8_t* data, size_t size) {
  if (size <= CONTROL_BYTES) return "too short for the control bytes";
  const int threshold = data[0] == 0 ? imgtool::NO_THRESHOLD : data[0];
  std::vector<uint8_t> bytes(data + CONTROL_BYTES, data + size);
  if ((data[1] & KEEP_CRCS) == 0) FixCrcs(bytes);
  FILE* stream = fmemopen(bytes.data(), bytes.size(), "rb");
  if (stream == nullptr) return "not opened in memory";
  const std::string colour = threshold == imgtool::NO_THRESHOLD ? ReadInColour(bytes) : "";
  std::unique_ptr<imgtool::BilevelSource> source;
  std::string error;
  if (!imgtool::OpenPngSource(stream, threshold, FUZZ_MEMORY_BUDGET, &source, &error)) {
    if (error.empty()) Fail("refused without a reason");
    return colour + "refused: " + error;
  }
  const int32_t width = source->Width();
  const int32_t height = source->Height();
  if (width <= 0 || height <= 0 || width > imgtool::IMG_MAX_SIDE || height > imgtool::IMG_MAX_SIDE)
    Fail("a size no IMG file holds");
  const size_t rowBytes = imgtool::RowBytes(width, 1);
  auto row = std::make_unique<uint8_t[]>(rowBytes);
  const std::string opened = "read " + fuzzoutcome::Size(width, height);
  uint64_t pixels = 0;
  int32_t y = 0;
  for (; y < height && pixels < MAX_PIXELS_READ; ++y, pixels += static_cast<uint64_t>(width)) {
    if (!source->ReadRow(row.get(), &error)) {
      if (error.empty()) Fail("a row failed without a reason");
      return colour + opened + ", line " + std::to_string(y) + " failed: " + error;
    }
    CheckPadding(row.get(), width);
  }
  return colour + (y < height ? opened + ", stopped at the work bound at line " + std::to_string(y) : opened);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzOutcome(data, size);
  return 0;
}
