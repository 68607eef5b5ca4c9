// SPDX-License-Identifier: MIT
// file_kinds.cpp - the signatures of the formats a user is likely to hand
// imgtool by mistake: images, documents and archives.
#include "formats/file_kinds.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "gemimg.h"

namespace imgtool {
namespace {

// A format that starts with the same bytes at a known place in every file.
struct Signature {
  size_t at;
  std::string_view bytes;
  const char* kind;
};

using namespace std::string_view_literals;

const Signature SIGNATURES[] = {
    {.at = 0, .bytes = "\x89PNG\r\n\x1A\n"sv, .kind = "a PNG image"},
    {.at = 0, .bytes = "\xFF\xD8\xFF"sv, .kind = "a JPEG image"},
    {.at = 0, .bytes = "GIF87a"sv, .kind = "a GIF image"},
    {.at = 0, .bytes = "GIF89a"sv, .kind = "a GIF image"},
    {.at = 0, .bytes = "II*\0"sv, .kind = "a TIFF image"},
    {.at = 0, .bytes = "MM\0*"sv, .kind = "a TIFF image"},
    {.at = 8, .bytes = "WEBP"sv, .kind = "a WebP image"},  // after "RIFF" and a length
    {.at = 0, .bytes = "%PDF-"sv, .kind = "a PDF document"},
    {.at = 0, .bytes = "%!PS"sv, .kind = "a PostScript document"},
    {.at = 0, .bytes = "PK\3\4"sv, .kind = "a ZIP archive"},
    {.at = 0, .bytes = "PK\5\6"sv, .kind = "a ZIP archive"},  // an empty one
    {.at = 0, .bytes = "\x1F\x8B"sv, .kind = "a gzip file"},
};

bool HasAt(const uint8_t* bytes, size_t count, size_t at, std::string_view expected) {
  return count >= at + expected.size() && std::memcmp(bytes + at, expected.data(), expected.size()) == 0;
}

bool IsSpace(uint8_t byte) { return byte == ' ' || (byte >= '\t' && byte <= '\r'); }

// netpbm's "P1" to "P7" and white space: the seven kinds of its files.
const char* NetpbmKind(const uint8_t* bytes, size_t count) {
  if (count < 3 || bytes[0] != 'P' || !IsSpace(bytes[2])) return nullptr;
  switch (bytes[1]) {
    case '1':
    case '4':
      return "a PBM image";
    case '2':
    case '5':
      return "a PGM image";
    case '3':
    case '6':
      return "a PPM image";
    case '7':
      return "a PAM image";
    default:
      return nullptr;
  }
}

// "BM" alone starts too many texts: a Windows bitmap also has one of its
// info headers' sizes where that header starts.
bool IsBmp(const uint8_t* bytes, size_t count) {
  constexpr size_t INFO_HEADER_AT = 14;
  constexpr uint32_t INFO_HEADER_SIZES[] = {12, 40, 52, 56, 64, 108, 124};
  if (!HasAt(bytes, count, 0, "BM") || count < INFO_HEADER_AT + 4) return false;
  const uint32_t size = uint32_t{bytes[INFO_HEADER_AT]} | uint32_t{bytes[INFO_HEADER_AT + 1]} << 8 |
                        uint32_t{bytes[INFO_HEADER_AT + 2]} << 16 | uint32_t{bytes[INFO_HEADER_AT + 3]} << 24;
  for (uint32_t known : INFO_HEADER_SIZES)
    if (size == known) return true;
  return false;
}

}  // namespace

std::string KindLookedLike(const uint8_t* bytes, size_t count) {
  gemimg_info info;
  if (gemimg_probe(bytes, count, &info) == GEMIMG_OK) return GEM_IMG_KIND;
  for (const Signature& signature : SIGNATURES)
    if (HasAt(bytes, count, signature.at, signature.bytes)) return signature.kind;
  if (const char* netpbm = NetpbmKind(bytes, count)) return netpbm;
  if (IsBmp(bytes, count)) return "a BMP image";
  return "";
}

std::string KindOfFile(const std::string& path) {
  FILE* stream = std::fopen(path.c_str(), "rb");
  if (stream == nullptr) return "";
  uint8_t bytes[KIND_SNIFF_BYTES];
  const size_t count = std::fread(bytes, 1, sizeof bytes, stream);
  std::fclose(stream);
  return KindLookedLike(bytes, count);
}

std::string WithKindLookedLike(const std::string& what, const std::string& path) {
  const std::string kind = KindOfFile(path);
  return kind.empty() ? what : what + " (it looks like " + kind + ")";
}

}  // namespace imgtool
