// SPDX-License-Identifier: MIT
// bench_profile - runs one benchmark case a given number of times and
// nothing else, for profilers that count instructions:
//
//   valgrind --tool=callgrind bench_profile load text 65536 5
//   bench_profile save noise 0 5
//
// Cases: load PICTURE CHUNK COUNT, save PICTURE 0 COUNT (1-plane pictures).
// --module=PATH anywhere loads another build's module instead.
// The picture is made first; its cost shows under its own functions.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runs.h"

int main(int argc, char** argv) {
  bench::TakeModuleArgument(&argc, argv);
  if (argc != 5) {
    std::fprintf(stderr, "usage: bench_profile [--module=PATH] load|save PICTURE CHUNK COUNT\n");
    return 2;
  }
  const std::string what = argv[1];
  const bench::Picture& picture = bench::PictureNamed(argv[2]);
  uint32_t chunkSize = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
  long count = std::strtol(argv[4], nullptr, 10);
  if (what == "load") {
    bench::LoadRun run(picture, chunkSize);
    for (long i = 0; i < count; ++i)
      if (run.Run() != SUCCESS) return 1;
  } else if (what == "save" && picture.planes == 1) {
    bench::SaveRun run(picture.source);
    for (long i = 0; i < count; ++i)
      if (run.Run() != SUCCESS) return 1;
  } else {
    std::fprintf(stderr, "bench_profile: cannot %s %s\n", what.c_str(), argv[2]);
    return 2;
  }
  return 0;
}
