// SPDX-License-Identifier: MIT
// header_words.cpp - the probe's kinds named.
#include "cli/header_words.h"

#include <cstdio>

namespace imgtool {

// Describes an IMG header and puts its kind into words. A description comes either from the probe,
// run on bytes in memory or on the start of a file, or from the kind and planes of an image the
// tool writes. KindName and KindText turn both sorts into a short or a long text, and test known
// first, since the kind means nothing when the probe failed.
HeaderDescription DescribeHeader(const uint8_t* bytes, size_t count) {
  // info starts zeroed, so kind can be read below even if a failing probe leaves it unfilled.
  HeaderDescription header;
  header.known = gemimg_probe(bytes, count, &header.info) == GEMIMG_OK;
  // Only an XIMG or ST palette is the file's own; the probe counts its
  // entries.
  const gemimg_kind kind = header.info.kind;
  if (header.known && (kind == GEMIMG_KIND_XIMG_PALETTE || kind == GEMIMG_KIND_ST_PALETTE ||
                       kind == GEMIMG_KIND_STTT_PALETTE))
    header.paletteColours = header.info.palette_count;
  return header;
}

// Fills only the kind, the planes and paletteColours; the rest of info stays zero. For an XIMG
// palette at 4 planes the count is 1 << 4 = 16, which KindText gives as "its own 16-colour
// palette".
HeaderDescription DescribeWritten(gemimg_kind kind, uint32_t planes) {
  HeaderDescription header;
  header.known = true;
  header.info.kind = kind;
  header.info.planes = planes;
  // The writer stores an entry for each value of the planes, as the probe
  // counts them.
  if (kind == GEMIMG_KIND_XIMG_PALETTE) header.paletteColours = 1u << planes;
  return header;
}

// Reports no error of its own: when the file cannot be opened, count stays 0 and the probe is told
// that it has no bytes to read.
HeaderDescription DescribeHeaderOfFile(const std::string& path) {
  uint8_t bytes[GEMIMG_PROBE_BYTES];
  size_t count = 0;
  if (FILE* stream = std::fopen(path.c_str(), "rb")) {
    // Items of size 1 make the result a byte count, so a file shorter than the buffer passes on
    // just what was read.
    count = std::fread(bytes, 1, sizeof bytes, stream);
    std::fclose(stream);
  }
  return DescribeHeader(bytes, count);
}

// Returns string literals, so the pointer stays valid and must not be freed.
const char* KindName(const HeaderDescription& header) {
  if (!header.known) return "unknown";
  switch (header.info.kind) {
    case GEMIMG_KIND_XIMG_PALETTE:
      return "XIMG palette";
    case GEMIMG_KIND_XIMG_GREY:
      return "XIMG grey";
    case GEMIMG_KIND_XIMG_HIGH_COLOUR:
      return "XIMG 16-bit";
    case GEMIMG_KIND_XIMG_TRUE_COLOUR:
      return "XIMG 24-bit";
    case GEMIMG_KIND_XIMG_XRGB:
      return "XIMG 32-bit";
    case GEMIMG_KIND_TIMG:
      return "TIMG 15-bit";
    case GEMIMG_KIND_ST_PALETTE:
      return "ST palette";
    case GEMIMG_KIND_STTT_PALETTE:
      return "STTT palette";
    case GEMIMG_KIND_BGR_PIXELS:
      return "3-byte pixels";
    // Leaves the switch for the return below, where a kind without a case of its own would also
    // end as "basic".
    case GEMIMG_KIND_BASIC:
      break;
  }
  return "basic";
}

// Takes the palette's size from paletteColours rather than info.palette_count, which
// DescribeWritten does not set.
std::string KindText(const HeaderDescription& header) {
  if (!header.known) return "unknown (one the library does not read)";
  switch (header.info.kind) {
    case GEMIMG_KIND_XIMG_PALETTE:
      return "XIMG, its own " + std::to_string(header.paletteColours) + "-colour palette";
    case GEMIMG_KIND_XIMG_GREY:
      return "XIMG, grey (no palette)";
    case GEMIMG_KIND_XIMG_HIGH_COLOUR:
      return "XIMG, 16-bit high colour";
    case GEMIMG_KIND_XIMG_TRUE_COLOUR:
      return "XIMG, 24-bit colour";
    case GEMIMG_KIND_XIMG_XRGB:
      return "XIMG, 32-bit colour (a byte unused, red, green, blue)";
    case GEMIMG_KIND_TIMG:
      return "TIMG, 15-bit colour (5 bits each of red, green, blue)";
    case GEMIMG_KIND_ST_PALETTE:
      return "basic with an ST palette, its own " + std::to_string(header.paletteColours) + "-colour palette";
    case GEMIMG_KIND_STTT_PALETTE:
      return "STTT, its own " + std::to_string(header.paletteColours) + "-colour palette";
    case GEMIMG_KIND_BGR_PIXELS:
      return "basic, 3 bytes a pixel (blue, green, red)";
    case GEMIMG_KIND_BASIC:
      break;
  }
  return "basic";
}

}  // namespace imgtool
