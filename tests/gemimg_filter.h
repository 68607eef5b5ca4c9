// SPDX-License-Identifier: MIT
// gemimg_filter.h - a file loaded through the built module (fltLoad) into
// libgemimg's plain form (gemimgtest::Decoded), for the tests that hold
// the library's reading of a file to the filter's.
#ifndef TESTS_GEMIMG_FILTER_H
#define TESTS_GEMIMG_FILTER_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "load_helpers.h"
#include "support/gemimg_runs.h"

namespace gemimgtest {

// fltLoad's lines and palette in the library's form: 24-bit lines as the
// filter delivers them (blue first; see RedFirst). The file is read in
// chunks of chunkSize bytes (the kernel's default when 0).
inline Decoded ThroughTheFilter(const Bytes& file, uint32_t chunkSize = 0) {
  testkernel::RecordingKernel kernel;
  loadtest::LoadSetup setup;
  if (chunkSize != 0) setup.chunkSize = chunkSize;
  loadtest::LoadOutcome outcome = loadtest::ProbeAndLoad(kernel, "file.img", file, setup);
  EXPECT_EQ(kernel.Problems(), "");
  Decoded out;
  out.result = outcome.result == SUCCESS ? GEMIMG_DONE : GEMIMG_ERR_CORRUPT;
  for (int32_t i = 0; i < outcome.bitmap.paletteCount; ++i) {
    const PaletteEntry& entry = outcome.bitmap.palette[i];
    out.palette.push_back({entry.red, entry.green, entry.blue});
  }
  for (int32_t index : outcome.delivered.indices) out.indices.push_back(static_cast<uint32_t>(index));
  out.lines = outcome.delivered.lines;
  return out;
}

}  // namespace gemimgtest

#endif  // TESTS_GEMIMG_FILTER_H
