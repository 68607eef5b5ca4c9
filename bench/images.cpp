// images.cpp - benchmark pictures.
#include "images.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "img_writer.h"

namespace bench {
namespace {

// A fixed generator, so every run draws the same pictures.
struct Random {
  uint64_t state;
  uint32_t Next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state >> 33);
  }
};

Bytes Header(int planes, int width, int height) {
  return testkernel::MakeHeader(testkernel::HeaderFields{.planes = planes, .width = width, .height = height});
}

void SetBit(Bytes& bits, int32_t lineBytes, int32_t x, int32_t y) {
  bits[static_cast<size_t>(y) * lineBytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
}

}  // namespace

BitImage TextPage(int32_t width, int32_t height) {
  BitImage image{width, height, {}};
  const int32_t lineBytes = image.LineBytes();
  image.bits.assign(static_cast<size_t>(lineBytes) * height, 0);
  Random random{7};
  const int32_t margin = width / 10;
  constexpr int32_t TEXT_ROW = 34;  // 10-point lines at 300 dpi
  constexpr int32_t GLYPH_HEIGHT = 22;
  for (int32_t top = height / 12; top + TEXT_ROW < height - height / 12; top += TEXT_ROW) {
    if (random.Next() % 9 == 0) continue;  // paragraph gap
    int32_t x = margin;
    while (x < width - margin) {
      int32_t word = 20 + static_cast<int32_t>(random.Next() % 120);
      for (int32_t gx = x; gx < std::min(x + word, width - margin);
           gx += 2 + static_cast<int32_t>(random.Next() % 4)) {
        int32_t stroke = 1 + static_cast<int32_t>(random.Next() % 4);
        int32_t from = static_cast<int32_t>(random.Next() % 8);
        for (int32_t y = top + from; y < top + GLYPH_HEIGHT - static_cast<int32_t>(random.Next() % 4); ++y)
          for (int32_t s = 0; s < stroke && gx + s < width; ++s) SetBit(image.bits, lineBytes, gx + s, y);
      }
      x += word + 25;
    }
  }
  return image;
}

BitImage NoisePage(int32_t width, int32_t height) {
  BitImage image{width, height, {}};
  image.bits.resize(static_cast<size_t>(image.LineBytes()) * height);
  Random random{11};
  for (uint8_t& b : image.bits) b = static_cast<uint8_t>(random.Next() >> 7);
  return image;
}

BitImage BlankPage(int32_t width, int32_t height) {
  BitImage image{width, height, {}};
  image.bits.assign(static_cast<size_t>(image.LineBytes()) * height, 0);
  return image;
}

Bytes PlanarPictureFile(int32_t planes, int32_t width, int32_t height) {
  Bytes out = Header(planes, width, height);
  testkernel::Pixels pixels(static_cast<size_t>(width));
  const int32_t levels = 1 << planes;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      // Rings around the centre over a diagonal ramp.
      double dx = x - width / 2.0, dy = y - height / 2.0;
      double value =
          0.5 + 0.25 * std::sin(std::sqrt(dx * dx + dy * dy) / 40.0) + 0.25 * (x + y) / (width + height);
      pixels[static_cast<size_t>(x)] =
          static_cast<uint8_t>(std::clamp(static_cast<int32_t>(value * levels), 0, levels - 1));
    }
    testkernel::PutPlaneRecords(out, testkernel::LinePlanes(pixels, planes), planes);
  }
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
