// SPDX-License-Identifier: MIT
// img_write.h - whole files of every kind the codec writes: the header,
// each line's planes or pixels coded as records, and vertical replication
// of repeated lines on request. Lines in, bytes out through an output
// block (img_output.h) whose owner says where they go.
//
//   kind              planes  a line given as             coded as
//   basic             1       ceil(W / 8) bytes, 1 = ink  one plane (EncodeScanLine)
//   XIMG palette      1 to 8  a value a pixel             byte-aligned planes, each
//                                                         coded on its own
//   XIMG grey         8       a value a pixel (0 white)   likewise
//   XIMG 24-bit       24      red, green, blue a pixel    pixels, padded to a multiple
//                                                         of 16 (pattern length 3,
//                                                         EncodePixelLine)
//
// A 24-bit line holds 24 x ceil(W / 8) bytes rounded up to even planes'
// worth: its pixels padded to a multiple of 16, as FFmpeg and GEM's other
// readers of such files take them. Where 8 x ceil(W / 8) is a multiple of
// 16 the padding is black; elsewhere it repeats the last pixel, in one
// record with it (CodePixelLine says why).
//
// Planar kinds have pattern length 1 and the records of the 1-byte greedy
// coding, or on request the smallest records (img_encode.h); every plane
// of a line is coded on its own, as GEM's own writers do, since some
// readers follow no record from one plane into the next. A basic 1-plane
// file of the greedy coding without replication is byte for byte what
// fltSave writes for the same lines and resolution.
#ifndef IMG_WRITE_H
#define IMG_WRITE_H

#include <cstdint>

#include "img.h"
#include "img_format.h"
#include "img_output.h"
#include "img_palette.h"

namespace img {

struct ImageFormat {
  HeaderKind kind = HeaderKind::BASIC;
  int32_t planes = 1;
  int32_t width = 0;  // 0 to 65535
  int32_t height = 0;
  uint32_t pixelWidth = 0;  // microns, as stored
  uint32_t pixelHeight = 0;
  // XIMG palette: the colours of values 0 to paletteCount - 1; the values
  // after them (up to 2^planes) are black.
  const PaletteEntry* palette = nullptr;
  int32_t paletteCount = 0;
  bool verticalReplication = false;  // repeated lines stored once, behind 00 00 FF n
  // Planes coded as their smallest records (EncodeSmallestLine), and
  // repeated lines replicated only where the record saves bytes; 24-bit
  // lines are coded by pixels whatever this says.
  bool smallestRecords = false;
};

// RESULT_OK, or RESULT_NOT_WRITTEN for a format no writer makes: a kind and planes
// that belong to no header, a size outside 0 to 65535, more palette
// entries than the planes give values.
int32_t CheckImageFormat(const ImageFormat& format);

// Bytes of a line as the writer takes it.
uint32_t GivenLineBytes(const ImageFormat& format);

// The two buffers a writer needs beside its output block: the coded
// line's planes or padded pixels, and the line before (for replication;
// 0 without it).
struct WriterNeeds {
  uint32_t codedLineBytes;
  uint32_t previousLineBytes;
};
WriterNeeds WriterNeedsOf(const ImageFormat& format);

struct ImageWriter {
  ImageFormat format;
  OutputBuffer* output;
  uint8_t* codedLine;     // WriterNeeds::codedLineBytes
  uint8_t* previousLine;  // WriterNeeds::previousLineBytes
  uint32_t givenLineBytes;
  int32_t linesGiven;
  uint32_t copiesHeld;  // of previousLine, given but not yet coded
};

// Starts a file of a checked format: its header goes into the output.
// Returns RESULT_OK or RESULT_WRITE_FAILED.
int32_t StartImageWriter(ImageWriter* writer, const ImageFormat& format, OutputBuffer* output,
                         uint8_t* codedLine, uint8_t* previousLine);

// Codes the next line (or holds it, when it repeats the one before and
// replication is on). Returns RESULT_OK or RESULT_WRITE_FAILED; or
// RESULT_VALUE_TOO_LARGE, taking nothing of the line, when a value of an
// XIMG palette line is 2^planes or more.
int32_t WriteImageLine(ImageWriter* writer, const uint8_t* line);

// Codes what is held and makes the output's final write. Returns RESULT_OK
// or RESULT_WRITE_FAILED; RESULT_LINE_COUNT when fewer or more lines than the height were
// given.
int32_t FinishImageWriter(ImageWriter* writer);

// An XIMG palette channel, 0 to 1000, for a channel of 0 to 255: the
// nearest, so that a reader's round(c x 255 / 1000) gives it back.
uint32_t XimgChannelOf(uint8_t channel);

}  // namespace img

#endif  // IMG_WRITE_H
