// fuzz_png_reader - imgtool's PNG reader on an arbitrary file, in memory.
//
// Input: 2 control bytes, then the file.
//   byte 0  the threshold: 0 none (as without --threshold), else 1..255
//   byte 1  bit 0: keep the chunks' CRCs as they are; otherwise every
//           whole chunk gets its right CRC first, so that mutations reach
//           past libpng's CRC check into the chunks and the image data
//
// Without a threshold the file is also read as colour rows, row by row
// and pixel by pixel (as the colour survey does), which must see the same
// size.
//
// Checks: a source that opens has a size an IMG file can hold; every row
// has its padding bits clear; no read past the row; every failure says
// why. The input's memory budget is small, so that what a file makes the
// reader (or libpng) hold shows up as a finding (libFuzzer's -rss_limit_mb)
// instead of a slow run. Work is bounded so that only a real hang runs long.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_outcome.h"
#include "image.h"
#include "memory_budget.h"
#include "png_files.h"

namespace {

constexpr size_t CONTROL_BYTES = 2;
constexpr uint8_t KEEP_CRCS = 1;
constexpr size_t SIGNATURE_BYTES = 8;
constexpr size_t CHUNK_LENGTH_BYTES = 4;
constexpr size_t CHUNK_TYPE_BYTES = 4;
constexpr size_t CHUNK_CRC_BYTES = 4;
constexpr uint64_t FUZZ_MEMORY_BUDGET = 16 * imgtool::BYTES_PER_MB;
constexpr uint64_t MAX_PIXELS_READ = 16u << 20;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzz_png_reader: %s\n", what);
  std::abort();
}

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

// The colour reader on the same bytes: rows in order into a buffer of
// exactly a row, then, opened again, every pixel once through VisitPixels.
std::string ReadInColour(std::vector<uint8_t>& bytes) {
  std::string outcome;
  for (bool byPixels : {false, true}) {
    FILE* stream = fmemopen(bytes.data(), bytes.size(), "rb");
    if (stream == nullptr) return "not opened in memory";
    std::unique_ptr<imgtool::ColourSource> source;
    std::string error;
    if (!imgtool::OpenPngColourSource(stream, FUZZ_MEMORY_BUDGET, &source, &error)) {
      if (error.empty()) Fail("refused in colour without a reason");
      return "refused in colour: " + error;
    }
    const int32_t width = source->Width();
    const int32_t height = source->Height();
    if (width <= 0 || height <= 0 || width > imgtool::IMG_MAX_SIDE || height > imgtool::IMG_MAX_SIDE)
      Fail("a colour size no IMG file holds");
    uint64_t pixels = 0;
    bool read = true;
    if (byPixels) {
      read = source->VisitPixels(
          [&](const uint8_t*, size_t count) {
            pixels += count;
            return pixels < MAX_PIXELS_READ;
          },
          &error);
    } else {
      const size_t rowBytes = static_cast<size_t>(width) * imgtool::RGB_BYTES;
      auto row = std::make_unique<uint8_t[]>(rowBytes);
      for (int32_t y = 0; read && y < height && pixels < MAX_PIXELS_READ;
           ++y, pixels += static_cast<uint64_t>(width))
        read = source->ReadRow(row.get(), &error);
    }
    if (!read && error.empty()) Fail("a colour row failed without a reason");
    outcome += std::string(byPixels ? "pixels " : "rows ") + (read ? "read; " : "failed: " + error + "; ");
  }
  return outcome;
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
