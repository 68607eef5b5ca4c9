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
#ifndef IMG_PALETTE_H
#define IMG_PALETTE_H

#include <cstdint>

#include "img.h"

namespace img {

constexpr int32_t PALETTE_ENTRIES = 256;  // the most any palette has

// Fills palette (PALETTE_ENTRIES entries of room) with the fixed palette of
// a file of 1, 4 or 8 planes; returns its entry count.
int32_t FillFixedPalette(int32_t planes, PaletteEntry* palette);

}  // namespace img

#endif  // IMG_PALETTE_H
