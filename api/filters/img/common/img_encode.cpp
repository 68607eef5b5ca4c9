// SPDX-License-Identifier: MIT
// img_encode.cpp - the reference encoders: the greedy rules of a 1-byte
// pattern and the smallest records, one byte at a time, and the pixel runs
// of 24-bit lines.
//
// A change to the records chosen by EncodeScanLineReference needs the
// equivalent change in the fast encoder (img_encode_fast.cpp: CodeLine for
// lines through the block, CodeLineIntoBlock for lines straight into it);
// keep the three close. Likewise the pieces and records of
// EncodeSmallestLineReference and the fast EncodeSmallestLine.
#include "img_encode.h"

#include <cstring>

#include "img_encode_choice.h"
#include "img_format.h"

namespace img {
namespace {

inline uint8_t StoredValue(uint8_t lineByte, bool invert) {
  return invert ? static_cast<uint8_t>(~lineByte) : lineByte;
}

// The bytes after line[i] equal to it, up to the most one run can take
// with it and never past the line's last byte.
uint32_t EqualFollowers(const uint8_t* line, uint32_t i, uint32_t n) {
  uint32_t followers = 0;
  while (i + followers + 1 < n && followers < MAX_RUN_BYTES - 1 &&
         line[i + followers] == line[i + followers + 1])
    ++followers;
  return followers;
}

// The gathered literals, 0 to 255 of them, as one bit string.
int32_t PutGatheredLiterals(OutputBuffer* output, const uint8_t* gathered, uint32_t count) {
  if (count == 0) return RESULT_OK;
  if (PutByte(output, RECORD_BIT_STRING) != RESULT_OK) return RESULT_WRITE_FAILED;
  if (PutByte(output, static_cast<uint8_t>(count)) != RESULT_OK) return RESULT_WRITE_FAILED;
  for (uint32_t k = 0; k < count; ++k)
    if (PutByte(output, gathered[k]) != RESULT_OK) return RESULT_WRITE_FAILED;
  return RESULT_OK;
}

// One run of a stored value, one byte at a time: 1 to 127 bytes of 00 or
// FF, 1 to 255 of any other value.
int32_t PutRunReference(OutputBuffer* output, uint8_t storedValue, uint32_t length) {
  if (storedValue == ALL_ONES) return PutByte(output, static_cast<uint8_t>(SOLID_RUN_ONES + length));
  if (storedValue == ALL_ZERO) return PutByte(output, static_cast<uint8_t>(length));
  if (PutByte(output, RECORD_PATTERN_RUN) != RESULT_OK) return RESULT_WRITE_FAILED;
  if (PutByte(output, static_cast<uint8_t>(length)) != RESULT_OK) return RESULT_WRITE_FAILED;
  return PutByte(output, storedValue);
}

// ---- the smallest records -------------------------------------------------

// The piece of the line that begins at line[i] (img_encode_choice.h).
LinePiece PieceAt(const uint8_t* line, uint32_t i, uint32_t n) {
  uint32_t equal = 1;
  while (i + equal < n && line[i + equal] == line[i]) ++equal;
  const bool solid = IsSolidByte(line[i]);
  if (equal > 1 || solid) return {i, equal, true, solid};
  // Literals: each byte neither 00 nor FF, nor equal to the next (the one
  // before it, a literal too, differs from it already).
  uint32_t end = i + 1;
  while (end < n && !IsSolidByte(line[end]) && (end + 1 == n || line[end + 1] != line[end])) ++end;
  return {i, end - i, false, false};
}

// count bytes of one value as runs, cut from the left.
int32_t PutRunsReference(OutputBuffer* output, uint8_t value, uint32_t count) {
  const uint32_t most = IsSolidByte(value) ? MOST_SOLID_RUN : MOST_PATTERN_RUN;
  for (uint32_t part = 0; count > 0; count -= part) {
    part = count < most ? count : most;
    if (PutRunReference(output, value, part) != RESULT_OK) return RESULT_WRITE_FAILED;
  }
  return RESULT_OK;
}

// count literals as bit strings, cut from the left.
int32_t PutBitStringsReference(OutputBuffer* output, const uint8_t* literals, uint32_t count) {
  for (uint32_t part = 0; count > 0; count -= part, literals += part) {
    part = count < MOST_BIT_STRING ? count : MOST_BIT_STRING;
    if (PutGatheredLiterals(output, literals, part) != RESULT_OK) return RESULT_WRITE_FAILED;
  }
  return RESULT_OK;
}

// The smallest records of line[0, n), n at most MOST_CHOICE_BYTES.
int32_t EncodeSmallestPartReference(const uint8_t* line, uint32_t n, OutputBuffer* output) {
  uint8_t steps[MOST_CHOICE_BYTES];
  RecordChoice choice(steps);
  for (uint32_t i = 0; i < n;) {
    LinePiece piece = PieceAt(line, i, n);
    choice.Add(piece);
    i += piece.length;
  }
  choice.Decide();
  // The pieces again, in order: literals gather until a piece coded as runs.
  uint32_t literalsFrom = 0;
  uint32_t k = 0;
  for (uint32_t i = 0; i < n; ++k) {
    LinePiece piece = PieceAt(line, i, n);
    i += piece.length;
    if (!choice.AsRuns(k)) continue;
    if (PutBitStringsReference(output, line + literalsFrom, piece.start - literalsFrom) != RESULT_OK)
      return RESULT_WRITE_FAILED;
    if (PutRunsReference(output, line[piece.start], piece.length) != RESULT_OK) return RESULT_WRITE_FAILED;
    literalsFrom = i;
  }
  return PutBitStringsReference(output, line + literalsFrom, n - literalsFrom);
}

// ---- 24-bit lines: runs of whole pixels ------------------------------------

// The pixels after pixel x equal to it, up to the most one pattern run can
// repeat with it.
uint32_t EqualPixelsAfter(const uint8_t* line, uint32_t x, uint32_t pixels) {
  constexpr uint32_t MOST_REPEATS = LARGEST_COUNT;
  uint32_t followers = 0;
  const uint8_t* pixel = line + TRUE_COLOUR_BYTES * x;
  while (x + followers + 1 < pixels && followers + 1 < MOST_REPEATS &&
         std::memcmp(pixel, pixel + TRUE_COLOUR_BYTES * (followers + 1), TRUE_COLOUR_BYTES) == 0)
    ++followers;
  return followers;
}

// A pixel of three equal channels of 00 or FF: its runs are solid runs.
bool IsSolidPixel(const uint8_t* pixel) {
  return pixel[0] == pixel[1] && pixel[1] == pixel[2] && (pixel[0] == ALL_ZERO || pixel[0] == ALL_ONES);
}

// count bytes of a solid value, in runs of at most 127.
int32_t PutSolidBytes(OutputBuffer* output, uint8_t value, uint32_t count) {
  while (count > 0) {
    uint32_t part = count < MAX_RUN_BYTES ? count : MAX_RUN_BYTES;
    uint8_t head = static_cast<uint8_t>(value == ALL_ONES ? SOLID_RUN_ONES + part : part);
    if (PutByte(output, head) != RESULT_OK) return RESULT_WRITE_FAILED;
    count -= part;
  }
  return RESULT_OK;
}

int32_t PutPixelRun(OutputBuffer* output, const uint8_t* pixel, uint32_t repeats) {
  if (IsSolidPixel(pixel)) return PutSolidBytes(output, pixel[0], repeats * TRUE_COLOUR_BYTES);
  const uint8_t head[] = {RECORD_PATTERN_RUN, static_cast<uint8_t>(repeats)};
  if (PutBytes(output, head, sizeof head) != RESULT_OK) return RESULT_WRITE_FAILED;
  return PutBytes(output, pixel, TRUE_COLOUR_BYTES);
}

int32_t PutPixelLiterals(OutputBuffer* output, const uint8_t* pixels, uint32_t count) {
  if (count == 0) return RESULT_OK;
  const uint8_t head[] = {RECORD_BIT_STRING, static_cast<uint8_t>(count * TRUE_COLOUR_BYTES)};
  if (PutBytes(output, head, sizeof head) != RESULT_OK) return RESULT_WRITE_FAILED;
  return PutBytes(output, pixels, count * TRUE_COLOUR_BYTES);
}

}  // namespace

int32_t EncodeScanLineReference(const uint8_t* line, int32_t lineByteCount, uint8_t invertFlag,
                                OutputBuffer* output) {
  if (lineByteCount <= 0) return RESULT_OK;
  uint32_t n = static_cast<uint32_t>(lineByteCount);
  bool invert = invertFlag != 0;
  uint8_t gathered[MAX_LITERAL_BYTES];
  uint32_t count = 0;
  uint32_t i = 0;
  while (i < n) {
    // A byte with no equal neighbour after it is a literal, gathered until
    // the store is full; a run, or a full store, sends the literals out.
    uint32_t followers = EqualFollowers(line, i, n);
    if (followers == 0 && count < MAX_LITERAL_BYTES) {
      gathered[count++] = StoredValue(line[i++], invert);
      continue;
    }
    if (PutGatheredLiterals(output, gathered, count) != RESULT_OK) return RESULT_WRITE_FAILED;
    count = 0;
    if (followers == 0) continue;
    if (PutRunReference(output, StoredValue(line[i], invert), followers + 1) != RESULT_OK)
      return RESULT_WRITE_FAILED;
    i += followers + 1;
  }
  return PutGatheredLiterals(output, gathered, count);
}

int32_t EncodeSmallestLineReference(const uint8_t* line, int32_t lineByteCount, OutputBuffer* output) {
  return CodeInParts(lineByteCount, [line, output](uint32_t from, uint32_t count) {
    return EncodeSmallestPartReference(line + from, count, output);
  });
}

uint32_t SmallestLineBytes(const uint8_t* line, int32_t lineByteCount, uint32_t limit) {
  if (lineByteCount <= 0) return 0;
  const uint32_t n = static_cast<uint32_t>(lineByteCount);
  uint32_t bytes = 0;
  for (uint32_t from = 0; from < n && bytes <= limit; from += MOST_CHOICE_BYTES) {
    const uint32_t part = n - from < MOST_CHOICE_BYTES ? n - from : MOST_CHOICE_BYTES;
    // What the pieces so far take is never more than the part takes.
    RecordChoice choice(nullptr);
    for (uint32_t i = 0; i < part && bytes + choice.Bytes() <= limit;) {
      LinePiece piece = PieceAt(line + from, i, part);
      choice.Add(piece);
      i += piece.length;
    }
    bytes += choice.Bytes();
  }
  return bytes;
}

int32_t EncodePixelRun(const uint8_t* pixel, uint32_t repeats, OutputBuffer* output) {
  return PutPixelRun(output, pixel, repeats);
}

int32_t EncodePixelLine(const uint8_t* line, uint32_t pixels, OutputBuffer* output) {
  // Whole pixels in a bit string: 42 of them make 126 bytes.
  constexpr uint32_t MAX_LITERAL_PIXELS = MAX_LITERAL_BYTES / TRUE_COLOUR_BYTES;
  uint32_t literalsFrom = 0;
  uint32_t x = 0;
  while (x < pixels) {
    uint32_t followers = EqualPixelsAfter(line, x, pixels);
    if (followers == 0 && x - literalsFrom < MAX_LITERAL_PIXELS) {
      ++x;
      continue;
    }
    if (PutPixelLiterals(output, line + TRUE_COLOUR_BYTES * literalsFrom, x - literalsFrom) != RESULT_OK)
      return RESULT_WRITE_FAILED;
    literalsFrom = x;
    if (followers == 0) continue;
    if (PutPixelRun(output, line + TRUE_COLOUR_BYTES * x, followers + 1) != RESULT_OK)
      return RESULT_WRITE_FAILED;
    x += followers + 1;
    literalsFrom = x;
  }
  return PutPixelLiterals(output, line + TRUE_COLOUR_BYTES * literalsFrom, x - literalsFrom);
}

}  // namespace img
