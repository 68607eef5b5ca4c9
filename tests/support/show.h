// SPDX-License-Identifier: MIT
// show.h - how table tests compare and print what they have and what they
// want: whole numbers as they are, lists of them in braces, byte strings as
// their first bytes in hexadecimal and their length.
#ifndef TESTS_SUPPORT_SHOW_H
#define TESTS_SUPPORT_SHOW_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace testkernel {

inline std::string Show(int64_t value) { return std::to_string(value); }

inline std::string Show(const std::vector<uint8_t>& bytes) {
  constexpr size_t SHOWN = 24;
  std::string out = "{";
  char hex[4];
  for (size_t i = 0; i < bytes.size() && i < SHOWN; ++i) {
    std::snprintf(hex, sizeof hex, "%02X", bytes[i]);
    if (i != 0) out += ' ';
    out += hex;
  }
  if (bytes.size() > SHOWN) out += " ...";
  return out + "} (" + std::to_string(bytes.size()) + " bytes)";
}

inline std::string Show(const std::vector<int64_t>& values) {
  std::string out = "{";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i != 0) out += ", ";
    out += std::to_string(values[i]);
  }
  return out + "}";
}

// Equality that prints "have ..., want ..." when it fails.
template <typename T>
testing::AssertionResult Same(const char* what, const T& have, const T& want) {
  if (have == want) return testing::AssertionSuccess();
  return testing::AssertionFailure() << what << ": have " << Show(have) << ", want " << Show(want);
}

}  // namespace testkernel

#endif  // TESTS_SUPPORT_SHOW_H
