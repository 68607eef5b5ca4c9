// SPDX-License-Identifier: MIT
// Fault injection through the loaded module: every allocation, open, read
// (short and zero) and write (short) fails in turn, one at a time, for a
// set of files and images. Each case must give its documented result,
// release everything, and never deliver a wrong or repeated line.
// Also: the filter's peak memory is its buffers, whatever the height.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "img_bytes.h"
#include "load_helpers.h"
#include "module.h"
#include "recording_kernel.h"
#include "save_helpers.h"

using savetest::Fill;
using savetest::MakeRows;
using savetest::SaveHost;
using testkernel::Bytes;
using testkernel::HeaderFields;
using testkernel::MakeImg;
using testkernel::Module;
using testkernel::RecordingKernel;

namespace {

constexpr const char* IMG_NAME = "fault.img";

// ---- loading ------------------------------------------------------------

struct LoadOutcome {
  int32_t result = 0;
  std::vector<int32_t> indices;
  std::vector<Bytes> lines;
  bool outOfOrder = false;
};

int32_t IMG_CALL KeepLine(FileInfo* info, BitmapDesc*, uint8_t* line, int32_t, int32_t index, int32_t,
                          uintptr_t value) {
  auto* outcome = reinterpret_cast<LoadOutcome*>(value);
  int32_t expected = outcome->indices.empty() ? 0 : outcome->indices.back() + 1;
  if (index != expected) outcome->outOfOrder = true;
  outcome->indices.push_back(index);
  outcome->lines.emplace_back(line, line + loadtest::DeliveredLineBytes(*info));
  return 1;
}

FileInfo ProbeFile(RecordingKernel& kernel) {
  int32_t probed = 0;
  FileInfo info = loadtest::Probe(kernel, IMG_NAME, &probed);
  EXPECT_EQ(probed, SUCCESS);
  return info;
}

LoadOutcome Load(FileInfo info, uint32_t chunkSize) {
  LoadOutcome outcome;
  BitmapDesc bitmap{};
  bitmap.bitsPerPixel = 8;
  LoadOptions options{0};
  LoadRequest request{IMG_NAME,  &bitmap, KeepLine, reinterpret_cast<uintptr_t>(&outcome),
                      chunkSize, &info,   &options};
  outcome.result = Module().load(&request);
  return outcome;
}

struct LoadFile {
  const char* name;
  Bytes bytes;
};

// Chunk sizes: a read per byte, a header split across reads, one read.
constexpr uint32_t CHUNK_SIZES[] = {1, 7, 4096};

// `lines` lines of one bit string each, holding bytes 1, 2, ... `count`.
Bytes CountingBitStrings(int lines, uint8_t count) {
  Bytes records;
  Bytes counting;
  for (uint8_t b = 1; b <= count; ++b) counting.push_back(b);
  for (int line = 0; line < lines; ++line) testkernel::PutBitString(records, counting.data(), count);
  return records;
}

std::vector<LoadFile> LoadFiles() {
  return {
      {.name = "onePlane",
       .bytes = MakeImg(HeaderFields{.planes = 1, .width = 20, .height = 4},
                        {0x03, 0x80, 0x03, 0xA0, 0xB0, 0xC0, 0x00, 0x03, 0x5A, 0x83})},
      {.name = "longHeaderPattern2",
       .bytes =
           MakeImg(HeaderFields{.planes = 1, .width = 32, .height = 2, .patternLength = 2, .headerWords = 9},
                   {0x00, 0x02, 0x12, 0x34, 0x80, 0x00, 0x00, 0x00, 0x12, 0x34, 0x84})},
      {.name = "verticalReplication",
       .bytes = MakeImg(HeaderFields{.planes = 1, .width = 16, .height = 5},
                        {0x00, 0x00, 0xFF, 0x03, 0x80, 0x02, 0xF0, 0x0F, 0x82, 0x02})},
      {.name = "fourPlanes",
       .bytes = MakeImg(HeaderFields{.planes = 4, .width = 9, .height = 2},
                        {0x80, 0x08, 1, 2, 3, 4, 5, 6, 7, 8, 0x88})},
      {.name = "eightPlanes",
       .bytes = MakeImg(HeaderFields{.planes = 8, .width = 9, .height = 3}, CountingBitStrings(3, 16))},
  };
}

int CountCalls(const RecordingKernel& kernel, const std::string& service) {
  return static_cast<int>(kernel.CallsTo(service).size());
}

// Checks one faulty load against the clean one: the lines it delivered are
// the clean run's first lines, in order.
void ExpectPrefixOfClean(const LoadOutcome& faulty, const LoadOutcome& clean, const std::string& what) {
  EXPECT_FALSE(faulty.outOfOrder) << what;
  ASSERT_LE(faulty.lines.size(), clean.lines.size()) << what;
  for (size_t i = 0; i < faulty.lines.size(); ++i)
    EXPECT_EQ(faulty.lines[i], clean.lines[i]) << what << " line " << i;
}

TEST(FaultSweep, LoadingFailsCleanlyAtEveryService) {
  int injected = 0;
  for (const LoadFile& file : LoadFiles())
    for (uint32_t chunkSize : CHUNK_SIZES) {
      LoadOutcome clean;
      int allocs = 0;
      int reads = 0;
      {
        RecordingKernel kernel;
        kernel.AddFile(IMG_NAME, file.bytes);
        FileInfo info = ProbeFile(kernel);
        kernel.ClearCalls();
        clean = Load(info, chunkSize);
        ASSERT_EQ(clean.result, SUCCESS) << file.name;
        allocs = CountCalls(kernel, "HostAlloc");
        reads = CountCalls(kernel, "HostRead");
        ASSERT_EQ(kernel.Problems(), "");
      }
      using Fault = std::function<void(RecordingKernel&)>;
      struct Case {
        std::string what;
        Fault inject;
        int32_t expected;  // 0: SUCCESS or ERR_CORRUPT, lines a prefix
      };
      std::vector<Case> cases;
      for (int n = 1; n <= allocs; ++n)
        cases.push_back({.what = "alloc " + std::to_string(n),
                         .inject = [n](RecordingKernel& k) { k.FailAlloc(n); },
                         .expected = ERR_NOMEM});
      cases.push_back(
          {.what = "open", .inject = [](RecordingKernel& k) { k.FailOpen(1); }, .expected = ERR_OPEN});
      for (int n = 1; n <= reads; ++n) {
        cases.push_back({.what = "zero read " + std::to_string(n),
                         .inject = [n](RecordingKernel& k) { k.AnswerRead(n, 0); },
                         .expected = 0});
        cases.push_back({.what = "short read " + std::to_string(n),
                         .inject = [n](RecordingKernel& k) { k.LimitRead(n, 3); },
                         .expected = 0});
        cases.push_back({.what = "failed read " + std::to_string(n),
                         .inject = [n](RecordingKernel& k) { k.AnswerRead(n, -1); },
                         .expected = 0});
      }
      for (const Case& c : cases) {
        std::string what = std::string(file.name) + " chunk " + std::to_string(chunkSize) + ": " + c.what;
        RecordingKernel kernel;
        kernel.AddFile(IMG_NAME, file.bytes);
        FileInfo info = ProbeFile(kernel);
        kernel.RestartCallNumbers();  // the probe read; the load's first read is read 1
        c.inject(kernel);
        LoadOutcome faulty = Load(info, chunkSize);
        ++injected;
        if (c.expected != 0) {
          EXPECT_EQ(faulty.result, c.expected) << what;
          EXPECT_TRUE(faulty.lines.empty()) << what;
        } else {
          EXPECT_TRUE(faulty.result == SUCCESS || faulty.result == ERR_CORRUPT)
              << what << ": " << faulty.result;
          if (faulty.result == SUCCESS) {
            EXPECT_EQ(faulty.lines.size(), clean.lines.size()) << what;
          }
          ExpectPrefixOfClean(faulty, clean, what);
        }
        EXPECT_EQ(kernel.Problems(), "") << what;
      }
    }
  std::printf("load faults injected: %d\n", injected);
  RecordProperty("loadFaultsInjected", injected);
}

// ---- saving -------------------------------------------------------------

constexpr uint32_t NOISE_SEED = 12345;

// Noise lines, every third line blank: bit strings and solid runs.
void PaintNoise(SaveHost& host) {
  host.rows = MakeRows(host.bitmap.width, host.bitmap.height, Fill::RANDOM_AND_BLANK_LINES, NOISE_SEED);
}

int32_t Save(SaveHost& host) {
  SaveRequest request = host.Request(IMG_NAME);
  return Module().save(&request);
}

TEST(FaultSweep, SavingFailsCleanlyAtEveryService) {
  int injected = 0;
  // One image in a single block, one that spans several blocks.
  // One image in a single block, ones that span several blocks, and the
  // empty images whose file is the bare header.
  for (auto [width, height] :
       {std::pair{100, 20}, std::pair{4000, 200}, std::pair{65535, 12}, std::pair{0, 3}, std::pair{640, 0}}) {
    std::vector<int64_t> writeCounts;  // what each write of the clean save was given
    {
      RecordingKernel kernel;
      SaveHost host(width, height);
      PaintNoise(host);
      ASSERT_EQ(Save(host), SUCCESS);
      for (const auto& call : kernel.CallsTo("HostWrite")) writeCounts.push_back(call.Count());
      ASSERT_EQ(kernel.Problems(), "");
    }
    struct Case {
      std::string what;
      std::function<void(RecordingKernel&)> inject;
      int32_t expected;
    };
    std::vector<Case> cases = {
        {.what = "alloc", .inject = [](RecordingKernel& k) { k.FailAlloc(1); }, .expected = ERR_NOMEM},
        {.what = "open", .inject = [](RecordingKernel& k) { k.FailOpen(1); }, .expected = ERR_CREATE}};
    for (int n = 1; n <= static_cast<int>(writeCounts.size()); ++n) {
      auto count = static_cast<uint32_t>(writeCounts[static_cast<size_t>(n - 1)]);
      std::string number = std::to_string(n);
      // A write that reports more than it was given is no success either.
      cases.push_back(
          {.what = "over-reported write " + number,
           .inject = [n, count](RecordingKernel& k) { k.AnswerWrite(n, static_cast<int32_t>(count) + 1); },
           .expected = ERR_WRITE});
      if (count == 0) continue;  // an empty write cannot fall short
      cases.push_back({.what = "short write " + number,
                       .inject = [n, count](RecordingKernel& k) { k.LimitWrite(n, count - 1); },
                       .expected = ERR_WRITE});
      cases.push_back({.what = "zero write " + number,
                       .inject = [n](RecordingKernel& k) { k.LimitWrite(n, 0); },
                       .expected = ERR_WRITE});
    }
    for (const Case& c : cases) {
      std::string what = std::to_string(width) + "x" + std::to_string(height) + ": " + c.what;
      RecordingKernel kernel;
      SaveHost host(width, height);
      PaintNoise(host);
      c.inject(kernel);
      EXPECT_EQ(Save(host), c.expected) << what;
      ++injected;
      EXPECT_EQ(host.startCalls, 1) << what;
      EXPECT_EQ(host.endCalls, 1) << what;
      std::vector<int32_t> fetched = host.LineIndices();
      for (size_t i = 0; i < fetched.size(); ++i) EXPECT_EQ(fetched[i], static_cast<int32_t>(i)) << what;
      EXPECT_EQ(kernel.Problems(), "") << what;
    }
  }
  std::printf("save faults injected: %d\n", injected);
  RecordProperty("saveFaultsInjected", injected);
}

// ---- memory bound -------------------------------------------------------

constexpr int32_t WIDEST = 65535;

// A 1-plane file of blank lines, each coded as solid runs.
Bytes BlankFile(int32_t width, int32_t height) {
  Bytes records;
  for (int32_t y = 0; y < height; ++y) {
    int32_t left = (width + 7) / 8;
    while (left > 0) {
      int32_t run = std::min(left, 127);
      records.push_back(static_cast<uint8_t>(run));
      left -= run;
    }
  }
  return MakeImg(HeaderFields{.planes = 1, .width = width, .height = height}, records);
}

int32_t IMG_CALL CountLine(FileInfo*, BitmapDesc*, uint8_t*, int32_t, int32_t, int32_t, uintptr_t value) {
  ++*reinterpret_cast<int32_t*>(value);
  return 1;
}

TEST(MemoryBound, LoadPeakIsTheBuffersWhateverTheHeight) {
  constexpr uint32_t chunkSize = 32768;
  const uint64_t buffers = chunkSize + 2 * (4 * uint64_t{WIDEST} + 16);
  for (int32_t height : {1, 64, 3000}) {
    RecordingKernel kernel;
    kernel.SetRecording(false);
    kernel.AddFile(IMG_NAME, BlankFile(WIDEST, height));
    FileInfo info = ProbeFile(kernel);
    kernel.ResetPeak();
    int32_t lines = 0;
    BitmapDesc bitmap{};
    bitmap.bitsPerPixel = 1;
    LoadOptions options{0};
    LoadRequest request{IMG_NAME,  &bitmap, CountLine, reinterpret_cast<uintptr_t>(&lines),
                        chunkSize, &info,   &options};
    ASSERT_EQ(Module().load(&request), SUCCESS);
    EXPECT_EQ(lines, height);
    EXPECT_EQ(kernel.PeakBytes(), buffers) << "height " << height;
    EXPECT_EQ(kernel.Problems(), "");
  }
}

TEST(MemoryBound, SavePeakIsTheBlockWhateverTheHeight) {
  for (int32_t height : {1, 64, 3000}) {
    RecordingKernel kernel;
    kernel.SetRecording(false);
    // Every bitmap line is the same blank line (the host's rows start
    // blank); the writer sees a tall image.
    SaveHost host(WIDEST, height);
    host.keepTrace = false;
    ASSERT_EQ(Save(host), SUCCESS);
    EXPECT_EQ(kernel.PeakBytes(), 32768u) << "height " << height;
    EXPECT_EQ(kernel.Problems(), "");
  }
}

}  // namespace
