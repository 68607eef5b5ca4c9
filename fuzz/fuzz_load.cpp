// SPDX-License-Identifier: MIT
// fuzz_load - fltInfo then fltLoad on an arbitrary file.
//
// Input: 4 bytes that choose the load, then the file.
//   byte 0  chunk size: small sizes favoured (1..64), else 64 B..64 KiB
//   byte 1  bit 0: CLIP_SOLID_RUNS
//   byte 2  bitmap bits per pixel (one of 1, 4, 8, 16, 24, 32, 0, 2)
//   byte 3  bitmap width: 0 the file's, else a signed offset from it
//
// Checks: the result is one fltLoad can give, lines arrive in order with
// the right flags, nothing is left allocated or open. The file is loaded
// three times: at the chosen chunk size, at chunk size 1 (every record
// then goes through the decoder's reference path) and at 64 KiB (nearly
// every record through the fast path); the three give the same result and
// the same lines. Work is bounded so that only a real hang runs long.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "fuzz_outcome.h"
#include "img.h"
#include "recording_kernel.h"

namespace {

constexpr size_t CONTROL_BYTES = 4;
constexpr uint64_t MAX_DELIVERED_BYTES = 64u << 20;
constexpr const char* FILE_NAME = "fuzz.img";
constexpr int32_t WORK_BOUND_REACHED = 0x7FFF0001;
constexpr uint32_t REFERENCE_CHUNK_SIZE = 1;
constexpr uint32_t FAST_CHUNK_SIZE = 65536;
constexpr uint64_t DIGEST_START = 0xCBF29CE484222325ull;  // FNV-1a
constexpr uint64_t DIGEST_PRIME = 0x100000001B3ull;

struct Delivery {
  int32_t expectedIndex = 0;
  int32_t height = 0;
  uint64_t bytes = 0;
  int32_t lineBytes = 0;
  uint64_t digest = DIGEST_START;  // of every byte of every line delivered
};

// What one load gave.
struct Outcome {
  int32_t result = 0;
  int32_t lines = 0;
  uint64_t digest = 0;
};

[[noreturn]] void Fail(const char* what) { fuzzoutcome::Fail("fuzz_load", what); }

uint32_t ChooseChunkSize(uint8_t selector) {
  if (selector < 192) return (selector % 64) + 1u;
  return 1u << (6 + selector % 11);  // 64 .. 65536
}

int32_t ChooseBitsPerPixel(uint8_t selector) {
  static const int32_t DEPTHS[] = {1, 4, 8, 16, 24, 32, 0, 2};
  return DEPTHS[selector % 8];
}

int32_t DeliveredLineBytes(const FileInfo& info) {
  if (info.bitsPerPixel == 1) return (info.width + 7) / 8;
  if (info.bitsPerPixel == 4) return (info.width + 1) / 2;
  if (info.bitsPerPixel == 24) return 3 * info.width;  // blue, green, red a pixel
  return info.width;
}

int32_t IMG_CALL TakeLine(FileInfo*, BitmapDesc*, uint8_t* line, int32_t flags, int32_t index, int32_t count,
                          uintptr_t value) {
  auto* delivery = reinterpret_cast<Delivery*>(value);
  if (index != delivery->expectedIndex || index >= delivery->height) Fail("line out of order");
  if (count != 1) Fail("line count is not 1");
  int32_t expectedFlags =
      LINE_FLAGS_EVERY | (index == 0 ? LINE_FIRST : 0) | (index == delivery->height - 1 ? LINE_LAST : 0);
  if (flags != expectedFlags) Fail("wrong line flags");
  // Every byte of the line goes into the digest, so the sanitizers also
  // see a short buffer.
  for (int32_t i = 0; i < delivery->lineBytes; ++i)
    delivery->digest = (delivery->digest ^ line[i]) * DIGEST_PRIME;
  ++delivery->expectedIndex;
  delivery->bytes += static_cast<uint64_t>(delivery->lineBytes) + 1;
  return delivery->bytes > MAX_DELIVERED_BYTES ? WORK_BOUND_REACHED : 1;
}

bool IsLoadResult(int32_t result) {
  switch (result) {
    case SUCCESS:
    case ERR_BPP:
    case ERR_FORMAT:
    case ERR_NOMEM:
    case ERR_CORRUPT:
    case ERR_READ:
    case WORK_BOUND_REACHED:
      return true;
    default:
      return false;
  }
}

// fltLoad of the file with the load the control bytes choose, through
// chunks of chunkSize.
Outcome LoadAt(testkernel::RecordingKernel& kernel, const uint8_t* control, FileInfo info,
               uint32_t chunkSize) {
  BitmapDesc bitmap{};
  bitmap.bitsPerPixel = ChooseBitsPerPixel(control[2]);
  bitmap.width = control[3] == 0 ? info.width : info.width + static_cast<int8_t>(control[3]) * 97;
  bitmap.colourOrder = control[1] >> 1;
  LoadOptions options{(control[1] & 1) ? CLIP_SOLID_RUNS : 0u};
  Delivery delivery;
  delivery.height = info.height;
  delivery.lineBytes = DeliveredLineBytes(info);
  LoadRequest request{FILE_NAME, &bitmap, TakeLine, reinterpret_cast<uintptr_t>(&delivery),
                      chunkSize, &info,   &options};
  int32_t result = fltLoad(&request);
  if (!IsLoadResult(result)) Fail("unexpected fltLoad result");
  if (result == SUCCESS && delivery.expectedIndex != info.height) Fail("success with lines missing");
  if (!kernel.Problems().empty()) {
    std::fprintf(stderr, "%s", kernel.Problems().c_str());
    Fail("blocks or handles left behind");
  }
  return Outcome{result, delivery.expectedIndex, delivery.digest};
}

}  // namespace

std::string FuzzOutcome(const uint8_t* data, size_t size) {
  if (size < CONTROL_BYTES) return "too short for the control bytes";
  testkernel::RecordingKernel kernel;
  kernel.SetRecording(false);
  kernel.AddFile(FILE_NAME, testkernel::Bytes(data + CONTROL_BYTES, data + size));

  FileInfo info{};
  int32_t handle = kernel.HostSideOpen(FILE_NAME);
  InfoRequest infoRequest{handle, &info};
  int32_t probed = fltInfo(&infoRequest);
  kernel.HostSideClose(handle);
  if (probed != SUCCESS) {
    if (probed != ERR_READ && probed != ERR_FORMAT) Fail("unexpected fltInfo result");
    return "fltInfo " + fuzzoutcome::ResultName(probed);
  }

  uint32_t chosen = ChooseChunkSize(data[0]);
  Outcome outcome = LoadAt(kernel, data, info, chosen);
  for (uint32_t chunkSize : {REFERENCE_CHUNK_SIZE, FAST_CHUNK_SIZE}) {
    Outcome other = LoadAt(kernel, data, info, chunkSize);
    if (other.result != outcome.result) Fail("the result depends on the chunk size");
    if (other.lines != outcome.lines || other.digest != outcome.digest)
      Fail("the lines depend on the chunk size");
  }
  const std::string result = outcome.result == WORK_BOUND_REACHED ? "stopped at the work bound"
                                                                  : fuzzoutcome::ResultName(outcome.result);
  return "fltLoad " + result + " after " + std::to_string(outcome.lines) + " of " +
         std::to_string(info.height) + " lines";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzOutcome(data, size);
  return 0;
}
