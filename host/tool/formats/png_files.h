// SPDX-License-Identifier: MIT
// png_files.h - PNG files: an indexed PNG written row by row from the
// filter's lines, and a PNG read row by row as 1-bit lines for a save or
// as colour rows for the library's writer.
#ifndef IMGTOOL_PNG_FILES_H
#define IMGTOOL_PNG_FILES_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "convert/image.h"

namespace imgtool {

constexpr int PNG_DEFAULT_COMPRESSION = 6;

// An indexed PNG of the image's depth (1, 4 or 8 bits) carrying its
// palette, or an 8-bit RGB PNG of a 24-bit image; with its resolution;
// deflated at zlib's level (0 to 9) by libpng on the calling thread. The
// stream stays the caller's.
std::unique_ptr<ImageWriter> MakePngWriter(FILE* stream, int compressionLevel = PNG_DEFAULT_COMPRESSION);

bool IsPngSignature(const uint8_t* bytes, size_t count);

// Reads a PNG as 1-bit rows, taking ownership of the stream. Without a
// threshold every pixel must be black or white (over white paper, where it
// is transparent); with one (0 to 255) a pixel whose luminance is below it
// is black. What the file makes the reader hold (libpng's allocations, an
// interlaced image gathered whole) comes from a budget of its own, of
// memoryLimitBytes (memory_budget.h).
bool OpenPngSource(FILE* stream, int threshold, uint64_t memoryLimitBytes,
                   std::unique_ptr<BilevelSource>* source, std::string* error);

// How a colour source reads: grey and palette images without transparency
// a byte a pixel with a table (the tool's way), or every image through
// libpng's expansion to RGBA, the reference the other is held to.
enum class ColourReading { AS_STORED, REFERENCE_RGBA };

// Reads a PNG as colour rows (image.h), taking ownership of the stream,
// with the same budget as OpenPngSource.
bool OpenPngColourSource(FILE* stream, uint64_t memoryLimitBytes, std::unique_ptr<ColourSource>* source,
                         std::string* error, ColourReading reading = ColourReading::AS_STORED);

}  // namespace imgtool

#endif  // IMGTOOL_PNG_FILES_H
