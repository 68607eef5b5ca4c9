// SPDX-License-Identifier: MIT
// make_mime_type - writes gemimg.xml, the shared-mime-info description of
// image/x-gem, at build time. Its magic is the header patterns that the
// loader's signature is made of (pixbuf_signature.h), so the desktop and
// gdk-pixbuf claim the same files: those libgemimg's probe accepts.
//
//   make_mime_type OUT.xml
#include <cctype>
#include <cstdio>
#include <vector>

#include "pixbuf_signature.h"

namespace {

constexpr int MAGIC_PRIORITY = 80;

// The parts of the file around the magic.
constexpr char HEAD[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!-- GEM IMG bit images, as the gemimg pixbuf loader reads them. Written at\n"
    "     build time by host/pixbuf/make_mime_type.cpp from libgemimg's probe: the\n"
    "     magic is the first bytes of every header the library reads, as in the\n"
    "     loader's signature. The .img glob weighs less than the raw disc images'\n"
    "     (50), so a disc image stays one; the magic settles a GEM file's type. -->\n"
    "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
    "  <mime-type type=\"image/x-gem\">\n"
    "    <comment>GEM IMG bit image</comment>\n"
    "    <generic-icon name=\"image-x-generic\"/>\n"
    "    <glob pattern=\"*.img\" weight=\"40\"/>\n"
    "    <glob pattern=\"*.ximg\"/>\n";
constexpr char TAIL[] =
    "    </magic>\n"
    "  </mime-type>\n"
    "</mime-info>\n";

// One run of fixed bytes, as a string match (letters and digits as they
// stand, every other byte escaped); the runs of a pattern nest, as they
// must all match.
void WriteRun(FILE* out, const gemimg::HeaderPattern& pattern, size_t from, size_t to, int depth) {
  std::fprintf(out, "%*s<match type=\"string\" offset=\"%zu\" value=\"", 6 + 2 * depth, "", from);
  for (size_t at = from; at < to; ++at) {
    if (std::isalnum(pattern.bytes[at]))
      std::fputc(pattern.bytes[at], out);
    else
      std::fprintf(out, "\\x%02x", pattern.bytes[at]);
  }
  std::fprintf(out, "\"");
}

void WritePattern(FILE* out, const gemimg::HeaderPattern& pattern) {
  int depth = 0;
  for (size_t at = 0; at < pattern.length;) {
    if (!pattern.fixed[at]) {
      ++at;
      continue;
    }
    size_t end = at;
    while (end < pattern.length && pattern.fixed[end]) ++end;
    if (depth > 0) std::fprintf(out, ">\n");
    WriteRun(out, pattern, at, end, depth++);
    at = end;
  }
  std::fprintf(out, "/>\n");
  while (--depth > 0) std::fprintf(out, "%*s</match>\n", 6 + 2 * (depth - 1), "");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_mime_type OUT.xml\n");
    return 2;
  }
  std::vector<gemimg::HeaderPattern> patterns(gemimg::FindHeaderPatterns(nullptr, 0));
  const size_t count = gemimg::FindHeaderPatterns(patterns.data(), patterns.size());
  if (count != patterns.size() || count < gemimg_header_shape_count()) {
    std::fprintf(stderr, "make_mime_type: %zu header patterns for %zu header shapes\n", count,
                 static_cast<size_t>(gemimg_header_shape_count()));
    return 1;
  }
  FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::fputs(HEAD, out);
  std::fprintf(out, "    <magic priority=\"%d\">\n", MAGIC_PRIORITY);
  for (const gemimg::HeaderPattern& pattern : patterns) WritePattern(out, pattern);
  std::fputs(TAIL, out);
  if (std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
