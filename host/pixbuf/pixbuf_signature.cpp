// SPDX-License-Identifier: MIT
// pixbuf_signature.cpp - header patterns found by walking the probe.
#include "pixbuf_signature.h"

namespace gemimg {
namespace {

constexpr uint32_t BYTE_VALUES = 256;

struct Walk {
  HeaderPattern* patterns;
  size_t capacity;
  size_t found;
  HeaderPattern current;  // the bytes walked so far
};

// The shape of the library's table that the probe named, if any.
bool FindShape(const gemimg_info& info, gemimg_header_shape* found) {
  for (size_t index = 0; index < gemimg_header_shape_count(); ++index) {
    const gemimg_header_shape* shape = gemimg_header_shape_at(index);
    if (shape->kind == info.kind && shape->header_words == info.header_words &&
        shape->planes == info.planes) {
      *found = *shape;
      return true;
    }
  }
  return false;
}

// The first count bytes walked begin a header of this kind; what lies
// past them is left from other branches of the walk, and free.
void KeepPattern(Walk* walk, size_t count, const gemimg_info& info) {
  HeaderPattern pattern = walk->current;
  if (!FindShape(info, &pattern.shape)) return;
  for (size_t at = count; at < GEMIMG_PROBE_BYTES; ++at) {
    pattern.bytes[at] = 0;
    pattern.fixed[at] = false;
  }
  pattern.length = 0;
  for (size_t at = 0; at < count; ++at)
    if (pattern.fixed[at]) pattern.length = at + 1;
  if (walk->found < walk->capacity) walk->patterns[walk->found] = pattern;
  ++walk->found;
}

// Whether the first count bytes walked, then value, can begin a header.
bool CanFollow(Walk* walk, size_t count, uint32_t value) {
  walk->current.bytes[count] = static_cast<uint8_t>(value);
  gemimg_info info;
  return gemimg_probe(walk->current.bytes, count + 1, &info) != GEMIMG_ERR_NOT_GEM;
}

// Goes on from the first count bytes, which can begin a header. The probe
// accepts a header as soon as its bytes are in; free bytes are walked as
// zeros.
void WalkFrom(Walk* walk, size_t count) {
  gemimg_info info;
  if (gemimg_probe(walk->current.bytes, count, &info) == GEMIMG_OK) {
    KeepPattern(walk, count, info);
    return;
  }
  if (count == GEMIMG_PROBE_BYTES) return;
  uint32_t following = 0;
  for (uint32_t value = 0; value < BYTE_VALUES; ++value) following += CanFollow(walk, count, value);
  if (following == BYTE_VALUES) {
    walk->current.bytes[count] = 0;
    walk->current.fixed[count] = false;
    WalkFrom(walk, count + 1);
    return;
  }
  for (uint32_t value = 0; value < BYTE_VALUES; ++value) {
    if (!CanFollow(walk, count, value)) continue;
    walk->current.fixed[count] = true;
    WalkFrom(walk, count + 1);
  }
}

}  // namespace

size_t FindHeaderPatterns(HeaderPattern* patterns, size_t capacity) {
  Walk walk{patterns, capacity, 0, HeaderPattern{}};
  WalkFrom(&walk, 0);
  return walk.found;
}

}  // namespace gemimg
