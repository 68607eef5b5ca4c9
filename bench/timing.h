// SPDX-License-Identifier: MIT
// timing.h - what the benchmarks that time rounds themselves share.
#ifndef BENCH_TIMING_H
#define BENCH_TIMING_H

#include <algorithm>
#include <vector>

namespace bench {

// The middle of the times (the upper one of an even count).
inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace bench

#endif  // BENCH_TIMING_H
