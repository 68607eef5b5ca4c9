// SPDX-License-Identifier: MIT
// load_helpers.h - loading files through the built module for tests: a
// LineCallback that keeps what it receives, the probe, the load, and a
// plain model of the plane layout to build files and expected lines from
// pixel values.
#ifndef TESTS_LOAD_HELPERS_H
#define TESTS_LOAD_HELPERS_H

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "img.h"
#include "img_bytes.h"
#include "module.h"
#include "recording_kernel.h"

namespace loadtest {

using testkernel::Bytes;
using testkernel::RecordingKernel;

// Bytes of a line the host receives, at the file's depth.
inline int32_t DeliveredLineBytes(const FileInfo& info) {
  if (info.bitsPerPixel == 1) return (info.width + 7) / 8;
  if (info.bitsPerPixel == 4) return (info.width + 1) / 2;
  if (info.bitsPerPixel == 24) return 3 * info.width;
  return info.width;
}

// What LineCallback received, one entry per call.
struct Delivered {
  std::vector<Bytes> lines;
  std::vector<int32_t> flags;
  std::vector<int32_t> indices;
  std::vector<int32_t> lineCounts;  // the constant 1
  std::vector<const uint8_t*> addresses;
  std::vector<size_t> readsBefore;  // HostRead calls made before each call
  bool wrongRecords = false;        // a call with another FileInfo or bitmap
  bool wrongValue = false;          // a call with another callback value
  // The answer for each call: 1, except `stopWith` at call number `stopAt`.
  int32_t stopAt = -1;
  int32_t stopWith = 1;
  const FileInfo* expectedInfo = nullptr;
  const BitmapDesc* expectedBitmap = nullptr;
  RecordingKernel* kernel = nullptr;
};

inline int32_t IMG_CALL KeepLine(FileInfo* info, BitmapDesc* bitmap, uint8_t* line, int32_t flags,
                                 int32_t index, int32_t lineCount, uintptr_t value) {
  auto* delivered = reinterpret_cast<Delivered*>(value);
  if (info != delivered->expectedInfo || bitmap != delivered->expectedBitmap) delivered->wrongRecords = true;
  delivered->lines.emplace_back(line, line + DeliveredLineBytes(*info));
  delivered->flags.push_back(flags);
  delivered->indices.push_back(index);
  delivered->lineCounts.push_back(lineCount);
  delivered->addresses.push_back(line);
  if (delivered->kernel != nullptr)
    delivered->readsBefore.push_back(delivered->kernel->CallsTo("HostRead").size());
  int32_t call = static_cast<int32_t>(delivered->lines.size()) - 1;
  return call == delivered->stopAt ? delivered->stopWith : 1;
}

// fltInfo on a file of the kernel, through a handle the host opens itself.
inline FileInfo Probe(RecordingKernel& kernel, const std::string& name, int32_t* result = nullptr) {
  FileInfo info{};
  int32_t handle = kernel.HostSideOpen(name);
  InfoRequest request{handle, &info};
  int32_t probed = testkernel::Module().info(&request);
  if (result != nullptr) *result = probed;
  kernel.HostSideClose(handle);
  return info;
}

struct LoadSetup {
  uint32_t chunkSize = 65536;
  uint32_t optionFlags = 0;
  int32_t bitmapBitsPerPixel = 8;
  int32_t bitmapWidth = 0;
  int32_t colourOrder = 0;
  int32_t stopAt = -1;
  int32_t stopWith = 1;
};

struct LoadOutcome {
  int32_t result = 0;
  Delivered delivered;
  BitmapDesc bitmap{};
};

// fltLoad of a file of the kernel with a FileInfo the caller chose (as a
// rule the probe's). The service log is cleared first, so it holds the
// load's calls only.
inline LoadOutcome Load(RecordingKernel& kernel, const std::string& name, FileInfo info,
                        const LoadSetup& setup = {}) {
  LoadOutcome outcome;
  outcome.bitmap.width = setup.bitmapWidth;
  outcome.bitmap.bitsPerPixel = setup.bitmapBitsPerPixel;
  outcome.bitmap.colourOrder = setup.colourOrder;
  outcome.delivered.stopAt = setup.stopAt;
  outcome.delivered.stopWith = setup.stopWith;
  outcome.delivered.expectedInfo = &info;
  outcome.delivered.expectedBitmap = &outcome.bitmap;
  outcome.delivered.kernel = &kernel;
  LoadOptions options{setup.optionFlags};
  LoadRequest request{
      name.c_str(),    &outcome.bitmap, KeepLine, reinterpret_cast<uintptr_t>(&outcome.delivered),
      setup.chunkSize, &info,           &options};
  kernel.ClearCalls();
  outcome.result = testkernel::Module().load(&request);
  return outcome;
}

// Probes the bytes as file `name`, then loads them.
inline LoadOutcome ProbeAndLoad(RecordingKernel& kernel, const std::string& name, const Bytes& bytes,
                                const LoadSetup& setup = {}) {
  kernel.AddFile(name, bytes);
  return Load(kernel, name, Probe(kernel, name), setup);
}

// ---- a plain model of the planes ----------------------------------------

// Pixel values of one line, one per pixel.
using Pixels = testkernel::Pixels;

using testkernel::PlaneBytes;

// The decoded bytes of one line: byte-aligned planes, plane k holding bit
// k of each value, every padding bit set to `padding` so that a reader
// that lets padding into a pixel shows it.
inline Bytes PlanesOf(const Pixels& pixels, int32_t planes, bool padding) {
  return testkernel::LinePlanes(pixels, planes, padding);
}

// The line the host should receive for those pixels.
inline Bytes ExpectedLine(const Pixels& pixels, int32_t planes) {
  size_t width = pixels.size();
  if (planes > 4) return pixels;
  if (planes > 1) {
    Bytes out((width + 1) / 2, 0);
    for (size_t x = 0; x < width; ++x) out[x / 2] |= static_cast<uint8_t>(x % 2 ? pixels[x] : pixels[x] << 4);
    return out;
  }
  Bytes out((width + 7) / 8, 0);
  for (size_t x = 0; x < width; ++x)
    if (pixels[x]) out[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  return out;
}

// Records for line bytes, as a plain greedy coder writes them: solid runs
// of 00 and FF, pattern runs of one byte (pattern length 1), bit strings of
// up to 255 bytes for everything else.
inline Bytes RecordsFor(const Bytes& line) {
  Bytes out;
  testkernel::PutRecords(out, line, testkernel::RunChoice::EVERY_RUN);
  return out;
}

}  // namespace loadtest

#endif  // TESTS_LOAD_HELPERS_H
