// SPDX-License-Identifier: MIT
// png_chunks.h - PNG files put together chunk by chunk, for the tests and
// seeds that need what no encoder writes: chunks that declare more bytes
// than they hold, headers of any size, data that ends early.
#ifndef TESTS_SUPPORT_PNG_CHUNKS_H
#define TESTS_SUPPORT_PNG_CHUNKS_H

#include <zlib.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace pngchunks {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t PNG_SIGNATURE[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr size_t LYING_CHUNK_HELD_BYTES = 100;

inline void PutBig32(Bytes& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// Length, type, data and the CRC of type and data.
inline Bytes Chunk(const std::string& type, const Bytes& data) {
  Bytes out;
  PutBig32(out, static_cast<uint32_t>(data.size()));
  Bytes body(type.begin(), type.end());
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  PutBig32(out, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
  return out;
}

// A chunk that declares length bytes and holds a hundred, as the 141-byte
// file that once cost imgtool 2 GB does.
inline Bytes LyingChunk(const std::string& type, uint32_t length) {
  Bytes out;
  PutBig32(out, length);
  for (char c : type) out.push_back(static_cast<uint8_t>(c));
  out.resize(out.size() + LYING_CHUNK_HELD_BYTES, 'x');
  return out;
}

inline Bytes Ihdr(uint32_t width, uint32_t height, int bitDepth, int colourType, int interlace) {
  Bytes data;
  PutBig32(data, width);
  PutBig32(data, height);
  for (int byte : {bitDepth, colourType, 0, 0, interlace}) data.push_back(static_cast<uint8_t>(byte));
  return Chunk("IHDR", data);
}

// raw as one zlib stream, for an IDAT chunk.
inline Bytes Deflated(const Bytes& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size);
  compress(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
  out.resize(size);
  return out;
}

// The signature, then the chunks.
inline Bytes Png(std::initializer_list<Bytes> chunks) {
  Bytes out(std::begin(PNG_SIGNATURE), std::end(PNG_SIGNATURE));
  for (const Bytes& chunk : chunks) out.insert(out.end(), chunk.begin(), chunk.end());
  return out;
}

}  // namespace pngchunks

#endif  // TESTS_SUPPORT_PNG_CHUNKS_H
