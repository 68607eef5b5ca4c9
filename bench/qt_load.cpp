// SPDX-License-Identifier: MIT
// bench_qt_load - QImageReader::read() of the A4 pages (2480 x 3508) as
// GEM IMG files through the Qt plug-in, in rounds that take turns.
//
//   bench_qt_load FOLDER [ROUNDS]
//
// Writes the 1-plane text page and the 4- and 8-plane pictures into
// FOLDER, once, then reads each file once a round, the order shuffled each
// round, and prints each read's median and its ratio to the 8-plane
// picture's. Qt finds the plug-in through QT_PLUGIN_PATH (bench/viewers
// names the build's plug-in folder): the program checks that the files
// read as img.
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "files.h"
#include "images.h"
#include "timing.h"

namespace {

using bench::Bytes;

constexpr int DEFAULT_ROUNDS = 21;
constexpr uint32_t SHUFFLE_SEED = 20270103;

struct Read {
  std::string picture;
  QString path;
  std::vector<double> ms;
};

double ReadMs(const QString& path, QByteArray* format) {
  const auto start = std::chrono::steady_clock::now();
  QImageReader reader(path);
  if (format != nullptr) *format = reader.format();
  const QImage image = reader.read();
  const auto end = std::chrono::steady_clock::now();
  if (image.isNull()) {
    std::fprintf(stderr, "bench_qt_load: %s: %s\n", qPrintable(path), qPrintable(reader.errorString()));
    std::exit(1);
  }
  return std::chrono::duration<double, std::milli>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_qt_load FOLDER [ROUNDS]\n");
    return 2;
  }
  const std::string folder = argv[1];
  const int rounds = argc > 2 ? std::atoi(argv[2]) : DEFAULT_ROUNDS;
  const std::pair<const char*, Bytes> pictures[] = {
      {"text_1plane", bench::BitImageFile(bench::TextPage())},
      {"planes4", bench::PlanarPictureFile(4, bench::PAGE_WIDTH, bench::PAGE_HEIGHT)},
      {"planes8", bench::PlanarPictureFile(8, bench::PAGE_WIDTH, bench::PAGE_HEIGHT)}};
  std::vector<Read> reads;
  for (const auto& [name, bytes] : pictures) {
    const std::string path = folder + "/" + name + ".img";
    QByteArray format;
    if (!testkernel::WriteFileBytes("bench_qt_load", path, bytes)) return 1;
    ReadMs(QString::fromStdString(path), &format);  // and warm the page cache
    if (format != "img") {
      std::fprintf(stderr, "bench_qt_load: %s reads as \"%s\", not img\n", path.c_str(), format.constData());
      return 1;
    }
    reads.push_back({name, QString::fromStdString(path), {}});
  }
  std::mt19937 shuffle(SHUFFLE_SEED);
  std::vector<size_t> order(reads.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  for (int round = 0; round < rounds; ++round) {
    std::shuffle(order.begin(), order.end(), shuffle);
    for (size_t i : order) reads[i].ms.push_back(ReadMs(reads[i].path, nullptr));
  }
  const double eightPlanes = bench::Median(reads.back().ms);
  std::printf("# QImageReader::read(), %d rounds, medians in ms\n", rounds);
  std::printf("%-12s %10s %10s\n", "picture", "ms", "/planes8");
  for (const Read& read : reads)
    std::printf("%-12s %10.2f %10.2f\n", read.picture.c_str(), bench::Median(read.ms),
                bench::Median(read.ms) / eightPlanes);
  return 0;
}
