// SPDX-License-Identifier: MIT
// img_format.cpp - probe, resolution conversions and line sizes.
#include "img_format.h"

namespace img {
namespace {

constexpr uint32_t FORMAT_VERSION = 1;
constexpr char16_t COMPRESSION_NAME[] = u"Run Length";

// The shape of an accepted header: version 1, then a header length and a
// planes word that HEADER_SHAPES lists together, with the marker where it
// must be. No basic header length is an XIMG one, so a header is one or
// the other. count is how many of its bytes are there.
const HeaderShape* AcceptedShape(const uint8_t* header, uint32_t count) {
  if (ReadBigEndian16(header + HEADER_VERSION) != FORMAT_VERSION) return nullptr;
  uint32_t words = ReadBigEndian16(header + HEADER_LENGTH);
  uint32_t planes = ReadBigEndian16(header + HEADER_PLANES);
  if (const HeaderShape* basic = FindHeaderShape(words, planes, false)) return basic;
  // The marker ends at byte 20: a shorter read cannot show it.
  if (count < PROBE_READ_BYTES || !HasXimgMark(header)) return nullptr;
  return FindHeaderShape(words, planes, true);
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

}  // namespace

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
  facts->deliveredBits = DeliveredBitsPerPixel(shape->planes);
  facts->width = static_cast<int32_t>(ReadBigEndian16(header + HEADER_LINE_WIDTH));
  facts->height = static_cast<int32_t>(ReadBigEndian16(header + HEADER_LINE_COUNT));
  facts->pixelWidth = ReadBigEndian16(header + HEADER_PIXEL_WIDTH);
  facts->pixelHeight = ReadBigEndian16(header + HEADER_PIXEL_HEIGHT);
  facts->patternLength = ReadBigEndian16(header + HEADER_PATTERN_LENGTH);
  facts->headerWords = shape->headerWords;
  facts->dataStart = 2u * shape->headerWords;
  return RESULT_OK;
}

bool IsHeaderPrefix(const uint8_t* bytes, uint32_t count) {
  constexpr uint32_t WORDS_TESTED = HEADER_PLANES + 2;  // version, header length, planes
  for (const HeaderShape& shape : HEADER_SHAPES) {
    uint8_t first[WORDS_TESTED];
    WriteBigEndian16(first + HEADER_VERSION, FORMAT_VERSION);
    WriteBigEndian16(first + HEADER_LENGTH, shape.headerWords);
    WriteBigEndian16(first + HEADER_PLANES, shape.planes);
    bool matches = true;
    for (uint32_t i = 0; i < count && i < WORDS_TESTED; ++i) matches = matches && bytes[i] == first[i];
    constexpr char MARK[] = "XIMG";
    if (shape.marked)
      for (uint32_t i = HEADER_XIMG_MARK; i < count && i < PROBE_READ_BYTES; ++i)
        matches = matches && bytes[i] == static_cast<uint8_t>(MARK[i - HEADER_XIMG_MARK]);
    if (matches) return true;
  }
  return false;
}

int32_t ProbeHeader(const uint8_t* header, uint32_t count, FileInfo* fileInfo) {
  HeaderFacts facts{};
  int32_t result = ProbeFacts(header, count, &facts);
  if (result == RESULT_OK) FillFileInfo(header, facts, fileInfo);
  return result;
}

const HeaderShape* FindHeaderShape(uint32_t headerWords, uint32_t planes, bool marked) {
  for (const HeaderShape& shape : HEADER_SHAPES)
    if (shape.headerWords == headerWords && shape.planes == planes && shape.marked == marked) return &shape;
  return nullptr;
}

bool IsBasicPlaneCount(int32_t planes) {
  return planes >= 0 && FindHeaderShape(BASIC_HEADER_WORDS, static_cast<uint32_t>(planes), false) != nullptr;
}

bool HasXimgMark(const uint8_t* header) {
  const uint8_t* mark = header + HEADER_XIMG_MARK;
  return mark[0] == 'X' && mark[1] == 'I' && mark[2] == 'M' && mark[3] == 'G';
}

int32_t DeliveredBitsPerPixel(int32_t planes) {
  if (planes == ONE_PLANE) return ONE_PLANE;
  if (planes <= FOUR_PLANES) return FOUR_PLANES;
  if (planes <= EIGHT_PLANES) return EIGHT_PLANES;
  return TRUE_COLOUR_BITS;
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

// 16- and 24-bit lines are 2 or 3 bytes for each of 8 x ceil(W / 8)
// pixels: the same count as 16 or 24 byte-aligned planes.
int32_t LineByteCount(int32_t planes, int32_t width) { return planes * ((width + 7) / 8); }

int32_t PaddedLineByteCount(int32_t planes, int32_t width) {
  // 16- and 24-bit lines are their pixels' bytes, not planes: whole words.
  if (planes > MOST_PALETTE_PLANES) return LineByteCount(planes, width);
  int32_t planeBytes = (width + 7) / 8;
  return planes * (planeBytes + planeBytes % 2);
}

void WriteBasicHeader(uint8_t* header, const BasicHeader& fields) {
  WriteBigEndian16(header + HEADER_VERSION, FORMAT_VERSION);
  WriteBigEndian16(header + HEADER_LENGTH, BASIC_HEADER_WORDS);
  WriteBigEndian16(header + HEADER_PLANES, fields.planes);
  WriteBigEndian16(header + HEADER_PATTERN_LENGTH, fields.patternLength);
  WriteBigEndian16(header + HEADER_PIXEL_WIDTH, fields.pixelWidth);
  WriteBigEndian16(header + HEADER_PIXEL_HEIGHT, fields.pixelHeight);
  WriteBigEndian16(header + HEADER_LINE_WIDTH, fields.width & 0xFFFFu);
  WriteBigEndian16(header + HEADER_LINE_COUNT, fields.height & 0xFFFFu);
}

}  // namespace img
