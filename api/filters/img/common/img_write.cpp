// SPDX-License-Identifier: MIT
// img_write.cpp - whole files of every kind the codec writes.
#include "img_write.h"

#include <cstring>

#include "img_encode.h"
#include "img_planes.h"

namespace img {
namespace {

constexpr uint32_t PLANAR_PATTERN_LENGTH = 1;
constexpr uint32_t PIXEL_PATTERN_LENGTH = TRUE_COLOUR_BYTES;  // a pattern run repeats a pixel
constexpr uint32_t MOST_COPIES = LARGEST_COUNT;               // of a vertical replication record
constexpr char XIMG_MARK[] = "XIMG";
constexpr uint32_t XIMG_MARK_BYTES = 4;

uint32_t PlaneBytesOf(int32_t width) { return static_cast<uint32_t>(width + 7) / PIXELS_PER_PLANE_BYTE; }

bool FitsHeader(int32_t size) { return size >= 0 && size <= IMG_MAX_DIMENSION; }

bool IsWrittenKind(HeaderKind kind, int32_t planes) {
  switch (kind) {
    case HeaderKind::BASIC:
      return planes == ONE_PLANE;
    case HeaderKind::XIMG_PALETTE:
      return planes >= 1 && planes <= MOST_PALETTE_PLANES;
    case HeaderKind::XIMG_GREY:
      return planes == EIGHT_PLANES;
    case HeaderKind::XIMG_TRUE_COLOUR:
      return planes == TRUE_COLOUR_PLANES;
    case HeaderKind::XIMG_HIGH_COLOUR:
      return false;
  }
  return false;
}

uint32_t PatternLengthOf(const ImageFormat& format) {
  return format.kind == HeaderKind::XIMG_TRUE_COLOUR ? PIXEL_PATTERN_LENGTH : PLANAR_PATTERN_LENGTH;
}

uint32_t HeaderWordsOf(const ImageFormat& format) {
  if (format.kind == HeaderKind::BASIC) return BASIC_HEADER_WORDS;
  if (format.kind == HeaderKind::XIMG_PALETTE) return XimgPaletteWords(format.planes);
  return XIMG_BASE_WORDS;
}

// The eight words every header begins with.
void PutFirstWords(uint8_t* header, const ImageFormat& format) {
  WriteBasicHeader(header, BasicHeader{.planes = static_cast<uint32_t>(format.planes),
                                       .patternLength = PatternLengthOf(format),
                                       .pixelWidth = format.pixelWidth,
                                       .pixelHeight = format.pixelHeight,
                                       .width = static_cast<uint32_t>(format.width),
                                       .height = static_cast<uint32_t>(format.height)});
  WriteBigEndian16(header + HEADER_LENGTH, HeaderWordsOf(format));
}

// An XIMG header's marker, colour model and palette, after the eight
// words; entries past the format's own are black.
int32_t PutXimgRest(OutputBuffer* output, const ImageFormat& format) {
  uint8_t rest[XIMG_PALETTE_START - IMG_HEADER_BYTES] = {};
  std::memcpy(rest, XIMG_MARK, XIMG_MARK_BYTES);
  WriteBigEndian16(rest + (HEADER_COLOUR_MODEL - HEADER_XIMG_MARK), COLOUR_MODEL_RGB);
  if (PutBytes(output, rest, sizeof rest) != RESULT_OK) return RESULT_WRITE_FAILED;
  if (format.kind != HeaderKind::XIMG_PALETTE) return RESULT_OK;
  const int32_t entries = 1 << format.planes;
  for (int32_t i = 0; i < entries; ++i) {
    PaletteEntry colour = i < format.paletteCount ? format.palette[i] : PaletteEntry{0, 0, 0, 0};
    uint8_t words[XIMG_ENTRY_BYTES];
    WriteBigEndian16(words, XimgChannelOf(colour.red));
    WriteBigEndian16(words + 2, XimgChannelOf(colour.green));
    WriteBigEndian16(words + 4, XimgChannelOf(colour.blue));
    if (PutBytes(output, words, sizeof words) != RESULT_OK) return RESULT_WRITE_FAILED;
  }
  return RESULT_OK;
}

int32_t PutHeader(OutputBuffer* output, const ImageFormat& format) {
  uint8_t first[IMG_HEADER_BYTES];
  PutFirstWords(first, format);
  if (PutBytes(output, first, sizeof first) != RESULT_OK) return RESULT_WRITE_FAILED;
  if (format.kind == HeaderKind::BASIC) return RESULT_OK;
  return PutXimgRest(output, format);
}

// The records of one line as given.
int32_t CodeLine(ImageWriter* writer, const uint8_t* line) {
  const ImageFormat& format = writer->format;
  const uint32_t planeBytes = PlaneBytesOf(format.width);
  if (format.kind == HeaderKind::BASIC)
    return EncodeScanLine(line, static_cast<int32_t>(planeBytes), 0, writer->output);
  if (format.kind == HeaderKind::XIMG_TRUE_COLOUR) {
    // Padded with black to whole groups of eight pixels.
    uint32_t pixels = planeBytes * PIXELS_PER_PLANE_BYTE;
    if (pixels == 0) return RESULT_OK;
    std::memcpy(writer->codedLine, line, writer->givenLineBytes);
    std::memset(writer->codedLine + writer->givenLineBytes, 0,
                pixels * TRUE_COLOUR_BYTES - writer->givenLineBytes);
    return EncodePixelLine(writer->codedLine, pixels, writer->output);
  }
  SplitPlanes(line, format.width, format.planes, writer->codedLine);
  for (int32_t k = 0; k < format.planes; ++k)
    if (EncodeScanLine(writer->codedLine + size_t{planeBytes} * static_cast<size_t>(k),
                       static_cast<int32_t>(planeBytes), 0, writer->output) != RESULT_OK)
      return RESULT_WRITE_FAILED;
  return RESULT_OK;
}

// The line held for replication, behind a record that makes it count for
// all its copies.
int32_t CodeHeldLine(ImageWriter* writer) {
  if (writer->copiesHeld == 0) return RESULT_OK;
  if (writer->copiesHeld > 1) {
    const uint8_t record[REPLICATION_BYTES] = {RECORD_PATTERN_RUN, 0, VERTICAL_REPLICATION_MARK,
                                               static_cast<uint8_t>(writer->copiesHeld)};
    if (PutBytes(writer->output, record, sizeof record) != RESULT_OK) return RESULT_WRITE_FAILED;
  }
  writer->copiesHeld = 0;
  return CodeLine(writer, writer->previousLine);
}

// Whether every value of a line given a value a pixel fits the file's
// planes: a value with a bit at or above them would lose it when the
// planes are split. The values' bits are gathered first, so that the
// test is one pass over the line.
bool ValuesFitPlanes(const ImageFormat& format, const uint8_t* line) {
  if (format.kind != HeaderKind::XIMG_PALETTE || format.planes >= MOST_PALETTE_PLANES) return true;
  uint32_t bits = 0;
  for (int32_t x = 0; x < format.width; ++x) bits |= line[x];
  return (bits >> format.planes) == 0;
}

// A line of no bytes has no buffer to compare or copy.
bool SameLine(const uint8_t* a, const uint8_t* b, uint32_t bytes) {
  return bytes == 0 || std::memcmp(a, b, bytes) == 0;
}

}  // namespace

int32_t CheckImageFormat(const ImageFormat& format) {
  if (!IsWrittenKind(format.kind, format.planes)) return RESULT_NOT_WRITTEN;
  if (!FitsHeader(format.width) || !FitsHeader(format.height)) return RESULT_NOT_WRITTEN;
  if (format.pixelWidth > 0xFFFF || format.pixelHeight > 0xFFFF) return RESULT_NOT_WRITTEN;
  if (format.kind == HeaderKind::XIMG_PALETTE) {
    if (format.paletteCount < 0 || format.paletteCount > (1 << format.planes)) return RESULT_NOT_WRITTEN;
    if (format.paletteCount > 0 && format.palette == nullptr) return RESULT_NOT_WRITTEN;
  }
  return RESULT_OK;
}

uint32_t GivenLineBytes(const ImageFormat& format) {
  uint32_t pixels = static_cast<uint32_t>(format.width);
  if (format.kind == HeaderKind::BASIC) return PlaneBytesOf(format.width);
  if (format.kind == HeaderKind::XIMG_TRUE_COLOUR) return pixels * TRUE_COLOUR_BYTES;
  return pixels;
}

WriterNeeds WriterNeedsOf(const ImageFormat& format) {
  uint32_t coded = static_cast<uint32_t>(LineByteCount(format.planes, format.width));
  if (format.kind == HeaderKind::BASIC) coded = 0;  // coded where it is given
  return {coded, format.verticalReplication ? GivenLineBytes(format) : 0};
}

int32_t StartImageWriter(ImageWriter* writer, const ImageFormat& format, OutputBuffer* output,
                         uint8_t* codedLine, uint8_t* previousLine) {
  *writer = ImageWriter{format, output, codedLine, previousLine, GivenLineBytes(format), 0, 0};
  return PutHeader(output, format);
}

int32_t WriteImageLine(ImageWriter* writer, const uint8_t* line) {
  if (!ValuesFitPlanes(writer->format, line)) return RESULT_VALUE_TOO_LARGE;
  ++writer->linesGiven;
  // A line of no bytes ends before any record of its own, so a reader
  // would never take a replication record written for it.
  if (!writer->format.verticalReplication || writer->givenLineBytes == 0) return CodeLine(writer, line);
  if (writer->copiesHeld > 0 && writer->copiesHeld < MOST_COPIES &&
      SameLine(line, writer->previousLine, writer->givenLineBytes)) {
    ++writer->copiesHeld;
    return RESULT_OK;
  }
  if (CodeHeldLine(writer) != RESULT_OK) return RESULT_WRITE_FAILED;
  if (writer->givenLineBytes > 0) std::memcpy(writer->previousLine, line, writer->givenLineBytes);
  writer->copiesHeld = 1;
  return RESULT_OK;
}

int32_t FinishImageWriter(ImageWriter* writer) {
  if (writer->linesGiven != writer->format.height) return RESULT_LINE_COUNT;
  if (CodeHeldLine(writer) != RESULT_OK) return RESULT_WRITE_FAILED;
  return FinishOutput(writer->output);
}

uint32_t XimgChannelOf(uint8_t channel) {
  return (uint32_t{channel} * XIMG_FULL_CHANNEL + FULL_CHANNEL / 2) / FULL_CHANNEL;
}

}  // namespace img
