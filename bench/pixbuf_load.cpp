// SPDX-License-Identifier: MIT
// bench_pixbuf_load - gdk_pixbuf_new_from_file of the A4 pages as GEM IMG
// files (through the gemimg loader) and as PNG files of the same pixels
// (through gdk-pixbuf's own PNG loader), in rounds that take turns.
//
//   bench_pixbuf_load FOLDER [ROUNDS]
//
// Writes into FOLDER, once, the 1-plane text page and the 4- and 8-plane
// pictures (2480 x 3508) as IMG files and as PNG files of the same
// pixels (1-bit grey, 4- and 8-bit palette, libpng's defaults), then
// loads each file once a round, the order shuffled each round, and prints
// each load's median and IMG / PNG. gdk-pixbuf finds the loader through
// GDK_PIXBUF_MODULE_FILE (bench/viewers makes the cache): the program
// checks that the IMG files load as gemimg.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gemimg.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "files.h"
#include "images.h"
#include "timing.h"

namespace {

using bench::Bytes;

constexpr int DEFAULT_ROUNDS = 21;
constexpr uint32_t PROBE_SEED = 20270103;

struct Picture {
  std::string name;
  Bytes img;
};

std::vector<Picture> Pictures() {
  return {{"text_1plane", bench::BitImageFile(bench::TextPage())},
          {"planes4", bench::PlanarPictureFile(4, bench::PAGE_WIDTH, bench::PAGE_HEIGHT)},
          {"planes8", bench::PlanarPictureFile(8, bench::PAGE_WIDTH, bench::PAGE_HEIGHT)}};
}

// The file's lines and palette, decoded by libgemimg.
struct Lines {
  gemimg_info info{};
  std::vector<gemimg_rgb> palette;
  std::vector<Bytes> lines;
};

bool Decode(const Bytes& file, Lines* out) {
  gemimg_decoder* decoder = nullptr;
  if (gemimg_decoder_new(nullptr, &decoder) != GEMIMG_OK) return false;
  gemimg_decoder_give(decoder, file.data(), file.size(), GEMIMG_INPUT_END);
  gemimg_result r;
  while ((r = gemimg_decoder_next(decoder)) == GEMIMG_HEADER || r == GEMIMG_LINE) {
    if (r == GEMIMG_HEADER) {
      gemimg_decoder_info(decoder, &out->info);
      out->palette.resize(256);
      uint32_t count = 0;
      gemimg_decoder_palette(decoder, out->palette.data(), &count);
      out->palette.resize(count);
      continue;
    }
    const uint8_t* line = nullptr;
    uint32_t index = 0;
    gemimg_decoder_line(decoder, &line, &index);
    out->lines.emplace_back(line, line + out->info.line_bytes);
  }
  gemimg_decoder_free(decoder);
  return r == GEMIMG_DONE;
}

// A palette PNG of the lines' depth (1-bit lines as 1-bit grey, 0 black):
// the same pixels, packed as the lines are.
bool WritePng(const std::string& path, const Lines& lines) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  const bool grey = lines.info.bits_per_pixel == 1;
  png_set_IHDR(png, info, lines.info.width, lines.info.height, static_cast<int>(lines.info.bits_per_pixel),
               grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  for (const gemimg_rgb& entry : lines.palette) palette.push_back({entry.red, entry.green, entry.blue});
  if (!grey) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  png_write_info(png, info);
  if (grey) png_set_invert_mono(png);  // a set bit is black ink
  for (const Bytes& line : lines.lines) png_write_row(png, line.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0;
}

double LoadMs(const std::string& path, std::string* format) {
  const auto start = std::chrono::steady_clock::now();
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
  const auto end = std::chrono::steady_clock::now();
  if (pixbuf == nullptr) {
    std::fprintf(stderr, "bench_pixbuf_load: %s: %s\n", path.c_str(), error->message);
    std::exit(1);
  }
  g_object_unref(pixbuf);
  if (format != nullptr) {
    GdkPixbufFormat* found = gdk_pixbuf_get_file_info(path.c_str(), nullptr, nullptr);
    gchar* name = found != nullptr ? gdk_pixbuf_format_get_name(found) : nullptr;
    *format = name != nullptr ? name : "";
    g_free(name);
  }
  return std::chrono::duration<double, std::milli>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_pixbuf_load FOLDER [ROUNDS]\n");
    return 2;
  }
  const std::string folder = argv[1];
  const int rounds = argc > 2 ? std::atoi(argv[2]) : DEFAULT_ROUNDS;
  struct Load {
    std::string picture;
    std::string path;
    std::vector<double> ms;
  };
  std::vector<Load> loads;
  for (const Picture& picture : Pictures()) {
    Lines lines;
    const std::string img = folder + "/" + picture.name + ".img";
    const std::string png = folder + "/" + picture.name + ".png";
    if (!Decode(picture.img, &lines) || !testkernel::WriteFileBytes("bench_pixbuf_load", img, picture.img) ||
        !WritePng(png, lines)) {
      std::fprintf(stderr, "bench_pixbuf_load: cannot make %s\n", picture.name.c_str());
      return 1;
    }
    for (const auto& [path, want] : {std::pair{img, "gemimg"}, std::pair{png, "png"}}) {
      std::string format;
      LoadMs(path, &format);  // and warm the page cache
      if (format != want) {
        std::fprintf(stderr, "bench_pixbuf_load: %s loads as \"%s\", not %s\n", path.c_str(), format.c_str(),
                     want);
        return 1;
      }
      loads.push_back({picture.name, path, {}});
    }
  }
  std::mt19937 shuffle(PROBE_SEED);
  std::vector<size_t> order(loads.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  for (int round = 0; round < rounds; ++round) {
    std::shuffle(order.begin(), order.end(), shuffle);
    for (size_t i : order) loads[i].ms.push_back(LoadMs(loads[i].path, nullptr));
  }
  std::printf("# gdk_pixbuf_new_from_file, %d rounds, medians in ms\n", rounds);
  std::printf("%-12s %10s %10s %10s\n", "picture", "IMG", "PNG", "IMG/PNG");
  for (size_t i = 0; i + 1 < loads.size(); i += 2) {
    const double img = bench::Median(loads[i].ms);
    const double png = bench::Median(loads[i + 1].ms);
    std::printf("%-12s %10.2f %10.2f %10.2f\n", loads[i].picture.c_str(), img, png, img / png);
  }
  return 0;
}
