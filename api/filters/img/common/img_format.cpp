// SPDX-License-Identifier: MIT
// img_format.cpp - probe, resolution conversions and line sizes.
#include "img_format.h"

namespace img {
namespace {

constexpr uint32_t WRITTEN_VERSION = 1;
constexpr char16_t COMPRESSION_NAME[] = u"Run Length";
constexpr uint32_t WORD_TAG_BYTES = 2;

bool IsKnownVersion(uint32_t version) { return version >= FIRST_VERSION && version <= LAST_VERSION; }

// The shape of an accepted header: a version the format knows, then a
// header length and a planes word that HEADER_SHAPES lists together, with
// their tag where it must be. count is how many of its bytes are there.
const HeaderShape* AcceptedShape(const uint8_t* header, uint32_t count) {
  if (!IsKnownVersion(ReadBigEndian16(header + HEADER_VERSION))) return nullptr;
  return ShapeOfHeader(header, count);
}

// A line's bytes at bitsPerPixel rounded up to whole 32-bit words, times
// the height; formed as a 32 x 32 -> 64-bit unsigned product.
uint64_t ImageSize(uint32_t bitsPerPixel, uint32_t width, uint32_t height) {
  uint32_t alignedLineBytes = ((bitsPerPixel * width + 31) >> 3) & 0x1FFFFFFCu;
  return uint64_t{alignedLineBytes} * height;
}

void FillFileInfo(const uint8_t* header, const HeaderFacts& facts, FileInfo* info) {
  info->formatCode = IMG_FORMAT_CODE;
  info->bitsPerPixel = facts.deliveredBits;
  info->width = facts.width;
  info->height = facts.height;
  info->imageSize = ImageSize(static_cast<uint32_t>(info->bitsPerPixel), static_cast<uint32_t>(info->width),
                              static_cast<uint32_t>(info->height));
  info->xResolution = MicronsToDpi(header[HEADER_PIXEL_WIDTH], header[HEADER_PIXEL_WIDTH + 1]);
  info->yResolution = MicronsToDpi(header[HEADER_PIXEL_HEIGHT], header[HEADER_PIXEL_HEIGHT + 1]);
  // The terminator is copied; the characters after it are left alone.
  for (size_t i = 0; i < sizeof COMPRESSION_NAME / sizeof COMPRESSION_NAME[0]; ++i)
    info->compressionName[i] = COMPRESSION_NAME[i];
}

// Whether the bytes from 16 on (count bytes at header) hold the tag.
bool TagStands(const uint8_t* header, uint32_t count, HeaderTag tag) {
  uint8_t bytes[MARK_BYTES];
  uint32_t tagBytes = TagBytes(tag, bytes);
  if (count < TagEnd(tag)) return false;
  for (uint32_t i = 0; i < tagBytes; ++i)
    if (header[HEADER_XIMG_MARK + i] != bytes[i]) return false;
  return true;
}

// Whether the first count bytes agree with a header of this shape and
// version as far as they go: its words, then its tag.
bool BeginsShape(const uint8_t* bytes, uint32_t count, const HeaderShape& shape, uint32_t version) {
  constexpr uint32_t WORDS_TESTED = HEADER_PLANES + 2;  // version, header length, planes
  uint8_t first[WORDS_TESTED];
  WriteBigEndian16(first + HEADER_VERSION, version);
  WriteBigEndian16(first + HEADER_LENGTH, shape.headerWords);
  WriteBigEndian16(first + HEADER_PLANES, shape.planes);
  for (uint32_t i = 0; i < count && i < WORDS_TESTED; ++i)
    if (bytes[i] != first[i]) return false;
  uint8_t tag[MARK_BYTES];
  uint32_t tagBytes = TagBytes(shape.tag, tag);
  for (uint32_t i = 0; i < tagBytes && HEADER_XIMG_MARK + i < count; ++i)
    if (bytes[HEADER_XIMG_MARK + i] != tag[i]) return false;
  return true;
}

}  // namespace

uint32_t TagEnd(HeaderTag tag) {
  switch (tag) {
    case HeaderTag::NONE:
      return IMG_HEADER_BYTES;
    case HeaderTag::ST_PALETTE_WORD:
    case HeaderTag::BGR_PIXELS_WORD:
      return IMG_LONG_HEADER_BYTES;
    default:
      return PROBE_READ_BYTES;
  }
}

uint32_t TagBytes(HeaderTag tag, uint8_t* bytes) {
  const char* mark = nullptr;
  switch (tag) {
    case HeaderTag::NONE:
      return 0;
    case HeaderTag::ST_PALETTE_WORD:
      WriteBigEndian16(bytes, ST_PALETTE_NINTH_WORD);
      return WORD_TAG_BYTES;
    case HeaderTag::BGR_PIXELS_WORD:
      WriteBigEndian16(bytes, BGR_PIXELS_NINTH_WORD);
      return WORD_TAG_BYTES;
    case HeaderTag::XIMG:
      mark = "XIMG";
      break;
    case HeaderTag::TIMG:
      mark = "TIMG";
      break;
    case HeaderTag::STTT:
      mark = "STTT";
      break;
  }
  for (uint32_t i = 0; i < MARK_BYTES; ++i) bytes[i] = static_cast<uint8_t>(mark[i]);
  return MARK_BYTES;
}

const HeaderShape* ShapeOfHeader(const uint8_t* header, uint32_t count) {
  uint32_t words = ReadBigEndian16(header + HEADER_LENGTH);
  uint32_t planes = ReadBigEndian16(header + HEADER_PLANES);
  const HeaderShape* untagged = nullptr;
  for (const HeaderShape& shape : HEADER_SHAPES) {
    if (shape.headerWords != words || shape.planes != planes) continue;
    if (shape.tag == HeaderTag::NONE)
      untagged = &shape;
    else if (TagStands(header, count, shape.tag))
      return &shape;
  }
  return untagged;
}

bool HasTaggedShape(uint32_t headerWords, uint32_t planes) {
  for (const HeaderShape& shape : HEADER_SHAPES)
    if (shape.headerWords == headerWords && shape.planes == planes && shape.tag != HeaderTag::NONE)
      return true;
  return false;
}

uint32_t HeaderBytesNeeded(const uint8_t* firstBytes, uint32_t count) {
  if (count > HEADER_LENGTH + 1) {
    if (firstBytes[HEADER_LENGTH + 1] == BASIC_HEADER_WORDS) return IMG_HEADER_BYTES;
    if (firstBytes[HEADER_LENGTH + 1] == LONG_BASIC_HEADER_WORDS) return IMG_LONG_HEADER_BYTES;
  }
  return PROBE_READ_BYTES;
}

int32_t ProbeFacts(const uint8_t* header, uint32_t count, HeaderFacts* facts) {
  // A valid file may be shorter than the 20 bytes asked for (an empty
  // image is a bare 16-byte header), so a read that holds the whole header
  // is enough.
  if (count < HeaderBytesNeeded(header, count)) return RESULT_HEADER_SHORT;
  const HeaderShape* shape = AcceptedShape(header, count);
  if (shape == nullptr) return RESULT_NOT_GEM;
  facts->kind = shape->kind;
  facts->planes = shape->planes;
  facts->deliveredBits = DeliveredBitsOf(shape->kind, shape->planes);
  facts->width = static_cast<int32_t>(ReadBigEndian16(header + HEADER_LINE_WIDTH));
  facts->height = static_cast<int32_t>(ReadBigEndian16(header + HEADER_LINE_COUNT));
  facts->pixelWidth = ReadBigEndian16(header + HEADER_PIXEL_WIDTH);
  facts->pixelHeight = ReadBigEndian16(header + HEADER_PIXEL_HEIGHT);
  facts->patternLength = ReadBigEndian16(header + HEADER_PATTERN_LENGTH);
  facts->headerWords = shape->headerWords;
  facts->dataStart = 2u * shape->headerWords;
  facts->version = ReadBigEndian16(header + HEADER_VERSION);
  return RESULT_OK;
}

bool IsHeaderPrefix(const uint8_t* bytes, uint32_t count) {
  for (uint32_t version = FIRST_VERSION; version <= LAST_VERSION; ++version)
    for (const HeaderShape& shape : HEADER_SHAPES)
      if (BeginsShape(bytes, count, shape, version)) return true;
  return false;
}

int32_t ProbeHeader(const uint8_t* header, uint32_t count, FileInfo* fileInfo) {
  HeaderFacts facts{};
  int32_t result = ProbeFacts(header, count, &facts);
  if (result == RESULT_OK) FillFileInfo(header, facts, fileInfo);
  return result;
}

bool IsBasicPlaneCount(int32_t planes) {
  if (planes < 0) return false;
  for (const HeaderShape& shape : HEADER_SHAPES)
    if (shape.kind == HeaderKind::BASIC && shape.planes == static_cast<uint32_t>(planes)) return true;
  return false;
}

bool IsPlanar(HeaderKind kind) {
  switch (kind) {
    case HeaderKind::XIMG_TRUE_COLOUR:
    case HeaderKind::XIMG_HIGH_COLOUR:
    case HeaderKind::XIMG_XRGB:
    case HeaderKind::BGR_PIXELS:
      return false;
    default:
      return true;
  }
}

bool HasXimgMark(const uint8_t* header) { return TagStands(header, PROBE_READ_BYTES, HeaderTag::XIMG); }

int32_t DeliveredBitsOf(HeaderKind kind, int32_t planes) {
  if (kind == HeaderKind::BGR_PIXELS || planes > EIGHT_PLANES) return TRUE_COLOUR_BITS;
  if (planes == ONE_PLANE) return ONE_PLANE;
  if (planes <= FOUR_PLANES) return FOUR_PLANES;
  return EIGHT_PLANES;
}

int32_t MicronsToDpi(uint8_t high, uint8_t low) {
  uint32_t microns = (uint32_t{high} << 8) | low;
  if (microns == 0) return DEFAULT_DPI;
  // Nearest integer, an exact half going up.
  return static_cast<int32_t>((microns / 2 + MICRONS_PER_INCH) / microns);
}

uint16_t DpiToMicrons(int32_t dpi) {
  int32_t d = dpi == 0 ? DEFAULT_DPI : dpi;
  // Signed division truncating toward zero, as C++ defines it; a negative
  // resolution keeps the low 16 bits of its two's complement.
  int32_t microns = (d / 2 + MICRONS_PER_INCH) / d;
  return static_cast<uint16_t>(static_cast<uint32_t>(microns));
}

// 16-, 24- and 32-bit lines are 2, 3 or 4 bytes for each of
// 8 x ceil(W / 8) pixels: the same count as that many byte-aligned planes.
int32_t LineByteCount(int32_t planes, int32_t width) { return planes * ((width + 7) / 8); }

int32_t PaddedLineByteCount(int32_t planes, int32_t width) {
  int32_t planeBytes = (width + 7) / 8;
  return planes * (planeBytes + planeBytes % 2);
}

int32_t DecodedLineBytes(HeaderKind kind, int32_t planes, int32_t width) {
  if (kind == HeaderKind::BGR_PIXELS) return static_cast<int32_t>(BGR_PIXEL_BYTES) * width;
  return LineByteCount(planes, width);
}

uint32_t CountScaleOf(HeaderKind kind) { return kind == HeaderKind::BGR_PIXELS ? BGR_PIXEL_BYTES : 1; }

bool MayBePadded(const HeaderFacts& facts) {
  if (facts.version == SNAPSHOT_VERSION || facts.kind == HeaderKind::BGR_PIXELS) return false;
  return LineByteCount(facts.planes, facts.width) != PaddedLineByteCount(facts.planes, facts.width);
}

void WriteBasicHeader(uint8_t* header, const BasicHeader& fields) {
  WriteBigEndian16(header + HEADER_VERSION, WRITTEN_VERSION);
  WriteBigEndian16(header + HEADER_LENGTH, BASIC_HEADER_WORDS);
  WriteBigEndian16(header + HEADER_PLANES, fields.planes);
  WriteBigEndian16(header + HEADER_PATTERN_LENGTH, fields.patternLength);
  WriteBigEndian16(header + HEADER_PIXEL_WIDTH, fields.pixelWidth);
  WriteBigEndian16(header + HEADER_PIXEL_HEIGHT, fields.pixelHeight);
  WriteBigEndian16(header + HEADER_LINE_WIDTH, fields.width & 0xFFFFu);
  WriteBigEndian16(header + HEADER_LINE_COUNT, fields.height & 0xFFFFu);
}

}  // namespace img
