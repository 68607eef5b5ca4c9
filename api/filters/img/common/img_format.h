// SPDX-License-Identifier: MIT
// img_format.h - the GEM IMG file's facts in one place: the header and the
// probe behind fltInfo, the resolution conversions, the record kinds and
// their sizes, the plane counts and the decoded bytes of a line.
//
// Header: eight or nine unsigned 16-bit words, high byte first.
//
//   bytes  word            probe requires
//   0-1    version         00 01, 00 02 or 00 03
//   2-3    header length   (words; data starts at 2 x this)
//   4-5    planes          what HEADER_SHAPES lists with the header length
//   6-7    pattern length  (bytes in the pattern of every pattern run)
//   8-9    pixel width     (microns)
//   10-11  pixel height    (microns)
//   12-13  line width      (pixels)
//   14-15  line count      (scan lines)
//   16-17  ninth word      (only with header length 9: 3 over 1 plane
//                          makes lines of 3-byte pixels; any other value
//                          is never read)
//
// Versions 1 and 2 read alike. Version 3 is a screen-snapshot program's:
// its records run on from one line into the next and two of them mean
// something else (img_decode.h, "Version 3").
//
// What may follow the eight words, told by bytes 16 to 19 (the header
// length and planes words are whole 16-bit words here: 779 has a high
// byte of 3):
//
//   bytes  field           kinds
//   16-19  "XIMG"          XIMG: colour model at 20-21 (0 is RGB, the only
//                          one in use; the loader reads no other), then
//                          2^planes palette entries of three words red,
//                          green, blue, 0 to 1000: the colour of value i
//   16-19  "TIMG"          15 planes: words 20-27 are 3, 5, 5, 5 (three
//                          channels of 5 bits)
//   16-19  "STTT"          a colour count at 20-21 (at most 16), then 16
//                          palette words 0x0RGB, 3 bits a channel
//   16-17  00 80           a 25-word header: 16 palette words 0x0RGB
//
// HEADER_SHAPES below lists every header the probe accepts, once; what a
// host needs to know of a header kind it asks here.
//
//   kind              planes  header length     lines delivered at
//   basic             1       8 or 9            1 bit per pixel
//   basic             2 to 4  8 or 9            4 bits (fixed 16 colours)
//   basic             8       8 or 9            8 bits (fixed greys)
//   ST palette        1 to 4  25 (9 + 16)       1 or 4 bits, the file's colours
//   STTT palette      1 to 4  27 (11 + 16)      1 or 4 bits, the file's colours
//   3-byte pixels     1       9 (ninth word 3)  24 bits (blue, green, red a pixel)
//   XIMG palette      1       17  (11 + 3 x 2)  1 bit per pixel
//   XIMG palette      2 to 4  23, 35, 59        4 bits per pixel
//   XIMG palette      5 to 8  107, 203, 395, 779  8 bits per pixel
//   XIMG grey         8       11  (no palette: grey, 255 - value)
//   XIMG 24-bit       24      11  (3 bytes a pixel, red, green, blue)
//   XIMG high colour  16      11  (a big-endian word a pixel: red 5 bits,
//                                 green 6, blue 5)
//   XIMG 32-bit       32      11  (4 bytes a pixel: one unused, then red,
//                                 green, blue)
//   TIMG              15      14  (planes 0-4 red, 5-9 green, 10-14 blue)
//
// Plane 0 is a value's lowest bit at every planar depth, basic, ST, XIMG
// or TIMG; missing planes (2 or 3 of 4, 5 to 7 of 8) count as zero. Every
// kind's line is planes x ceil(W / 8) bytes: byte-aligned planes, or for
// 16, 24 and 32 planes the pixels' bytes padded to a multiple of 8
// pixels. The 3-byte-pixel kind is the exception: its line is 3 x W bytes,
// and every count of its records counts 3-byte pixels (img_decode.h).
// Colour lines are delivered with their colour bytes blue, green, red.
//
// Word-padded lines: some writers pad each plane of a line to an even
// number of bytes (PaddedLineByteCount): 16-, 24- and 32-bit lines then
// hold their pixels padded to a multiple of 16. The decoder decides from
// the file's first lines which of the two counts a file's lines have
// (img_decode.h, "Padded planes").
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
#include "img_result.h"

namespace img {

constexpr uint32_t IMG_HEADER_BYTES = 16;       // header length 8
constexpr uint32_t IMG_LONG_HEADER_BYTES = 18;  // header length 9
constexpr uint32_t PROBE_READ_BYTES = 20;
constexpr int32_t IMG_MAX_DIMENSION = IMG_MAX_SIDE;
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

// What one record can hold as the encoders write it: a run covers 2 to
// 127 equal bytes (the largest solid count, SOLID_RUN_COUNT_MASK), a bit
// string up to 126.
constexpr uint32_t MAX_RUN_BYTES = SOLID_RUN_COUNT_MASK;
constexpr uint32_t MAX_LITERAL_BYTES = 126;
// The two bytes a solid run repeats.
constexpr uint8_t ALL_ZERO = 0x00;
constexpr uint8_t ALL_ONES = 0xFF;

// The plane counts of a basic header, and the pixels a plane byte holds.
constexpr int32_t ONE_PLANE = 1;
constexpr int32_t FOUR_PLANES = 4;
constexpr int32_t EIGHT_PLANES = 8;
constexpr uint32_t PIXELS_PER_PLANE_BYTE = 8;

constexpr uint16_t BASIC_HEADER_WORDS = 8;
constexpr uint16_t LONG_BASIC_HEADER_WORDS = 9;  // a ninth word

// ---- what follows the eight words ------------------------------------------

constexpr int HEADER_XIMG_MARK = 16;  // where every four-byte marker stands
constexpr int HEADER_NINTH_WORD = 16;
constexpr int HEADER_COLOUR_MODEL = 20;
constexpr uint32_t MARK_BYTES = 4;
constexpr uint32_t XIMG_PALETTE_START = 22;  // bytes before the palette
constexpr uint32_t XIMG_BASE_WORDS = 11;     // header length without a palette
constexpr uint32_t XIMG_ENTRY_BYTES = 6;     // red, green, blue words
constexpr uint32_t COLOUR_MODEL_RGB = 0;
constexpr uint32_t XIMG_FULL_CHANNEL = 1000;  // a palette channel's full value in the file
constexpr uint32_t FULL_CHANNEL = 255;        // and in a delivered palette or pixel
constexpr int32_t MOST_PALETTE_PLANES = 8;
constexpr int32_t HIGH_COLOUR_PLANES = 16;  // a 16-bit word a pixel, red 5, green 6, blue 5
constexpr int32_t TRUE_COLOUR_PLANES = 24;
constexpr int32_t XRGB_PLANES = 32;                  // 4 bytes a pixel, the first unused
constexpr int32_t TIMG_PLANES = 15;                  // planes 0-4 red, 5-9 green, 10-14 blue
constexpr int32_t TRUE_COLOUR_BITS = DEPTH_24_BITS;  // bits per pixel of a delivered 24-bit line
constexpr uint32_t TRUE_COLOUR_BYTES = 3;            // a pixel's bytes
constexpr uint32_t HIGH_COLOUR_BYTES = 2;
constexpr uint32_t XRGB_BYTES = 4;

// The TIMG words after the marker: three channels, of 5 bits each.
constexpr uint32_t TIMG_WORDS = 14;
constexpr uint32_t TIMG_HEADER_BYTES = 2 * TIMG_WORDS;
constexpr uint16_t TIMG_CHANNEL_WORDS[] = {3, 5, 5, 5};
constexpr uint32_t TIMG_CHANNEL_BITS = 5;

// The ST palette of 16 words 0x0RGB, each channel 0 to 7: after a ninth
// word 0x0080, or after "STTT" and a colour count.
constexpr uint32_t ST_PALETTE_WORDS = 16;
constexpr uint16_t ST_PALETTE_NINTH_WORD = 0x0080;
constexpr uint16_t ST_PALETTE_HEADER_WORDS = LONG_BASIC_HEADER_WORDS + ST_PALETTE_WORDS;
constexpr int HEADER_STTT_COUNT = 20;
constexpr uint32_t STTT_PALETTE_START = 22;
constexpr uint16_t STTT_HEADER_WORDS = XIMG_BASE_WORDS + ST_PALETTE_WORDS;  // eight, marker, count

// The ninth word that makes a 1-plane file's lines 3 bytes a pixel, blue
// first; every count of its records counts such pixels.
constexpr uint16_t BGR_PIXELS_NINTH_WORD = 3;
constexpr uint32_t BGR_PIXEL_BYTES = 3;

// ---- the header kinds --------------------------------------------------------

// The header kinds the filter reads.
enum class HeaderKind {
  BASIC,
  XIMG_PALETTE,
  XIMG_GREY,
  XIMG_TRUE_COLOUR,
  XIMG_HIGH_COLOUR,
  XIMG_XRGB,
  TIMG,
  ST_PALETTE,
  STTT_PALETTE,
  BGR_PIXELS,
};

// What must stand after the eight words for a header to be of its shape:
// nothing, a four-byte marker at bytes 16 to 19, or a ninth word.
enum class HeaderTag : uint8_t { NONE, XIMG, TIMG, STTT, ST_PALETTE_WORD, BGR_PIXELS_WORD };

// One header the probe accepts: its header length and planes words, and
// what must follow the eight words.
struct HeaderShape {
  HeaderKind kind;
  uint16_t headerWords;
  uint16_t planes;
  HeaderTag tag;
};

// An XIMG palette header: the eleven words and three a palette entry.
constexpr uint16_t XimgPaletteWords(int32_t planes) {
  return static_cast<uint16_t>(XIMG_BASE_WORDS + 3 * (1u << planes));
}

// Every header the probe accepts, and nothing else: hosts that recognise
// files by their first bytes (a desktop's MIME magic, a loader's
// signatures) are made from or tested against this table. Where a tagged
// shape and an untagged one share their two words (the 9-word 1-plane
// headers), the tag decides.
inline constexpr HeaderShape HEADER_SHAPES[] = {
    {HeaderKind::BASIC, BASIC_HEADER_WORDS, 1, HeaderTag::NONE},
    {HeaderKind::BASIC, BASIC_HEADER_WORDS, 2, HeaderTag::NONE},
    {HeaderKind::BASIC, BASIC_HEADER_WORDS, 3, HeaderTag::NONE},
    {HeaderKind::BASIC, BASIC_HEADER_WORDS, 4, HeaderTag::NONE},
    {HeaderKind::BASIC, BASIC_HEADER_WORDS, 8, HeaderTag::NONE},
    {HeaderKind::BASIC, LONG_BASIC_HEADER_WORDS, 1, HeaderTag::NONE},
    {HeaderKind::BASIC, LONG_BASIC_HEADER_WORDS, 2, HeaderTag::NONE},
    {HeaderKind::BASIC, LONG_BASIC_HEADER_WORDS, 3, HeaderTag::NONE},
    {HeaderKind::BASIC, LONG_BASIC_HEADER_WORDS, 4, HeaderTag::NONE},
    {HeaderKind::BASIC, LONG_BASIC_HEADER_WORDS, 8, HeaderTag::NONE},
    {HeaderKind::XIMG_PALETTE, XimgPaletteWords(1), 1, HeaderTag::XIMG},
    {HeaderKind::XIMG_PALETTE, XimgPaletteWords(2), 2, HeaderTag::XIMG},
    {HeaderKind::XIMG_PALETTE, XimgPaletteWords(3), 3, HeaderTag::XIMG},
    {HeaderKind::XIMG_PALETTE, XimgPaletteWords(4), 4, HeaderTag::XIMG},
    {HeaderKind::XIMG_PALETTE, XimgPaletteWords(5), 5, HeaderTag::XIMG},
    {HeaderKind::XIMG_PALETTE, XimgPaletteWords(6), 6, HeaderTag::XIMG},
    {HeaderKind::XIMG_PALETTE, XimgPaletteWords(7), 7, HeaderTag::XIMG},
    {HeaderKind::XIMG_PALETTE, XimgPaletteWords(8), 8, HeaderTag::XIMG},
    {HeaderKind::XIMG_GREY, XIMG_BASE_WORDS, EIGHT_PLANES, HeaderTag::XIMG},
    {HeaderKind::XIMG_TRUE_COLOUR, XIMG_BASE_WORDS, TRUE_COLOUR_PLANES, HeaderTag::XIMG},
    {HeaderKind::XIMG_HIGH_COLOUR, XIMG_BASE_WORDS, HIGH_COLOUR_PLANES, HeaderTag::XIMG},
    {HeaderKind::XIMG_XRGB, XIMG_BASE_WORDS, XRGB_PLANES, HeaderTag::XIMG},
    {HeaderKind::TIMG, TIMG_WORDS, TIMG_PLANES, HeaderTag::TIMG},
    {HeaderKind::ST_PALETTE, ST_PALETTE_HEADER_WORDS, 1, HeaderTag::ST_PALETTE_WORD},
    {HeaderKind::ST_PALETTE, ST_PALETTE_HEADER_WORDS, 2, HeaderTag::ST_PALETTE_WORD},
    {HeaderKind::ST_PALETTE, ST_PALETTE_HEADER_WORDS, 3, HeaderTag::ST_PALETTE_WORD},
    {HeaderKind::ST_PALETTE, ST_PALETTE_HEADER_WORDS, 4, HeaderTag::ST_PALETTE_WORD},
    {HeaderKind::STTT_PALETTE, STTT_HEADER_WORDS, 1, HeaderTag::STTT},
    {HeaderKind::STTT_PALETTE, STTT_HEADER_WORDS, 2, HeaderTag::STTT},
    {HeaderKind::STTT_PALETTE, STTT_HEADER_WORDS, 3, HeaderTag::STTT},
    {HeaderKind::STTT_PALETTE, STTT_HEADER_WORDS, 4, HeaderTag::STTT},
    {HeaderKind::BGR_PIXELS, LONG_BASIC_HEADER_WORDS, ONE_PLANE, HeaderTag::BGR_PIXELS_WORD},
};

// The header versions the probe accepts, and the one whose records run on
// across lines.
constexpr uint32_t FIRST_VERSION = 1;
constexpr uint32_t LAST_VERSION = 3;
constexpr uint32_t SNAPSHOT_VERSION = 3;

// The bytes a tag needs to be seen: through byte 20 for a marker, 18 for
// a ninth word; 16 for none. The tag's own bytes from byte 16 are copied
// to `bytes` (room for MARK_BYTES); returns how many it has.
uint32_t TagEnd(HeaderTag tag);
uint32_t TagBytes(HeaderTag tag, uint8_t* bytes);

// The shape a header of these two words is, as its bytes from 16 on
// (count of them at `header`, which holds at least the eight words) show:
// the tagged shape whose tag stands there, else the untagged one, else
// nullptr. A tagged shape whose tag is not yet all there does not match.
const HeaderShape* ShapeOfHeader(const uint8_t* header, uint32_t count);

// Whether some tagged shape has these two words: bytes past the eight
// words then tell the shape (ShapeOfHeader).
bool HasTaggedShape(uint32_t headerWords, uint32_t planes);

// The plane counts of a basic header: 1, 2, 3, 4 and 8.
bool IsBasicPlaneCount(int32_t planes);

// Whether a kind's lines are byte-aligned planes (the palette kinds and
// TIMG), not their pixels' bytes (16-, 24- and 32-bit colour, 3-byte
// pixels).
bool IsPlanar(HeaderKind kind);

// Whether a kind brings its own palette, read from its header.
inline bool HasOwnPalette(HeaderKind kind) {
  return kind == HeaderKind::XIMG_PALETTE || kind == HeaderKind::ST_PALETTE ||
         kind == HeaderKind::STTT_PALETTE;
}

// Bytes 16-19 of a header hold "XIMG".
bool HasXimgMark(const uint8_t* header);

// Bits per pixel of the lines delivered for a file's kind and planes: 1,
// 4 or 8 (fewer planes count as zero above the file's), the depths the
// host's bitmaps know for indexed colour; 24 for the colour kinds.
int32_t DeliveredBitsOf(HeaderKind kind, int32_t planes);

// True for the bits per pixel a FileInfo from the probe can hold.
inline bool IsDeliveredDepth(int32_t bitsPerPixel) {
  return bitsPerPixel == ONE_PLANE || bitsPerPixel == FOUR_PLANES || bitsPerPixel == EIGHT_PLANES ||
         bitsPerPixel == TRUE_COLOUR_BITS;
}

inline uint32_t ReadBigEndian16(const uint8_t* bytes) { return (uint32_t{bytes[0]} << 8) | bytes[1]; }

inline void WriteBigEndian16(uint8_t* bytes, uint32_t value) {
  bytes[0] = static_cast<uint8_t>(value >> 8);
  bytes[1] = static_cast<uint8_t>(value);
}

// Bytes a read must place before the probe tests them: the whole header
// (16 or 18) when byte 3 is a header length the format knows without
// anything after the ninth word, otherwise the full 20 bytes the probe
// asks for.
uint32_t HeaderBytesNeeded(const uint8_t* firstBytes, uint32_t count);

// What the probe reads from a header it accepts.
struct HeaderFacts {
  HeaderKind kind;
  int32_t planes;         // the file's
  int32_t deliveredBits;  // of its delivered lines: 1, 4, 8 or 24
  int32_t width;          // pixels, 0 to 65535
  int32_t height;         // lines, 0 to 65535
  uint32_t pixelWidth;    // microns, as stored (0: not given)
  uint32_t pixelHeight;
  uint32_t patternLength;
  uint32_t headerWords;  // the header length word
  uint32_t dataStart;    // bytes before the first record
  uint32_t version;      // 1 to 3
};

// Tests a header as fltInfo does; returns RESULT_OK (and fills facts),
// RESULT_HEADER_SHORT (fewer bytes than the header needs) or RESULT_NOT_GEM. count is how
// many bytes are at header. A header whose shape a marker tells needs all
// 20: the marker ends there.
int32_t ProbeFacts(const uint8_t* header, uint32_t count, HeaderFacts* facts);

// Whether the first count bytes could begin a header the probe accepts:
// false once they show that none of HEADER_SHAPES can follow.
bool IsHeaderPrefix(const uint8_t* bytes, uint32_t count);

// The probe that fills fileInfo: the same tests and results.
int32_t ProbeHeader(const uint8_t* header, uint32_t count, FileInfo* fileInfo);

// Pixel size in microns (two header bytes, high first) to dots per inch.
int32_t MicronsToDpi(uint8_t high, uint8_t low);
// Dots per inch to the 16-bit pixel-size word the header stores.
uint16_t DpiToMicrons(int32_t dpi);

// Decoded bytes of one line of a planar or pixel kind: planes x
// ceil(W / 8). W is 0 to 65535.
int32_t LineByteCount(int32_t planes, int32_t width);

// The same with every plane padded to a whole 16-bit word:
// planes x (ceil(W / 8) rounded up to even). For widths whose planes are
// whole words, the two counts are equal.
int32_t PaddedLineByteCount(int32_t planes, int32_t width);

// The decoded bytes of a line of a kind and planes (3 x W for 3-byte
// pixels, LineByteCount otherwise), and the count a record's count byte
// is multiplied by (3 for 3-byte pixels, 1 otherwise).
int32_t DecodedLineBytes(HeaderKind kind, int32_t planes, int32_t width);
uint32_t CountScaleOf(HeaderKind kind);

// Whether the lines of a file may have word-padded planes, so that the
// decoder must decide which count they have: its two counts differ and
// its records are not a snapshot program's (which are never padded), nor
// 3-byte pixels (whose lines are whole pixels).
bool MayBePadded(const HeaderFacts& facts);

// The words of a basic header (header length 8).
struct BasicHeader {
  uint32_t planes;
  uint32_t patternLength;
  uint32_t pixelWidth;  // microns
  uint32_t pixelHeight;
  uint32_t width;  // its low 16 bits are stored
  uint32_t height;
};

// The 16 bytes of a basic header.
void WriteBasicHeader(uint8_t* header, const BasicHeader& fields);

}  // namespace img

#endif  // IMG_FORMAT_H
