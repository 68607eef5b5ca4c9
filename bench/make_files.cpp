// SPDX-License-Identifier: MIT
// bench_make_files DIR - writes the comparison's inputs: PBMs of the text,
// noise and blank pages (also narrow ones), 4- and 8-plane IMG pictures, and
// 24- and 16-plane colour pictures, smooth and grained.
#include <cstdio>
#include <filesystem>
#include <utility>

#include "files.h"
#include "images.h"

namespace {

constexpr int32_t NARROW_PAGE = 1016;   // 127 bytes a line
constexpr int32_t NARROW_NOISE = 2040;  // 255 bytes a line

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_make_files DIR\n");
    return 2;
  }
  std::filesystem::path dir(argv[1]);
  std::filesystem::create_directories(dir);
  const std::pair<const char*, bench::Bytes> files[] = {
      {"text.pbm", bench::ToPbm(bench::TextPage())},
      {"noise.pbm", bench::ToPbm(bench::NoisePage())},
      {"blank.pbm", bench::ToPbm(bench::BlankPage())},
      // netpbm's writer gets runs of more than 127 bytes and lines of 256
      // bytes or more wrong: narrow copies, pages with blank lines 1016
      // pixels wide, noise (no long runs) 2040.
      {"text_narrow.pbm", bench::ToPbm(bench::TextPage(NARROW_PAGE, bench::PAGE_HEIGHT))},
      {"blank_narrow.pbm", bench::ToPbm(bench::BlankPage(NARROW_PAGE, bench::PAGE_HEIGHT))},
      {"noise_narrow.pbm", bench::ToPbm(bench::NoisePage(NARROW_NOISE, bench::PAGE_HEIGHT))},
      {"planes4.img", bench::PlanarPictureFile(4, bench::PAGE_WIDTH - 3, bench::PAGE_HEIGHT)},
      {"planes8.img", bench::PlanarPictureFile(8, bench::PAGE_WIDTH - 3, bench::PAGE_HEIGHT)},
      {"colour24.img", bench::ColourPictureFile(24, bench::Grain::NONE)},
      {"colour16.img", bench::ColourPictureFile(16, bench::Grain::NONE)},
      {"grain24.img", bench::ColourPictureFile(24, bench::Grain::PHOTOGRAPHIC)},
      {"grain16.img", bench::ColourPictureFile(16, bench::Grain::PHOTOGRAPHIC)},
  };
  bool ok = true;
  for (const auto& [name, bytes] : files)
    ok = testkernel::WriteFileBytes("bench_make_files", (dir / name).string(), bytes) && ok;
  return ok ? 0 : 1;
}
