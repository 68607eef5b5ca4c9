// SPDX-License-Identifier: MIT
// header_kinds.h - one small file of every header the library reads (its
// table of header shapes: basic headers of 8 and 9 words at 1 to 4 and 8
// planes, XIMG palettes at 1 to 8 planes, XIMG grey, 16- and 24-bit
// colour), 13 pixels wide so that every plane ends in padding bits, with
// made-up pixels and palettes.
#ifndef TESTS_QT_HEADER_KINDS_H
#define TESTS_QT_HEADER_KINDS_H

#include <cstdint>
#include <string>
#include <vector>

#include "gemimg.h"
#include "img_bytes.h"

namespace qttest {

struct HeaderKindFile {
  std::string name;  // e.g. "ximg-palette-4-planes.img"
  gemimg_header_shape shape;
  testkernel::Bytes bytes;
};

constexpr int KIND_FILE_WIDTH = 13;
constexpr int KIND_FILE_HEIGHT = 5;
constexpr int PALETTE_CHANNEL_LIMIT = 1000;  // an XIMG palette's channels run 0 to 1000
constexpr int LARGEST_PALETTE_PLANES = 8;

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
  }
  return "unknown.img";
}

inline testkernel::Bytes MakeKindFile(const gemimg_header_shape& shape, MadeUpNumbers* numbers) {
  testkernel::HeaderFields fields{
      .planes = shape.planes, .width = KIND_FILE_WIDTH, .height = KIND_FILE_HEIGHT};
  fields.ximg = shape.marked != 0;
  if (!fields.ximg) fields.headerWords = shape.header_words;
  if (shape.kind == GEMIMG_KIND_XIMG_PALETTE)
    for (int entry = 0; entry < 1 << shape.planes; ++entry)
      fields.palette.push_back({static_cast<int>(numbers->Next() % (PALETTE_CHANNEL_LIMIT + 1)),
                                static_cast<int>(numbers->Next() % (PALETTE_CHANNEL_LIMIT + 1)),
                                static_cast<int>(numbers->Next() % (PALETTE_CHANNEL_LIMIT + 1))});
  testkernel::Bytes file = testkernel::MakeHeader(fields);
  // Every kind's line is planes x ceil(W / 8) bytes: separate planes up to
  // 8 planes, each coded on its own, or the pixels' bytes at 16 and 24.
  const int planes = shape.planes <= LARGEST_PALETTE_PLANES ? shape.planes : 1;
  const size_t lineBytes = static_cast<size_t>(shape.planes * testkernel::PlaneBytes(KIND_FILE_WIDTH));
  for (int y = 0; y < KIND_FILE_HEIGHT; ++y) {
    testkernel::Bytes line(lineBytes);
    for (uint8_t& byte : line) byte = static_cast<uint8_t>(numbers->Next());
    testkernel::PutPlaneRecords(file, line, planes);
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
