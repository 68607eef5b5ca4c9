// img_format.h - the GEM IMG file's facts in one place: the header and the
// probe behind fltInfo, the resolution conversions, the record kinds and
// their sizes, the plane counts and the decoded bytes of a line.
//
// Header: eight or nine unsigned 16-bit words, high byte first.
//
//   bytes  word            probe requires
//   0-1    version         00 01
//   2-3    header length   00 08 or 00 09 (words; data starts at 2 x this)
//   4-5    planes          00 01, 00 04 or 00 08
//   6-7    pattern length  (bytes in the pattern of every pattern run)
//   8-9    pixel width     (microns)
//   10-11  pixel height    (microns)
//   12-13  line width      (pixels)
//   14-15  line count      (scan lines)
//   16-17  ninth word      (only with header length 9; never read)
//
// Records, told by their first byte c (P is the pattern length):
//
//   c = 01..7F           solid run: c bytes of 00
//   c = 81..FF           solid run: c - 80 bytes of FF
//   80 n <n bytes>       bit string: the n bytes as they stand
//   00 n <P bytes>       pattern run (n = 1..FF): the pattern n times
//   00 00 a b            vertical replication: with a = FF before any byte
//                        of a line, that line counts for b lines
#ifndef IMG_FORMAT_H
#define IMG_FORMAT_H

#include <cstdint>

#include "img.h"

namespace img {

constexpr uint32_t IMG_HEADER_BYTES = 16;       // header length 8
constexpr uint32_t IMG_LONG_HEADER_BYTES = 18;  // header length 9
constexpr uint32_t PROBE_READ_BYTES = 20;
constexpr int32_t IMG_MAX_DIMENSION = 65535;
constexpr int32_t DEFAULT_DPI = 150;
constexpr int32_t MICRONS_PER_INCH = 25400;

// Header byte offsets.
constexpr int HEADER_VERSION = 0;
constexpr int HEADER_LENGTH = 2;
constexpr int HEADER_PLANES = 4;
constexpr int HEADER_PATTERN_LENGTH = 6;
constexpr int HEADER_PIXEL_WIDTH = 8;
constexpr int HEADER_PIXEL_HEIGHT = 10;
constexpr int HEADER_LINE_WIDTH = 12;
constexpr int HEADER_LINE_COUNT = 14;

// First bytes of records.
constexpr uint8_t RECORD_PATTERN_RUN = 0x00;  // 00 n (n > 0), or 00 00: vert.
constexpr uint8_t RECORD_BIT_STRING = 0x80;
constexpr uint8_t SOLID_RUN_ONES = 0x80;  // c > 80: c - 80 bytes of FF
constexpr uint8_t SOLID_RUN_COUNT_MASK = 0x7F;
constexpr uint8_t VERTICAL_REPLICATION_MARK = 0xFF;

// Record sizes.
constexpr uint32_t SOLID_RUN_BYTES = 1;        // c
constexpr uint32_t BIT_STRING_HEAD_BYTES = 2;  // 80 n, then the n bytes
constexpr uint32_t PATTERN_RUN_BYTES = 3;      // 00 n v: a pattern of one byte
constexpr uint32_t REPLICATION_BYTES = 4;      // 00 00 mark n
constexpr uint32_t LARGEST_COUNT = 255;        // of a count byte

// The plane counts a file may have, and the pixels a plane byte holds.
constexpr int32_t ONE_PLANE = 1;
constexpr int32_t FOUR_PLANES = 4;
constexpr int32_t EIGHT_PLANES = 8;
constexpr uint32_t PIXELS_PER_PLANE_BYTE = 8;

inline bool IsKnownPlaneCount(int32_t planes) {
  return planes == ONE_PLANE || planes == FOUR_PLANES || planes == EIGHT_PLANES;
}

inline uint32_t ReadBigEndian16(const uint8_t* bytes) { return (uint32_t{bytes[0]} << 8) | bytes[1]; }

inline void WriteBigEndian16(uint8_t* bytes, uint32_t value) {
  bytes[0] = static_cast<uint8_t>(value >> 8);
  bytes[1] = static_cast<uint8_t>(value);
}

// Bytes a read must place before the probe tests them: the whole header
// (16 or 18) when byte 3 is a header length the format knows, otherwise
// the full 20 bytes the probe asks for.
uint32_t HeaderBytesNeeded(const uint8_t* firstBytes, uint32_t count);

// Tests a header and fills fileInfo; returns SUCCESS, ERR_READ or
// ERR_FORMAT. count is how many bytes the read placed in header.
int32_t ProbeHeader(const uint8_t* header, uint32_t count, FileInfo* fileInfo);

// fltInfo's work: rewind the host's handle, read, probe.
int32_t ProbeFile(InfoRequest* request);

// Pixel size in microns (two header bytes, high first) to dots per inch.
int32_t MicronsToDpi(uint8_t high, uint8_t low);
// Dots per inch to the 16-bit pixel-size word the header stores.
uint16_t DpiToMicrons(int32_t dpi);

// Decoded bytes of one line: ceil(W/8) for 1 plane, 4 x ceil(W/8) for 4
// (byte-aligned planes), 8 x ceil(W/8) for 8. W is 0 to 65535.
int32_t LineByteCount(int32_t planes, int32_t width);

// The 16 bytes the writer puts at the head of every file it creates.
void WriteSaveHeader(uint8_t* header, const BitmapDesc* bitmap);

}  // namespace img

#endif  // IMG_FORMAT_H
