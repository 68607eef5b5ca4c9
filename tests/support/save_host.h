// SPDX-License-Identifier: MIT
// save_host.h - a host for fltSave on the test side: the save tests, the
// fault sweep, the benchmarks and the round-trip fuzzer save through it.
//
// SaveHost holds a bitmap's 1-bit rows and supplies them through the three
// save callbacks, the way a host does. It finds itself through the
// bitmap's host field, records every callback call together with the
// number of kernel calls made before it (so a test can see callbacks and
// services in one order), and can be told to fail or to change things at a
// given call. With keepTrace off it records nothing but the counts.
//
//   RecordingKernel kernel;
//   SaveHost host(640, 480);
//   SaveRequest request = host.Request("out.img");
//   EXPECT_EQ(Module().save(&request), SUCCESS);
//   EXPECT_EQ(host.Trace(kernel), (std::vector<std::string>{"SaveStartCallback", "HostOpen", ...}));
#ifndef TESTS_SUPPORT_SAVE_HOST_H
#define TESTS_SUPPORT_SAVE_HOST_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "img.h"
#include "img_writer.h"
#include "recording_kernel.h"

namespace savetest {

using testkernel::Bytes;

constexpr uintptr_t PASS_VALUE_A = 0xA11A;
constexpr uintptr_t PASS_VALUE_B = 0xB22B;
constexpr uintptr_t PASS_VALUE_C = 0xC33C;
constexpr uintptr_t SAVE_STATE = 0x5A5E;

inline int32_t RowBytes(int32_t width) { return (width + 7) / 8; }

struct LineCall {
  uintptr_t saveState;
  uint8_t* lineBuffer;
  int32_t lineIndex;
  int32_t lineCount;
  uintptr_t passValueA, passValueB, passValueC;
  LineFormat* lineFormat;
};

class SaveHost {
 public:
  // Sizes the header cannot hold get no rows: the writer refuses them.
  SaveHost(int32_t width, int32_t height) {
    bitmap.width = width;
    bitmap.height = height;
    bitmap.bitsPerPixel = 1;
    bitmap.lineOrder = ORDER_TOP_DOWN;
    bitmap.resolution = 300;
    bitmap.hostData = reinterpret_cast<uintptr_t>(this);
    bool fits = width >= 0 && width <= 65535 && height >= 0 && height <= 65535;
    if (!fits) return;
    rows.assign(static_cast<size_t>(height), Bytes(static_cast<size_t>(RowBytes(width)), 0));
    lineBuffer.assign(static_cast<size_t>(RowBytes(width)) + 1, 0);
  }
  SaveHost(const SaveHost&) = delete;
  SaveHost& operator=(const SaveHost&) = delete;

  SaveRequest Request(const char* fileName) {
    return SaveRequest{fileName, &bitmap, 1, PASS_VALUE_A, PASS_VALUE_B, PASS_VALUE_C, Start, End, Line};
  }

  // ---- the image and its line format ----
  BitmapDesc bitmap{};
  std::vector<Bytes> rows;  // bitmap line i, RowBytes(width) bytes
  LineFormat format{0};
  Bytes lineBuffer;

  // ---- behaviour ----
  // Off: the line callback only counts its calls and copies rows, as a
  // plain host does (benchmarks, fuzzing); events and lineCalls stay empty.
  bool keepTrace = true;
  int32_t startResult = 1;
  bool changePassValueACopy = false;
  uintptr_t changedPassValueACopy = 0;
  int failAtLineCall = 0;  // this SaveLineCallback call (from 1) returns lineFailResult
  int32_t lineFailResult = 0;
  int changeInvertAtLineCall = 0;  // this call sets the invert flag to changedInvert
  uint8_t changedInvert = 0;

  // ---- what happened ----
  struct Event {
    size_t kernelCallsBefore;
    std::string text;
  };
  std::vector<Event> events;
  std::vector<LineCall> lineCalls;
  int lineCallCount = 0;
  int startCalls = 0;
  int endCalls = 0;
  // Start callback arguments.
  int32_t startOne = 0, startLineCount = 0;
  uintptr_t startPassValueB = 0, startPassValueC = 0, passValueACopyAtStart = 0;
  uintptr_t* startSaveStateAddress = nullptr;
  uintptr_t* startPassValueACopyAddress = nullptr;
  uint8_t** startLineBufferAddress = nullptr;
  LineFormat** startLineFormatAddress = nullptr;
  // End callback arguments and what they designated.
  uintptr_t* endSaveStateAddress = nullptr;
  uintptr_t* endPassValueACopyAddress = nullptr;
  uint8_t** endLineBufferAddress = nullptr;
  LineFormat** endLineFormatAddress = nullptr;
  uintptr_t endSaveState = 0, endPassValueACopy = 0;
  uint8_t* endLineBuffer = nullptr;
  LineFormat* endLineFormat = nullptr;

  std::vector<int32_t> LineIndices() const {
    std::vector<int32_t> out;
    for (const LineCall& call : lineCalls) out.push_back(call.lineIndex);
    return out;
  }

  // Kernel services and callbacks in the order they were called.
  std::vector<std::string> Trace(const testkernel::RecordingKernel& kernel) const {
    std::vector<std::string> services = kernel.Services();
    std::vector<std::string> out;
    size_t next = 0;
    for (const Event& event : events) {
      while (next < event.kernelCallsBefore && next < services.size()) out.push_back(services[next++]);
      out.push_back(event.text);
    }
    while (next < services.size()) out.push_back(services[next++]);
    return out;
  }

 private:
  static SaveHost* Self(BitmapDesc* bitmap) { return reinterpret_cast<SaveHost*>(bitmap->hostData); }

  void Note(std::string text) {
    if (!keepTrace) return;
    size_t before = testkernel::Current() ? testkernel::Current()->Calls().size() : 0;
    events.push_back(Event{before, std::move(text)});
  }

  static int32_t IMG_CALL Start(BitmapDesc* bitmap, uintptr_t* saveState, int32_t one,
                                uintptr_t* passValueACopy, uint8_t** lineBuffer, int32_t lineCount,
                                uintptr_t passValueB, uintptr_t passValueC, LineFormat** lineFormat) {
    SaveHost* host = Self(bitmap);
    host->Note("SaveStartCallback");
    ++host->startCalls;
    host->startOne = one;
    host->startLineCount = lineCount;
    host->startPassValueB = passValueB;
    host->startPassValueC = passValueC;
    host->passValueACopyAtStart = *passValueACopy;
    host->startSaveStateAddress = saveState;
    host->startPassValueACopyAddress = passValueACopy;
    host->startLineBufferAddress = lineBuffer;
    host->startLineFormatAddress = lineFormat;
    *saveState = SAVE_STATE;
    *lineBuffer = host->lineBuffer.data();
    *lineFormat = &host->format;
    if (host->changePassValueACopy) *passValueACopy = host->changedPassValueACopy;
    return host->startResult;
  }

  static int32_t IMG_CALL Line(BitmapDesc* bitmap, uintptr_t saveState, uint8_t* lineBuffer,
                               int32_t lineIndex, int32_t lineCount, uintptr_t passValueA,
                               uintptr_t passValueB, uintptr_t passValueC, LineFormat* lineFormat) {
    SaveHost* host = Self(bitmap);
    int call = ++host->lineCallCount;
    if (host->keepTrace) {
      host->Note("SaveLineCallback " + std::to_string(lineIndex));
      host->lineCalls.push_back(LineCall{saveState, lineBuffer, lineIndex, lineCount, passValueA, passValueB,
                                         passValueC, lineFormat});
    }
    if (call == host->changeInvertAtLineCall) host->format.invert = host->changedInvert;
    if (call == host->failAtLineCall) return host->lineFailResult;
    const Bytes& row = host->rows.at(static_cast<size_t>(lineIndex));
    if (!row.empty()) std::memcpy(host->lineBuffer.data(), row.data(), row.size());
    return 1;
  }

  static int32_t IMG_CALL End(BitmapDesc* bitmap, uintptr_t* saveState, uintptr_t* passValueACopy,
                              uint8_t** lineBuffer, LineFormat** lineFormat) {
    SaveHost* host = Self(bitmap);
    host->Note("SaveEndCallback");
    ++host->endCalls;
    host->endSaveStateAddress = saveState;
    host->endPassValueACopyAddress = passValueACopy;
    host->endLineBufferAddress = lineBuffer;
    host->endLineFormatAddress = lineFormat;
    host->endSaveState = *saveState;
    host->endPassValueACopy = *passValueACopy;
    host->endLineBuffer = *lineBuffer;
    host->endLineFormat = *lineFormat;
    return 1;
  }
};

}  // namespace savetest

#endif  // TESTS_SUPPORT_SAVE_HOST_H
