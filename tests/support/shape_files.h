// SPDX-License-Identifier: MIT
// shape_files.h - a file of any header shape of libgemimg's table: the
// header's fields (the tag the shape needs after the eight words: an XIMG
// marker and palette, the TIMG words, an ST palette, a ninth word) and
// lines of records of the kind's layout. The table's tests, the Qt
// plug-in's and the fuzz seeds build their files of every kind here.
#ifndef TESTS_SUPPORT_SHAPE_FILES_H
#define TESTS_SUPPORT_SHAPE_FILES_H

#include <algorithm>
#include <cstdint>
#include <functional>

#include "gemimg.h"
#include "img_writer.h"

namespace testkernel {

constexpr int MOST_PALETTE_PLANES = 8;
constexpr int BGR_PIXEL_BYTES = 3;

// The header fields of a file of this shape; its palette's entries (XIMG:
// words 0 to 1000, ST: words 0x0RGB) from `entry`, which is given the
// entry's index and a channel.
inline HeaderFields FieldsOfShape(const gemimg_header_shape& shape, int width, int height,
                                  const std::function<int(int entry, int channel)>& entry) {
  HeaderFields fields{.planes = shape.planes, .width = width, .height = height};
  switch (shape.kind) {
    case GEMIMG_KIND_BASIC:
      fields.headerWords = shape.header_words;
      break;
    case GEMIMG_KIND_BGR_PIXELS:
      fields.headerWords = LONG_HEADER_WORDS;
      fields.ninthWord = BGR_PIXELS_NINTH_WORD;
      fields.patternLength = BGR_PIXEL_BYTES;
      break;
    case GEMIMG_KIND_TIMG:
      fields.extension = Extension::TIMG;
      break;
    case GEMIMG_KIND_ST_PALETTE:
    case GEMIMG_KIND_STTT_PALETTE:
      fields.extension = shape.kind == GEMIMG_KIND_STTT_PALETTE ? Extension::STTT : Extension::ST_PALETTE;
      for (int i = 0; i < ST_PALETTE_WORDS; ++i)
        fields.stPalette.push_back((entry(i, 0) & 7) << 8 | (entry(i, 1) & 7) << 4 | (entry(i, 2) & 7));
      break;
    default:
      fields.ximg = true;
      if (shape.kind == GEMIMG_KIND_XIMG_PALETTE)
        for (int i = 0; i < 1 << shape.planes; ++i)
          fields.palette.push_back({entry(i, 0), entry(i, 1), entry(i, 2)});
      break;
  }
  return fields;
}

// The decoded bytes of one line of the shape: planes x ceil(W / 8), or
// 3 x W for 3-byte pixels.
inline size_t ShapeLineBytes(const gemimg_header_shape& shape, int width) {
  if (shape.kind == GEMIMG_KIND_BGR_PIXELS) return static_cast<size_t>(BGR_PIXEL_BYTES * width);
  return static_cast<size_t>(shape.planes) * static_cast<size_t>(PlaneBytes(width));
}

// A line's decoded bytes as records of the shape's layout: each plane on
// its own up to 8 planes (and for TIMG's 15), the whole line of a pixel
// kind; a 3-byte-pixel line as bit strings counting pixels.
inline void PutShapeLine(Bytes& out, const gemimg_header_shape& shape, const Bytes& line) {
  if (shape.kind == GEMIMG_KIND_BGR_PIXELS) {
    const size_t most = static_cast<size_t>(MAX_BIT_STRING) * BGR_PIXEL_BYTES;
    for (size_t at = 0; at < line.size(); at += most) {
      size_t bytes = std::min(most, line.size() - at);
      out.push_back(BIT_STRING_FLAG);
      out.push_back(static_cast<uint8_t>(bytes / BGR_PIXEL_BYTES));
      out.insert(out.end(), line.begin() + static_cast<long>(at),
                 line.begin() + static_cast<long>(at + bytes));
    }
    return;
  }
  const bool planar = shape.planes <= MOST_PALETTE_PLANES || shape.kind == GEMIMG_KIND_TIMG;
  PutPlaneRecords(out, line, planar ? shape.planes : 1);
}

}  // namespace testkernel

#endif  // TESTS_SUPPORT_SHAPE_FILES_H
