// SPDX-License-Identifier: MIT
// img_filter_results.h - the filter's face of the codec's outcomes: each
// one as the result fltInfo, fltLoad or fltSave returns for it (img.h).
//
// The filter's host knows a result per kind of trouble, not per cause: a
// file that ends early is as corrupt as one whose line overruns, and a
// colour model the decoder does not read makes a file the filter cannot
// read. Events are no failure; a call that ends on one ends in SUCCESS.
// Outcomes of the writer's checks never reach a filter call (fltSave
// writes one kind, of a size it checks first) and read as a format the
// filter does not make.
//
// The switch names every outcome and has no default, so that a new
// outcome cannot compile before it is given its result here.
// tests/test_results.cpp walks every outcome through it.
#ifndef IMG_FILTER_RESULTS_H
#define IMG_FILTER_RESULTS_H

#include <cstdint>

#include "img.h"
#include "img_result.h"

namespace img {

constexpr int32_t FilterResultOf(Result outcome) {
  switch (outcome) {
    case RESULT_OK:
    case RESULT_NEED_INPUT:
    case RESULT_HEADER:
    case RESULT_LINE:
    case RESULT_DONE:
      return SUCCESS;
    case RESULT_HEADER_SHORT:
      return ERR_READ;
    case RESULT_NOT_GEM:
    case RESULT_COLOUR_MODEL:
      return ERR_FORMAT;
    case RESULT_CORRUPT:
    case RESULT_TRUNCATED:
      return ERR_CORRUPT;
    case RESULT_WRITE_FAILED:
      return ERR_WRITE;
    case RESULT_NOT_WRITTEN:
    case RESULT_VALUE_TOO_LARGE:
    case RESULT_LINE_COUNT:
      return ERR_FORMAT;
  }
  // Not an outcome of the codec's: the value as it came, which the host
  // reports as a result it does not know.
  return static_cast<int32_t>(outcome);
}

// The same for a value as the codec's functions return it.
constexpr int32_t FilterResultOf(int32_t outcome) { return FilterResultOf(static_cast<Result>(outcome)); }

}  // namespace img

#endif  // IMG_FILTER_RESULTS_H
