// SPDX-License-Identifier: MIT
// img_planes.h - plane assembly: the pixels of a 4- or 8-plane line built
// from its decoded planes.
//
// Decoded line bytes (W the width, s = ceil(W / 8), the plane stride s,
// or s rounded up to even in a file of word-padded lines):
//
//   planes  decoded bytes  layout
//   1       s              the line itself, pixel 0 in bit 7 of byte 0
//   2 to 4  planes x s     byte-aligned planes, assembled as four
//   5 to 8  planes x s     byte-aligned planes, assembled as eight
//   16      16 x s         a big-endian word a pixel: red 5 bits, green 6,
//                          blue 5; padded to a multiple of 8 pixels
//   24      24 x s         red, green, blue a pixel, padded likewise
//   32      32 x s         a byte the file leaves unused, then red, green,
//                          blue, padded likewise
//   15      15 x s         TIMG: byte-aligned planes, a value's bits 0-4
//                          red, 5-9 green, 10-14 blue
//   3-byte  3 x W          blue, green, red a pixel
//
// (In a file of word-padded lines the 16-, 24- and 32-bit lines hold
// their pixels padded to a multiple of 16; the pixels come first either
// way.)
//
// Plane 0 is the value's lowest bit at every depth. Plane k holds pixel x
// in bit 7 - (x mod 8) of its byte k x stride + x div 8; the bits after
// pixel W - 1 in a plane's last byte are padding and never reach a pixel.
// A 1-plane line needs no assembly.
//
// The portable tables are the reference; the x86 vector kernels
// (img_planes_x86.*) give the same bytes, and WidestPlaneCode is the one
// place that chooses among them.
#ifndef IMG_PLANES_H
#define IMG_PLANES_H

#include <cstdint>

#include "img_format.h"

namespace img {

// The code that assembles pixels from planes: tables only, 128-bit SSE2
// vectors, or 256-bit AVX2 vectors. Each gives the same bytes.
enum class PlaneCode { TABLES, SSE2, AVX2 };

// The widest code this build and this processor can run.
PlaneCode WidestPlaneCode();

// Builds a 4-bit line of (width + 1) / 2 bytes from four byte-aligned
// planes, and an 8-bit line of width bytes from eight, the planes
// planeStride bytes apart (at least ceil(width / 8)); code no wider than
// WidestPlaneCode().
void AssembleFourPlanes(const uint8_t* planes, uint32_t planeStride, int32_t width, uint8_t* line,
                        PlaneCode code);
void AssembleEightPlanes(const uint8_t* planes, uint32_t planeStride, int32_t width, uint8_t* line,
                         PlaneCode code);

// The planes a file of planeCount planes lacks for the four or eight the
// assembly above takes: cleared, so that they add nothing to a value.
// `planes` must have room for them.
void ClearMissingPlanes(uint8_t* planes, uint32_t planeStride, int32_t planeCount);

// The planes a line of planeCount (1 to 8) planes is assembled as: 1, 4
// or 8, which is also the depth of its delivered line. Inline: every
// assembled line asks.
constexpr int32_t AssembledPlanes(int32_t planeCount) {
  if (planeCount <= ONE_PLANE) return ONE_PLANE;
  return planeCount <= FOUR_PLANES ? FOUR_PLANES : EIGHT_PLANES;
}

// A 24-bit line of width pixels from its decoded bytes (red, green, blue
// a pixel, padded): blue, green, red a pixel when blueFirst, as
// PaletteEntry holds colour and the filter's hosts' bitmaps do, otherwise
// red, green, blue; the padding dropped.
void AssembleTrueColour(const uint8_t* rgb, int32_t width, uint8_t* line, bool blueFirst, PlaneCode code);

// The same from a 16-bit line (a big-endian word a pixel, red in its top 5
// bits, green in the next 6, blue in the low 5): each channel widened to 8
// bits by repeating its top bits below it, so that 0 stays 0 and the
// largest value becomes 255. Both with code no wider than
// WidestPlaneCode(); each code gives the same bytes, and writes the line's
// alone.
void AssembleHighColour(const uint8_t* words, int32_t width, uint8_t* line, bool blueFirst, PlaneCode code);

// The same from a 32-bit line (4 bytes a pixel): the first byte of each
// pixel is dropped. The writers of such files leave it 0 (an alpha or
// padding byte of a 32-bit screen's pixel); the colour is the other three.
void AssembleXrgb(const uint8_t* pixels, int32_t width, uint8_t* line, bool blueFirst);

// The same from a 3-byte-pixel line (blue, green, red a pixel).
void AssembleBgrPixels(const uint8_t* pixels, int32_t width, uint8_t* line, bool blueFirst);

// The same from a TIMG line's 15 planes, planeStride bytes apart: plane k
// is bit k of a pixel's value, red its bits 0-4, green 5-9, blue 10-14;
// each channel widened to 8 bits as AssembleHighColour's are. A pixel at a
// time, bit by bit, with no faster path beside it: such files are a screen
// grabber's, few and small.
void AssembleFifteenBitPlanes(const uint8_t* planes, uint32_t planeStride, int32_t width, uint8_t* line,
                              bool blueFirst);

// ---- the other way: values into planes, for the writers -------------------

// Splits a line of width values (one byte a pixel) into `planes` (1 to 8)
// byte-aligned planes of ceil(width / 8) bytes: plane k takes bit k of
// every value, pixel 0 in bit 7 of its first byte, the bits after the last
// pixel 0. Eight pixels at a time: their values, seen as an 8 x 8 bit
// matrix, are transposed.
void SplitPlanes(const uint8_t* values, int32_t width, int32_t planes, uint8_t* planeBytes);

// The same bit by bit: the reference the tests hold SplitPlanes to.
void SplitPlanesReference(const uint8_t* values, int32_t width, int32_t planes, uint8_t* planeBytes);

}  // namespace img

#endif  // IMG_PLANES_H
