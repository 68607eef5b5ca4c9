// SPDX-License-Identifier: MIT
// pixbuf_signature.cpp - header patterns found by walking the probe.
#include "pixbuf_signature.h"

#include <algorithm>
#include <vector>

namespace gemimg {
namespace {

constexpr uint32_t BYTE_VALUES = 256;
constexpr size_t VERSION_BYTE = 1;  // the low byte of the first word

// A header the probe named, at the version its first word holds: each has
// one pattern.
struct ShapeAtVersion {
  gemimg_kind kind;
  uint32_t headerWords;
  uint32_t planes;
  uint8_t version;
  bool operator==(const ShapeAtVersion&) const = default;
};

struct Walk {
  HeaderPattern* patterns;
  size_t capacity;
  size_t found;
  HeaderPattern current;  // the bytes walked so far
  std::vector<ShapeAtVersion> kept;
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

ShapeAtVersion NamedShape(const Walk& walk, const gemimg_info& info) {
  return {info.kind, info.header_words, info.planes, walk.current.bytes[VERSION_BYTE]};
}

// The first count bytes walked begin a header of this kind; what lies
// past them is left from other branches of the walk, and free.
void KeepPattern(Walk* walk, size_t count, const gemimg_info& info) {
  HeaderPattern pattern = walk->current;
  if (!FindShape(info, &pattern.shape)) return;
  walk->kept.push_back(NamedShape(*walk, info));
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

void WalkFrom(Walk* walk, size_t count);

// A byte every value of which can follow is free to the walk, yet one of
// its values may make the probe name another header (a ninth word that
// changes a basic header's kind): each such value begins the other
// header's own pattern, walked from there.
void LookForHiddenShapes(Walk* walk, size_t count, const gemimg_info& named) {
  const HeaderPattern accepted = walk->current;
  const ShapeAtVersion shape = NamedShape(*walk, named);
  for (size_t at = 0; at < count; ++at) {
    if (accepted.fixed[at]) continue;
    for (uint32_t value = 0; value < BYTE_VALUES; ++value) {
      if (value == accepted.bytes[at]) continue;
      walk->current = accepted;
      walk->current.bytes[at] = static_cast<uint8_t>(value);
      gemimg_info info;
      if (gemimg_probe(walk->current.bytes, count, &info) != GEMIMG_OK) continue;
      const ShapeAtVersion other = NamedShape(*walk, info);
      if (other == shape || std::find(walk->kept.begin(), walk->kept.end(), other) != walk->kept.end())
        continue;
      walk->current.fixed[at] = true;
      WalkFrom(walk, at + 1);
    }
  }
  walk->current = accepted;
}

// Goes on from the first count bytes, which can begin a header. The probe
// accepts a header as soon as its bytes are in; free bytes are walked as
// zeros.
void WalkFrom(Walk* walk, size_t count) {
  gemimg_info info;
  if (gemimg_probe(walk->current.bytes, count, &info) == GEMIMG_OK) {
    if (std::find(walk->kept.begin(), walk->kept.end(), NamedShape(*walk, info)) != walk->kept.end()) return;
    KeepPattern(walk, count, info);
    LookForHiddenShapes(walk, count, info);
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
  Walk walk{patterns, capacity, 0, HeaderPattern{}, {}};
  WalkFrom(&walk, 0);
  return walk.found;
}

}  // namespace gemimg
