// SPDX-License-Identifier: MIT
// bench_make_batch DIR - writes the inputs of bench/parallel: a batch of
// 500 IMG files of 1, 4 and 8 planes from 640 x 480 to 2480 x 3508
// (batch/), 2040 x 24000 pages: text (page.img), blank (blank.img) and
// sparse text (sparse.img), and text pages as
// 1-bit grey PNG and as PBM, 4096 and 16384 pixels square (textN.png,
// textN.pbm); the pages -j is timed on (pages/: the A4 text, blank, noise,
// 4- and 8-plane pictures, and a 2600 x 3640 page tiled from a text page:
// tiled.img);
// and a batch of 40 A4 text pages and 40 A4 4-plane pictures (batch80/).
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <utility>

#include "images.h"

namespace {

constexpr int BATCH_FILES = 500;
constexpr int32_t LONG_PAGE_WIDTH = 2040;
constexpr int32_t LONG_PAGE_HEIGHT = 24000;
constexpr int32_t SQUARE_PAGES[] = {4096, 16384};
constexpr int32_t TILED_WIDTH = 2600;
constexpr int32_t TILED_HEIGHT = 3640;
constexpr int32_t TILES_A_SIDE = 10;  // of a 260 x 364 text page: it deflates 39 : 1
constexpr int SMALL_BATCH_EACH = 40;

struct Size {
  int32_t width;
  int32_t height;
};
constexpr Size BATCH_SIZES[] = {{640, 480}, {1024, 768}, {1654, 2339}, {2480, 3508}};
constexpr int32_t BATCH_PLANES[] = {1, 4, 8};

void Write(const std::filesystem::path& path, const bench::Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Only 1-plane files carry the text page; 4 and 8 planes get the smooth ring picture, since
// BitImageFile codes a single plane.
bench::Bytes ImgFile(int32_t planes, Size size) {
  if (planes == 1) return bench::BitImageFile(bench::TextPage(size.width, size.height));
  return bench::PlanarPictureFile(planes, size.width, size.height);
}

// Grey 1 bit: 0 is black, so PBM's bits are inverted.
bool WriteGreyPng(const std::filesystem::path& path, const bench::BitImage& image) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  bool written = false;
  // libpng reports an error by jumping back to this setjmp with a nonzero value, which skips the
  // block. written is set only after png_write_end returns, so an error leaves it false.
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 1,
                 PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // libpng flips the bits as it writes each row, so a byte 0xF0 goes out as 0x0F while the
    // caller's image keeps its own bits. It has to be set before the first row.
    png_set_invert_mono(png);
    for (int32_t y = 0; y < image.height; ++y)
      png_write_row(png, image.bits.data() + static_cast<size_t>(y) * static_cast<size_t>(image.LineBytes()));
    png_write_end(png, info);
    written = true;
  }
  png_destroy_write_struct(&png, &info);
  // fclose comes first in the condition so that the file is closed even after a libpng error. It
  // also flushes buffered data, so its failure counts as a failed write.
  return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_make_batch DIR\n");
    return 2;
  }
  const std::filesystem::path dir(argv[1]);
  std::filesystem::create_directories(dir / "batch");
  // Twelve kinds of file, made once each, written in turn.
  std::map<std::pair<int32_t, int32_t>, bench::Bytes> made;
  for (int i = 0; i < BATCH_FILES; ++i) {
    int32_t planes = BATCH_PLANES[i % 3];
    int32_t sizeIndex = (i / 3) % 4;
    auto key = std::make_pair(planes, sizeIndex);
    if (made.find(key) == made.end()) made[key] = ImgFile(planes, BATCH_SIZES[sizeIndex]);
    char name[32];
    std::snprintf(name, sizeof name, "%03d.img", i);
    Write(dir / "batch" / name, made[key]);
  }
  Write(dir / "page.img", bench::BitImageFile(bench::TextPage(LONG_PAGE_WIDTH, LONG_PAGE_HEIGHT)));
  Write(dir / "blank.img", bench::BitImageFile(bench::BlankPage(LONG_PAGE_WIDTH, LONG_PAGE_HEIGHT)));
  Write(dir / "sparse.img", bench::BitImageFile(bench::SparseTextPage(LONG_PAGE_WIDTH, LONG_PAGE_HEIGHT)));
  std::filesystem::create_directories(dir / "pages");
  Write(dir / "pages" / "text.img", bench::BitImageFile(bench::TextPage()));
  Write(dir / "pages" / "blank.img", bench::BitImageFile(bench::BlankPage()));
  Write(dir / "pages" / "noise.img", bench::BitImageFile(bench::NoisePage()));
  Write(dir / "pages" / "tiled.img",
        bench::BitImageFile(bench::TiledTextPage(TILED_WIDTH, TILED_HEIGHT, TILES_A_SIDE)));
  Write(dir / "pages" / "planes4.img", bench::PlanarPictureFile(4, bench::PAGE_WIDTH, bench::PAGE_HEIGHT));
  Write(dir / "pages" / "planes8.img", bench::PlanarPictureFile(8, bench::PAGE_WIDTH, bench::PAGE_HEIGHT));
  std::filesystem::create_directories(dir / "batch80");
  for (int i = 0; i < SMALL_BATCH_EACH; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "text%02d.img", i);
    std::filesystem::copy_file(dir / "pages" / "text.img", dir / "batch80" / name);
    std::snprintf(name, sizeof name, "planes%02d.img", i);
    std::filesystem::copy_file(dir / "pages" / "planes4.img", dir / "batch80" / name);
  }
  for (int32_t side : SQUARE_PAGES) {
    bench::BitImage page = bench::TextPage(side, side);
    const std::string stem = "text" + std::to_string(side);
    Write(dir / (stem + ".pbm"), bench::ToPbm(page));
    if (!WriteGreyPng(dir / (stem + ".png"), page)) {
      std::fprintf(stderr, "bench_make_batch: cannot write %s.png\n", stem.c_str());
      return 1;
    }
  }
  return 0;
}
