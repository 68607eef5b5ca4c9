// SPDX-License-Identifier: MIT
// files.h - writing the files that the test side's generators make (the
// samples, the fuzz seeds, the benchmarks' inputs).
#ifndef TESTS_SUPPORT_FILES_H
#define TESTS_SUPPORT_FILES_H

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace testkernel {

// Writes the bytes as the whole file at path. On failure says so on
// standard error, as "PROGRAM: PATH: why", and returns false.
inline bool WriteFileBytes(const char* program, const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    std::fprintf(stderr, "%s: %s: %s\n", program, path.c_str(), std::strerror(errno));
    return false;
  }
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (std::fclose(file) != 0) written = false;
  if (!written) std::fprintf(stderr, "%s: %s: write failed\n", program, path.c_str());
  return written;
}

}  // namespace testkernel

#endif  // TESTS_SUPPORT_FILES_H
