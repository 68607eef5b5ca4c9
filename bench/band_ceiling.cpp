// SPDX-License-Identifier: MIT
// bench_band_ceiling RUNS J [J...] - the most the band deflate can give
// on this machine for the 2040 x 24000 text page of bench/parallel.
//
// The page's PNG image data (a filter type byte, then the row, white = 1)
// is made in memory once. Each round then deflates it at level 6 in one
// serial stream, as libpng does at -j 1, and through imgtool's
// ParallelDeflate for every J: a work pool of J - 1 threads plus the
// calling thread, holding 4 bands a thread as the PNG writer does. The
// pools are made before the first round and run one untimed round, so
// their threads have started and have their deflate states. Nothing else
// of a conversion is timed (process start, decoding, writing the file),
// so serial / parallel bounds what `imgtool convert -j J` can reach
// against -j 1 on the page.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "images.h"
#include "parallel/parallel_deflate.h"
#include "parallel/parallel_png.h"
#include "parallel/work_pool.h"
#include "timing.h"

namespace {

constexpr int32_t PAGE_WIDTH = 2040;
constexpr int32_t PAGE_HEIGHT = 24000;
constexpr int LEVEL = 6;
constexpr int WINDOW_BITS = 15;
constexpr int MEMORY_LEVEL = 8;
constexpr uint8_t FILTER_NONE = 0;

using Clock = std::chrono::steady_clock;

bench::Bytes PageImageData() {
  const bench::BitImage page = bench::TextPage(PAGE_WIDTH, PAGE_HEIGHT);
  const size_t lineBytes = static_cast<size_t>(page.LineBytes());
  bench::Bytes data;
  data.reserve((lineBytes + 1) * static_cast<size_t>(page.height));
  for (int32_t y = 0; y < page.height; ++y) {
    data.push_back(FILTER_NONE);
    const uint8_t* line = page.bits.data() + static_cast<size_t>(y) * lineBytes;
    for (size_t i = 0; i < lineBytes; ++i) data.push_back(static_cast<uint8_t>(~line[i]));
  }
  return data;
}

// Milliseconds of one serial zlib stream; its size in *bytes.
double DeflateSerially(const bench::Bytes& data, bench::Bytes* out, size_t* bytes) {
  const Clock::time_point start = Clock::now();
  z_stream stream{};
  deflateInit2(&stream, LEVEL, Z_DEFLATED, WINDOW_BITS, MEMORY_LEVEL, Z_DEFAULT_STRATEGY);
  out->resize(deflateBound(&stream, static_cast<uLong>(data.size())));
  stream.next_in = const_cast<Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out->data();
  stream.avail_out = static_cast<uInt>(out->size());
  deflate(&stream, Z_FINISH);
  *bytes = out->size() - stream.avail_out;
  deflateEnd(&stream);
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Milliseconds of the band path on the pool; the stream's size in *bytes.
double DeflateInBands(imgtool::WorkPool* pool, const bench::Bytes& data, size_t* bytes) {
  const size_t threads = static_cast<size_t>(pool->Threads()) + 1;
  size_t written = 0;
  const Clock::time_point start = Clock::now();
  std::string error;
  {
    imgtool::ParallelDeflate deflate(pool, LEVEL, imgtool::SMALLEST_BAND_BYTES,
                                     imgtool::HELD_BANDS_PER_THREAD * threads,
                                     [&](const uint8_t*, size_t count, std::string*) {
                                       written += count;
                                       return true;
                                     });
    // Row by row, as the PNG writer hands them over.
    const size_t rowBytes = static_cast<size_t>((PAGE_WIDTH + 7) / 8) + 1;
    for (size_t at = 0; at < data.size(); at += rowBytes) deflate.Add(data.data() + at, rowBytes, &error);
    deflate.Finish(&error);
  }
  *bytes = written;
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_band_ceiling RUNS J [J...]\n");
    return 2;
  }
  const int runs = std::max(1, std::atoi(argv[1]));
  std::vector<int> jobs;
  for (int i = 2; i < argc; ++i) jobs.push_back(std::max(2, std::atoi(argv[i])));

  const bench::Bytes data = PageImageData();
  bench::Bytes serialOut;
  std::vector<std::unique_ptr<imgtool::WorkPool>> pools;
  size_t serialBytes = 0;
  std::vector<size_t> bandBytes(jobs.size());
  for (size_t j = 0; j < jobs.size(); ++j) {
    pools.push_back(std::make_unique<imgtool::WorkPool>(jobs[j] - 1));
    DeflateInBands(pools[j].get(), data, &bandBytes[j]);
  }
  std::vector<double> serial;
  std::vector<std::vector<double>> parallel(jobs.size());
  for (int round = 0; round < runs; ++round) {
    serial.push_back(DeflateSerially(data, &serialOut, &serialBytes));
    for (size_t j = 0; j < jobs.size(); ++j)
      parallel[j].push_back(DeflateInBands(pools[j].get(), data, &bandBytes[j]));
  }
  // The fastest round beside the median: on a shared machine the first
  // rounds of a burst of work on every core can run well ahead of the
  // rest.
  const double serialMs = bench::Median(serial);
  const double serialBest = *std::min_element(serial.begin(), serial.end());
  std::printf("%-40s %8s %8s %8s %8s %9s\n",
              ("deflate from memory (" + std::to_string(runs) + " rounds)").c_str(), "median", "x serial",
              "fastest", "x serial", "bytes");
  std::printf("%-40s %8.1f %8.2f %8.1f %8.2f %9zu\n", "one stream (zlib, as libpng at -j 1)", serialMs, 1.0,
              serialBest, 1.0, serialBytes);
  for (size_t j = 0; j < jobs.size(); ++j) {
    const double ms = bench::Median(parallel[j]);
    const double best = *std::min_element(parallel[j].begin(), parallel[j].end());
    const std::string label = "bands, " + std::to_string(jobs[j]) + " threads";
    std::printf("%-40s %8.1f %8.2f %8.1f %8.2f %9zu\n", label.c_str(), ms, serialMs / ms, best,
                serialBest / best, bandBytes[j]);
  }
  return 0;
}
