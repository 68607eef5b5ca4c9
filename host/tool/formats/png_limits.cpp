// SPDX-License-Identifier: MIT
// png_limits.cpp - libpng's allocations through its input's memory budget,
// and its limits on chunks and sizes.
#include "formats/png_limits.h"

#include <cstdlib>
#include <cstring>

#include "convert/image.h"

namespace imgtool {
namespace {

// Every allocation carries its size in front, so that the free callback
// can give it back to the budget; the size header keeps the allocation's
// alignment.
constexpr size_t SIZE_HEADER_BYTES = alignof(std::max_align_t) > sizeof(size_t) ? alignof(std::max_align_t)
                                                                                : sizeof(size_t);
// The largest chunk libpng may allocate whole. Of the chunks it still
// reads (PLTE, tRNS; the image data streams) none comes near it.
constexpr png_alloc_size_t LARGEST_CHUNK_ALLOCATION = 1 << 20;
// How many chunks of a kind libpng may keep; they are skipped anyway.
constexpr png_uint_32 LARGEST_CHUNK_CACHE = 32;

PngMemory* MemoryOf(png_structp png) { return static_cast<PngMemory*>(png_get_mem_ptr(png)); }

png_voidp PNGCBAPI AllocateForPng(png_structp png, png_alloc_size_t size) {
  PngMemory* memory = MemoryOf(png);
  if (size > SIZE_MAX - SIZE_HEADER_BYTES || !memory->budget->TryReserve(size)) {
    memory->refusedBytes = size;
    memory->overBudget = true;
    return nullptr;
  }
  auto* allocation = static_cast<unsigned char*>(std::malloc(size + SIZE_HEADER_BYTES));
  if (allocation == nullptr) {
    memory->budget->Release(size);
    memory->refusedBytes = size;
    memory->overBudget = false;
    return nullptr;
  }
  std::memcpy(allocation, &size, sizeof size);
  return allocation + SIZE_HEADER_BYTES;
}

void PNGCBAPI FreeForPng(png_structp png, png_voidp data) {
  if (data == nullptr) return;
  unsigned char* allocation = static_cast<unsigned char*>(data) - SIZE_HEADER_BYTES;
  png_alloc_size_t size = 0;
  std::memcpy(&size, allocation, sizeof size);
  MemoryOf(png)->budget->Release(size);
  std::free(allocation);
}

}  // namespace

png_structp CreateLimitedPngReader(PngMemory* memory, void* errorData, png_error_ptr onError,
                                   png_error_ptr onWarning) {
  png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, errorData, onError, onWarning, memory,
                                             AllocateForPng, FreeForPng);
  if (png == nullptr) return nullptr;
  // None of these calls can fail.
  png_set_user_limits(png, IMG_MAX_SIDE, IMG_MAX_SIDE);
  png_set_chunk_malloc_max(png, LARGEST_CHUNK_ALLOCATION);
  png_set_chunk_cache_max(png, LARGEST_CHUNK_CACHE);
  // Text, profiles, suggested palettes and the like say nothing about
  // which pixels are black: every chunk but IHDR, PLTE, tRNS, IDAT and
  // IEND is skipped without being read into memory. (libpng would
  // otherwise allocate and zero what a chunk declares, up to 2 GiB, before
  // finding that the file ends.) pHYs, the resolution an IMG file keeps,
  // is read too: libpng takes its 9 bytes and refuses any other length.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  static constexpr png_byte READ_CHUNKS[] = {'p', 'H', 'Y', 's', '\0'};
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_AS_DEFAULT, READ_CHUNKS, 1);
  return png;
}

bool DescribePngMemoryFailure(const PngMemory& memory, std::string* error) {
  if (memory.refusedBytes == 0) return false;
  *error = memory.overBudget ? memory.budget->OverBudgetText(memory.refusedBytes)
                             : OutOfMemoryText(memory.refusedBytes);
  return true;
}

bool IsSizeLimitWarning(const char* text) { return std::strstr(text, "exceeds user limit") != nullptr; }

}  // namespace imgtool
