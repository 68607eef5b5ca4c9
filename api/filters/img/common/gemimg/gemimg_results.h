// SPDX-License-Identifier: MIT
// gemimg_results.h - libgemimg's face of the codec's outcomes: each one as
// the gemimg_result the C API returns for it.
//
// The probe's short header is "give more": gemimg_probe then tells a
// header that may still come from bytes that already show none. The
// writer's checks are the caller's arguments (a format no encoder makes, a
// value its planes cannot hold) or the order of its calls (a line count
// other than the height).
//
// The switch names every outcome and has no default, so that a new
// outcome cannot compile before it is given its result here; a value that
// is no outcome at all would be a fault of the library's own.
// tests/test_results.cpp walks every outcome through it.
#ifndef GEMIMG_RESULTS_H
#define GEMIMG_RESULTS_H

#include <cstdint>

#include "gemimg.h"
#include "img_result.h"

namespace gemimg {

constexpr gemimg_result LibraryResultOf(img::Result outcome) {
  switch (outcome) {
    case img::RESULT_OK:
      return GEMIMG_OK;
    case img::RESULT_NEED_INPUT:
      return GEMIMG_NEED_INPUT;
    case img::RESULT_HEADER:
      return GEMIMG_HEADER;
    case img::RESULT_LINE:
      return GEMIMG_LINE;
    case img::RESULT_DONE:
      return GEMIMG_DONE;
    case img::RESULT_HEADER_SHORT:
      return GEMIMG_NEED_INPUT;
    case img::RESULT_NOT_GEM:
      return GEMIMG_ERR_NOT_GEM;
    case img::RESULT_COLOUR_MODEL:
      return GEMIMG_ERR_UNSUPPORTED;
    case img::RESULT_CORRUPT:
      return GEMIMG_ERR_CORRUPT;
    case img::RESULT_TRUNCATED:
      return GEMIMG_ERR_TRUNCATED;
    case img::RESULT_WRITE_FAILED:
      return GEMIMG_ERR_WRITE;
    case img::RESULT_NOT_WRITTEN:
    case img::RESULT_VALUE_TOO_LARGE:
      return GEMIMG_ERR_ARGUMENT;
    case img::RESULT_LINE_COUNT:
      return GEMIMG_ERR_STATE;
  }
  return GEMIMG_ERR_INTERNAL;
}

// The same for a value as the codec's functions return it.
constexpr gemimg_result LibraryResultOf(int32_t outcome) {
  return LibraryResultOf(static_cast<img::Result>(outcome));
}

}  // namespace gemimg

#endif  // GEMIMG_RESULTS_H
