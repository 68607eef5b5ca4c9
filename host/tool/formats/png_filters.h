// SPDX-License-Identifier: MIT
// png_filters.h - PNG's row filters, chosen row by row as libpng chooses
// them for images of 8-bit samples, for the band writer's true-colour rows
// (parallel_png.cpp), which must be libpng's byte for byte: the tests hold
// the two writers' inflated rows to each other.
#ifndef IMGTOOL_PNG_FILTERS_H
#define IMGTOOL_PNG_FILTERS_H

#include <cstddef>
#include <cstdint>

namespace imgtool {

// The filter types, as the byte before each filtered row names them.
enum PngFilter : uint8_t { PNG_NONE = 0, PNG_SUB = 1, PNG_UP = 2, PNG_AVERAGE = 3, PNG_PAETH = 4 };

// Filters a row of count bytes (pixelBytes to a pixel) against the row
// above it (all zeros for the image's first row), into out: the filter
// type, then count filtered bytes. The filter is the one libpng's adaptive
// choice takes: the least sum of the filtered bytes' magnitudes, each byte
// read as a signed one, the first of None, Sub, Up, Average and Paeth on a
// tie.
void FilterRowAdaptively(const uint8_t* above, const uint8_t* row, size_t count, size_t pixelBytes,
                         uint8_t* out);

// The same row filtered with one filter, one byte at a time, as the
// format defines each: the plain reference the tests hold the adaptive
// writer to.
void FilterRowPlainly(PngFilter filter, const uint8_t* above, const uint8_t* row, size_t count,
                      size_t pixelBytes, uint8_t* out);

}  // namespace imgtool

#endif  // IMGTOOL_PNG_FILTERS_H
