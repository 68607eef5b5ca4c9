// img_format.cpp - probe, resolution conversions and line sizes.
#include "img_format.h"

namespace img {
namespace {

constexpr uint8_t SHORT_HEADER_WORDS = 8;
constexpr uint8_t LONG_HEADER_WORDS = 9;
constexpr char16_t COMPRESSION_NAME[] = u"Run Length";

// The byte tests, in the order that decides which one fails first.
bool IsImgHeader(const uint8_t* header) {
  if (header[0] != 0x00) return false;
  if (header[1] != 0x01) return false;
  if (header[2] != 0x00) return false;
  if (header[4] != 0x00) return false;
  if (header[3] != SHORT_HEADER_WORDS && header[3] != LONG_HEADER_WORDS) return false;
  return IsKnownPlaneCount(header[5]);
}

bool IsXimgHeader(const uint8_t* header, XimgShape* shape) {
  if (header[0] != 0x00 || header[1] != 0x01) return false;
  if (!HasXimgMark(header)) return false;
  return XimgShapeOf(ReadBigEndian16(header + HEADER_LENGTH), ReadBigEndian16(header + HEADER_PLANES), shape);
}

// A line's bytes at bitsPerPixel rounded up to whole 32-bit words, times
// the height; formed as a 32 x 32 -> 64-bit unsigned product.
uint64_t ImageSize(uint32_t bitsPerPixel, uint32_t width, uint32_t height) {
  uint32_t alignedLineBytes = ((bitsPerPixel * width + 31) >> 3) & 0x1FFFFFFCu;
  return uint64_t{alignedLineBytes} * height;
}

void FillFileInfo(const uint8_t* header, int32_t bitsPerPixel, FileInfo* info) {
  info->formatCode = IMG_FORMAT_CODE;
  info->bitsPerPixel = bitsPerPixel;
  info->width = static_cast<int32_t>(ReadBigEndian16(header + HEADER_LINE_WIDTH));
  info->height = static_cast<int32_t>(ReadBigEndian16(header + HEADER_LINE_COUNT));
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
    if (firstBytes[HEADER_LENGTH + 1] == SHORT_HEADER_WORDS) return IMG_HEADER_BYTES;
    if (firstBytes[HEADER_LENGTH + 1] == LONG_HEADER_WORDS) return IMG_LONG_HEADER_BYTES;
  }
  return PROBE_READ_BYTES;
}

int32_t ProbeHeader(const uint8_t* header, uint32_t count, FileInfo* fileInfo) {
  // A valid file may be shorter than the 20 bytes asked for (an empty
  // image is a bare 16-byte header), so a read that holds the whole header
  // is enough.
  if (count < HeaderBytesNeeded(header, count)) return ERR_READ;
  if (IsImgHeader(header)) {
    FillFileInfo(header, header[HEADER_PLANES + 1], fileInfo);
    return SUCCESS;
  }
  // No basic header length is an XIMG one, so a header is one or the
  // other, and every header read as basic before still is.
  XimgShape shape{};
  if (count < PROBE_READ_BYTES || !IsXimgHeader(header, &shape)) return ERR_FORMAT;
  FillFileInfo(header, DeliveredBitsPerPixel(shape.planes), fileInfo);
  return SUCCESS;
}

bool XimgShapeOf(uint32_t headerWords, uint32_t planes, XimgShape* shape) {
  if (planes >= 1 && planes <= static_cast<uint32_t>(MOST_PALETTE_PLANES) &&
      headerWords == XIMG_BASE_WORDS + 3 * (1u << planes)) {
    *shape = {HeaderKind::XIMG_PALETTE, static_cast<int32_t>(planes)};
    return true;
  }
  if (headerWords != XIMG_BASE_WORDS) return false;
  if (planes == static_cast<uint32_t>(EIGHT_PLANES)) {
    *shape = {HeaderKind::XIMG_GREY, EIGHT_PLANES};
    return true;
  }
  if (planes == static_cast<uint32_t>(TRUE_COLOUR_PLANES)) {
    *shape = {HeaderKind::XIMG_TRUE_COLOUR, TRUE_COLOUR_PLANES};
    return true;
  }
  return false;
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

int32_t XimgLineByteCount(int32_t planes, int32_t width) {
  int32_t groups = (width + 7) / 8;
  if (planes == TRUE_COLOUR_PLANES)
    return groups * static_cast<int32_t>(PIXELS_PER_PLANE_BYTE * TRUE_COLOUR_BYTES);
  return planes * groups;
}

int32_t ProbeFile(InfoRequest* request) {
  uint8_t header[PROBE_READ_BYTES] = {};
  HostSeek(request->fileHandle, 0, 0, 0);
  int32_t placed = HostRead(request->fileHandle, header, PROBE_READ_BYTES);
  uint32_t count = placed > 0 ? static_cast<uint32_t>(placed) : 0;
  if (count > PROBE_READ_BYTES) count = PROBE_READ_BYTES;
  return ProbeHeader(header, count, request->fileInfo);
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

int32_t LineByteCount(int32_t planes, int32_t width) {
  int32_t planeBytes = (width + 7) / 8;
  return planes == ONE_PLANE ? planeBytes : planes * planeBytes;
}

void WriteSaveHeader(uint8_t* header, const BitmapDesc* bitmap) {
  uint16_t microns = DpiToMicrons(bitmap->resolution);
  WriteBigEndian16(header + HEADER_VERSION, 1);
  WriteBigEndian16(header + HEADER_LENGTH, SHORT_HEADER_WORDS);
  WriteBigEndian16(header + HEADER_PLANES, 1);
  WriteBigEndian16(header + HEADER_PATTERN_LENGTH, 1);
  WriteBigEndian16(header + HEADER_PIXEL_WIDTH, microns);
  WriteBigEndian16(header + HEADER_PIXEL_HEIGHT, microns);
  WriteBigEndian16(header + HEADER_LINE_WIDTH, static_cast<uint32_t>(bitmap->width) & 0xFFFFu);
  WriteBigEndian16(header + HEADER_LINE_COUNT, static_cast<uint32_t>(bitmap->height) & 0xFFFFu);
}

}  // namespace img
