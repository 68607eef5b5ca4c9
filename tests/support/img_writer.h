// SPDX-License-Identifier: MIT
// img_writer.h - writes GEM IMG files on the test side: the tests, the
// sample generator, the benchmarks' pictures and the fuzz seeds all build
// their files here, so that a detail of the format is written in one place.
//
//   Bytes file = MakeHeader(HeaderFields{.planes = 4, .width = 9, .height = 2});
//   for (const Pixels& line : image) PutRecords(file, LinePlanes(line, 4));
//
// Header: MakeHeader writes the basic header (eight words, or nine), the
// XIMG extension with its palette, and the other extensions real files
// carry: the TIMG words, or an ST palette (after a ninth word 0x0080, or
// after "STTT" and a colour count). Records: one writer for each record
// kind, and PutRecords, which codes decoded bytes as a plain coder does
// (solid runs, pattern runs of one byte, bit strings) with a choice of
// when a run gets a record of its own. Planes: LinePlanes lays out pixel
// values as the byte-aligned planes of a line.
//
// Header-only, so that programs outside the tests (samples/, bench/,
// fuzz/) need no library, only this folder on their include path.
#ifndef TESTS_SUPPORT_IMG_WRITER_H
#define TESTS_SUPPORT_IMG_WRITER_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace testkernel {

using Bytes = std::vector<uint8_t>;

// ---- the header -----------------------------------------------------------

constexpr int IMG_VERSION = 1;
constexpr int BASIC_HEADER_WORDS = 8;
constexpr int LONG_HEADER_WORDS = 9;  // a ninth word the readers skip
// The XIMG header's words before the palette: the eight basic ones, the
// marker (two words) and the colour model.
constexpr int XIMG_HEADER_WORDS = 11;
constexpr int PALETTE_ENTRY_WORDS = 3;  // red, green, blue
constexpr char XIMG_MARKER[] = "XIMG";
constexpr int XIMG_MARKER_BYTES = 4;
constexpr char TIMG_MARKER[] = "TIMG";
constexpr char STTT_MARKER[] = "STTT";
constexpr int TIMG_HEADER_WORDS = 14;  // the eight, the marker, 3 channels of 5 bits
constexpr int ST_PALETTE_WORDS = 16;   // 0x0RGB, 3 bits a channel
constexpr int ST_PALETTE_NINTH_WORD = 0x0080;
constexpr int ST_PALETTE_HEADER_WORDS = 9 + ST_PALETTE_WORDS;
constexpr int STTT_HEADER_WORDS = 11 + ST_PALETTE_WORDS;
constexpr int BGR_PIXELS_NINTH_WORD = 3;  // over 1 plane: 3 bytes a pixel, blue first

// The other extensions: bytes 16 on of a header that is not XIMG.
enum class Extension { NONE, TIMG, ST_PALETTE, STTT };

struct HeaderFields {
  int planes = 1;
  int width = 8;
  int height = 1;
  int patternLength = 1;
  int pixelWidth = 85;  // microns: 299 dpi
  int pixelHeight = 85;
  int headerWords = 8;  // header length word as written; 9 adds a ninth word (basic headers)
  int ninthWord = 0;
  bool ximg = false;  // bytes 16-19 "XIMG", then colourModel word, then the palette
  int colourModel = 0;
  std::vector<std::array<int, 3>> palette{};  // RGB words 0..1000 (any 16-bit value allowed)
  int version = IMG_VERSION;
  Extension extension = Extension::NONE;  // with a header length of 8, the extension's own is written
  std::array<int, 4> timgWords = {3, 5, 5, 5};
  std::vector<int> stPalette{};  // words 0x0RGB; the 16 the header holds are padded with 0
  int stttCount = ST_PALETTE_WORDS;
};

// A big-endian 16-bit word: the low 16 bits of value.
inline void PutWord(Bytes& out, int value) {
  out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
  out.push_back(static_cast<uint8_t>(value & 0xFF));
}

// The header length word an XIMG header carries: the caller's, when it
// set one, else the length of what MakeHeader writes.
inline int XimgHeaderWords(const HeaderFields& f) {
  if (f.headerWords != BASIC_HEADER_WORDS) return f.headerWords;
  return XIMG_HEADER_WORDS + PALETTE_ENTRY_WORDS * static_cast<int>(f.palette.size());
}

// The header length word of the other extensions: the caller's, when it
// set one, else the extension's own.
inline int ExtensionHeaderWords(const HeaderFields& f) {
  if (f.headerWords != BASIC_HEADER_WORDS) return f.headerWords;
  switch (f.extension) {
    case Extension::TIMG:
      return TIMG_HEADER_WORDS;
    case Extension::ST_PALETTE:
      return ST_PALETTE_HEADER_WORDS;
    case Extension::STTT:
      return STTT_HEADER_WORDS;
    case Extension::NONE:
      break;
  }
  return f.headerWords;
}

inline void PutStPalette(Bytes& out, const HeaderFields& f) {
  for (int i = 0; i < ST_PALETTE_WORDS; ++i)
    PutWord(out, i < static_cast<int>(f.stPalette.size()) ? f.stPalette[static_cast<size_t>(i)] : 0);
}

// The extensions after the eight words other than XIMG.
inline void PutExtension(Bytes& out, const HeaderFields& f) {
  switch (f.extension) {
    case Extension::TIMG:
      out.insert(out.end(), TIMG_MARKER, TIMG_MARKER + XIMG_MARKER_BYTES);
      for (int word : f.timgWords) PutWord(out, word);
      break;
    case Extension::ST_PALETTE:
      PutWord(out, ST_PALETTE_NINTH_WORD);
      PutStPalette(out, f);
      break;
    case Extension::STTT:
      out.insert(out.end(), STTT_MARKER, STTT_MARKER + XIMG_MARKER_BYTES);
      PutWord(out, f.stttCount);
      PutStPalette(out, f);
      break;
    case Extension::NONE:
      break;
  }
}

// The basic header's eight words, a ninth when headerWords is 9; with
// ximg, the marker, the colour model and the palette after the eight; or
// another extension. The header length word is written as given (or as
// XimgHeaderWords and ExtensionHeaderWords say), so a test can make it
// disagree with what follows.
inline Bytes MakeHeader(const HeaderFields& f) {
  Bytes out;
  PutWord(out, f.version);
  PutWord(out, f.ximg ? XimgHeaderWords(f) : ExtensionHeaderWords(f));
  PutWord(out, f.planes);
  PutWord(out, f.patternLength);
  PutWord(out, f.pixelWidth);
  PutWord(out, f.pixelHeight);
  PutWord(out, f.width);
  PutWord(out, f.height);
  if (f.ximg) {
    out.insert(out.end(), XIMG_MARKER, XIMG_MARKER + XIMG_MARKER_BYTES);
    PutWord(out, f.colourModel);
    for (const std::array<int, 3>& entry : f.palette)
      for (int channel : entry) PutWord(out, channel);
  } else if (f.extension != Extension::NONE) {
    PutExtension(out, f);
  } else if (f.headerWords == LONG_HEADER_WORDS) {
    PutWord(out, f.ninthWord);
  }
  return out;
}

// A header followed by record bytes.
inline Bytes MakeImg(const HeaderFields& f, std::initializer_list<uint8_t> records) {
  Bytes out = MakeHeader(f);
  out.insert(out.end(), records.begin(), records.end());
  return out;
}

inline Bytes MakeImg(const HeaderFields& f, const Bytes& records) {
  Bytes out = MakeHeader(f);
  out.insert(out.end(), records.begin(), records.end());
  return out;
}

// ---- records --------------------------------------------------------------

constexpr uint8_t BIT_STRING_FLAG = 0x80;  // 80 n, then n bytes
constexpr uint8_t SOLID_INK_FLAG = 0x80;   // a solid run's high bit: FF bytes
constexpr int MAX_SOLID_RUN = 127;
constexpr int MAX_PATTERN_REPEATS = 255;
constexpr int MAX_BIT_STRING = 255;
constexpr int MAX_REPLICATION = 255;
constexpr int BIT_STRING_HEAD_BYTES = 2;
constexpr int SOLID_RUN_BYTES = 1;
constexpr int PATTERN_RUN_HEAD_BYTES = 2;  // 00 n, then the pattern

inline bool IsSolidByte(uint8_t value) { return value == 0x00 || value == 0xFF; }

// count (1 to 127) bytes of 00, or of FF when ink.
inline void PutSolidRun(Bytes& out, bool ink, int count) {
  out.push_back(static_cast<uint8_t>(ink ? SOLID_INK_FLAG | count : count));
}

// The pattern repeated `repeats` (1 to 255) times; the header's pattern
// length must be the pattern's size.
inline void PutPatternRun(Bytes& out, const Bytes& pattern, int repeats) {
  out.push_back(0x00);
  out.push_back(static_cast<uint8_t>(repeats));
  out.insert(out.end(), pattern.begin(), pattern.end());
}

// count (0 to 255) bytes as they stand.
inline void PutBitString(Bytes& out, const uint8_t* bytes, int count) {
  out.push_back(BIT_STRING_FLAG);
  out.push_back(static_cast<uint8_t>(count));
  out.insert(out.end(), bytes, bytes + count);
}

// The next line's records stand for `lines` (1 to 255) equal lines.
inline void PutReplication(Bytes& out, int lines) {
  out.insert(out.end(), {0x00, 0x00, 0xFF, static_cast<uint8_t>(lines)});
}

// When PutRecords gives a run of equal bytes a record of its own.
enum class RunChoice {
  // Solid runs of 2 bytes or more, pattern runs of 3 or more: a plain
  // greedy coder.
  EVERY_RUN,
  // Only where the record saves bytes, counting the head of the bit
  // string that has to start again after it: a size-minded encoder.
  RUNS_THAT_SAVE_BYTES,
};

inline int RunLength(const uint8_t* bytes, size_t from, size_t count, int limit) {
  int run = 1;
  while (from + run < count && run < limit && bytes[from + run] == bytes[from]) ++run;
  return run;
}

inline bool RunGetsRecord(RunChoice choice, uint8_t value, int run, bool bitStringOpen) {
  if (choice == RunChoice::EVERY_RUN) return run >= (IsSolidByte(value) ? 2 : 3);
  int record = IsSolidByte(value) ? SOLID_RUN_BYTES : PATTERN_RUN_HEAD_BYTES + 1;
  int cost = record + (bitStringOpen ? BIT_STRING_HEAD_BYTES : 0);
  return run >= 2 && run > cost;
}

// Codes decoded bytes (one plane of a line, a whole line, ...) as records:
// solid runs of 00 and FF, pattern runs of one other byte (pattern length
// 1), bit strings of up to 255 bytes for the rest.
inline void PutRecords(Bytes& out, const uint8_t* bytes, size_t count,
                       RunChoice choice = RunChoice::RUNS_THAT_SAVE_BYTES) {
  size_t at = 0;
  size_t bitStringStart = count;  // the open bit string's first byte, or count
  auto closeBitString = [&](size_t end) {
    for (size_t start = bitStringStart; start < end; start += MAX_BIT_STRING)
      PutBitString(out, bytes + start, static_cast<int>(std::min<size_t>(MAX_BIT_STRING, end - start)));
    bitStringStart = count;
  };
  while (at < count) {
    uint8_t value = bytes[at];
    bool solid = IsSolidByte(value);
    int run = RunLength(bytes, at, count, solid ? MAX_SOLID_RUN : MAX_PATTERN_REPEATS);
    if (RunGetsRecord(choice, value, run, bitStringStart != count)) {
      closeBitString(at);
      if (solid)
        PutSolidRun(out, value == 0xFF, run);
      else
        PutPatternRun(out, {value}, run);
      at += static_cast<size_t>(run);
      continue;
    }
    if (bitStringStart == count) bitStringStart = at;
    ++at;
  }
  closeBitString(count);
}

inline void PutRecords(Bytes& out, const Bytes& bytes, RunChoice choice = RunChoice::RUNS_THAT_SAVE_BYTES) {
  PutRecords(out, bytes.data(), bytes.size(), choice);
}

// ---- planes ---------------------------------------------------------------

// Pixel values of one line, one per pixel.
using Pixels = std::vector<uint8_t>;

inline int32_t PlaneBytes(int32_t width) { return (width + 7) / 8; }

// The decoded bytes of one line: `planes` byte-aligned planes of
// PlaneBytes(width) bytes (or `stride` bytes apart, when that is larger:
// word-padded planes), pixel x in bit 7 - x % 8 of byte x / 8 of each,
// every padding bit set to `padding`, the bytes past each plane's own
// too. Plane k holds bit k of every value, in basic and XIMG files alike
// (1 plane: a set value is ink).
inline Bytes LinePlanes(const Pixels& pixels, int32_t planes, bool padding = false, int32_t stride = 0) {
  int32_t width = static_cast<int32_t>(pixels.size());
  int32_t planeBytes = std::max(PlaneBytes(width), stride);
  Bytes out(static_cast<size_t>(planeBytes) * planes, 0);
  for (int32_t plane = 0; plane < planes; ++plane) {
    for (int32_t x = 0; x < planeBytes * 8; ++x) {
      bool set = x < width ? ((pixels[static_cast<size_t>(x)] >> plane) & 1) != 0 : padding;
      if (set) out[static_cast<size_t>(plane * planeBytes + x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
  }
  return out;
}

// Codes each plane of a line on its own, as GEM's own writers do: the
// format lets a record run on into the next plane, but some readers do not
// follow one across.
inline void PutPlaneRecords(Bytes& out, const Bytes& planeBytes, int32_t planes,
                            RunChoice choice = RunChoice::RUNS_THAT_SAVE_BYTES) {
  size_t each = planes > 0 ? planeBytes.size() / static_cast<size_t>(planes) : 0;
  for (int32_t plane = 0; plane < planes; ++plane)
    PutRecords(out, planeBytes.data() + static_cast<size_t>(plane) * each, each, choice);
}

}  // namespace testkernel

#endif  // TESTS_SUPPORT_IMG_WRITER_H
