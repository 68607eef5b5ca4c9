// fuzz_load - fltInfo then fltLoad on an arbitrary file.
//
// Input: 4 bytes that choose the load, then the file.
//   byte 0  chunk size: small sizes favoured (1..64), else 64 B..64 KiB
//   byte 1  bit 0: CLIP_SOLID_RUNS
//   byte 2  bitmap bits per pixel (one of 1, 4, 8, 16, 24, 32, 0, 2)
//   byte 3  bitmap width: 0 the file's, else a signed offset from it
//
// Checks: the result is one fltLoad can give, lines arrive in order with
// the right flags, nothing is left allocated or open. Work is bounded so
// that only a real hang runs long.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "img.h"
#include "recording_kernel.h"

namespace {

constexpr size_t CONTROL_BYTES = 4;
constexpr uint64_t MAX_DELIVERED_BYTES = 64u << 20;
constexpr const char* FILE_NAME = "fuzz.img";
constexpr int32_t WORK_BOUND_REACHED = 0x7FFF0001;

struct Delivery {
  int32_t expectedIndex = 0;
  int32_t height = 0;
  uint64_t bytes = 0;
  int32_t lineBytes = 0;
};

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzz_load: %s\n", what);
  std::abort();
}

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
  // Touch every byte of the line so the sanitizers see a short buffer.
  volatile uint8_t sum = 0;
  for (int32_t i = 0; i < delivery->lineBytes; ++i) sum = sum + line[i];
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < CONTROL_BYTES) return 0;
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
    return 0;
  }

  BitmapDesc bitmap{};
  bitmap.bitsPerPixel = ChooseBitsPerPixel(data[2]);
  bitmap.width = data[3] == 0 ? info.width : info.width + static_cast<int8_t>(data[3]) * 97;
  bitmap.colourOrder = data[1] >> 1;
  LoadOptions options{(data[1] & 1) ? CLIP_SOLID_RUNS : 0u};
  Delivery delivery;
  delivery.height = info.height;
  delivery.lineBytes = DeliveredLineBytes(info);
  LoadRequest request{
      FILE_NAME, &bitmap, TakeLine, reinterpret_cast<uintptr_t>(&delivery), ChooseChunkSize(data[0]),
      &info,     &options};
  int32_t result = fltLoad(&request);
  if (!IsLoadResult(result)) Fail("unexpected fltLoad result");
  if (result == SUCCESS && delivery.expectedIndex != info.height) Fail("success with lines missing");
  if (!kernel.Problems().empty()) {
    std::fprintf(stderr, "%s", kernel.Problems().c_str());
    Fail("blocks or handles left behind");
  }
  return 0;
}
