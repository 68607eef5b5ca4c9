// SPDX-License-Identifier: MIT
// deflate_symbols.h - raw deflate data as its symbols (literal bytes and
// matches): read back out of whole blocks, made for a run of one byte, and
// written again as one block with codes of their own.
//
// The band writer deflates every band once. A band that deflates to
// little holds fewer symbols than one block of a serial stream, so written
// as it is it would cost the stream a block header (its code tables) that
// one stream does not have; instead its symbols are read back here and
// written with its neighbours' as one block. Reading and writing symbols
// costs a small part of finding them: no match is searched again.
#ifndef IMGTOOL_DEFLATE_SYMBOLS_H
#define IMGTOOL_DEFLATE_SYMBOLS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace imgtool {

constexpr uint32_t SHORTEST_MATCH = 3;
constexpr uint32_t LONGEST_MATCH = 258;
constexpr uint32_t FARTHEST_MATCH = 32768;

// An empty block of fixed codes, not the last: BFINAL 0, type 01, then the
// end-of-block code, seven 0 bits; least significant bit first, 2. Both
// the band writer's zlib bands and the blocks written here are brought to
// a byte boundary with these (an even count of bits to make whole) or an
// empty stored block (an odd one), as a sync flush ends.
constexpr int EMPTY_FIXED_BLOCK_BITS = 10;
constexpr uint32_t EMPTY_FIXED_BLOCK = 2;

// Symbols in stream order, each a literal byte or a match: length bytes
// (3 to 258) copied from distance bytes back (1 to 32768).
class DeflateSymbols {
 public:
  void AddLiteral(uint8_t byte) { symbols_.push_back(byte); }
  void AddMatch(uint32_t length, uint32_t distance) {
    symbols_.push_back(MATCH_FLAG | (length - SHORTEST_MATCH) << LENGTH_SHIFT | (distance - 1));
  }
  void Append(const DeflateSymbols& other) {
    symbols_.insert(symbols_.end(), other.symbols_.begin(), other.symbols_.end());
  }
  void Clear() { symbols_.clear(); }
  size_t Count() const { return symbols_.size(); }
  bool Empty() const { return symbols_.empty(); }

  // A symbol as stored: IsMatch, then the literal's byte or the match's
  // length and distance.
  static bool IsMatch(uint32_t symbol) { return (symbol & MATCH_FLAG) != 0; }
  static uint8_t Literal(uint32_t symbol) { return static_cast<uint8_t>(symbol); }
  static uint32_t Length(uint32_t symbol) { return (symbol >> LENGTH_SHIFT & LENGTH_MASK) + SHORTEST_MATCH; }
  static uint32_t Distance(uint32_t symbol) { return (symbol & DISTANCE_MASK) + 1; }
  const std::vector<uint32_t>& Stored() const { return symbols_; }

 private:
  static constexpr uint32_t MATCH_FLAG = 1u << 31;
  static constexpr int LENGTH_SHIFT = 15;
  static constexpr uint32_t LENGTH_MASK = 0xFF;
  static constexpr uint32_t DISTANCE_MASK = (1u << LENGTH_SHIFT) - 1;
  std::vector<uint32_t> symbols_;
};

// Appends the symbols of whole blocks of raw deflate data: up to the
// stream's last block, or up to the end of the data, which must then be
// the end of a block on a byte boundary (as the band writer ends its
// bands). False when the data are anything else; symbols then hold an
// undefined part of them.
bool ReadDeflateSymbols(const uint8_t* data, size_t count, DeflateSymbols* symbols);

// Appends count copies of value, as deflate would code them: a literal,
// then matches one byte back. previous is the byte before them in the
// stream, or -1 for none: where it is value, the first match starts at
// once.
void AddRepeatedByte(uint8_t value, size_t count, int previous, DeflateSymbols* symbols);

// Appends the symbols as one block, with codes made for them or deflate's
// fixed codes, whichever comes to fewer bits: the stream's last block if
// last (padded to a byte), else followed by as many empty blocks as bring
// it to a byte boundary, so that the data after it can start on one.
void WriteDeflateBlock(const DeflateSymbols& symbols, bool last, std::vector<uint8_t>* out);

}  // namespace imgtool

#endif  // IMGTOOL_DEFLATE_SYMBOLS_H
