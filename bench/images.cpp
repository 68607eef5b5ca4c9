// images.cpp - benchmark pictures.
#include "images.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace bench {
namespace {

constexpr uint8_t BIT_STRING = 0x80;
constexpr int MAX_SOLID_RUN = 127;
constexpr int MAX_BIT_STRING = 255;
constexpr int MAX_REPLICATION = 255;

// A fixed generator, so every run draws the same pictures.
struct Random {
  uint64_t state;
  uint32_t Next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state >> 33);
  }
};

void PutWord(Bytes& out, int value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

Bytes Header(int planes, int width, int height) {
  Bytes out;
  for (int word : {1, 8, planes, 1, 85, 85, width, height}) PutWord(out, word);
  return out;
}

// Solid runs for stretches of 00 or FF, bit strings for the rest.
void EncodeBytes(const uint8_t* data, int count, Bytes& out) {
  int i = 0;
  while (i < count) {
    uint8_t b = data[i];
    int run = 1;
    while (i + run < count && data[i + run] == b && run < MAX_SOLID_RUN) ++run;
    if ((b == 0x00 || b == 0xFF) && run >= 2) {
      out.push_back(static_cast<uint8_t>(b == 0xFF ? 0x80 + run : run));
      i += run;
      continue;
    }
    int start = i;
    while (i < count && i - start < MAX_BIT_STRING) {
      bool solidAhead = (data[i] == 0x00 || data[i] == 0xFF) && i + 1 < count && data[i + 1] == data[i];
      if (solidAhead) break;
      ++i;
    }
    out.push_back(BIT_STRING);
    out.push_back(static_cast<uint8_t>(i - start));
    out.insert(out.end(), data + start, data + i);
  }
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
  const int32_t planeBytes = (width + 7) / 8;
  Bytes line(static_cast<size_t>(planeBytes) * planes);
  const int32_t levels = 1 << planes;
  for (int32_t y = 0; y < height; ++y) {
    std::fill(line.begin(), line.end(), 0);
    for (int32_t x = 0; x < width; ++x) {
      // Rings around the centre over a diagonal ramp.
      double dx = x - width / 2.0, dy = y - height / 2.0;
      double value =
          0.5 + 0.25 * std::sin(std::sqrt(dx * dx + dy * dy) / 40.0) + 0.25 * (x + y) / (width + height);
      int32_t v = std::clamp(static_cast<int32_t>(value * levels), 0, levels - 1);
      for (int32_t k = 0; k < planes; ++k) {
        // 4 planes: plane 0 is the value's highest bit; 8 planes: its lowest.
        int32_t bit = planes == 4 ? (v >> (3 - k)) & 1 : (v >> k) & 1;
        if (bit) line[static_cast<size_t>(k) * planeBytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
    }
    // Plane by plane: some readers refuse a record that runs on into the
    // next plane.
    for (int32_t k = 0; k < planes; ++k)
      EncodeBytes(line.data() + static_cast<size_t>(k) * planeBytes, planeBytes, out);
  }
  return out;
}

Bytes BlankPageFileWithReplication(int32_t width, int32_t height) {
  Bytes out = Header(1, width, height);
  Bytes blank(static_cast<size_t>((width + 7) / 8), 0);
  for (int32_t y = 0; y < height; y += MAX_REPLICATION) {
    int32_t count = std::min(MAX_REPLICATION, height - y);
    out.insert(out.end(), {0x00, 0x00, 0xFF, static_cast<uint8_t>(count)});
    EncodeBytes(blank.data(), static_cast<int>(blank.size()), out);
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
