// gemimg_runs.h - a file decoded through libgemimg's C API, its bytes
// pushed in pieces of chosen sizes, into one plain form (the info, the
// palette, the lines) that the tests and the fuzzers compare: with another
// split of the same bytes, and with what fltLoad delivers.
#ifndef TESTS_SUPPORT_GEMIMG_RUNS_H
#define TESTS_SUPPORT_GEMIMG_RUNS_H

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "gemimg.h"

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
};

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
  gemimg_decoder_free(decoder);
  return out;
}

inline Decoded DecodeWhole(const Bytes& file, const gemimg_decoder_options* options = nullptr) {
  return DecodeInPieces(file, PiecesOf(file.size() + 1), options);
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

}  // namespace gemimgtest

#endif  // TESTS_SUPPORT_GEMIMG_RUNS_H
