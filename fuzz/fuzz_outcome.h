// SPDX-License-Identifier: MIT
// fuzz_outcome.h - what a fuzz target made of one input, in words, so that
// a finding kept in fuzz/findings/ can say what the target must make of it
// now, and the replay can check it (fuzz/CMakeLists.txt lists them).
#ifndef FUZZ_FUZZ_OUTCOME_H
#define FUZZ_FUZZ_OUTCOME_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "img.h"

// Each target defines it: the outcome of one input ("fltLoad ERR_CORRUPT
// after 3 lines"). A broken check aborts, as in a fuzzing run.
std::string FuzzOutcome(const uint8_t* data, size_t size);

namespace fuzzoutcome {

// A broken check: says which target found what on standard error, and
// aborts, so that a fuzzing run keeps the input as a finding.
[[noreturn]] inline void Fail(const char* target, const char* what) {
  std::fprintf(stderr, "%s: %s\n", target, what);
  std::abort();
}

// The name of a result of fltInfo, fltLoad or fltSave, as img.h spells it.
inline std::string ResultName(int32_t result) {
  switch (result) {
    case SUCCESS:
      return "SUCCESS";
    case ERR_NOMEM:
      return "ERR_NOMEM";
    case ERR_WRITE:
      return "ERR_WRITE";
    case ERR_READ:
      return "ERR_READ";
    case ERR_FORMAT:
      return "ERR_FORMAT";
    case ERR_OPEN:
      return "ERR_OPEN";
    case ERR_CREATE:
      return "ERR_CREATE";
    case ERR_BPP:
      return "ERR_BPP";
    case ERR_CORRUPT:
      return "ERR_CORRUPT";
    default:
      return "result " + std::to_string(result);
  }
}

// "W x H"
inline std::string Size(int64_t width, int64_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

}  // namespace fuzzoutcome

#endif  // FUZZ_FUZZ_OUTCOME_H
