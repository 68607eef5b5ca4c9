// save_helpers.h - a host for fltSave in tests.
//
// SaveHost holds a bitmap's 1-bit rows and supplies them through the three
// save callbacks, the way a host does. It finds itself through the
// bitmap's host field, records every callback call together with the
// number of kernel calls made before it (so a test can see callbacks and
// services in one order), and can be told to fail or to change things at a
// given call.
//
//   RecordingKernel kernel;
//   SaveHost host(640, 480);
//   SaveRequest request = host.Request("out.img");
//   EXPECT_EQ(Module().save(&request), SUCCESS);
//   EXPECT_EQ(host.Trace(kernel), (std::vector<std::string>{"SaveStartCallback", "HostOpen", ...}));
#ifndef TESTS_SAVE_HELPERS_H
#define TESTS_SAVE_HELPERS_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "img.h"
#include "recording_kernel.h"

namespace savetest {

using testkernel::Bytes;

constexpr uintptr_t PASS_VALUE_A = 0xA11A;
constexpr uintptr_t PASS_VALUE_B = 0xB22B;
constexpr uintptr_t PASS_VALUE_C = 0xC33C;
constexpr uintptr_t SAVE_STATE = 0x5A5E;

inline int32_t RowBytes(int32_t width) { return (width + 7) / 8; }

inline Bytes Repeat(size_t count, uint8_t value) { return Bytes(count, value); }

// count bytes in which no two neighbours are equal.
inline Bytes Distinct(size_t count, uint8_t first = 1) {
  Bytes out(count);
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(first + 7 * i);
  return out;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

inline Bytes Complement(Bytes bytes) {
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(~b);
  return bytes;
}

// The 16 bytes the writer puts first: one plane, pattern length 1.
inline Bytes SaveHeader(uint16_t microns, uint16_t width, uint16_t height) {
  Bytes out = {0x00, 0x01, 0x00, 0x08, 0x00, 0x01, 0x00, 0x01};
  for (uint16_t word : {microns, microns, width, height}) {
    out.push_back(static_cast<uint8_t>(word >> 8));
    out.push_back(static_cast<uint8_t>(word));
  }
  return out;
}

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
    host->Note("SaveLineCallback " + std::to_string(lineIndex));
    host->lineCalls.push_back(LineCall{saveState, lineBuffer, lineIndex, lineCount, passValueA, passValueB,
                                       passValueC, lineFormat});
    int call = static_cast<int>(host->lineCalls.size());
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

// ---- images for round trips ----

enum class Fill { BLANK, INK, RANDOM, SPARSE, STRIPES, LONG_RUNS };

inline const char* FillName(Fill fill) {
  switch (fill) {
    case Fill::BLANK:
      return "blank";
    case Fill::INK:
      return "ink";
    case Fill::RANDOM:
      return "random";
    case Fill::SPARSE:
      return "sparse";
    case Fill::STRIPES:
      return "stripes";
    case Fill::LONG_RUNS:
      return "long_runs";
  }
  return "?";
}

// Rows of RowBytes(width) bytes. Padding bits are random too: the file
// must carry them as they stand, and a reader must ignore them.
inline std::vector<Bytes> MakeRows(int32_t width, int32_t height, Fill fill, uint32_t seed) {
  std::mt19937 random(seed);
  auto byte = [&random] { return static_cast<uint8_t>(random() & 0xFF); };
  std::vector<Bytes> rows(static_cast<size_t>(height), Bytes(static_cast<size_t>(RowBytes(width))));
  for (size_t y = 0; y < rows.size(); ++y) {
    Bytes& row = rows[y];
    switch (fill) {
      case Fill::BLANK:
        break;
      case Fill::INK:
        std::fill(row.begin(), row.end(), 0xFF);
        break;
      case Fill::RANDOM:
        for (uint8_t& b : row) b = byte();
        break;
      case Fill::SPARSE:
        for (uint8_t& b : row) b = (random() % 16 == 0) ? byte() : 0x00;
        break;
      case Fill::STRIPES:
        // Every third line blank; the others alternate runs of 00, FF and a
        // grey pattern, of lengths that cross 127.
        if (y % 3 != 0)
          for (size_t x = 0; x < row.size(); ++x) {
            static constexpr uint8_t VALUES[] = {0x00, 0xFF, 0xAA};
            row[x] = VALUES[(x / (100 + y % 60)) % 3];
          }
        break;
      case Fill::LONG_RUNS: {
        size_t x = 0;
        while (x < row.size()) {
          size_t length = 1 + random() % 400;
          uint8_t value = (random() % 4 == 0) ? byte() : ((random() & 1) ? 0xFF : 0x00);
          for (; length > 0 && x < row.size(); --length) row[x++] = value;
        }
        break;
      }
    }
  }
  return rows;
}

// The bits of pixel 0 to width - 1 of a row, padding cleared.
inline Bytes PixelBits(Bytes row, int32_t width) {
  if (width % 8 != 0 && !row.empty()) row.back() &= static_cast<uint8_t>(0xFF << (8 - width % 8));
  return row;
}

}  // namespace savetest

#endif  // TESTS_SAVE_HELPERS_H
