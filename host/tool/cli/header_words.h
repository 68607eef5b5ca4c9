// SPDX-License-Identifier: MIT
// header_words.h - a GEM IMG header as the library's probe reads it
// (gemimg_probe), in the tool's words: what info prints and what convert
// -v says it wrote.
#ifndef IMGTOOL_HEADER_WORDS_H
#define IMGTOOL_HEADER_WORDS_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "gemimg.h"

namespace imgtool {

struct HeaderDescription {
  bool known = false;  // the probe read the header (another filter may take what it does not)
  gemimg_info info{};
  uint32_t paletteColours = 0;  // the file's own palette; 0 without one
};

HeaderDescription DescribeHeader(const uint8_t* bytes, size_t count);

// The same from the file's first bytes.
HeaderDescription DescribeHeaderOfFile(const std::string& path);

// What the tool writes as that kind at those planes.
HeaderDescription DescribeWritten(gemimg_kind kind, uint32_t planes);

// "basic", "XIMG palette", "XIMG grey", "XIMG 16-bit", "XIMG 24-bit",
// "XIMG 32-bit", "TIMG 15-bit", "ST palette", "STTT palette", "3-byte
// pixels".
const char* KindName(const HeaderDescription& header);

// "basic", "XIMG, its own 16-colour palette", "XIMG, grey (no palette)",
// "XIMG, 16-bit high colour", "XIMG, 24-bit colour", and the like for the
// other kinds.
std::string KindText(const HeaderDescription& header);

}  // namespace imgtool

#endif  // IMGTOOL_HEADER_WORDS_H
