// SPDX-License-Identifier: MIT
// file_kinds.h - what a file's first bytes say it is, so that a message
// about a file imgtool cannot use can name what it looks like: "not a GEM
// IMG file (it looks like a PNG image)". Whether a file is GEM IMG is the
// library's probe's answer (gemimg_probe), never this table's.
#ifndef IMGTOOL_FILE_KINDS_H
#define IMGTOOL_FILE_KINDS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace imgtool {

// Enough of a file's start for every kind named here.
constexpr size_t KIND_SNIFF_BYTES = 32;

constexpr char GEM_IMG_KIND[] = "a GEM IMG file";

// "a PNG image", "a PDF document", "a ZIP archive", "a GEM IMG file"; ""
// when the bytes start no kind this table knows.
std::string KindLookedLike(const uint8_t* bytes, size_t count);

// The same for a file's first bytes; "" when it cannot be read.
std::string KindOfFile(const std::string& path);

// "WHAT (it looks like KIND)", or WHAT alone when the kind is not known.
std::string WithKindLookedLike(const std::string& what, const std::string& path);

}  // namespace imgtool

#endif  // IMGTOOL_FILE_KINDS_H
