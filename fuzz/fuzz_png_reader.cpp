// fuzz_png_reader - imgtool's PNG reader on an arbitrary file, in memory.
//
// Input: 1 byte that chooses the threshold (0: none, as without
// --threshold; else the byte, 1..255), then the file.
//
// Checks: a source that opens has a size an IMG file can hold; every row
// has its padding bits clear; no read past the row; every failure says
// why. The tool's memory budget is small, so that what a file makes the
// reader (or libpng) hold shows up as a finding (libFuzzer's -rss_limit_mb)
// instead of a slow run. Work is bounded so that only a real hang runs long.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "image.h"
#include "memory_budget.h"
#include "png_files.h"

namespace {

constexpr size_t CONTROL_BYTES = 1;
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  imgtool::SetMemoryBudget(FUZZ_MEMORY_BUDGET);
  if (size <= CONTROL_BYTES) return 0;
  const int threshold = data[0] == 0 ? imgtool::NO_THRESHOLD : data[0];
  std::vector<uint8_t> bytes(data + CONTROL_BYTES, data + size);
  FILE* stream = fmemopen(bytes.data(), bytes.size(), "rb");
  if (stream == nullptr) return 0;
  std::unique_ptr<imgtool::BilevelSource> source;
  std::string error;
  if (!imgtool::OpenPngSource(stream, threshold, &source, &error)) {
    if (error.empty()) Fail("refused without a reason");
    return 0;
  }
  const int32_t width = source->Width();
  const int32_t height = source->Height();
  if (width <= 0 || height <= 0 || width > imgtool::IMG_MAX_SIDE || height > imgtool::IMG_MAX_SIDE)
    Fail("a size no IMG file holds");
  const size_t rowBytes = imgtool::RowBytes(width, 1);
  auto row = std::make_unique<uint8_t[]>(rowBytes);
  uint64_t pixels = 0;
  for (int32_t y = 0; y < height && pixels < MAX_PIXELS_READ; ++y, pixels += static_cast<uint64_t>(width)) {
    if (!source->ReadRow(row.get(), &error)) {
      if (error.empty()) Fail("a row failed without a reason");
      break;
    }
    CheckPadding(row.get(), width);
  }
  return 0;
}
