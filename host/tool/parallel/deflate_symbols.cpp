// SPDX-License-Identifier: MIT
// deflate_symbols.cpp - deflate's blocks (RFC 1951) read into symbols, and
// symbols written as a block with codes built for them.
#include "parallel/deflate_symbols.h"

#include <algorithm>
#include <array>
#include <utility>

namespace imgtool {
namespace {

// ---- the format's tables --------------------------------------------------

constexpr int LITERAL_LENGTH_CODES = 286;  // literals, the end of the block, 29 lengths
constexpr int FIXED_LITERAL_LENGTH_CODES = 288;
constexpr int DISTANCE_CODES = 30;
constexpr int FIXED_DISTANCE_CODES = 32;
constexpr int CODE_LENGTH_CODES = 19;
constexpr int END_OF_BLOCK = 256;
constexpr int FIRST_LENGTH_CODE = 257;
constexpr int LENGTH_CODES = 29;
constexpr int LONGEST_CODE = 15;
constexpr int LONGEST_CODE_LENGTH_CODE = 7;
constexpr int MIN_LITERAL_LENGTH_CODES = 257;
constexpr int MIN_DISTANCE_CODES = 1;
constexpr int MIN_CODE_LENGTH_CODES = 4;

constexpr int STORED_BLOCK = 0;
constexpr int FIXED_BLOCK = 1;
constexpr int DYNAMIC_BLOCK = 2;
constexpr int BLOCK_TYPE_BITS = 2;
constexpr int BITS_PER_BYTE = 8;
constexpr uint32_t STORED_LENGTH_MASK = 0xFFFF;

constexpr std::array<uint16_t, LENGTH_CODES> LENGTH_BASE = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                            15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                            67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<uint8_t, LENGTH_CODES> LENGTH_EXTRA = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                            2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint16_t, DISTANCE_CODES> DISTANCE_BASE = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<uint8_t, DISTANCE_CODES> DISTANCE_EXTRA = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The order in which a dynamic block gives the lengths of the code
// length code.
constexpr std::array<uint8_t, CODE_LENGTH_CODES> CODE_LENGTH_ORDER = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                      11, 4,  12, 3, 13, 2, 14, 1, 15};
// The code length code's repeats: the length before 3 to 6 times, a zero
// 3 to 10 times, 11 to 138 times.
constexpr int REPEAT_PREVIOUS = 16;
constexpr int REPEAT_ZERO = 17;
constexpr int REPEAT_ZERO_LONG = 18;
constexpr int FEWEST_REPEATS = 3;
constexpr int MOST_PREVIOUS_REPEATS = 6;
constexpr int FEWEST_LONG_ZERO_REPEATS = 11;
constexpr int MOST_LONG_ZERO_REPEATS = 138;
constexpr std::array<uint8_t, 3> REPEAT_EXTRA = {2, 3, 7};  // of 16, 17, 18

// The fixed codes' lengths: literals 0-143 8 bits, 144-255 9, codes
// 256-279 7, 280-287 8; distances 5.
constexpr int FIXED_NINE_BITS_FROM = 144;
constexpr int FIXED_SEVEN_BITS_FROM = 256;
constexpr int FIXED_EIGHT_BITS_AGAIN_FROM = 280;
constexpr uint8_t FIXED_DISTANCE_BITS = 5;

constexpr uint8_t EMPTY_STORED_LENGTHS[] = {0x00, 0x00, 0xFF, 0xFF};  // LEN 0, NLEN its complement

using CodeLengths = std::array<uint8_t, FIXED_LITERAL_LENGTH_CODES>;

CodeLengths FixedLiteralLengths() {
  CodeLengths lengths{};
  for (int i = 0; i < FIXED_LITERAL_LENGTH_CODES; ++i)
    lengths[static_cast<size_t>(i)] = i < FIXED_NINE_BITS_FROM          ? 8
                                      : i < FIXED_SEVEN_BITS_FROM       ? 9
                                      : i < FIXED_EIGHT_BITS_AGAIN_FROM ? 7
                                                                        : 8;
  return lengths;
}

CodeLengths FixedDistanceLengths() {
  CodeLengths lengths{};
  std::fill(lengths.begin(), lengths.begin() + FIXED_DISTANCE_CODES, FIXED_DISTANCE_BITS);
  return lengths;
}

// The length code (0 for 257) of each match length, and the distance code
// of each distance: distances up to 256 by distance - 1, longer ones by
// 256 + (distance - 1) / 128, as their codes start on multiples of 128.
constexpr uint32_t SHORT_DISTANCES = 256;
constexpr int LONG_DISTANCE_SHIFT = 7;

constexpr std::array<uint8_t, LONGEST_MATCH + 1> LENGTH_CODE_OF = [] {
  std::array<uint8_t, LONGEST_MATCH + 1> table{};
  for (size_t code = 0; code < LENGTH_CODES; ++code)
    for (uint32_t length = LENGTH_BASE[code];
         length < LENGTH_BASE[code] + (1u << LENGTH_EXTRA[code]) && length <= LONGEST_MATCH; ++length)
      table[length] = static_cast<uint8_t>(code);
  return table;
}();

constexpr std::array<uint8_t, 2 * SHORT_DISTANCES> DISTANCE_CODE_OF = [] {
  std::array<uint8_t, 2 * SHORT_DISTANCES> table{};
  for (size_t code = 0; code < DISTANCE_CODES; ++code)
    for (uint32_t distance = DISTANCE_BASE[code];
         distance < DISTANCE_BASE[code] + (1u << DISTANCE_EXTRA[code]) && distance <= FARTHEST_MATCH;
         ++distance) {
      const uint32_t from = distance - 1;
      table[from < SHORT_DISTANCES ? from : SHORT_DISTANCES + (from >> LONG_DISTANCE_SHIFT)] =
          static_cast<uint8_t>(code);
    }
  return table;
}();

inline int LengthCode(uint32_t length) { return LENGTH_CODE_OF[length]; }

inline int DistanceCode(uint32_t distance) {
  const uint32_t from = distance - 1;
  return DISTANCE_CODE_OF[from < SHORT_DISTANCES ? from : SHORT_DISTANCES + (from >> LONG_DISTANCE_SHIFT)];
}

uint32_t Reversed(uint32_t code, int bits) {
  uint32_t reversed = 0;
  for (int i = 0; i < bits; ++i, code >>= 1) reversed = reversed << 1 | (code & 1);
  return reversed;
}

// Canonical codes from their lengths, bit-reversed, as the stream sends a
// code's first bit first.
void CanonicalCodes(const uint8_t* lengths, int count, uint16_t* codes) {
  std::array<uint16_t, LONGEST_CODE + 1> perLength{};
  for (int i = 0; i < count; ++i) ++perLength[lengths[i]];
  perLength[0] = 0;
  std::array<uint16_t, LONGEST_CODE + 1> next{};
  uint32_t code = 0;
  for (int bits = 1; bits <= LONGEST_CODE; ++bits) {
    code = (code + perLength[static_cast<size_t>(bits - 1)]) << 1;
    next[static_cast<size_t>(bits)] = static_cast<uint16_t>(code);
  }
  for (int i = 0; i < count; ++i)
    if (lengths[i] != 0) codes[i] = static_cast<uint16_t>(Reversed(next[lengths[i]]++, lengths[i]));
}

// ---- reading ----------------------------------------------------------------

class BitReader {
 public:
  BitReader(const uint8_t* data, size_t count) : data_(data), count_(count) {}

  // False when the data end before that many bits.
  // Takes in as many whole bytes as fit, so that most calls find the bits
  // held already.
  bool Fill(int bits) {
    if (heldBits_ >= bits) return true;
    while (heldBits_ <= FULL_BITS && at_ != count_) {
      held_ |= uint64_t{data_[at_++]} << heldBits_;
      heldBits_ += BITS_PER_BYTE;
    }
    return heldBits_ >= bits;
  }
  uint32_t Peek(int bits) const { return static_cast<uint32_t>(held_ & ((uint64_t{1} << bits) - 1)); }
  void Drop(int bits) {
    held_ >>= bits;
    heldBits_ -= bits;
  }
  bool Take(int bits, uint32_t* value) {
    if (!Fill(bits)) return false;
    *value = Peek(bits);
    Drop(bits);
    return true;
  }
  // Drops what is left of the byte being read.
  void SkipToByte() { Drop(heldBits_ % BITS_PER_BYTE); }
  bool AtEnd() const { return at_ == count_ && heldBits_ == 0; }

 private:
  static constexpr int FULL_BITS = 56;  // a byte more would not fit
  const uint8_t* data_;
  size_t count_;
  size_t at_ = 0;
  uint64_t held_ = 0;
  int heldBits_ = 0;
};

// A prefix code from its lengths: short codes looked up in a table, long
// ones found a bit at a time among the codes of each length.
class HuffmanDecoder {
 public:
  // False for lengths that over-subscribe the code.
  bool Build(const uint8_t* lengths, int count) {
    perLength_.fill(0);
    for (int i = 0; i < count; ++i) ++perLength_[lengths[i]];
    perLength_[0] = 0;
    int left = 1;
    for (int bits = 1; bits <= LONGEST_CODE; ++bits) {
      left = 2 * left - perLength_[static_cast<size_t>(bits)];
      if (left < 0) return false;
    }
    std::array<uint16_t, LONGEST_CODE + 2> offset{};
    for (int bits = 1; bits <= LONGEST_CODE; ++bits)
      offset[static_cast<size_t>(bits + 1)] =
          static_cast<uint16_t>(offset[static_cast<size_t>(bits)] + perLength_[static_cast<size_t>(bits)]);
    for (int i = 0; i < count; ++i)
      if (lengths[i] != 0) bySymbolOrder_[offset[lengths[i]]++] = static_cast<uint16_t>(i);
    table_.fill(0);
    std::array<uint16_t, FIXED_LITERAL_LENGTH_CODES> codes{};
    CanonicalCodes(lengths, count, codes.data());
    for (int i = 0; i < count; ++i) {
      const int bits = lengths[i];
      if (bits == 0 || bits > TABLE_BITS) continue;
      const uint16_t entry = static_cast<uint16_t>(i << ENTRY_SYMBOL_SHIFT | bits);
      for (uint32_t fill = codes[static_cast<size_t>(i)]; fill < table_.size(); fill += 1u << bits)
        table_[fill] = entry;
    }
    return true;
  }

  bool Decode(BitReader& in, int* symbol) const {
    if (in.Fill(TABLE_BITS)) {
      const uint16_t entry = table_[in.Peek(TABLE_BITS)];
      if (entry != 0) {
        in.Drop(entry & ENTRY_BITS_MASK);
        *symbol = entry >> ENTRY_SYMBOL_SHIFT;
        return true;
      }
    }
    return DecodeBitByBit(in, symbol);
  }

 private:
  // Codes of one length are consecutive numbers, ordered by symbol.
  bool DecodeBitByBit(BitReader& in, int* symbol) const {
    uint32_t code = 0;
    uint32_t first = 0;
    uint32_t index = 0;
    for (int bits = 1; bits <= LONGEST_CODE; ++bits) {
      uint32_t bit = 0;
      if (!in.Take(1, &bit)) return false;
      code |= bit;
      const uint32_t count = perLength_[static_cast<size_t>(bits)];
      if (code < first + count) {
        *symbol = bySymbolOrder_[index + code - first];
        return true;
      }
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return false;
  }

  static constexpr int TABLE_BITS = 9;
  static constexpr int ENTRY_SYMBOL_SHIFT = 4;
  static constexpr uint16_t ENTRY_BITS_MASK = 0xF;
  std::array<uint16_t, LONGEST_CODE + 1> perLength_{};
  std::array<uint16_t, FIXED_LITERAL_LENGTH_CODES> bySymbolOrder_{};
  std::array<uint16_t, 1u << TABLE_BITS> table_{};  // symbol << 4 | bits, 0 for a longer code
};

bool ReadStoredBlock(BitReader& in, DeflateSymbols* symbols) {
  in.SkipToByte();
  uint32_t length = 0;
  uint32_t complement = 0;
  if (!in.Take(16, &length) || !in.Take(16, &complement) || (length ^ complement) != STORED_LENGTH_MASK)
    return false;
  for (uint32_t i = 0; i < length; ++i) {
    uint32_t byte = 0;
    if (!in.Take(BITS_PER_BYTE, &byte)) return false;
    symbols->AddLiteral(static_cast<uint8_t>(byte));
  }
  return true;
}

bool ReadCodedSymbols(BitReader& in, const HuffmanDecoder& literals, const HuffmanDecoder& distances,
                      DeflateSymbols* symbols) {
  for (;;) {
    int code = 0;
    if (!literals.Decode(in, &code)) return false;
    if (code < END_OF_BLOCK) {
      symbols->AddLiteral(static_cast<uint8_t>(code));
      continue;
    }
    if (code == END_OF_BLOCK) return true;
    const int lengthCode = code - FIRST_LENGTH_CODE;
    if (lengthCode >= LENGTH_CODES) return false;
    uint32_t lengthExtra = 0;
    int distanceCode = 0;
    uint32_t distanceExtra = 0;
    if (!in.Take(LENGTH_EXTRA[static_cast<size_t>(lengthCode)], &lengthExtra) ||
        !distances.Decode(in, &distanceCode) || distanceCode >= DISTANCE_CODES ||
        !in.Take(DISTANCE_EXTRA[static_cast<size_t>(distanceCode)], &distanceExtra))
      return false;
    symbols->AddMatch(LENGTH_BASE[static_cast<size_t>(lengthCode)] + lengthExtra,
                      DISTANCE_BASE[static_cast<size_t>(distanceCode)] + distanceExtra);
  }
}

// The two codes a dynamic block gives before its symbols.
bool ReadDynamicCodes(BitReader& in, HuffmanDecoder* literals, HuffmanDecoder* distances) {
  uint32_t literalCount = 0;
  uint32_t distanceCount = 0;
  uint32_t lengthCodeCount = 0;
  if (!in.Take(5, &literalCount) || !in.Take(5, &distanceCount) || !in.Take(4, &lengthCodeCount))
    return false;
  literalCount += MIN_LITERAL_LENGTH_CODES;
  distanceCount += MIN_DISTANCE_CODES;
  lengthCodeCount += MIN_CODE_LENGTH_CODES;
  if (literalCount > LITERAL_LENGTH_CODES || distanceCount > DISTANCE_CODES) return false;
  std::array<uint8_t, CODE_LENGTH_CODES> lengthCodeLengths{};
  for (uint32_t i = 0; i < lengthCodeCount; ++i) {
    uint32_t bits = 0;
    if (!in.Take(3, &bits)) return false;
    lengthCodeLengths[CODE_LENGTH_ORDER[i]] = static_cast<uint8_t>(bits);
  }
  HuffmanDecoder lengthCode;
  if (!lengthCode.Build(lengthCodeLengths.data(), CODE_LENGTH_CODES)) return false;
  std::array<uint8_t, LITERAL_LENGTH_CODES + DISTANCE_CODES> lengths{};
  const uint32_t total = literalCount + distanceCount;
  for (uint32_t at = 0; at < total;) {
    int symbol = 0;
    if (!lengthCode.Decode(in, &symbol)) return false;
    if (symbol < REPEAT_PREVIOUS) {
      lengths[at++] = static_cast<uint8_t>(symbol);
      continue;
    }
    if (symbol == REPEAT_PREVIOUS && at == 0) return false;
    const uint8_t value = symbol == REPEAT_PREVIOUS ? lengths[at - 1] : 0;
    uint32_t repeats = 0;
    if (!in.Take(REPEAT_EXTRA[static_cast<size_t>(symbol - REPEAT_PREVIOUS)], &repeats)) return false;
    repeats += symbol == REPEAT_ZERO_LONG ? FEWEST_LONG_ZERO_REPEATS : FEWEST_REPEATS;
    if (at + repeats > total) return false;
    std::fill(lengths.begin() + at, lengths.begin() + at + repeats, value);
    at += repeats;
  }
  if (lengths[END_OF_BLOCK] == 0) return false;
  return literals->Build(lengths.data(), static_cast<int>(literalCount)) &&
         distances->Build(lengths.data() + literalCount, static_cast<int>(distanceCount));
}

// ---- writing ----------------------------------------------------------------

// Bits into a block of bytes made large enough beforehand: the block's
// size in bits is reckoned before it is written.
class BitWriter {
 public:
  // Room for this many bits more, and 8 bytes of slack for the last word.
  BitWriter(std::vector<uint8_t>* out, uint64_t bits) : out_(out), start_(out->size()) {
    out_->resize(start_ + static_cast<size_t>(bits / BITS_PER_BYTE) + SLACK_BYTES);
    at_ = out_->data() + start_;
  }
  void Put(uint32_t value, int bits) {
    held_ |= uint64_t{value} << heldBits_;
    heldBits_ += bits;
    if (heldBits_ >= WHOLE_BITS) {
      for (int i = 0; i < WHOLE_BITS / BITS_PER_BYTE; ++i)
        at_[i] = static_cast<uint8_t>(held_ >> (BITS_PER_BYTE * i));
      at_ += WHOLE_BITS / BITS_PER_BYTE;
      held_ >>= WHOLE_BITS;
      heldBits_ -= WHOLE_BITS;
    }
  }
  // The bits in the last byte so far, 0 on a byte boundary.
  int PartBits() const { return heldBits_ % BITS_PER_BYTE; }
  // Puts out what is held, the last byte padded with 0 bits, then the
  // bytes given; the block ends there.
  void Finish(const uint8_t* bytes = nullptr, size_t count = 0) {
    for (; heldBits_ > 0; heldBits_ -= std::min(heldBits_, BITS_PER_BYTE), held_ >>= BITS_PER_BYTE)
      *at_++ = static_cast<uint8_t>(held_);
    out_->resize(static_cast<size_t>(at_ - out_->data()));
    out_->insert(out_->end(), bytes, bytes + count);
  }

 private:
  static constexpr int WHOLE_BITS = 32;
  static constexpr size_t SLACK_BYTES = 16;
  std::vector<uint8_t>* out_;
  size_t start_;
  uint8_t* at_;
  uint64_t held_ = 0;
  int heldBits_ = 0;
};

// Lengths of a prefix code of at most limit bits a code for the
// frequencies: Huffman's, made shorter where it is too long by moving
// leaves up (keeping the code complete), the shortest codes given to the
// most frequent symbols. At least two symbols get a code, as inflaters
// take no code of a single one-bit length in every table.
void BuildLengths(const uint32_t* frequencies, int count, int limit, uint8_t* lengths) {
  std::fill(lengths, lengths + count, 0);
  std::vector<int> leaves;
  for (int i = 0; i < count; ++i)
    if (frequencies[i] != 0) leaves.push_back(i);
  for (int i = 0; leaves.size() < 2 && i < count; ++i)
    if (frequencies[i] == 0) leaves.push_back(i);
  // Least frequent first; symbols break ties, so the code is the same on
  // every platform.
  std::sort(leaves.begin(), leaves.end(), [&](int a, int b) {
    return std::make_pair(frequencies[a], a) < std::make_pair(frequencies[b], b);
  });
  const size_t leafCount = leaves.size();
  // Leaves, then the joined nodes in the order made (their weights only
  // grow), each with its parent.
  std::vector<uint64_t> weight(2 * leafCount - 1);
  std::vector<size_t> parent(2 * leafCount - 1, 0);
  for (size_t i = 0; i < leafCount; ++i) weight[i] = frequencies[leaves[i]];
  size_t nextLeaf = 0;
  size_t nextJoined = leafCount;
  auto lightest = [&](size_t made) {
    if (nextLeaf < leafCount && (nextJoined >= made || weight[nextLeaf] <= weight[nextJoined]))
      return nextLeaf++;
    return nextJoined++;
  };
  for (size_t made = leafCount; made < weight.size(); ++made) {
    const size_t a = lightest(made);
    const size_t b = lightest(made);
    weight[made] = weight[a] + weight[b];
    parent[a] = parent[b] = made;
  }
  std::vector<int> depth(weight.size(), 0);
  std::vector<int> perLength(leafCount + 1, 0);
  int deepest = 0;
  for (size_t i = weight.size() - 1; i-- > 0;) {
    depth[i] = depth[parent[i]] + 1;
    if (i < leafCount) {
      ++perLength[static_cast<size_t>(depth[i])];
      deepest = std::max(deepest, depth[i]);
    }
  }
  // Two leaves at the deepest length go up one; a leaf higher up goes down
  // one to make room for two: the code stays complete.
  for (int bits = deepest; bits > limit; --bits) {
    while (perLength[static_cast<size_t>(bits)] > 0) {
      int higher = bits - 2;
      while (perLength[static_cast<size_t>(higher)] == 0) --higher;
      perLength[static_cast<size_t>(bits)] -= 2;
      perLength[static_cast<size_t>(bits - 1)] += 1;
      perLength[static_cast<size_t>(higher + 1)] += 2;
      perLength[static_cast<size_t>(higher)] -= 1;
    }
  }
  int bits = 1;
  for (size_t i = leafCount; i-- > 0;) {
    while (perLength[static_cast<size_t>(bits)] == 0) ++bits;
    lengths[leaves[i]] = static_cast<uint8_t>(bits);
    --perLength[static_cast<size_t>(bits)];
  }
}

// A code length, or a repeat with its extra bits' value.
struct LengthSymbol {
  uint8_t symbol;
  uint8_t extra;
};

// The lengths of both codes, as a dynamic block sends them: runs of a
// length shortened with repeats.
std::vector<LengthSymbol> RepeatedLengths(const uint8_t* lengths, int count) {
  std::vector<LengthSymbol> out;
  for (int at = 0; at < count;) {
    const uint8_t value = lengths[at];
    int run = 1;
    while (at + run < count && lengths[at + run] == value) ++run;
    at += run;
    if (value == 0) {
      while (run >= FEWEST_LONG_ZERO_REPEATS) {
        const int taken = std::min(run, MOST_LONG_ZERO_REPEATS);
        out.push_back({REPEAT_ZERO_LONG, static_cast<uint8_t>(taken - FEWEST_LONG_ZERO_REPEATS)});
        run -= taken;
      }
      if (run >= FEWEST_REPEATS) {  // 3 to 10 left: what a long repeat does not take
        out.push_back({REPEAT_ZERO, static_cast<uint8_t>(run - FEWEST_REPEATS)});
        run = 0;
      }
    } else {
      out.push_back({value, 0});
      --run;
      while (run >= FEWEST_REPEATS) {
        const int taken = std::min(run, MOST_PREVIOUS_REPEATS);
        out.push_back({REPEAT_PREVIOUS, static_cast<uint8_t>(taken - FEWEST_REPEATS)});
        run -= taken;
      }
    }
    for (; run > 0; --run) out.push_back({value, 0});
  }
  return out;
}

uint8_t ExtraBitsOf(uint8_t lengthSymbol) {
  return lengthSymbol >= REPEAT_PREVIOUS ? REPEAT_EXTRA[static_cast<size_t>(lengthSymbol - REPEAT_PREVIOUS)]
                                         : 0;
}

struct Frequencies {
  std::array<uint32_t, FIXED_LITERAL_LENGTH_CODES> literals{};
  std::array<uint32_t, FIXED_DISTANCE_CODES> distances{};
};

// Bits of the symbols (with their extra bits) in these codes.
uint64_t SymbolBits(const Frequencies& counts, const uint8_t* literalLengths,
                    const uint8_t* distanceLengths) {
  uint64_t bits = 0;
  for (int i = 0; i < LITERAL_LENGTH_CODES; ++i) {
    uint64_t each = literalLengths[i];
    if (i >= FIRST_LENGTH_CODE) each += LENGTH_EXTRA[static_cast<size_t>(i - FIRST_LENGTH_CODE)];
    bits += each * counts.literals[static_cast<size_t>(i)];
  }
  for (int i = 0; i < DISTANCE_CODES; ++i)
    bits += (uint64_t{distanceLengths[i]} + DISTANCE_EXTRA[static_cast<size_t>(i)]) *
            counts.distances[static_cast<size_t>(i)];
  return bits;
}

// The codes a dynamic block would send, and what its header costs.
struct DynamicCodes {
  CodeLengths literalLengths{};
  CodeLengths distanceLengths{};
  int literalCount = 0;
  int distanceCount = 0;
  std::vector<LengthSymbol> sentLengths;
  std::array<uint8_t, CODE_LENGTH_CODES> lengthCodeLengths{};
  int lengthCodeCount = 0;
  uint64_t headerBits = 0;
};

DynamicCodes MakeDynamicCodes(const Frequencies& counts) {
  DynamicCodes codes;
  BuildLengths(counts.literals.data(), LITERAL_LENGTH_CODES, LONGEST_CODE, codes.literalLengths.data());
  BuildLengths(counts.distances.data(), DISTANCE_CODES, LONGEST_CODE, codes.distanceLengths.data());
  codes.literalCount = LITERAL_LENGTH_CODES;
  while (codes.literalCount > MIN_LITERAL_LENGTH_CODES &&
         codes.literalLengths[static_cast<size_t>(codes.literalCount - 1)] == 0)
    --codes.literalCount;
  codes.distanceCount = DISTANCE_CODES;
  while (codes.distanceCount > MIN_DISTANCE_CODES &&
         codes.distanceLengths[static_cast<size_t>(codes.distanceCount - 1)] == 0)
    --codes.distanceCount;
  std::array<uint8_t, LITERAL_LENGTH_CODES + DISTANCE_CODES> both{};
  std::copy_n(codes.literalLengths.begin(), codes.literalCount, both.begin());
  std::copy_n(codes.distanceLengths.begin(), codes.distanceCount, both.begin() + codes.literalCount);
  codes.sentLengths = RepeatedLengths(both.data(), codes.literalCount + codes.distanceCount);
  std::array<uint32_t, CODE_LENGTH_CODES> lengthCounts{};
  for (const LengthSymbol& sent : codes.sentLengths) ++lengthCounts[sent.symbol];
  BuildLengths(lengthCounts.data(), CODE_LENGTH_CODES, LONGEST_CODE_LENGTH_CODE,
               codes.lengthCodeLengths.data());
  codes.lengthCodeCount = CODE_LENGTH_CODES;
  while (codes.lengthCodeCount > MIN_CODE_LENGTH_CODES &&
         codes.lengthCodeLengths[CODE_LENGTH_ORDER[static_cast<size_t>(codes.lengthCodeCount - 1)]] == 0)
    --codes.lengthCodeCount;
  codes.headerBits = 5 + 5 + 4 + 3 * static_cast<uint64_t>(codes.lengthCodeCount);
  for (const LengthSymbol& sent : codes.sentLengths)
    codes.headerBits += codes.lengthCodeLengths[sent.symbol] + ExtraBitsOf(sent.symbol);
  return codes;
}

void PutDynamicHeader(const DynamicCodes& codes, BitWriter& out) {
  out.Put(static_cast<uint32_t>(codes.literalCount - MIN_LITERAL_LENGTH_CODES), 5);
  out.Put(static_cast<uint32_t>(codes.distanceCount - MIN_DISTANCE_CODES), 5);
  out.Put(static_cast<uint32_t>(codes.lengthCodeCount - MIN_CODE_LENGTH_CODES), 4);
  for (int i = 0; i < codes.lengthCodeCount; ++i)
    out.Put(codes.lengthCodeLengths[CODE_LENGTH_ORDER[static_cast<size_t>(i)]], 3);
  std::array<uint16_t, CODE_LENGTH_CODES> lengthCodes{};
  CanonicalCodes(codes.lengthCodeLengths.data(), CODE_LENGTH_CODES, lengthCodes.data());
  for (const LengthSymbol& sent : codes.sentLengths) {
    out.Put(lengthCodes[sent.symbol], codes.lengthCodeLengths[sent.symbol]);
    if (sent.symbol >= REPEAT_PREVIOUS) out.Put(sent.extra, ExtraBitsOf(sent.symbol));
  }
}

// Each symbol goes out in one or two puts: a literal's code, or a match's
// length code with its extra bits, then its distance code with its own.
void PutSymbols(const DeflateSymbols& symbols, const uint8_t* literalLengths, const uint8_t* distanceLengths,
                BitWriter& out) {
  std::array<uint16_t, FIXED_LITERAL_LENGTH_CODES> literalCodes{};
  std::array<uint16_t, FIXED_DISTANCE_CODES> distanceCodes{};
  CanonicalCodes(literalLengths, FIXED_LITERAL_LENGTH_CODES, literalCodes.data());
  CanonicalCodes(distanceLengths, FIXED_DISTANCE_CODES, distanceCodes.data());
  for (uint32_t symbol : symbols.Stored()) {
    if (!DeflateSymbols::IsMatch(symbol)) {
      const uint8_t literal = DeflateSymbols::Literal(symbol);
      out.Put(literalCodes[literal], literalLengths[literal]);
      continue;
    }
    const uint32_t length = DeflateSymbols::Length(symbol);
    const size_t lengthCode = static_cast<size_t>(LengthCode(length));
    const size_t code = FIRST_LENGTH_CODE + lengthCode;
    out.Put(literalCodes[code] | (length - LENGTH_BASE[lengthCode]) << literalLengths[code],
            literalLengths[code] + LENGTH_EXTRA[lengthCode]);
    const uint32_t distance = DeflateSymbols::Distance(symbol);
    const size_t distanceCode = static_cast<size_t>(DistanceCode(distance));
    out.Put(distanceCodes[distanceCode] | (distance - DISTANCE_BASE[distanceCode])
                                              << distanceLengths[distanceCode],
            distanceLengths[distanceCode] + DISTANCE_EXTRA[distanceCode]);
  }
  out.Put(literalCodes[END_OF_BLOCK], literalLengths[END_OF_BLOCK]);
}

// Empty blocks after a block that is not the stream's last, to a byte
// boundary: an even count of bits in the last byte is made whole by empty
// blocks of fixed codes (10 bits each), an odd one by an empty stored
// block (its 3 bits, the padding and 4 bytes), as a sync flush ends; as
// the band writer ends its zlib bands (parallel_deflate.cpp, EndOnAByte).
// Ends the writing.
constexpr uint64_t MOST_BITS_TO_A_BYTE = 3 * EMPTY_FIXED_BLOCK_BITS + 8 * (1 + sizeof EMPTY_STORED_LENGTHS);

void EndOnAByte(BitWriter& out) {
  if (out.PartBits() % 2 != 0) {
    out.Put(STORED_BLOCK << 1, 1 + BLOCK_TYPE_BITS);
    out.Finish(EMPTY_STORED_LENGTHS, sizeof EMPTY_STORED_LENGTHS);
    return;
  }
  while (out.PartBits() != 0) out.Put(EMPTY_FIXED_BLOCK, EMPTY_FIXED_BLOCK_BITS);
  out.Finish();
}

}  // namespace

bool ReadDeflateSymbols(const uint8_t* data, size_t count, DeflateSymbols* symbols) {
  BitReader in(data, count);
  HuffmanDecoder literals;
  HuffmanDecoder distances;
  while (!in.AtEnd()) {
    uint32_t last = 0;
    uint32_t type = 0;
    if (!in.Take(1, &last) || !in.Take(BLOCK_TYPE_BITS, &type)) return false;
    bool read = false;
    if (type == STORED_BLOCK) {
      read = ReadStoredBlock(in, symbols);
    } else if (type == FIXED_BLOCK) {
      const CodeLengths fixedLiterals = FixedLiteralLengths();
      const CodeLengths fixedDistances = FixedDistanceLengths();
      read = literals.Build(fixedLiterals.data(), FIXED_LITERAL_LENGTH_CODES) &&
             distances.Build(fixedDistances.data(), FIXED_DISTANCE_CODES) &&
             ReadCodedSymbols(in, literals, distances, symbols);
    } else if (type == DYNAMIC_BLOCK) {
      read =
          ReadDynamicCodes(in, &literals, &distances) && ReadCodedSymbols(in, literals, distances, symbols);
    }
    if (!read) return false;
    if (last != 0) return true;
  }
  return true;
}

void AddRepeatedByte(uint8_t value, size_t count, int previous, DeflateSymbols* symbols) {
  if (count != 0 && previous != value) {
    symbols->AddLiteral(value);
    --count;
  }
  while (count >= SHORTEST_MATCH) {
    size_t length = std::min<size_t>(count, LONGEST_MATCH);
    // Never leave fewer bytes than a match takes, but for none.
    if (count > length && count - length < SHORTEST_MATCH) length = count - SHORTEST_MATCH;
    symbols->AddMatch(static_cast<uint32_t>(length), 1);
    count -= length;
  }
  for (; count > 0; --count) symbols->AddLiteral(value);
}

void WriteDeflateBlock(const DeflateSymbols& symbols, bool last, std::vector<uint8_t>* out) {
  Frequencies counts;
  for (uint32_t symbol : symbols.Stored()) {
    if (!DeflateSymbols::IsMatch(symbol)) {
      ++counts.literals[DeflateSymbols::Literal(symbol)];
      continue;
    }
    ++counts.literals[static_cast<size_t>(FIRST_LENGTH_CODE + LengthCode(DeflateSymbols::Length(symbol)))];
    ++counts.distances[static_cast<size_t>(DistanceCode(DeflateSymbols::Distance(symbol)))];
  }
  counts.literals[END_OF_BLOCK] = 1;
  const DynamicCodes dynamic = MakeDynamicCodes(counts);
  const CodeLengths fixedLiterals = FixedLiteralLengths();
  const CodeLengths fixedDistances = FixedDistanceLengths();
  const uint64_t dynamicBits =
      dynamic.headerBits + SymbolBits(counts, dynamic.literalLengths.data(), dynamic.distanceLengths.data());
  const uint64_t fixedBits = SymbolBits(counts, fixedLiterals.data(), fixedDistances.data());
  const bool fixed = fixedBits <= dynamicBits;
  BitWriter writer(out, 1 + BLOCK_TYPE_BITS + std::min(fixedBits, dynamicBits) + MOST_BITS_TO_A_BYTE);
  writer.Put(last ? 1 : 0, 1);
  if (fixed) {
    writer.Put(FIXED_BLOCK, BLOCK_TYPE_BITS);
    PutSymbols(symbols, fixedLiterals.data(), fixedDistances.data(), writer);
  } else {
    writer.Put(DYNAMIC_BLOCK, BLOCK_TYPE_BITS);
    PutDynamicHeader(dynamic, writer);
    PutSymbols(symbols, dynamic.literalLengths.data(), dynamic.distanceLengths.data(), writer);
  }
  if (last)
    writer.Finish();
  else
    EndOnAByte(writer);
}

}  // namespace imgtool
