// SPDX-License-Identifier: MIT
// cases.h - the cases of tests/cases/ as the C++ runners read them: each
// NAME.case (what the file is, what every host must make of it), its
// file's bytes, and its expected pixels as RGB. The format is
// tests/cases/README.md's.
#ifndef TESTS_SUPPORT_CASES_H
#define TESTS_SUPPORT_CASES_H

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace cases {

using Bytes = std::vector<uint8_t>;

// The line of a failure in the header.
constexpr int32_t IN_HEADER = -1;

struct Case {
  std::string name;  // the .case file's name without its extension
  std::string about;
  std::string file;  // its path
  std::optional<size_t> cut;
  std::string result;           // done, not-gem, unsupported, corrupt, truncated, limit
  std::optional<int32_t> line;  // of a failure placed in the file; IN_HEADER for the header
  std::optional<uint64_t> offset;
  std::string pixels;  // the expected RGB rendering's path (done)
  uint64_t maxPixels = 0;
  uint32_t maxLineBytes = 0;
  bool clipSolidRuns = false;

  bool HasLimits() const { return maxPixels != 0 || maxLineBytes != 0; }

  // The bytes a host reads: the file, cut where the case says.
  Bytes Input() const {
    std::ifstream in(file, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cut && *cut < bytes.size()) bytes.resize(*cut);
    return bytes;
  }
};

// As a test prints a case: its name.
inline void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Every result a case may name.
inline const std::set<std::string> RESULTS = {"done",    "not-gem",   "unsupported",
                                              "corrupt", "truncated", "limit"};

// A case that breaks the format: its file and why (the runner fails it).
struct Malformed {
  std::string file;
  std::string why;
};

inline std::string Trimmed(const std::string& text) {
  size_t first = text.find_first_not_of(" \t\r");
  size_t last = text.find_last_not_of(" \t\r");
  return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

inline bool ReadCase(const std::filesystem::path& path, Case* out, std::string* why) {
  const std::filesystem::path folder = path.parent_path();
  out->name = path.stem().string();
  out->file = (folder / (out->name + ".img")).string();
  std::ifstream in(path);
  std::string text;
  std::set<std::string> seen;
  while (std::getline(in, text)) {
    if (Trimmed(text).empty() || Trimmed(text)[0] == '#') continue;
    size_t colon = text.find(':');
    if (colon == std::string::npos) return *why = "a line without a key: " + text, false;
    const std::string key = Trimmed(text.substr(0, colon));
    const std::string value = Trimmed(text.substr(colon + 1));
    if (!seen.insert(key).second) return *why = "the key " + key + " twice", false;
    try {
      if (key == "about")
        out->about = value;
      else if (key == "file")
        out->file = (folder / value).lexically_normal().string();
      else if (key == "cut")
        out->cut = std::stoull(value);
      else if (key == "result")
        out->result = value;
      else if (key == "line")
        out->line = value == "header" ? IN_HEADER : static_cast<int32_t>(std::stol(value));
      else if (key == "offset")
        out->offset = std::stoull(value);
      else if (key == "pixels")
        out->pixels = (folder / value).string();
      else if (key == "max-pixels")
        out->maxPixels = std::stoull(value);
      else if (key == "max-line-bytes")
        out->maxLineBytes = static_cast<uint32_t>(std::stoul(value));
      else if (key == "clip-solid-runs")
        out->clipSolidRuns = value == "yes";
      else
        return *why = "a key the format does not know: " + key, false;
    } catch (const std::exception&) {
      return *why = "not a number: " + text, false;
    }
  }
  if (out->about.empty()) return *why = "no about", false;
  if (RESULTS.count(out->result) == 0) return *why = "no result, or one the format does not know", false;
  if ((out->result == "done") != !out->pixels.empty())
    return *why = "pixels go with done, and only with it", false;
  bool placed = out->result == "corrupt" || out->result == "truncated";
  if (placed != out->line.has_value())
    return *why = "a line goes with corrupt and truncated, and only with them", false;
  if (!std::filesystem::exists(out->file)) return *why = "no file " + out->file, false;
  return true;
}

// Every case of the folder, by name; the malformed ones apart.
inline std::vector<Case> AllCases(const std::string& folder, std::vector<Malformed>* malformed) {
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".case") paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  std::vector<Case> all;
  for (const auto& path : paths) {
    Case one;
    std::string why;
    if (ReadCase(path, &one, &why))
      all.push_back(one);
    else
      malformed->push_back({path.string(), why});
  }
  return all;
}

// A case's name as a test's (letters, digits and underscores).
inline std::string TestNameOf(const std::string& caseName) {
  std::string name = caseName;
  for (char& ch : name)
    if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9'))) ch = '_';
  return name;
}

// ---- pixels ------------------------------------------------------------------

struct RgbImage {
  uint32_t width = 0;
  uint32_t height = 0;
  Bytes rgb;  // red, green, blue a pixel, rows top first
};

// A PNG of any colour type and depth as 8-bit RGB.
inline bool ReadPngRows(png_structp png, png_infop info, FILE* file, RgbImage* out) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_read_info(png, info);
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_strip_alpha(png);
  png_set_gray_to_rgb(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  out->width = png_get_image_width(png, info);
  out->height = png_get_image_height(png, info);
  if (png_get_rowbytes(png, info) != size_t{out->width} * 3) return false;
  out->rgb.assign(size_t{out->width} * 3 * out->height, 0);
  std::vector<png_bytep> rows;
  for (uint32_t y = 0; y < out->height; ++y) rows.push_back(out->rgb.data() + size_t{y} * out->width * 3);
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  return true;
}

inline bool ReadPngAsRgb(const std::string& path, RgbImage* out) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  bool read = ReadPngRows(png, info, file, out);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return read;
}

// Where two renderings differ first, in words; empty when they are the same.
inline std::string FirstDifference(const RgbImage& have, const RgbImage& want) {
  if (have.width != want.width || have.height != want.height)
    return "size " + std::to_string(have.width) + " x " + std::to_string(have.height) + ", want " +
           std::to_string(want.width) + " x " + std::to_string(want.height);
  for (size_t at = 0; at < want.rgb.size(); ++at)
    if (have.rgb[at] != want.rgb[at]) {
      size_t pixel = at / 3;
      return "pixel " + std::to_string(pixel % want.width) + "," + std::to_string(pixel / want.width) +
             " channel " + std::to_string(at % 3) + ": " + std::to_string(have.rgb[at]) + ", want " +
             std::to_string(want.rgb[at]);
    }
  return "";
}

// Lines at a delivered depth (1, 4, 8 bits of palette index, pixel 0 in
// the top bits; 24 bits a pixel) as RGB, a pixel at a time: the runners'
// own rendering, apart from the library's.
struct Colour {
  uint8_t red, green, blue;
};

inline void AppendRgb(const uint8_t* line, uint32_t width, uint32_t bits, const std::vector<Colour>& palette,
                      bool blueFirst, Bytes* rgb) {
  for (uint32_t x = 0; x < width; ++x) {
    if (bits == 24) {
      const uint8_t* pixel = line + 3 * x;
      rgb->insert(rgb->end(), {blueFirst ? pixel[2] : pixel[0], pixel[1], blueFirst ? pixel[0] : pixel[2]});
      continue;
    }
    uint32_t value = 0;
    if (bits == 8)
      value = line[x];
    else if (bits == 4)
      value = (line[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0F;
    else
      value = (line[x / 8] >> (7 - x % 8)) & 1;
    Colour colour = value < palette.size() ? palette[value] : Colour{0, 0, 0};
    rgb->insert(rgb->end(), {colour.red, colour.green, colour.blue});
  }
}

}  // namespace cases

#endif  // TESTS_SUPPORT_CASES_H
