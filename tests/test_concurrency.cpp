// SPDX-License-Identifier: MIT
// The module from several threads at once: probes, loads and saves of
// different files on different handles run together through the dlopen'd
// module and the (locked) recording kernel, and every result matches the
// same work done on one thread. Built and run under ThreadSanitizer by
// scripts/run-tests, where a race fails the test as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "img.h"
#include "img_bytes.h"
#include "module.h"
#include "recording_kernel.h"
#include "save_helpers.h"

using testkernel::Bytes;
using testkernel::Module;
using testkernel::RecordingKernel;

namespace {

constexpr int THREADS = 8;
constexpr int ROUNDS = 20;
// Chunk size 1 reads through the careful decoder, the others through the
// fast one.
const uint32_t CHUNK_SIZES[] = {1, 7, 65536};

struct SaveCase {
  int32_t width;
  int32_t height;
  savetest::Fill fill;
};

const SaveCase SAVES[] = {
    {.width = 1, .height = 3, .fill = savetest::Fill::INK},
    {.width = 17, .height = 20, .fill = savetest::Fill::RANDOM},
    {.width = 640, .height = 40, .fill = savetest::Fill::STRIPES},
    {.width = 1003, .height = 25, .fill = savetest::Fill::LONG_RUNS},
    {.width = 64, .height = 64, .fill = savetest::Fill::SPARSE},
};

// ---- one probe, load or save, described as text to compare -------------

std::string DescribeInfo(int32_t result, const FileInfo& info) {
  if (result != SUCCESS) return "probe " + std::to_string(result);
  return "probe " + std::to_string(info.width) + "x" + std::to_string(info.height) + "x" +
         std::to_string(info.bitsPerPixel) + " " + std::to_string(info.imageSize) + " " +
         std::to_string(info.xResolution) + "," + std::to_string(info.yResolution);
}

struct Lines {
  std::string text;
  int32_t bytesPerLine = 0;
};

int32_t IMG_CALL KeepLineText(FileInfo*, BitmapDesc*, uint8_t* line, int32_t flags, int32_t index, int32_t,
                              uintptr_t value) {
  auto* lines = reinterpret_cast<Lines*>(value);
  lines->text += std::to_string(index) + "/" + std::to_string(flags) + ":";
  lines->text.append(reinterpret_cast<const char*>(line), static_cast<size_t>(lines->bytesPerLine));
  return 1;
}

int32_t LineBytes(const FileInfo& info) {
  if (info.bitsPerPixel == 1) return (info.width + 7) / 8;
  if (info.bitsPerPixel == 4) return (info.width + 1) / 2;
  return info.width;
}

// Probes on a handle of its own, then loads: the text of all it got.
std::string ProbeAndLoad(RecordingKernel& kernel, const std::string& name, uint32_t chunkSize) {
  FileInfo info{};
  int32_t handle = kernel.HostSideOpen(name);
  InfoRequest probe{handle, &info};
  int32_t probed = Module().info(&probe);
  kernel.HostSideClose(handle);
  std::string text = DescribeInfo(probed, info);
  if (probed != SUCCESS) return text;
  BitmapDesc bitmap{};
  bitmap.width = info.width;
  bitmap.bitsPerPixel = info.bitsPerPixel;
  Lines lines;
  lines.bytesPerLine = LineBytes(info);
  LoadOptions options{0};
  LoadRequest load{name.c_str(), &bitmap, KeepLineText, reinterpret_cast<uintptr_t>(&lines),
                   chunkSize,    &info,   &options};
  int32_t loaded = Module().load(&load);
  std::string palette;
  for (int32_t i = 0; i < bitmap.paletteCount; ++i)
    palette += std::to_string(bitmap.palette[i].red) + "." + std::to_string(bitmap.palette[i].green) + "." +
               std::to_string(bitmap.palette[i].blue) + " ";
  return text + " load " + std::to_string(loaded) + " palette " + palette + lines.text;
}

// Saves the case as `name`: the result and the file written.
std::string Save(RecordingKernel& kernel, const SaveCase& c, const std::string& name) {
  savetest::SaveHost host(c.width, c.height);
  host.rows = savetest::MakeRows(c.width, c.height, c.fill, static_cast<uint32_t>(c.width * 31 + c.height));
  SaveRequest request = host.Request(name.c_str());
  int32_t result = Module().save(&request);
  Bytes file = kernel.File(name);
  return "save " + std::to_string(result) + " " + std::string(file.begin(), file.end());
}

// ---- the work of one thread ----------------------------------------------

struct Work {
  std::vector<std::string> inputs;
  std::vector<std::string> loads;  // per input and chunk size, in order
  std::vector<std::string> saves;  // per save case
};

// Every probe and load of the inputs, every save (to names of its own),
// starting at a different place for each thread so that different work
// overlaps.
Work DoAll(RecordingKernel& kernel, const std::vector<std::string>& inputs, int thread) {
  Work work;
  const size_t loadCount = inputs.size() * std::size(CHUNK_SIZES);
  work.loads.resize(loadCount);
  work.saves.resize(std::size(SAVES));
  for (size_t step = 0; step < loadCount; ++step) {
    const size_t at = (step + static_cast<size_t>(thread) * 5) % loadCount;
    work.loads[at] =
        ProbeAndLoad(kernel, inputs[at / std::size(CHUNK_SIZES)], CHUNK_SIZES[at % std::size(CHUNK_SIZES)]);
    if (step % 3 == 0) {
      const size_t save = (step / 3 + static_cast<size_t>(thread)) % std::size(SAVES);
      work.saves[save] =
          Save(kernel, SAVES[save], "out_" + std::to_string(thread) + "_" + std::to_string(save) + ".img");
    }
  }
  for (size_t save = 0; save < std::size(SAVES); ++save)
    if (work.saves[save].empty())
      work.saves[save] =
          Save(kernel, SAVES[save], "out_" + std::to_string(thread) + "_" + std::to_string(save) + ".img");
  return work;
}

// The inputs: each save case's file, the same cut short, a 4-plane file,
// and a file that is no IMG file.
std::vector<std::string> MakeInputs(RecordingKernel& kernel) {
  std::vector<std::string> inputs;
  for (size_t i = 0; i < std::size(SAVES); ++i) {
    const std::string name = "in_" + std::to_string(i) + ".img";
    Save(kernel, SAVES[i], name);
    Bytes file = kernel.File(name);
    inputs.push_back(name);
    kernel.AddFile("cut_" + name,
                   Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() / 2)));
    inputs.push_back("cut_" + name);
  }
  constexpr uint8_t BLACK_RUN_OF_1 = 0x81;
  kernel.AddFile("planes4.img",
                 testkernel::MakeImg({.planes = 4, .width = 8, .height = 2}, Bytes(8, BLACK_RUN_OF_1)));
  inputs.push_back("planes4.img");
  kernel.AddFile("text.img", Bytes(40, 'x'));
  inputs.push_back("text.img");
  return inputs;
}

TEST(Concurrency, ThreadsGetWhatOneThreadGets) {
  RecordingKernel kernel;
  kernel.SetRecording(false);  // the books on blocks and handles are still kept
  const std::vector<std::string> inputs = MakeInputs(kernel);
  const Work alone = DoAll(kernel, inputs, 0);
  ASSERT_EQ(kernel.Problems(), "");
  // The work is not all failures: whole files load, cut ones end corrupt.
  const std::string loaded = " load " + std::to_string(SUCCESS) + " ";
  const std::string corrupt = " load " + std::to_string(ERR_CORRUPT) + " ";
  ASSERT_NE(alone.loads.front().find(loaded), std::string::npos) << alone.loads.front();
  ASSERT_TRUE(std::any_of(alone.loads.begin(), alone.loads.end(),
                          [&](const std::string& load) { return load.find(corrupt) != std::string::npos; }));
  ASSERT_EQ(alone.saves.front().rfind("save " + std::to_string(SUCCESS) + " ", 0), 0u);

  for (int round = 0; round < ROUNDS; ++round) {
    std::vector<Work> done(THREADS);
    std::vector<std::thread> threads;
    for (int thread = 0; thread < THREADS; ++thread)
      threads.emplace_back([&, thread] { done[thread] = DoAll(kernel, inputs, thread); });
    for (std::thread& thread : threads) thread.join();
    for (int thread = 0; thread < THREADS; ++thread) {
      for (size_t i = 0; i < alone.loads.size(); ++i)
        EXPECT_EQ(done[thread].loads[i], alone.loads[i])
            << "round " << round << " thread " << thread << " " << inputs[i / std::size(CHUNK_SIZES)]
            << " chunk " << CHUNK_SIZES[i % std::size(CHUNK_SIZES)];
      for (size_t i = 0; i < alone.saves.size(); ++i)
        EXPECT_EQ(done[thread].saves[i], alone.saves[i])
            << "round " << round << " thread " << thread << " save " << i;
    }
  }
  EXPECT_EQ(kernel.Problems(), "");
}

}  // namespace
