// SPDX-License-Identifier: MIT
// gemimg_runs.h - a file decoded through libgemimg's C API, its bytes
// pushed in pieces of chosen sizes, into one plain form (the info, the
// palette, the lines) that the tests and the fuzzers compare: with another
// split of the same bytes, and with what fltLoad delivers. Lines handed
// to the encoder, and what they become once read back.
#ifndef TESTS_SUPPORT_GEMIMG_RUNS_H
#define TESTS_SUPPORT_GEMIMG_RUNS_H

#include <algorithm>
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
  size_t taken = 0;        // bytes of the file taken in all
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
  out.taken = offset;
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
