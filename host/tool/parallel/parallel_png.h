// SPDX-License-Identifier: MIT
// parallel_png.h - the PNG writer for large images on a work pool: the
// same file as MakePngWriter's (same chunks before and after the image
// data, same rows, unfiltered), with the image data deflated in bands on
// the pool (parallel_deflate.h). Images too small to gain go to
// MakePngWriter whole.
//
// The band path writes the rows libpng writes: palette rows with filter
// type None, as libpng does by default for palette images and for depths
// below 8; true-colour rows filtered as libpng's adaptive filters choose,
// on the pool (png_filters.h). A change to the filters of one writer must
// be made in the other.
#ifndef IMGTOOL_PARALLEL_PNG_H
#define IMGTOOL_PARALLEL_PNG_H

#include <cstdio>
#include <memory>

#include "convert/image.h"
#include "parallel/work_pool.h"

namespace imgtool {

// Images whose filtered rows come to less than this are written serially.
constexpr size_t PARALLEL_PNG_FROM_BYTES = size_t{512} << 10;
// Bands a writer holds at once (deflating or waiting to be written), per
// thread deflating: the pool's and the writer's own.
constexpr size_t HELD_BANDS_PER_THREAD = 4;

// The pool must outlive the writer. The stream stays the caller's.
std::unique_ptr<ImageWriter> MakeParallelPngWriter(FILE* stream, WorkPool* pool, int compressionLevel);

}  // namespace imgtool

#endif  // IMGTOOL_PARALLEL_PNG_H
