// SPDX-License-Identifier: MIT
// gemimg_runs.h - a file decoded through libgemimg's C API, its bytes
// pushed in pieces of chosen sizes, into one plain form (the info, the
// palette, the lines) that the tests and the fuzzers compare: with another
// split of the same bytes, and with what fltLoad delivers. Lines handed
// to the encoder, and what they become once read back.
#ifndef TESTS_SUPPORT_GEMIMG_RUNS_H
#define TESTS_SUPPORT_GEMIMG_RUNS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "gemimg.h"
#include "img_format.h"

inline bool operator==(const gemimg_rgb& a, const gemimg_rgb& b) {
  return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

namespace gemimgtest {

using Bytes = std::vector<uint8_t>;

struct Decoded {
  gemimg_result result = GEMIMG_OK;  // GEMIMG_DONE, or the failure
  bool headerRead = false;
  gemimg_info info{};
  std::vector<gemimg_rgb> palette;
  std::vector<Bytes> lines;
  std::vector<uint32_t> indices;
  bool takenWhole = true;  // every push took no more than it was given
  size_t bytesTaken = 0;   // of the file, by the time the decoder stopped
  int32_t placeLine = 0;   // gemimg_decoder_place once it stopped
  uint64_t placeOffset = 0;
};

inline void NotePlace(const gemimg_decoder* decoder, Decoded* out) {
  gemimg_decoder_place(decoder, &out->placeLine, &out->placeOffset);
}

// The size of the next piece, given where the file stands (at least 1).
using PieceSizes = std::function<size_t(size_t offset)>;

inline PieceSizes PiecesOf(size_t size) {
  return [size](size_t) { return size; };
}

// Pushes the file in pieces, taking every event, then ends the input.
// Lines past `mostLines` are counted but not kept (hostile heights).
inline Decoded DecodeInPieces(const Bytes& file, const PieceSizes& pieces,
                              const gemimg_decoder_options* options = nullptr, size_t mostLines = 1u << 16) {
  Decoded out;
  gemimg_decoder* decoder = nullptr;
  out.result = gemimg_decoder_new(options, &decoder);
  if (out.result != GEMIMG_OK) return out;
  size_t offset = 0;
  size_t pieceEnd = 0;
  bool ended = false;
  gemimg_result r = GEMIMG_NEED_INPUT;
  while (r >= 0 && r != GEMIMG_DONE) {
    if (!ended && offset == pieceEnd) {
      if (offset == file.size()) {
        ended = true;
      } else {
        pieceEnd = std::min(file.size(), offset + std::max<size_t>(1, pieces(offset)));
      }
    }
    if (ended) {
      r = gemimg_decoder_end(decoder);
    } else {
      size_t taken = 0;
      r = gemimg_decoder_push(decoder, file.data() + offset, pieceEnd - offset, &taken);
      if (taken > pieceEnd - offset) out.takenWhole = false;
      offset += taken;
    }
    if (r == GEMIMG_HEADER) {
      out.headerRead = true;
      gemimg_decoder_info(decoder, &out.info);
      gemimg_rgb entries[256];
      uint32_t count = 0;
      gemimg_decoder_palette(decoder, entries, &count);
      out.palette.assign(entries, entries + count);
    } else if (r == GEMIMG_LINE) {
      const uint8_t* line = nullptr;
      uint32_t index = 0;
      gemimg_decoder_line(decoder, &line, &index);
      out.indices.push_back(index);
      if (out.lines.size() < mostLines) out.lines.emplace_back(line, line + out.info.line_bytes);
    }
  }
  out.result = r;
  out.bytesTaken = offset;
  NotePlace(decoder, &out);
  gemimg_decoder_free(decoder);
  return out;
}

inline Decoded DecodeWhole(const Bytes& file, const gemimg_decoder_options* options = nullptr) {
  return DecodeInPieces(file, PiecesOf(file.size() + 1), options);
}

// One event of gemimg_decoder_next into the plain form.
inline void TakeEvent(gemimg_decoder* decoder, gemimg_result r, Decoded* out, size_t mostLines = 1u << 16) {
  if (r == GEMIMG_HEADER) {
    out->headerRead = true;
    gemimg_decoder_info(decoder, &out->info);
    gemimg_rgb entries[256];
    uint32_t count = 0;
    gemimg_decoder_palette(decoder, entries, &count);
    out->palette.assign(entries, entries + count);
  } else if (r == GEMIMG_LINE) {
    const uint8_t* line = nullptr;
    uint32_t index = 0;
    gemimg_decoder_line(decoder, &line, &index);
    out->indices.push_back(index);
    if (out->lines.size() < mostLines) out->lines.emplace_back(line, line + out->info.line_bytes);
  }
}

// After GEMIMG_LINE: the decoder's line through the expander, as a host
// passes it on.
inline gemimg_result ExpandDecodedLine(const gemimg_decoder* decoder, gemimg_expander* expander) {
  const uint8_t* line = nullptr;
  uint32_t index = 0;
  gemimg_decoder_line(decoder, &line, &index);
  uint32_t first = 0;
  uint32_t rows = 0;
  return gemimg_expander_put_line(expander, line, &first, &rows);
}

// The file given in pieces of the chosen sizes, the last with
// GEMIMG_INPUT_END, through the one loop.
inline Decoded DecodeByGiving(const Bytes& file, const PieceSizes& pieces,
                              const gemimg_decoder_options* options = nullptr) {
  Decoded out;
  gemimg_decoder* decoder = nullptr;
  out.result = gemimg_decoder_new(options, &decoder);
  if (out.result != GEMIMG_OK) return out;
  size_t offset = 0;
  gemimg_result r = GEMIMG_OK;
  for (;;) {
    r = gemimg_decoder_next(decoder);
    if (r == GEMIMG_NEED_INPUT) {
      size_t piece = std::min(file.size() - offset, std::max<size_t>(1, pieces(offset)));
      bool last = offset + piece == file.size();
      if (gemimg_decoder_give(decoder, file.data() + offset, piece, last ? GEMIMG_INPUT_END : 0) !=
          GEMIMG_OK) {
        r = GEMIMG_ERR_STATE;
        break;
      }
      offset += piece;
      continue;
    }
    TakeEvent(decoder, r, &out);
    if (r < 0 || r == GEMIMG_DONE) break;
  }
  out.result = r;
  NotePlace(decoder, &out);
  gemimg_decoder_free(decoder);
  return out;
}

// A stream in memory for the read callback: reads of the sizes chosen
// (never more than asked), and what they were.
struct MemoryStream {
  const Bytes* bytes = nullptr;
  size_t at = 0;  // the stream's position: the bytes read so far
  PieceSizes sizes = [](size_t) { return size_t{1} << 30; };
  uint32_t waitEvery = 0;  // every nth read answers GEMIMG_READ_WAIT first
  uint32_t reads = 0;
  size_t largestAsk = 0;
  size_t smallestAsk = SIZE_MAX;
};

inline ptrdiff_t ReadMemoryStream(void* user, void* buffer, size_t count) {
  auto* stream = static_cast<MemoryStream*>(user);
  ++stream->reads;
  stream->largestAsk = std::max(stream->largestAsk, count);
  stream->smallestAsk = std::min(stream->smallestAsk, count);
  if (stream->waitEvery != 0 && stream->reads % stream->waitEvery == 0) return GEMIMG_READ_WAIT;
  size_t placed =
      std::min({count, stream->bytes->size() - stream->at, std::max<size_t>(1, stream->sizes(stream->at))});
  std::copy(stream->bytes->begin() + static_cast<ptrdiff_t>(stream->at),
            stream->bytes->begin() + static_cast<ptrdiff_t>(stream->at + placed),
            static_cast<uint8_t*>(buffer));
  stream->at += placed;
  return static_cast<ptrdiff_t>(placed);
}

// What a pull decode left: the stream's position and what the decoder
// holds unread.
struct Pulled {
  Decoded decoded;
  size_t streamAt = 0;
  size_t unused = 0;
  uint32_t needInput = 0;  // GEMIMG_NEED_INPUT answers (a waiting reader)
};

// The decoder reads the stream itself; GEMIMG_NEED_INPUT (the reader had
// nothing yet) is answered by asking again.
inline Pulled DecodeByReading(MemoryStream* stream, uint32_t readFlags,
                              const gemimg_decoder_options* options = nullptr) {
  Pulled out;
  gemimg_decoder* decoder = nullptr;
  out.decoded.result = gemimg_decoder_new(options, &decoder);
  if (out.decoded.result != GEMIMG_OK) return out;
  gemimg_result r = gemimg_decoder_set_reader(decoder, ReadMemoryStream, stream, readFlags);
  while (r >= 0 && r != GEMIMG_DONE) {
    r = gemimg_decoder_next(decoder);
    if (r == GEMIMG_NEED_INPUT) ++out.needInput;
    TakeEvent(decoder, r, &out.decoded);
  }
  out.decoded.result = r;
  NotePlace(decoder, &out.decoded);
  out.streamAt = stream->at;
  const uint8_t* unused = nullptr;
  gemimg_decoder_unused(decoder, &unused, &out.unused);
  gemimg_decoder_free(decoder);
  return out;
}

// Lines and palettes as fltLoad delivers them, for comparison: 24-bit
// pixels come blue first from the filter, red first from the library.
inline Bytes RedFirst(const Bytes& blueFirst) {
  Bytes out = blueFirst;
  for (size_t i = 0; i + 2 < out.size(); i += 3) std::swap(out[i], out[i + 2]);
  return out;
}

// Encodes lines with the library into bytes.
inline int WriteToBytes(void* user, const void* bytes, size_t count) {
  auto* out = static_cast<Bytes*>(user);
  const auto* from = static_cast<const uint8_t*>(bytes);
  out->insert(out->end(), from, from + count);
  return 0;
}

inline gemimg_result Encode(gemimg_encoder_options options, const std::vector<Bytes>& lines, Bytes* file) {
  file->clear();
  options.write = WriteToBytes;
  options.write_user = file;
  gemimg_encoder* encoder = nullptr;
  gemimg_result r = gemimg_encoder_new(&options, &encoder);
  if (r != GEMIMG_OK) return r;
  for (const Bytes& line : lines) {
    r = gemimg_encoder_write_line(encoder, line.data());
    if (r != GEMIMG_OK) break;
  }
  if (r == GEMIMG_OK) r = gemimg_encoder_finish(encoder);
  gemimg_encoder_free(encoder);
  return r;
}

// A line as given to the encoder (a value a pixel, or packed bits, or RGB)
// as the decoder hands it out: values cut to the file's planes, packed at
// the delivered depth, the leftmost pixel in the highest bits.
inline Bytes AsDelivered(const Bytes& given, const gemimg_encoder_options& options) {
  const auto bits = static_cast<uint32_t>(
      img::DeliveredBitsOf(img::HeaderKind::XIMG_PALETTE, static_cast<int32_t>(options.planes)));
  if (options.kind == GEMIMG_KIND_BASIC || bits > 8) return given;  // packed bits, or RGB
  const uint32_t mask = (1u << options.planes) - 1;
  const uint32_t perByte = 8 / bits;
  Bytes out((options.width + perByte - 1) / perByte, 0);
  for (uint32_t x = 0; x < options.width; ++x) {
    const uint32_t shift = bits * (perByte - 1 - x % perByte);
    out[x / perByte] |= static_cast<uint8_t>((given[x] & mask) << shift);
  }
  return out;
}

}  // namespace gemimgtest

#endif  // TESTS_SUPPORT_GEMIMG_RUNS_H
