// SPDX-License-Identifier: MIT
// gemimg_base.cpp - what every part of libgemimg stands on: the results'
// texts, allocation under the hooks' rules, the header kinds and their
// table, the probe.
#include <array>
#include <cstdlib>
#include <cstring>

#include "gemimg.h"
#include "gemimg_internal.h"
#include "gemimg_results.h"

namespace gemimg {
namespace {

// Both default hooks ignore the user pointer, their first argument.
void* DefaultAlloc(void*, size_t size) { return std::malloc(size); }
void DefaultFree(void*, void* block) { std::free(block); }

constexpr gemimg_allocator DEFAULT_ALLOCATOR = {DefaultAlloc, DefaultFree, nullptr};

}  // namespace

// ---- allocation ---------------------------------------------------------------

bool KeepsAllocatorRules(const gemimg_allocator* given) {
  // The hooks must come together or not at all: alloc without free, or free without alloc, breaks
  // the rule. A null struct, or one with both null, is fine and means the defaults.
  return given == nullptr || (given->alloc == nullptr) == (given->free == nullptr);
}

// Tests only alloc, which is enough once KeepsAllocatorRules has passed: free is then set or
// missing along with it.
gemimg_allocator AllocatorOf(const gemimg_allocator* given) {
  if (given == nullptr || given->alloc == nullptr) return DEFAULT_ALLOCATOR;
  return *given;
}

gemimg_result Allocate(const gemimg_allocator& allocator, size_t size, void** block) {
  // Some allocators give nothing for 0 bytes; every block here has a byte.
  *block = allocator.alloc(allocator.user, size == 0 ? 1 : size);
  if (*block == nullptr) return GEMIMG_ERR_NO_MEMORY;
  // The caller's hook may return any address, so the alignment is checked here. A misaligned block
  // goes straight back to the hook and counts as a bad argument rather than a lack of memory. On
  // every failure the block pointer is null.
  if (reinterpret_cast<uintptr_t>(*block) % GEMIMG_ALLOC_ALIGNMENT == 0) return GEMIMG_OK;
  allocator.free(allocator.user, *block);
  *block = nullptr;
  return GEMIMG_ERR_ARGUMENT;
}

void Release(const gemimg_allocator& allocator, void* block) {
  if (block != nullptr) allocator.free(allocator.user, block);
}

// ---- what a header says ------------------------------------------------------------

namespace {

// Passes the low 16 bits on as a high and a low byte: 300 microns (0x012C) becomes 1 and 44.
uint32_t DpiOf(uint32_t microns) {
  return static_cast<uint32_t>(
      img::MicronsToDpi(static_cast<uint8_t>(microns >> 8), static_cast<uint8_t>(microns)));
}

// Part bytes are rounded up: 9 pixels take 2 bytes at 1 bit and 5 at 4 bits. Depths without a case
// are counted as true colour.
uint32_t DeliveredLineBytes(const img::HeaderFacts& facts) {
  uint32_t width = static_cast<uint32_t>(facts.width);
  switch (facts.deliveredBits) {
    case GEMIMG_DEPTH_1_BIT:
      return (width + 7) / 8;
    case GEMIMG_DEPTH_4_BITS:
      return (width + 1) / 2;
    case GEMIMG_DEPTH_8_BITS:
      return width;
    default:
      return width * img::TRUE_COLOUR_BYTES;
  }
}

constexpr size_t SHAPE_COUNT = std::size(img::HEADER_SHAPES);

constexpr std::array<gemimg_header_shape, SHAPE_COUNT> MakeShapes() {
  std::array<gemimg_header_shape, SHAPE_COUNT> shapes{};
  // Copies in the codec's order, so an index names the same kind in both tables.
  for (size_t i = 0; i < SHAPE_COUNT; ++i) {
    const img::HeaderShape& shape = img::HEADER_SHAPES[i];
    shapes[i] = {KindOf(shape.kind), shape.headerWords, shape.planes,
                 static_cast<uint8_t>(shape.tag == img::HeaderTag::XIMG)};
  }
  return shapes;
}

// The codec's one table of header kinds, as the API hands it out.
constexpr std::array<gemimg_header_shape, SHAPE_COUNT> HEADER_SHAPES = MakeShapes();

}  // namespace

// Colour is ruled out first, as its lines hold no palette indexes. A kind with its own palette
// counts by its planes, 3 planes giving 8 entries; the rest count by delivered depth, 1 bit giving
// 2 and 4 bits 16.
uint32_t PaletteCountOf(const img::HeaderFacts& facts) {
  if (facts.deliveredBits == img::TRUE_COLOUR_BITS) return 0;
  if (img::HasOwnPalette(facts.kind)) return 1u << facts.planes;
  return 1u << facts.deliveredBits;
}

// Clears the struct before filling it. The palette count is passed in because a decoder has its
// palette at hand, while the probe derives the count from the facts.
void FillInfo(const img::HeaderFacts& facts, uint32_t paletteCount, gemimg_info* info) {
  *info = gemimg_info{};
  info->kind = KindOf(facts.kind);
  info->planes = static_cast<uint32_t>(facts.planes);
  info->bits_per_pixel = static_cast<uint32_t>(facts.deliveredBits);
  info->width = static_cast<uint32_t>(facts.width);
  info->height = static_cast<uint32_t>(facts.height);
  info->pixel_width = facts.pixelWidth;
  info->pixel_height = facts.pixelHeight;
  info->x_dpi = DpiOf(facts.pixelWidth);
  info->y_dpi = DpiOf(facts.pixelHeight);
  info->pattern_length = facts.patternLength;
  info->header_words = facts.headerWords;
  info->palette_count = paletteCount;
  info->line_bytes = DeliveredLineBytes(facts);
}

}  // namespace gemimg

extern "C" {

// Returns literals that need no freeing; a value without a case falls through to the last line.
GEMIMG_API const char* gemimg_strerror(gemimg_result result) {
  switch (result) {
    case GEMIMG_OK:
      return "success";
    case GEMIMG_NEED_INPUT:
      return "more input is needed";
    case GEMIMG_HEADER:
      return "the header is read";
    case GEMIMG_LINE:
      return "a line is ready";
    case GEMIMG_DONE:
      return "every line has been read";
    case GEMIMG_ERR_ARGUMENT:
      return "invalid argument";
    case GEMIMG_ERR_STATE:
      return "call out of order";
    case GEMIMG_ERR_NO_MEMORY:
      return "out of memory";
    case GEMIMG_ERR_NOT_GEM:
      return "not a GEM IMG file";
    case GEMIMG_ERR_UNSUPPORTED:
      return "a GEM IMG colour model other than RGB";
    case GEMIMG_ERR_LIMIT:
      return "image larger than the limits allow";
    case GEMIMG_ERR_CORRUPT:
      return "corrupt scan line";
    case GEMIMG_ERR_TRUNCATED:
      return "file is truncated";
    case GEMIMG_ERR_WRITE:
      return "write failed";
    case GEMIMG_ERR_READ:
      return "read failed";
    case GEMIMG_ERR_INTERNAL:
      return "internal error of the library";
  }
  return "unknown result";
}

GEMIMG_API size_t gemimg_header_shape_count(void) { return gemimg::SHAPE_COUNT; }

// Null marks an index past the end, so callers can also loop until they get it.
GEMIMG_API const gemimg_header_shape* gemimg_header_shape_at(size_t index) {
  return index < gemimg::SHAPE_COUNT ? &gemimg::HEADER_SHAPES[index] : nullptr;
}

GEMIMG_API gemimg_result gemimg_probe(const void* bytes, size_t count, gemimg_info* info) {
  if ((bytes == nullptr && count > 0) || info == nullptr) return GEMIMG_ERR_ARGUMENT;
  uint8_t header[img::PROBE_READ_BYTES] = {};
  // Capped before narrowing, so a count above 32 bits does not wrap. The rest of the zeroed buffer
  // stays zero, and held tells the probe how many bytes are real.
  uint32_t held = static_cast<uint32_t>(count < sizeof header ? count : sizeof header);
  if (held > 0) std::memcpy(header, bytes, held);
  img::HeaderFacts facts{};
  gemimg_result probed = gemimg::LibraryResultOf(img::ProbeFacts(header, held, &facts));
  // Too few bytes alone do not decide: more are asked for only if those held could begin a header.
  if (probed == GEMIMG_NEED_INPUT)
    return img::IsHeaderPrefix(header, held) ? GEMIMG_NEED_INPUT : GEMIMG_ERR_NOT_GEM;
  // Other failures pass through as they are, and info stays untouched.
  if (probed != GEMIMG_OK) return probed;
  gemimg::FillInfo(facts, gemimg::PaletteCountOf(facts), info);
  return GEMIMG_OK;
}

}  // extern "C"
