// SPDX-License-Identifier: MIT
// images.cpp - benchmark pictures.
#include "images.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>

#include "img_writer.h"
#include "painter.h"

namespace bench {
namespace {

Bytes Header(int planes, int width, int height) {
  return testkernel::MakeHeader(testkernel::HeaderFields{.planes = planes, .width = width, .height = height});
}

BitImage Painted(int32_t width, int32_t height, testkernel::Fill fill, uint32_t seed) {
  return BitImage{width, height, testkernel::Joined(testkernel::MakeRows(width, height, fill, seed))};
}

constexpr uint32_t TEXT_SEED = 7;
constexpr uint32_t NOISE_SEED = 11;
constexpr int32_t TEXT_LINE_PITCH = 34;  // the painter's lines of text, in pixels
constexpr int32_t SPARSE_TEXT_ONE_LINE_IN = 28;

}  // namespace

BitImage TextPage(int32_t width, int32_t height) {
  return Painted(width, height, testkernel::Fill::TEXT, TEXT_SEED);
}

BitImage NoisePage(int32_t width, int32_t height) {
  return Painted(width, height, testkernel::Fill::RANDOM, NOISE_SEED);
}

BitImage BlankPage(int32_t width, int32_t height) {
  return Painted(width, height, testkernel::Fill::BLANK, 0);
}

BitImage SparseTextPage(int32_t width, int32_t height) {
  BitImage page = TextPage(width, height);
  const size_t lineBytes = static_cast<size_t>(page.LineBytes());
  for (int32_t y = 0; y < height; ++y)
    if ((y / TEXT_LINE_PITCH) % SPARSE_TEXT_ONE_LINE_IN != 0) {
      auto line = page.bits.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(y) * lineBytes);
      std::fill(line, line + static_cast<std::ptrdiff_t>(lineBytes), 0);
    }
  return page;
}

Bytes PlanarPicturePixels(int32_t planes, int32_t width, int32_t height) {
  Bytes pixels;
  pixels.reserve(static_cast<size_t>(width) * static_cast<size_t>(height));
  const int32_t levels = 1 << planes;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      // Rings around the centre over a diagonal ramp.
      double dx = x - width / 2.0, dy = y - height / 2.0;
      double value =
          0.5 + 0.25 * std::sin(std::sqrt(dx * dx + dy * dy) / 40.0) + 0.25 * (x + y) / (width + height);
      pixels.push_back(static_cast<uint8_t>(std::clamp(static_cast<int32_t>(value * levels), 0, levels - 1)));
    }
  }
  return pixels;
}

Bytes PlanarPictureFile(int32_t planes, int32_t width, int32_t height) {
  Bytes out = Header(planes, width, height);
  const Bytes pixels = PlanarPicturePixels(planes, width, height);
  const size_t lineBytes = static_cast<size_t>(width);
  for (int32_t y = 0; y < height; ++y) {
    const auto line = pixels.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(y) * lineBytes);
    const testkernel::Pixels row(line, line + static_cast<std::ptrdiff_t>(lineBytes));
    testkernel::PutPlaneRecords(out, testkernel::LinePlanes(row, planes), planes);
  }
  return out;
}

Bytes BitImageFile(const BitImage& image) {
  Bytes out = Header(1, image.width, image.height);
  for (int32_t y = 0; y < image.height; ++y)
    testkernel::PutRecords(out, image.bits.data() + static_cast<size_t>(y) * image.LineBytes(),
                           static_cast<size_t>(image.LineBytes()));
  return out;
}

Bytes BlankPageFileWithReplication(int32_t width, int32_t height) {
  Bytes out = Header(1, width, height);
  Bytes blank(static_cast<size_t>(testkernel::PlaneBytes(width)), 0);
  for (int32_t y = 0; y < height; y += testkernel::MAX_REPLICATION) {
    testkernel::PutReplication(out, std::min(testkernel::MAX_REPLICATION, height - y));
    testkernel::PutRecords(out, blank);
  }
  return out;
}

Bytes ToPbm(const BitImage& image) {
  std::string header = "P4\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n";
  Bytes out(header.begin(), header.end());
  out.insert(out.end(), image.bits.begin(), image.bits.end());
  return out;
}

}  // namespace bench
