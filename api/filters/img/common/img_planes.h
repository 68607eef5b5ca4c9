// img_planes.h - plane assembly: the pixels of a 4- or 8-plane line built
// from its decoded planes.
//
// Decoded line bytes (W the width, s = ceil(W / 8)):
//
//   planes  decoded bytes  layout
//   1       s              the line itself, pixel 0 in bit 7 of byte 0
//   4       4 x s          four byte-aligned planes; plane 0 is the value's
//                          highest bit, plane 3 its lowest
//   8       8 x s          eight byte-aligned planes; plane 0 is the value's
//                          lowest bit, plane 7 its highest
//
// Plane k holds pixel x in bit 7 - (x mod 8) of its byte k x s + x div 8;
// the bits after pixel W - 1 in a plane's last byte are padding and never
// reach a pixel. A 1-plane line needs no assembly.
//
// The portable tables are the reference; the x86 vector kernels
// (img_planes_x86.*) give the same bytes, and WidestPlaneCode is the one
// place that chooses among them.
#ifndef IMG_PLANES_H
#define IMG_PLANES_H

#include <cstdint>

namespace img {

// The code that assembles pixels from planes: tables only, 128-bit SSE2
// vectors, or 256-bit AVX2 vectors. Each gives the same bytes.
enum class PlaneCode { TABLES, SSE2, AVX2 };

// The widest code this build and this processor can run.
PlaneCode WidestPlaneCode();

// Builds a 4-bit line of (width + 1) / 2 bytes from four byte-aligned
// planes, and an 8-bit line of width bytes from eight; code no wider than
// WidestPlaneCode().
void AssembleFourPlanes(const uint8_t* planes, int32_t width, uint8_t* line, PlaneCode code);
void AssembleEightPlanes(const uint8_t* planes, int32_t width, uint8_t* line, PlaneCode code);

// An XIMG file puts a value's lowest bit in plane 0 at every depth. This
// rearranges the decoded planes of an XIMG line of 2 to 8 planes, in
// place, into what the assembly above takes, so that it builds the
// values the file means: 2 to 4 planes become four, zero planes added
// above the file's and the order reversed (AssembleFourPlanes takes plane
// 0 as the highest bit); 5 to 7 become eight, zero planes added above.
// `planes` must have room for the four or eight planes.
void ArrangeXimgPlanes(uint8_t* planes, int32_t planeCount, int32_t width);

// A 24-bit line of width pixels from its decoded bytes (red, green, blue
// a pixel, padded): blue, green, red a pixel, as PaletteEntry holds colour
// and the host's bitmaps do; the padding dropped.
void AssembleTrueColour(const uint8_t* rgb, int32_t width, uint8_t* line);

}  // namespace img

#endif  // IMG_PLANES_H
