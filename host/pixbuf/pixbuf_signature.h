// SPDX-License-Identifier: MIT
// pixbuf_signature.h - the first bytes of every header libgemimg reads, as
// patterns for gdk-pixbuf's signature (io-gemimg.cpp) and the MIME magic
// (make_mime_type.cpp).
//
// The loader holds no header offsets or kinds of its own: the patterns are
// found by asking the library's probe, byte by byte, which values can
// still begin a header it accepts (gemimg_probe answers
// GEMIMG_NEED_INPUT for a possible start, GEMIMG_ERR_NOT_GEM otherwise).
// A position where every value can is free; one where some can is fixed,
// and the walk follows each value that can. Each header the probe
// accepts is named by the kind the probe reports, one of the library's
// table of header shapes (gemimg_header_shape_at), and by its version.
// Where one value of a free byte makes the probe name another header (a
// ninth word of 3 over one plane), that value begins the other header's
// pattern; the free byte's other values stay the first header's, so its
// pattern claims the other's files too.
#ifndef PIXBUF_SIGNATURE_H
#define PIXBUF_SIGNATURE_H

#include <gemimg.h>

#include <cstddef>
#include <cstdint>

namespace gemimg {

struct HeaderPattern {
  uint8_t bytes[GEMIMG_PROBE_BYTES] = {};  // where fixed
  bool fixed[GEMIMG_PROBE_BYTES] = {};     // false: any value
  size_t length = 0;                       // through the last fixed byte
  gemimg_header_shape shape{};             // the header it begins
};

// Writes the pattern of every header the probe accepts, up to capacity of
// them, and returns how many there are: one for each header shape of the
// library's table at each version the probe reads.
size_t FindHeaderPatterns(HeaderPattern* patterns, size_t capacity);

}  // namespace gemimg

#endif  // PIXBUF_SIGNATURE_H
