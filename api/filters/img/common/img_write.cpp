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
// The array also holds a terminating zero, so the length of four below, not sizeof, is what gets
// copied into the header.
constexpr char XIMG_MARK[] = "XIMG";
constexpr uint32_t XIMG_MARK_BYTES = 4;

// Rounds up to whole bytes: width 9 gives 16 / 8 = 2, and width 0 gives 0, which the line coders
// below allow for.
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
    // Kinds the codec reads but does not write.
    case HeaderKind::XIMG_HIGH_COLOUR:
    case HeaderKind::XIMG_XRGB:
    case HeaderKind::TIMG:
    case HeaderKind::ST_PALETTE:
    case HeaderKind::STTT_PALETTE:
    case HeaderKind::BGR_PIXELS:
      return false;
  }
  return false;
}

uint32_t PatternLengthOf(const ImageFormat& format) {
  return format.kind == HeaderKind::XIMG_TRUE_COLOUR ? PIXEL_PATTERN_LENGTH : PLANAR_PATTERN_LENGTH;
}

// This must agree with what PutHeader writes: the grey and 24-bit kinds stop after the colour
// model, and only the palette kind grows with its planes.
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
  // Set after WriteBasicHeader, so that the longer XIMG headers carry their own length in this
  // field.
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

// The planes of the format coded as their smallest records.
bool CodesSmallest(const ImageFormat& format) {
  return format.smallestRecords && format.kind != HeaderKind::XIMG_TRUE_COLOUR;
}

// The records of one plane of a line, as the format codes its planes.
int32_t CodePlane(const ImageWriter* writer, const uint8_t* plane, uint32_t planeBytes) {
  if (CodesSmallest(writer->format))
    return EncodeSmallestLine(plane, static_cast<int32_t>(planeBytes), writer->output);
  return EncodeScanLine(plane, static_cast<int32_t>(planeBytes), 0, writer->output);
}

// A 24-bit line, its pixels padded to a multiple of 16. Where 8 x ceil(W / 8)
// pixels are a multiple of 16 already, the padding is black. Elsewhere the
// pixels past the width repeat the last one, and the last pixel and its
// copies are one record: no record ends where a line of 8 x ceil(W / 8)
// pixels would, so that a reader that tells padded lines from their
// records sees them at once.
int32_t CodePixelLine(ImageWriter* writer, const uint8_t* line) {
  const ImageFormat& format = writer->format;
  const uint32_t width = static_cast<uint32_t>(format.width);
  const uint32_t pixels =
      static_cast<uint32_t>(PaddedLineByteCount(TRUE_COLOUR_PLANES, format.width)) / TRUE_COLOUR_BYTES;
  if (pixels == 0) return RESULT_OK;
  std::memcpy(writer->codedLine, line, writer->givenLineBytes);
  const bool wordPadded = pixels != PlaneBytesOf(format.width) * PIXELS_PER_PLANE_BYTE;
  if (!wordPadded) {
    std::memset(writer->codedLine + writer->givenLineBytes, 0,
                pixels * TRUE_COLOUR_BYTES - writer->givenLineBytes);
    return EncodePixelLine(writer->codedLine, pixels, writer->output);
  }
  const uint8_t* last = writer->codedLine + TRUE_COLOUR_BYTES * (width - 1);
  if (EncodePixelLine(writer->codedLine, width - 1, writer->output) != RESULT_OK) return RESULT_WRITE_FAILED;
  return EncodePixelRun(last, pixels - width + 1, writer->output);
}

// The records of one line as given.
int32_t CodeLine(ImageWriter* writer, const uint8_t* line) {
  const ImageFormat& format = writer->format;
  const uint32_t planeBytes = PlaneBytesOf(format.width);
  if (format.kind == HeaderKind::BASIC) return CodePlane(writer, line, planeBytes);
  if (format.kind == HeaderKind::XIMG_TRUE_COLOUR) return CodePixelLine(writer, line);
  SplitPlanes(line, format.width, format.planes, writer->codedLine);
  for (int32_t k = 0; k < format.planes; ++k)
    if (CodePlane(writer, writer->codedLine + size_t{planeBytes} * static_cast<size_t>(k), planeBytes) !=
        RESULT_OK)
      return RESULT_WRITE_FAILED;
  return RESULT_OK;
}

// Whether the held line's smallest records, all its planes, take more
// than limit bytes.
bool HeldLineTakesMore(ImageWriter* writer, uint32_t limit) {
  const ImageFormat& format = writer->format;
  const uint32_t planeBytes = PlaneBytesOf(format.width);
  const int32_t bytes = static_cast<int32_t>(planeBytes);
  if (format.kind == HeaderKind::BASIC) return SmallestLineBytes(writer->previousLine, bytes, limit) > limit;
  SplitPlanes(writer->previousLine, format.width, format.planes, writer->codedLine);
  uint32_t total = 0;
  for (int32_t k = 0; k < format.planes && total <= limit; ++k)
    total += SmallestLineBytes(writer->codedLine + size_t{planeBytes} * static_cast<size_t>(k), bytes,
                               limit - total);
  return total > limit;
}

// Whether copies of the held line take fewer bytes behind a replication
// record than each coded: 4 + line < copies x line, that is when the line
// takes more than 4 / (copies - 1) bytes, which a few of its first pieces
// tell. The greedy coding replicates every repeat.
bool ReplicationPays(ImageWriter* writer, uint32_t copies) {
  if (!CodesSmallest(writer->format)) return true;
  return HeldLineTakesMore(writer, REPLICATION_BYTES / (copies - 1));
}

// The line held for replication: behind a record that makes it count for
// all its copies, or coded as often as it came when that is smaller.
int32_t CodeHeldLine(ImageWriter* writer) {
  const uint32_t copies = writer->copiesHeld;
  writer->copiesHeld = 0;
  uint32_t codings = copies;
  if (copies > 1 && ReplicationPays(writer, copies)) {
    const uint8_t record[REPLICATION_BYTES] = {RECORD_PATTERN_RUN, 0, VERTICAL_REPLICATION_MARK,
                                               static_cast<uint8_t>(copies)};
    if (PutBytes(writer->output, record, sizeof record) != RESULT_OK) return RESULT_WRITE_FAILED;
    codings = 1;
  }
  for (uint32_t k = 0; k < codings; ++k)
    if (CodeLine(writer, writer->previousLine) != RESULT_OK) return RESULT_WRITE_FAILED;
  return RESULT_OK;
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
  uint32_t coded = static_cast<uint32_t>(format.kind == HeaderKind::XIMG_TRUE_COLOUR
                                             ? PaddedLineByteCount(format.planes, format.width)
                                             : LineByteCount(format.planes, format.width));
  if (format.kind == HeaderKind::BASIC) coded = 0;  // coded where it is given
  return {coded, format.verticalReplication ? GivenLineBytes(format) : 0};
}

// The writer keeps the pointers to the output and both buffers, so these must outlive it. The
// palette is read only while the header is put.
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
  // Adding half the divisor rounds to the nearest: 128 gives (128000 + 127) / 255 = 502, and 255
  // gives exactly 1000.
  return (uint32_t{channel} * XIMG_FULL_CHANNEL + FULL_CHANNEL / 2) / FULL_CHANNEL;
}

}  // namespace img
