// SPDX-License-Identifier: MIT
// img_planes_x86.h - the x86 vector kernels of plane assembly, for
// img_planes.cpp, which chooses among them and the tables in one place.
//
// Each kernel assembles whole groups of eight pixels (one byte of every
// plane) into the finished line as AssembleFourPlanes and
// AssembleEightPlanes lay it out, from group `start` (the wide kernels:
// from group 0) while a whole block of groups is left below wholeBytes,
// and returns the first group it left; the tables do the rest.
//
// SSE2 is there wherever the compiler targets it (every x86-64 build; not
// the 32-bit Windows build, nor one with IMG_PORTABLE, which run the
// tables alone). AVX2 is built
// where the compiler can target it in single functions; whether the
// processor has it is asked at run time.
#ifndef IMG_PLANES_X86_H
#define IMG_PLANES_X86_H

#include <cstdint>

#if defined(__SSE2__) && !defined(IMG_PORTABLE)
#define IMG_HAS_SSE2_PLANES 1
#else
#define IMG_HAS_SSE2_PLANES 0
#endif

#if IMG_HAS_SSE2_PLANES && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define IMG_HAS_AVX2_PLANES 1
#else
#define IMG_HAS_AVX2_PLANES 0
#endif

namespace img {

#if IMG_HAS_SSE2_PLANES
// Sixteen groups a step.
uint32_t AssembleFourPlaneBlocks(const uint8_t* plane0, uint32_t planeBytes, uint32_t start,
                                 uint32_t wholeBytes, uint8_t* line);
uint32_t AssembleEightPlaneBlocks(const uint8_t* plane0, uint32_t planeBytes, uint32_t start,
                                  uint32_t wholeBytes, uint8_t* line);
#endif

#if IMG_HAS_SSE2_PLANES
// The colour lines, a pixel at a time in AssembleHighColour and
// AssembleTrueColour: these take whole blocks of pixels from pixel
// `start`, while the bytes the block's last store writes past it belong
// to pixels below `width` (which the next block or the plain loop writes
// again), and return the first pixel they left. 16-bit words, eight
// pixels a step:
uint32_t AssembleHighColourBlocks(const uint8_t* words, uint32_t start, uint32_t width, uint8_t* line,
                                  bool blueFirst);
// Red, green, blue into blue, green, red, four pixels a step.
uint32_t SwapTrueColourBlocks(const uint8_t* rgb, uint32_t start, uint32_t width, uint8_t* line);
#endif

#if IMG_HAS_AVX2_PLANES
// Sixteen 16-bit pixels a step, likewise; call only where
// ProcessorHasAvx2().
[[gnu::target("avx2")]] uint32_t AssembleHighColourWideBlocks(const uint8_t* words, uint32_t width,
                                                              uint8_t* line, bool blueFirst);

// Thirty-two groups a step; call only where ProcessorHasAvx2().
[[gnu::target("avx2")]] uint32_t AssembleFourPlaneWideBlocks(const uint8_t* plane0, uint32_t planeBytes,
                                                             uint32_t wholeBytes, uint8_t* line);
[[gnu::target("avx2")]] uint32_t AssembleEightPlaneWideBlocks(const uint8_t* plane0, uint32_t planeBytes,
                                                              uint32_t wholeBytes, uint8_t* line);
bool ProcessorHasAvx2();
#endif

}  // namespace img

#endif  // IMG_PLANES_X86_H
