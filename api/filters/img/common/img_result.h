// SPDX-License-Identifier: MIT
// img_result.h - every outcome of the codec, named once.
//
// The codec's functions answer with these (as int32_t). Each face turns
// them into its own results by one table, and a test walks every outcome
// through every face (tests/test_results.cpp, against
// tests/cases/results.table):
//
//   face        its table                  its results
//   the filter  img_filter_results.h       img.h's SUCCESS and ERR_*
//   libgemimg   gemimg/gemimg_results.h    gemimg_result (gemimg.h)
//
//   outcome                  from         meaning
//   RESULT_OK                every part   done; nothing to report
//   RESULT_NEED_INPUT        decoder      every byte given was taken; more are needed
//   RESULT_HEADER            decoder      the header is complete
//   RESULT_LINE              decoder      a line is ready
//   RESULT_DONE              decoder      every line has been handed out
//   RESULT_HEADER_SHORT      probe        fewer bytes than the header needs
//   RESULT_NOT_GEM           probe,       no header the codec reads, or a header
//                            decoder      other than the one probed
//   RESULT_COLOUR_MODEL      decoder      an XIMG colour model other than RGB
//   RESULT_CORRUPT           decoder      a record runs past its line's end; a basic
//                                         header whose data starts inside its own
//                                         words; line buffers smaller than a line
//   RESULT_TRUNCATED         decoder      the data ended before the image did
//   RESULT_WRITE_FAILED      encoders,    a write of the output block reported
//                            writer       another count than it was given
//   RESULT_NOT_WRITTEN       writer       a format no writer makes
//   RESULT_VALUE_TOO_LARGE   writer       a pixel value the file's planes cannot hold
//   RESULT_LINE_COUNT        writer       fewer or more lines than the height
//
// Events are positive, failures negative. The values are fixed (a face's
// table is what gives them meaning outside the codec); every outcome
// stands once in IMG_RESULTS, from which the enum and the list of all
// outcomes are both made, so that no table can miss one.
#ifndef IMG_RESULT_H
#define IMG_RESULT_H

#include <cstddef>
#include <cstdint>

namespace img {

#define IMG_RESULTS(X)             \
  X(RESULT_OK, 1)                  \
  X(RESULT_NEED_INPUT, 2)          \
  X(RESULT_HEADER, 3)              \
  X(RESULT_LINE, 4)                \
  X(RESULT_DONE, 5)                \
  X(RESULT_HEADER_SHORT, -7)       \
  X(RESULT_NOT_GEM, -9)            \
  X(RESULT_COLOUR_MODEL, -1009)    \
  X(RESULT_CORRUPT, -52)           \
  X(RESULT_TRUNCATED, -1052)       \
  X(RESULT_WRITE_FAILED, -5)       \
  X(RESULT_NOT_WRITTEN, -1100)     \
  X(RESULT_VALUE_TOO_LARGE, -1101) \
  X(RESULT_LINE_COUNT, -1102)

#define IMG_RESULT_ENUMERATOR(name, value) name = value,
enum Result : int32_t { IMG_RESULTS(IMG_RESULT_ENUMERATOR) };
#undef IMG_RESULT_ENUMERATOR

#define IMG_RESULT_LISTED(name, value) name,
inline constexpr Result ALL_RESULTS[] = {IMG_RESULTS(IMG_RESULT_LISTED)};
#undef IMG_RESULT_LISTED

#define IMG_RESULT_NAMED(name, value) #name,
inline constexpr const char* RESULT_NAMES[] = {IMG_RESULTS(IMG_RESULT_NAMED)};
#undef IMG_RESULT_NAMED

constexpr size_t RESULT_COUNT = sizeof ALL_RESULTS / sizeof ALL_RESULTS[0];

// Whether a value is one of the outcomes above.
constexpr bool IsResult(int32_t value) {
  for (Result result : ALL_RESULTS)
    if (result == value) return true;
  return false;
}

// The outcome's name as it is spelt above ("RESULT_CORRUPT"); nullptr for
// a value that is none.
constexpr const char* ResultName(int32_t value) {
  for (size_t i = 0; i < RESULT_COUNT; ++i)
    if (ALL_RESULTS[i] == value) return RESULT_NAMES[i];
  return nullptr;
}

}  // namespace img

#endif  // IMG_RESULT_H
