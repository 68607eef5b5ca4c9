// SPDX-License-Identifier: MIT
// images.h - the pictures the benchmarks and the comparison script use,
// made here so that every run measures the same bytes.
#ifndef BENCH_IMAGES_H
#define BENCH_IMAGES_H

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

using Bytes = std::vector<uint8_t>;

constexpr int32_t PAGE_WIDTH = 2480;  // A4 at 300 dpi
constexpr int32_t PAGE_HEIGHT = 3508;

// A 1-bit image, (width + 7) / 8 bytes a line, 1 bit = black.
struct BitImage {
  int32_t width;
  int32_t height;
  Bytes bits;
  int32_t LineBytes() const { return (width + 7) / 8; }
};

BitImage TextPage(int32_t width = PAGE_WIDTH, int32_t height = PAGE_HEIGHT);
BitImage NoisePage(int32_t width = PAGE_WIDTH, int32_t height = PAGE_HEIGHT);
BitImage BlankPage(int32_t width = PAGE_WIDTH, int32_t height = PAGE_HEIGHT);
// The text page with one line of text in SPARSE_TEXT_ONE_LINE_IN kept and
// the rest white, as a form or a listing with wide gaps: at 2040 x 24000
// it deflates about 200 : 1.
BitImage SparseTextPage(int32_t width, int32_t height);

// A page of width x height made of copies of one text page, tiles x tiles
// of them side by side and one under another, pixel for pixel (so the
// copies fall at any bit of a byte): the same text again and again.
BitImage TiledTextPage(int32_t width, int32_t height, int32_t tiles);

// A smooth picture of 2^planes values (rings over a ramp), a value a
// pixel, line after line.
Bytes PlanarPicturePixels(int32_t planes, int32_t width, int32_t height);

// An IMG file of planes 4 or 8 holding that picture, byte-aligned
// planes, each plane coded as a size-minded encoder codes it: solid and
// pattern runs only where they save bytes, bit strings of up to 255 bytes.
Bytes PlanarPictureFile(int32_t planes, int32_t width, int32_t height);

// An XIMG file of 24 planes (red, green, blue bytes) or 16 (a big-endian
// word of red 5 bits, green 6, blue 5) holding a colour picture: smooth
// shading (rings over ramps, each channel its own), or the same with a
// grain of -2 to +2 levels on every sample, as a photograph has. Coded as
// PlanarPictureFile codes its planes, a line as one run of bytes.
enum class Grain { NONE, PHOTOGRAPHIC };
Bytes ColourPictureFile(int32_t planes, Grain grain, int32_t width = PAGE_WIDTH,
                        int32_t height = PAGE_HEIGHT);

// A 1-plane IMG file of a 1-bit image, coded as PlanarPictureFile codes
// its planes.
Bytes BitImageFile(const BitImage& image);

// A 1-plane IMG file of a blank page that uses vertical replication.
Bytes BlankPageFileWithReplication(int32_t width = PAGE_WIDTH, int32_t height = PAGE_HEIGHT);

// A binary PBM (P4) of a 1-bit image.
Bytes ToPbm(const BitImage& image);

}  // namespace bench

#endif  // BENCH_IMAGES_H
