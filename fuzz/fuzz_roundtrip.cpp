// SPDX-License-Identifier: MIT
// fuzz_roundtrip - save a 1-bit image with fltSave, load it back with
// fltLoad, and require the stored values back.
//
// Input: width (2 bytes, high first, taken mod 2048), height (1 byte),
// invert flag (1 byte), then the image bytes, repeated as needed.
#include <cstdint>
#include <vector>

#include "fuzz_outcome.h"
#include "img.h"
#include "recording_kernel.h"
#include "support/save_host.h"

namespace {

constexpr size_t CONTROL_BYTES = 4;
constexpr int32_t MAX_WIDTH = 2048;
constexpr const char* FILE_NAME = "roundtrip.img";

using testkernel::Bytes;

// What the load compares each delivered line with.
struct Expected {
  const savetest::SaveHost* host;
  int32_t loadedLines = 0;
};

[[noreturn]] void Fail(const char* what) { fuzzoutcome::Fail("fuzz_roundtrip", what); }

// fltLoad hands loaded lines to this callback. index picks the saved row, and value carries the
// address of the Expected held in FuzzOutcome. Just the bytes the saved row has are compared, so
// anything beyond them in line is ignored.
int32_t IMG_CALL CheckLine(FileInfo*, BitmapDesc*, uint8_t* line, int32_t, int32_t index, int32_t,
                           uintptr_t value) {
  auto* expected = reinterpret_cast<Expected*>(value);
  const savetest::SaveHost& host = *expected->host;
  const Bytes& stored = host.rows[static_cast<size_t>(index)];
  for (size_t i = 0; i < stored.size(); ++i) {
    // With invert set the complement is wanted: a stored 0xF0 must come back as 0x0F.
    uint8_t want = host.format.invert ? static_cast<uint8_t>(~stored[i]) : stored[i];
    if (line[i] != want) Fail("loaded line differs from the saved one");
  }
  ++expected->loadedLines;
  return 1;
}

}  // namespace

std::string FuzzOutcome(const uint8_t* data, size_t size) {
  if (size < CONTROL_BYTES) return "too short for the control bytes";
  // Gives 0 to 2047: bytes 0x04 0x10 make 1040, while 0x08 0x01 make 2049 and wrap to 1. Width and
  // height may both be 0.
  int32_t width = ((data[0] << 8) | data[1]) % MAX_WIDTH;
  int32_t height = data[2];
  testkernel::RecordingKernel kernel;
  kernel.SetRecording(false);
  savetest::SaveHost host(width, height);
  host.keepTrace = false;
  host.format.invert = data[3];
  size_t available = size - CONTROL_BYTES;
  size_t at = 0;
  // at runs on from row to row, so three image bytes a b c fill two-byte rows as ab, ca, bc. With
  // no image bytes the rows become zero, and the test on available also keeps the modulo from
  // dividing by zero.
  for (Bytes& row : host.rows)
    for (uint8_t& b : row) b = available > 0 ? data[CONTROL_BYTES + at++ % available] : 0;
  SaveRequest save = host.Request(FILE_NAME);
  if (fltSave(&save) != SUCCESS) Fail("save failed");

  FileInfo info{};
  // The probe comes before the load because the info it fills is passed on in the load request.
  int32_t handle = kernel.HostSideOpen(FILE_NAME);
  InfoRequest infoRequest{handle, &info};
  int32_t probed = fltInfo(&infoRequest);
  kernel.HostSideClose(handle);
  if (probed != SUCCESS) Fail("saved file not recognised");
  if (info.width != width || info.height != height || info.bitsPerPixel != 1) Fail("saved header differs");

  BitmapDesc target{};
  target.bitsPerPixel = 1;
  LoadOptions options{0};
  Expected expected{&host};
  LoadRequest load{FILE_NAME, &target, CheckLine, reinterpret_cast<uintptr_t>(&expected),
                   4096,      &info,   &options};
  if (fltLoad(&load) != SUCCESS) Fail("load of a saved file failed");
  // CheckLine sees just the lines that arrive, so this count is what catches a load that reports
  // success but delivers too few.
  if (expected.loadedLines != height) Fail("lines missing");
  if (!kernel.Problems().empty()) Fail("blocks or handles left behind");
  return "saved and loaded back " + fuzzoutcome::Size(width, height);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzOutcome(data, size);
  return 0;
}
