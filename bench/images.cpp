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

// The rows are joined with nothing between them, and the other functions here find line y at y *
// LineBytes(), so each row from MakeRows has to be exactly LineBytes() long.
BitImage Painted(int32_t width, int32_t height, testkernel::Fill fill, uint32_t seed) {
  return BitImage{width, height, testkernel::Joined(testkernel::MakeRows(width, height, fill, seed))};
}

// Fixed seeds keep the pictures repeatable; a new seed means new pixels, and timings that no
// longer compare with earlier ones.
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
  // y / 34 numbers the text line a row belongs to, and only numbers divisible by 28 keep their
  // ink: rows 0 to 33, then 952 to 985, and so on.
  for (int32_t y = 0; y < height; ++y)
    if ((y / TEXT_LINE_PITCH) % SPARSE_TEXT_ONE_LINE_IN != 0) {
      auto line = page.bits.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(y) * lineBytes);
      std::fill(line, line + static_cast<std::ptrdiff_t>(lineBytes), 0);
    }
  return page;
}

// tiles must be at least 1 and no more than width or height: a tile side of 0 would make the
// remainders below divide by zero. Where a side doesn't divide evenly, the remainder is filled
// with the start of one more copy.
BitImage TiledTextPage(int32_t width, int32_t height, int32_t tiles) {
  const BitImage tile = TextPage(width / tiles, height / tiles);
  BitImage page{width, height, {}};
  // The page must start all white, since the loop only ever sets black bits.
  page.bits.assign(static_cast<size_t>(page.LineBytes()) * static_cast<size_t>(height), 0);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      // Copying goes by pixel because a tile need not end on a byte boundary: with tiles 260 wide,
      // the second copy starts at x = 260, which is byte 32, mask 0x08.
      const int32_t tx = x % tile.width, ty = y % tile.height;
      const uint8_t bit = static_cast<uint8_t>(0x80 >> (tx % 8));
      if ((tile.bits[static_cast<size_t>(ty) * static_cast<size_t>(tile.LineBytes()) +
                     static_cast<size_t>(tx / 8)] &
           bit) != 0)
        page.bits[static_cast<size_t>(y) * static_cast<size_t>(page.LineBytes()) +
                  static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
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
      // The sine term swings by 0.25 either way and the ramp adds less than 0.25, so value runs
      // from 0.25 to just under 1; with 4 planes that gives pixels 4 to 15.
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
  // A line here is one byte a pixel, without padding, unlike the packed lines of a BitImage.
  const size_t lineBytes = static_cast<size_t>(width);
  for (int32_t y = 0; y < height; ++y) {
    const auto line = pixels.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(y) * lineBytes);
    const testkernel::Pixels row(line, line + static_cast<std::ptrdiff_t>(lineBytes));
    testkernel::PutPlaneRecords(out, testkernel::LinePlanes(row, planes), planes);
  }
  return out;
}

namespace {

constexpr int32_t TRUE_COLOUR_PLANES = 24;
constexpr int GRAIN_LEVELS = 5;  // -2 to +2
constexpr uint32_t GRAIN_SEED = 13;

// A channel of the colour picture at (x, y): rings around a centre of
// its own over a ramp, 0 to 255, with the grain added.
uint8_t ColourSample(int channel, int32_t x, int32_t y, int32_t width, int32_t height, Grain grain,
                     testkernel::PaintRandom& random) {
  const double centreX[] = {0.5, 0.3, 0.7}, centreY[] = {0.5, 0.35, 0.65}, pitch[] = {40.0, 55.0, 70.0};
  const double dx = x - width * centreX[channel], dy = y - height * centreY[channel];
  const double ramp = channel == 0   ? x / double(width)
                      : channel == 1 ? y / double(height)
                                     : (x + y) / double(width + height);
  // The ramp shifts the value by at most 0.1 either way, so samples stay within about 25 to 229
  // and the grain has room before the clamp cuts it off.
  const double value =
      255.0 * (0.5 + 0.3 * std::sin(std::sqrt(dx * dx + dy * dy) / pitch[channel]) + 0.2 * (ramp - 0.5));
  // With one level the remainder and levels / 2 are both 0, so the smooth value passes unchanged;
  // with five, 0 to 4 less 2 gives the grain. The generator advances in both cases.
  const int levels = grain == Grain::PHOTOGRAPHIC ? GRAIN_LEVELS : 1;
  const int grained = static_cast<int>(value) + static_cast<int>(random.Next() % levels) - levels / 2;
  return static_cast<uint8_t>(std::clamp(grained, 0, 255));
}

}  // namespace

Bytes ColourPictureFile(int32_t planes, Grain grain, int32_t width, int32_t height) {
  Bytes out = testkernel::MakeHeader(
      testkernel::HeaderFields{.planes = planes, .width = width, .height = height, .ximg = true});
  // One generator serves the whole picture, so the grain depends on the order of the calls: red,
  // green, blue, pixel by pixel. Reordering them changes the file.
  testkernel::PaintRandom random{GRAIN_SEED};
  // Lines are padded to a whole group of 8 pixels, as a plane would be.
  const int32_t paddedWidth = (width + 7) / 8 * 8;
  const size_t pixelBytes = planes == TRUE_COLOUR_PLANES ? 3 : 2;
  // The buffer is reused for every line; the pixel loop stops at width, so the padding stays zero.
  Bytes line(static_cast<size_t>(paddedWidth) * pixelBytes, 0);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t red = ColourSample(0, x, y, width, height, grain, random);
      const uint8_t green = ColourSample(1, x, y, width, height, grain, random);
      const uint8_t blue = ColourSample(2, x, y, width, height, grain, random);
      uint8_t* pixel = line.data() + static_cast<size_t>(x) * pixelBytes;
      if (planes == TRUE_COLOUR_PLANES) {
        pixel[0] = red, pixel[1] = green, pixel[2] = blue;
      } else {
        // Red 255, green 128, blue 8 pack to 0xFC01, stored as FC 01. The low bits are dropped, so
        // grain shows only where it crosses a step of 8 in red or blue, or 4 in green.
        const unsigned word = (red >> 3u) << 11u | (green >> 2u) << 5u | blue >> 3u;
        pixel[0] = static_cast<uint8_t>(word >> 8), pixel[1] = static_cast<uint8_t>(word);
      }
    }
    testkernel::PutRecords(out, line);
  }
  return out;
}

// Every line gets its own records, even when it equals the one above; no replication is written
// here.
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
    // The count goes out before the one blank line it applies to. The last group takes just the
    // lines left, so the counts add up to height.
    testkernel::PutReplication(out, std::min(testkernel::MAX_REPLICATION, height - y));
    testkernel::PutRecords(out, blank);
  }
  return out;
}

// P4 packs its rows as BitImage does, leftmost pixel in the high bit, 1 for black, each row padded
// to a byte, so the bits are copied as they are.
Bytes ToPbm(const BitImage& image) {
  std::string header = "P4\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n";
  Bytes out(header.begin(), header.end());
  out.insert(out.end(), image.bits.begin(), image.bits.end());
  return out;
}

}  // namespace bench
