// SPDX-License-Identifier: MIT
// header_kinds.h - one small file of every header the library reads (its
// table of header shapes: basic headers of 8 and 9 words at 1 to 4 and 8
// planes, XIMG palettes at 1 to 8 planes, XIMG grey, 16-, 24- and 32-bit
// colour, TIMG, the ST palettes, 3-byte pixels), 13 pixels wide so that
// every plane ends in padding bits, with made-up pixels and palettes.
#ifndef TESTS_QT_HEADER_KINDS_H
#define TESTS_QT_HEADER_KINDS_H

#include <cstdint>
#include <string>
#include <vector>

#include "gemimg.h"
#include "img_bytes.h"
#include "support/shape_files.h"

namespace qttest {

struct HeaderKindFile {
  std::string name;  // e.g. "ximg-palette-4-planes.img"
  gemimg_header_shape shape;
  testkernel::Bytes bytes;
};

constexpr int KIND_FILE_WIDTH = 13;
constexpr int KIND_FILE_HEIGHT = 5;
constexpr int PALETTE_CHANNEL_LIMIT = 1000;  // an XIMG palette's channels run 0 to 1000

// Numbers that look random, the same every run.
class MadeUpNumbers {
 public:
  uint32_t Next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;
  }

 private:
  uint32_t state_ = 12345;
};

inline std::string KindFileName(const gemimg_header_shape& shape) {
  const std::string planes = std::to_string(shape.planes);
  switch (shape.kind) {
    case GEMIMG_KIND_BASIC:
      return "basic-" + std::to_string(shape.header_words) + "-words-" + planes + "-planes.img";
    case GEMIMG_KIND_XIMG_PALETTE:
      return "ximg-palette-" + planes + "-planes.img";
    case GEMIMG_KIND_XIMG_GREY:
      return "ximg-grey.img";
    case GEMIMG_KIND_XIMG_TRUE_COLOUR:
      return "ximg-24-bit.img";
    case GEMIMG_KIND_XIMG_HIGH_COLOUR:
      return "ximg-16-bit.img";
    case GEMIMG_KIND_XIMG_XRGB:
      return "ximg-32-bit.img";
    case GEMIMG_KIND_TIMG:
      return "timg-15-bit.img";
    case GEMIMG_KIND_ST_PALETTE:
      return "st-palette-" + planes + "-planes.img";
    case GEMIMG_KIND_STTT_PALETTE:
      return "sttt-palette-" + planes + "-planes.img";
    case GEMIMG_KIND_BGR_PIXELS:
      return "bgr-pixels.img";
  }
  return "unknown.img";
}

inline testkernel::Bytes MakeKindFile(const gemimg_header_shape& shape, MadeUpNumbers* numbers) {
  // XIMG channels run 0 to 1000, ST ones 0 to 7 (the words' other bits
  // are cut).
  testkernel::HeaderFields fields = testkernel::FieldsOfShape(
      shape, KIND_FILE_WIDTH, KIND_FILE_HEIGHT,
      [numbers](int, int) { return static_cast<int>(numbers->Next() % (PALETTE_CHANNEL_LIMIT + 1)); });
  testkernel::Bytes file = testkernel::MakeHeader(fields);
  const size_t lineBytes = testkernel::ShapeLineBytes(shape, KIND_FILE_WIDTH);
  for (int y = 0; y < KIND_FILE_HEIGHT; ++y) {
    testkernel::Bytes line(lineBytes);
    for (uint8_t& byte : line) byte = static_cast<uint8_t>(numbers->Next());
    testkernel::PutShapeLine(file, shape, line);
  }
  return file;
}

inline std::vector<HeaderKindFile> HeaderKindFiles() {
  std::vector<HeaderKindFile> files;
  MadeUpNumbers numbers;
  for (size_t i = 0; i < gemimg_header_shape_count(); ++i) {
    const gemimg_header_shape& shape = *gemimg_header_shape_at(i);
    files.push_back({KindFileName(shape), shape, MakeKindFile(shape, &numbers)});
  }
  return files;
}

}  // namespace qttest

#endif  // TESTS_QT_HEADER_KINDS_H
