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
constexpr int MAX_PATTERN_RUN = 255;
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

// How long a run of one byte value must be before a record of its own
// pays: a solid run record is 1 byte, a pattern run 3; one that cuts a bit
// string short also costs the 2 head bytes of the bit string that goes on
// after it.
constexpr int BIT_STRING_HEAD = 2;
constexpr int SOLID_RUN_RECORD = 1;
constexpr int PATTERN_RUN_RECORD = 3;

int RunLength(const uint8_t* data, int from, int count, int limit) {
  int run = 1;
  while (from + run < count && run < limit && data[from + run] == data[from]) ++run;
  return run;
}

// Whether a run of `run` bytes of `value` gets its own record, given
// whether a bit string is open before it.
bool RunPays(uint8_t value, int run, bool literalOpen) {
  int record = value == 0x00 || value == 0xFF ? SOLID_RUN_RECORD : PATTERN_RUN_RECORD;
  int cost = record + (literalOpen ? BIT_STRING_HEAD : 0);
  return run >= 2 && run > cost;
}

// Codes bytes as a size-minded encoder does: solid runs of 00 and FF,
// pattern runs of other repeated bytes, each only where it saves bytes,
// and bit strings of up to 255 bytes for the rest.
void EncodeBytes(const uint8_t* data, int count, Bytes& out) {
  int i = 0;
  int literalStart = -1;  // the open bit string's first byte, or -1
  auto closeLiteral = [&](int end) {
    for (int start = literalStart; start < end; start += MAX_BIT_STRING) {
      int n = std::min(MAX_BIT_STRING, end - start);
      out.push_back(BIT_STRING);
      out.push_back(static_cast<uint8_t>(n));
      out.insert(out.end(), data + start, data + start + n);
    }
    literalStart = -1;
  };
  while (i < count) {
    uint8_t b = data[i];
    bool solid = b == 0x00 || b == 0xFF;
    int run = RunLength(data, i, count, solid ? MAX_SOLID_RUN : MAX_PATTERN_RUN);
    if (RunPays(b, run, literalStart >= 0)) {
      if (literalStart >= 0) closeLiteral(i);
      if (solid) {
        out.push_back(static_cast<uint8_t>(b == 0xFF ? 0x80 + run : run));
      } else {
        out.insert(out.end(), {0x00, static_cast<uint8_t>(run), b});
      }
      i += run;
      continue;
    }
    if (literalStart < 0) literalStart = i;
    ++i;
  }
  if (literalStart >= 0) closeLiteral(count);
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

Bytes BitImageFile(const BitImage& image) {
  Bytes out = Header(1, image.width, image.height);
  for (int32_t y = 0; y < image.height; ++y)
    EncodeBytes(image.bits.data() + static_cast<size_t>(y) * image.LineBytes(), image.LineBytes(), out);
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
