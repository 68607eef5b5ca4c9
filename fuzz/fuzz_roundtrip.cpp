// fuzz_roundtrip - save a 1-bit image with fltSave, load it back with
// fltLoad, and require the stored values back.
//
// Input: width (2 bytes, high first, taken mod 2048), height (1 byte),
// invert flag (1 byte), then the image bytes, repeated as needed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "img.h"
#include "recording_kernel.h"

namespace {

constexpr size_t CONTROL_BYTES = 4;
constexpr int32_t MAX_WIDTH = 2048;
constexpr const char* FILE_NAME = "roundtrip.img";

struct Image {
  int32_t width;
  int32_t height;
  int32_t lineBytes;
  uint8_t invert;
  std::vector<uint8_t> pixels;  // height lines of lineBytes
  std::vector<uint8_t> lineBuffer;
  LineFormat format;
  int32_t loadedLines = 0;
};

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzz_roundtrip: %s\n", what);
  std::abort();
}

int32_t IMG_CALL StartSave(BitmapDesc*, uintptr_t*, int32_t, uintptr_t* copyA, uint8_t** lineBuffer, int32_t,
                           uintptr_t, uintptr_t, LineFormat** lineFormat) {
  auto* image = reinterpret_cast<Image*>(*copyA);
  *lineBuffer = image->lineBuffer.data();
  *lineFormat = &image->format;
  return 1;
}

int32_t IMG_CALL SupplyLine(BitmapDesc*, uintptr_t, uint8_t* lineBuffer, int32_t index, int32_t, uintptr_t a,
                            uintptr_t, uintptr_t, LineFormat*) {
  auto* image = reinterpret_cast<Image*>(a);
  if (image->lineBytes == 0) return 1;  // width 0: no bytes, maybe no storage
  std::memcpy(lineBuffer, image->pixels.data() + static_cast<size_t>(index) * image->lineBytes,
              static_cast<size_t>(image->lineBytes));
  return 1;
}

int32_t IMG_CALL EndSave(BitmapDesc*, uintptr_t*, uintptr_t*, uint8_t**, LineFormat**) { return 1; }

int32_t IMG_CALL CheckLine(FileInfo*, BitmapDesc*, uint8_t* line, int32_t, int32_t index, int32_t,
                           uintptr_t value) {
  auto* image = reinterpret_cast<Image*>(value);
  const uint8_t* stored = image->pixels.data() + static_cast<size_t>(index) * image->lineBytes;
  for (int32_t i = 0; i < image->lineBytes; ++i) {
    uint8_t expected = image->invert ? static_cast<uint8_t>(~stored[i]) : stored[i];
    if (line[i] != expected) Fail("loaded line differs from the saved one");
  }
  ++image->loadedLines;
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < CONTROL_BYTES) return 0;
  Image image;
  image.width = ((data[0] << 8) | data[1]) % MAX_WIDTH;
  image.height = data[2];
  image.invert = data[3];
  image.format.invert = data[3];
  image.lineBytes = (image.width + 7) / 8;
  image.pixels.resize(static_cast<size_t>(image.lineBytes) * image.height);
  size_t available = size - CONTROL_BYTES;
  for (size_t i = 0; i < image.pixels.size() && available > 0; ++i)
    image.pixels[i] = data[CONTROL_BYTES + i % available];
  image.lineBuffer.resize(static_cast<size_t>(image.lineBytes) + 1);

  testkernel::RecordingKernel kernel;
  kernel.SetRecording(false);
  BitmapDesc bitmap{};
  bitmap.width = image.width;
  bitmap.height = image.height;
  bitmap.lineOrder = ORDER_TOP_DOWN;
  bitmap.resolution = 300;
  uintptr_t self = reinterpret_cast<uintptr_t>(&image);
  SaveRequest save{FILE_NAME, &bitmap, 1, self, 0, 0, StartSave, EndSave, SupplyLine};
  if (fltSave(&save) != SUCCESS) Fail("save failed");

  FileInfo info{};
  int32_t handle = kernel.HostSideOpen(FILE_NAME);
  InfoRequest infoRequest{handle, &info};
  int32_t probed = fltInfo(&infoRequest);
  kernel.HostSideClose(handle);
  if (probed != SUCCESS) Fail("saved file not recognised");
  if (info.width != image.width || info.height != image.height || info.bitsPerPixel != 1)
    Fail("saved header differs");

  BitmapDesc target{};
  target.bitsPerPixel = 1;
  LoadOptions options{0};
  LoadRequest load{FILE_NAME, &target, CheckLine, self, 4096, &info, &options};
  if (fltLoad(&load) != SUCCESS) Fail("load of a saved file failed");
  if (image.loadedLines != image.height) Fail("lines missing");
  if (!kernel.Problems().empty()) Fail("blocks or handles left behind");
  return 0;
}
