// SPDX-License-Identifier: MIT
// gemimg_internal.h - what the library face's files share: allocation
// under the hooks' rules, the guard against calls from inside an object's
// own callback, the header kinds both ways, a header's facts as
// gemimg_info.
#ifndef GEMIMG_INTERNAL_H
#define GEMIMG_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <new>

#include "gemimg.h"
#include "img_format.h"

namespace gemimg {

// ---- allocation ---------------------------------------------------------------

// The hooks a caller may give: both functions or neither.
bool KeepsAllocatorRules(const gemimg_allocator* given);

// The hooks to use (malloc and free for none); only for hooks that keep
// the rules.
gemimg_allocator AllocatorOf(const gemimg_allocator* given);

// A block of size bytes (at least 1) from the hooks: GEMIMG_OK and *block,
// GEMIMG_ERR_NO_MEMORY when refused, GEMIMG_ERR_ARGUMENT for a block off
// GEMIMG_ALLOC_ALIGNMENT (given back at once). *block is NULL on failure.
gemimg_result Allocate(const gemimg_allocator& allocator, size_t size, void** block);

void Release(const gemimg_allocator& allocator, void* block);

template <typename Type>
gemimg_result AllocateArray(const gemimg_allocator& allocator, size_t count, Type** array) {
  void* block = nullptr;
  gemimg_result result = Allocate(allocator, count * sizeof(Type), &block);
  *array = static_cast<Type*>(block);
  return result;
}

// Every object of the library lives in a block of the caller's hooks, and
// needs no more than the hooks' alignment.
template <typename Object>
gemimg_result CreateObject(const gemimg_allocator& allocator, Object** object) {
  static_assert(alignof(Object) <= GEMIMG_ALLOC_ALIGNMENT);
  void* block = nullptr;
  gemimg_result result = Allocate(allocator, sizeof(Object), &block);
  *object = block == nullptr ? nullptr : new (block) Object{};
  return result;
}

template <typename Object>
void DestroyObject(Object* object) {
  gemimg_allocator allocator = object->allocator;
  object->~Object();
  Release(allocator, object);
}

// ---- calls from inside a callback ------------------------------------------------

// An object's calls that may run one of the caller's callbacks mark it
// busy meanwhile: a call from inside the callback that would change the
// object is refused (GEMIMG_ERR_STATE), and a _free there is only noted,
// to be done once the callback has returned.
struct CallbackGuard {
  bool busy = false;
  bool freeNoted = false;
};

// ---- header kinds -------------------------------------------------------------------

// The codec's kind as the API names it. Both switches name every kind and
// have no default: a kind added to either side cannot compile before it is
// mapped here.
constexpr gemimg_kind KindOf(img::HeaderKind kind) {
  switch (kind) {
    case img::HeaderKind::BASIC:
      return GEMIMG_KIND_BASIC;
    case img::HeaderKind::XIMG_PALETTE:
      return GEMIMG_KIND_XIMG_PALETTE;
    case img::HeaderKind::XIMG_GREY:
      return GEMIMG_KIND_XIMG_GREY;
    case img::HeaderKind::XIMG_TRUE_COLOUR:
      return GEMIMG_KIND_XIMG_TRUE_COLOUR;
    case img::HeaderKind::XIMG_HIGH_COLOUR:
      return GEMIMG_KIND_XIMG_HIGH_COLOUR;
    case img::HeaderKind::XIMG_XRGB:
      return GEMIMG_KIND_XIMG_XRGB;
    case img::HeaderKind::TIMG:
      return GEMIMG_KIND_TIMG;
    case img::HeaderKind::ST_PALETTE:
      return GEMIMG_KIND_ST_PALETTE;
    case img::HeaderKind::STTT_PALETTE:
      return GEMIMG_KIND_STTT_PALETTE;
    case img::HeaderKind::BGR_PIXELS:
      return GEMIMG_KIND_BGR_PIXELS;
  }
  return GEMIMG_KIND_BASIC;  // an enum class holds no other value the codec makes
}

// The API's kind as the codec's; false for a value that names none (a
// caller's 5, 77 or -1).
constexpr bool HeaderKindOf(gemimg_kind kind, img::HeaderKind* headerKind) {
  switch (kind) {
    case GEMIMG_KIND_BASIC:
      *headerKind = img::HeaderKind::BASIC;
      return true;
    case GEMIMG_KIND_XIMG_PALETTE:
      *headerKind = img::HeaderKind::XIMG_PALETTE;
      return true;
    case GEMIMG_KIND_XIMG_GREY:
      *headerKind = img::HeaderKind::XIMG_GREY;
      return true;
    case GEMIMG_KIND_XIMG_TRUE_COLOUR:
      *headerKind = img::HeaderKind::XIMG_TRUE_COLOUR;
      return true;
    case GEMIMG_KIND_XIMG_HIGH_COLOUR:
      *headerKind = img::HeaderKind::XIMG_HIGH_COLOUR;
      return true;
    case GEMIMG_KIND_XIMG_XRGB:
      *headerKind = img::HeaderKind::XIMG_XRGB;
      return true;
    case GEMIMG_KIND_TIMG:
      *headerKind = img::HeaderKind::TIMG;
      return true;
    case GEMIMG_KIND_ST_PALETTE:
      *headerKind = img::HeaderKind::ST_PALETTE;
      return true;
    case GEMIMG_KIND_STTT_PALETTE:
      *headerKind = img::HeaderKind::STTT_PALETTE;
      return true;
    case GEMIMG_KIND_BGR_PIXELS:
      *headerKind = img::HeaderKind::BGR_PIXELS;
      return true;
  }
  return false;
}

// ---- what a header says ------------------------------------------------------------

// The entries of the palette a header's kind gives: an XIMG or ST file's
// own (one for each value of its planes), a basic file's fixed one or the
// greys (one for each value of the delivered depth), none for colour. The
// decoder's palette has as many.
uint32_t PaletteCountOf(const img::HeaderFacts& facts);

void FillInfo(const img::HeaderFacts& facts, uint32_t paletteCount, gemimg_info* info);

// Flags a caller may set: any other bit is an argument error.
constexpr uint32_t DECODER_FLAGS = GEMIMG_DECODE_CLIP_SOLID_RUNS | GEMIMG_DECODE_BLUE_FIRST;
constexpr uint32_t ENCODER_FLAGS = GEMIMG_ENCODE_VERTICAL_REPLICATION | GEMIMG_ENCODE_SMALLEST_RECORDS;
constexpr uint32_t READER_FLAGS = GEMIMG_READ_EXACT;
constexpr uint32_t INPUT_FLAGS = GEMIMG_INPUT_END;
constexpr uint32_t LINE_FORMAT_FLAGS = GEMIMG_LINES_BLUE_FIRST;
constexpr uint32_t EXPAND_FLAGS = GEMIMG_EXPAND_PLAIN;

constexpr bool KnownFlags(uint32_t flags, uint32_t known) { return (flags & ~known) == 0; }

}  // namespace gemimg

#endif  // GEMIMG_INTERNAL_H
