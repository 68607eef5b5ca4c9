// SPDX-License-Identifier: MIT
// png_limits.h - a libpng reader that cannot be made to allocate without
// bound: what it allocates comes from its input's memory budget, chunks the
// tool has no use for are skipped unread, and the sizes it accepts are
// those an IMG file can hold.
#ifndef IMGTOOL_PNG_LIMITS_H
#define IMGTOOL_PNG_LIMITS_H

#include <png.h>

#include <cstdint>
#include <string>

#include "convert/memory_budget.h"

namespace imgtool {

// Where libpng's allocations come from, and what it asked for and did not
// get, for the message when it fails.
struct PngMemory {
  MemoryBudget* budget = nullptr;
  uint64_t refusedBytes = 0;
  bool overBudget = false;  // else the system refused it
};

// png_create_read_struct with an allocator that takes from memory->budget
// (its records go to *memory, which must outlive the reader, as must the
// budget) and the limits set. nullptr when even that could not be had.
png_structp CreateLimitedPngReader(PngMemory* memory, void* errorData, png_error_ptr onError,
                                   png_error_ptr onWarning);

// For a read that failed: the memory message when an allocation was
// refused, and true; false when memory was not the cause.
bool DescribePngMemoryFailure(const PngMemory& memory, std::string* error);

// For the warning handler: true for libpng's warning that a side of the
// image is larger than the reader accepts, which precedes its error.
bool IsSizeLimitWarning(const char* text);

}  // namespace imgtool

#endif  // IMGTOOL_PNG_LIMITS_H
