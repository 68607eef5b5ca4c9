// SPDX-License-Identifier: MIT
// img_palette.h - the palettes a loaded bitmap gets.
//
// A basic file has no palette of its own: its number of planes chooses a
// fixed one, which the loader installs before the first line.
//
//   planes  entries  colours
//   1       2        0 white (paper), 1 black (ink)
//   4       16       white, red, green, yellow, blue, magenta, cyan, light
//                    grey, dark grey, dark red, dark green, dark yellow,
//                    dark blue, dark magenta, dark cyan, black
//   8       256      greys: 255 - the value with its eight bits mirrored
//
// An XIMG file brings its own, read from its header once the loader has
// taken it: entry i colours value i, each channel a word of 0 to 1000
// scaled to round(c x 255 / 1000) (real palettes hold values above 1000;
// they become 255). An 8-plane XIMG file without one is grey, value v
// being 255 - v (0 is white paper). A colour file (16, 24 or 32 planes,
// TIMG, 3-byte pixels) has no palette.
//
// An ST palette (after a ninth word 0x0080, or "STTT" and a count) is 16
// words 0x0RGB, each channel 0 to 7, widened to 8 bits by repeating its
// bits below it, so that 0 stays 0 and 7 becomes 255 (round(c x 255 / 7)):
// entry i colours value i, as in an XIMG file.
#ifndef IMG_PALETTE_H
#define IMG_PALETTE_H

#include <cstdint>

#include "img.h"

namespace img {

constexpr int32_t PALETTE_ENTRIES = 256;  // the most any palette has

// Fills palette (PALETTE_ENTRIES entries of room) with the fixed palette of
// a file of 1, 4 or 8 planes; returns its entry count.
int32_t FillFixedPalette(int32_t planes, PaletteEntry* palette);

// An XIMG palette entry from its six bytes: red, green, blue, each a
// big-endian word.
PaletteEntry XimgPaletteEntry(const uint8_t* words);

// An ST palette entry from its word 0x0RGB (the bits above the twelve are
// not read).
PaletteEntry StPaletteEntry(uint32_t word);

// Fills palette (PALETTE_ENTRIES entries of room) with the grey of an
// 8-plane XIMG file without a palette; returns its entry count.
int32_t FillXimgGreyPalette(PaletteEntry* palette);

}  // namespace img

#endif  // IMG_PALETTE_H
