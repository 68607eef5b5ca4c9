// SPDX-License-Identifier: MIT
// img_encode_fast.cpp - the fast encoders of 1-byte patterns: the same
// records as EncodeScanLineReference and EncodeSmallestLineReference
// (img_encode.cpp), found many bytes at a time and stored in bulk. Their
// searches go sixteen bytes at a time where SSE2 is there
// (img_encode_x86.h), eight and one elsewhere.
//
// A change to the records chosen here needs the equivalent change in
// EncodeScanLineReference; keep CodeLine, CodeLineIntoBlock and it close.
// Likewise the pieces and records of EncodeSmallestLine and its reference.
#include <bit>
#include <cstring>
#include <type_traits>

#include "img_encode.h"
#include "img_encode_choice.h"
#include "img_encode_x86.h"
#include "img_format.h"
#include "img_words.h"

namespace img {
namespace {

// One run record covers MIN_RUN_BYTES to MAX_RUN_BYTES equal bytes (img_format.h).
constexpr uint32_t MIN_RUN_BYTES = 2;

constexpr uint64_t EVERY_BYTE_LOW_BITS = 0x7F7F7F7F7F7F7F7Full;

// 0x80 in every byte of word that is zero, 0 in every other: exact per
// byte, since no carry crosses from one byte into the next.
uint64_t ZeroByteFlags(uint64_t word) {
  return ~(((word & EVERY_BYTE_LOW_BITS) + EVERY_BYTE_LOW_BITS) | word | EVERY_BYTE_LOW_BITS);
}

// ---- the fast encoder: stored values into the output block -------------
//
// The fast encoder finds runs many bytes at a time and stores records in
// bulk; it has two ways through a line, CodeLine for a line whose records
// could reach the block's end, and CodeLineIntoBlock for one whose records
// cannot, which writes them straight into the block.

void CopyStoredValues(uint8_t* destination, const uint8_t* line, uint32_t count, bool invert) {
  if (!invert) {
    std::memcpy(destination, line, count);
    return;
  }
  for (uint32_t i = 0; i < count; ++i) destination[i] = static_cast<uint8_t>(~line[i]);
}

// Copies stored values in whole blocks of fixed size, which compile to a
// few wide loads and stores: the caller has made sure that the blocks lie
// inside the line (it is read to no byte past its end) and inside the
// output block before its last byte (the bytes written past count are
// overwritten by the records that follow before the block is written, or
// lie past what the final write takes).
constexpr uint32_t COPY_BLOCK_BYTES = 32;

constexpr uint32_t RoundUpToCopyBlock(uint32_t count) {
  return (count + COPY_BLOCK_BYTES - 1) / COPY_BLOCK_BYTES * COPY_BLOCK_BYTES;
}

void CopyStoredBlocks(uint8_t* destination, const uint8_t* line, uint32_t count, bool invert) {
  if (!invert) {
    for (uint32_t done = 0; done < count; done += COPY_BLOCK_BYTES)
      std::memcpy(destination + done, line + done, COPY_BLOCK_BYTES);
    return;
  }
  const uint64_t flip = ~uint64_t{0};
  for (uint32_t done = 0; done < count; done += COPY_BLOCK_BYTES) {
    for (uint32_t word = 0; word < COPY_BLOCK_BYTES; word += WORD_BYTES) {
      uint64_t value = LoadWord(line + done + word) ^ flip;
      std::memcpy(destination + done + word, &value, WORD_BYTES);
    }
  }
}

// Stores count stored values in bulk, cut only where the block fills, so
// the file sees exactly the writes that storing them one by one would make.
int32_t StoreValues(OutputBuffer* output, const uint8_t* line, uint32_t count, bool invert) {
  while (count > 0) {
    uint32_t room = OUTPUT_BLOCK_BYTES - output->fillPosition;
    uint32_t part = count < room ? count : room;
    CopyStoredValues(output->block + output->fillPosition, line, part, invert);
    output->fillPosition += part;
    line += part;
    count -= part;
    if (output->fillPosition == OUTPUT_BLOCK_BYTES && WriteFullBlock(output) != RESULT_OK)
      return RESULT_WRITE_FAILED;
  }
  return RESULT_OK;
}

// ---- records -----------------------------------------------------------

int32_t StoreBitString(OutputBuffer* output, const uint8_t* line, uint32_t count, bool invert) {
  if (FitsBeforeBlockEnd(output, BIT_STRING_HEAD_BYTES + count)) {
    uint8_t* at = output->block + output->fillPosition;
    at[0] = RECORD_BIT_STRING;
    at[1] = static_cast<uint8_t>(count);
    CopyStoredValues(at + BIT_STRING_HEAD_BYTES, line, count, invert);
    output->fillPosition += BIT_STRING_HEAD_BYTES + count;
    return RESULT_OK;
  }
  if (PutByte(output, RECORD_BIT_STRING) != RESULT_OK) return RESULT_WRITE_FAILED;
  if (PutByte(output, static_cast<uint8_t>(count)) != RESULT_OK) return RESULT_WRITE_FAILED;
  return StoreValues(output, line, count, invert);
}

// Bit strings of at most 126 bytes; a longer stretch is cut from the left.
int32_t StoreLiterals(OutputBuffer* output, const uint8_t* line, uint32_t count, bool invert) {
  while (count > 0) {
    uint32_t part = count < MAX_LITERAL_BYTES ? count : MAX_LITERAL_BYTES;
    if (StoreBitString(output, line, part, invert) != RESULT_OK) return RESULT_WRITE_FAILED;
    line += part;
    count -= part;
  }
  return RESULT_OK;
}

// 00 and FF: the values of solid runs.
inline bool IsSolid(uint8_t storedValue) { return static_cast<uint8_t>(storedValue + 1) <= 1; }

// A run, chosen by its value as stored: 1 to 127 bytes of 00 or FF (2 or
// more for the greedy coding), 1 to 255 of any other value (up to 127).
int32_t StoreRun(OutputBuffer* output, uint8_t storedValue, uint32_t length) {
  if (storedValue == ALL_ONES) return PutByte(output, static_cast<uint8_t>(SOLID_RUN_ONES + length));
  if (storedValue == ALL_ZERO) return PutByte(output, static_cast<uint8_t>(length));
  const uint8_t record[] = {RECORD_PATTERN_RUN, static_cast<uint8_t>(length), storedValue};
  if (FitsBeforeBlockEnd(output, sizeof record)) {
    std::memcpy(output->block + output->fillPosition, record, sizeof record);
    output->fillPosition += sizeof record;
    return RESULT_OK;
  }
  for (uint8_t byte : record)
    if (PutByte(output, byte) != RESULT_OK) return RESULT_WRITE_FAILED;
  return RESULT_OK;
}

// A line's records take at most 3 bytes for each line byte: a bit string
// of k bytes takes k + 2 <= 3k, a run of r >= 2 bytes at most 3. The copy
// blocks of the last literals may write a block's worth past them.
constexpr uint64_t MOST_RECORD_BYTES_PER_LINE_BYTE = 3;

bool LineFitsBeforeBlockEnd(const OutputBuffer* output, uint32_t n) {
  return output->fillPosition + MOST_RECORD_BYTES_PER_LINE_BYTE * n + COPY_BLOCK_BYTES < OUTPUT_BLOCK_BYTES;
}

// ---- records straight into the block -----------------------------------

// A line whose records cannot reach the block's end is coded straight into
// the block: no record then needs the test for a write, and records may
// be written whole and then advanced over by less. Every write below stays
// inside the line's bound of 3 bytes a line byte plus a copy block, since
// the records before a line byte take at most 3 bytes for each byte before
// it.
// The values of a bit string of 32 to 126 bytes in four copy blocks, the
// later ones moved back to end with it where it is shorter: a fixed count
// of copies whatever its length, and no byte read or written outside it.
constexpr uint32_t LONG_PIECE_BLOCKS = RoundUpToCopyBlock(MAX_LITERAL_BYTES) / COPY_BLOCK_BYTES;

void CopyLongPiece(uint8_t* destination, const uint8_t* line, uint32_t count, bool invert) {
  for (uint32_t block = 0; block < LONG_PIECE_BLOCKS; ++block) {
    uint32_t offset = block * COPY_BLOCK_BYTES;
    if (offset > count - COPY_BLOCK_BYTES) offset = count - COPY_BLOCK_BYTES;
    CopyStoredBlocks(destination + offset, line + offset, COPY_BLOCK_BYTES, invert);
  }
}

// Bit strings of at most 126 bytes, cut from the left, for
// line[from, from + count). A shorter one than a copy block moves as one
// block while that lies inside the line.
uint8_t* PutBitStrings(uint8_t* at, const uint8_t* line, uint32_t from, uint32_t count, uint32_t n,
                       bool invert) {
  while (count > 0) {
    uint32_t part = count < MAX_LITERAL_BYTES ? count : MAX_LITERAL_BYTES;
    at[0] = RECORD_BIT_STRING;
    at[1] = static_cast<uint8_t>(part);
    if (part >= COPY_BLOCK_BYTES)
      CopyLongPiece(at + BIT_STRING_HEAD_BYTES, line + from, part, invert);
    else if (COPY_BLOCK_BYTES <= n - from)
      CopyStoredBlocks(at + BIT_STRING_HEAD_BYTES, line + from, COPY_BLOCK_BYTES, invert);
    else
      CopyStoredValues(at + BIT_STRING_HEAD_BYTES, line + from, part, invert);
    at += BIT_STRING_HEAD_BYTES + part;
    from += part;
    count -= part;
  }
  return at;
}

// The literals line[from, to) between two runs. Text has short ones, so
// one of up to a copy block with a copy block of line after it goes out
// as a head and a whole block whatever its length, the advance computed,
// not branched on (0 bytes when there are no literals).
uint8_t* PutLiterals(uint8_t* at, const uint8_t* line, uint32_t from, uint32_t to, uint32_t n, bool invert) {
  uint32_t count = to - from;
  if (count > COPY_BLOCK_BYTES || COPY_BLOCK_BYTES > n - from) [[unlikely]]
    return PutBitStrings(at, line, from, count, n, invert);
  at[0] = RECORD_BIT_STRING;
  at[1] = static_cast<uint8_t>(count);
  CopyStoredBlocks(at + BIT_STRING_HEAD_BYTES, line + from, COPY_BLOCK_BYTES, invert);
  uint32_t present = 0u - static_cast<uint32_t>(count != 0);  // all ones, or 0 for no literals
  return at + ((BIT_STRING_HEAD_BYTES + count) & present);
}

// One run, as StoreRun takes it. All three bytes of a pattern run go out
// every time; a solid run (00 runs are their length, FF runs 80 + their
// length) advances over its first byte only, so the choice is a select,
// not a branch.
uint8_t* PutRun(uint8_t* at, uint8_t storedValue, uint32_t length) {
  static_assert(RECORD_PATTERN_RUN == 0, "a pattern run's first byte is a solid run's masked out");
  uint32_t solid = IsSolid(storedValue);
  uint32_t solidMask = 0u - solid;  // all ones for a solid run
  at[0] = static_cast<uint8_t>(((storedValue & SOLID_RUN_ONES) | length) & solidMask);
  at[1] = static_cast<uint8_t>(length);
  at[2] = storedValue;
  return at + PATTERN_RUN_BYTES - (PATTERN_RUN_BYTES - SOLID_RUN_BYTES) * solid;
}

// A stretch of equal bytes of any length, from the left in runs of 127;
// returns through *left the 0 or 1 bytes it leaves for the next literals.
uint8_t* PutRuns(uint8_t* at, uint8_t storedValue, uint32_t length, uint32_t* left) {
  while (length >= MIN_RUN_BYTES) {
    uint32_t part = length < MAX_RUN_BYTES ? length : MAX_RUN_BYTES;
    at = PutRun(at, storedValue, part);
    length -= part;
  }
  *left = length;
  return at;
}

// ---- finding runs ------------------------------------------------------

// Both searches look at sixteen bytes at a time where SSE2 is there
// (img_encode_x86.h), then at eight (the zero bytes of a word), then at
// one, never at a byte past the line's end.

// The first byte, in memory order, of a loaded word with any bit set in
// bits (which is not 0).
uint32_t FirstMarkedByte(uint64_t bits) {
  if constexpr (std::endian::native == std::endian::little)
    return static_cast<uint32_t>(std::countr_zero(bits)) / 8;
  return static_cast<uint32_t>(std::countl_zero(bits)) / 8;
}

// The first position after start, below n, whose byte differs from
// line[start], or n: the end of the stretch of equal bytes at start.
uint32_t FindRunEnd(const uint8_t* line, uint32_t start, uint32_t n) {
  uint8_t value = line[start];
  uint32_t q = start + 1;
  if (x86::FindOtherByte(line, &q, n, value)) return q;
  uint64_t repeated = EVERY_BYTE_ONE * value;
  for (; q + WORD_BYTES <= n; q += WORD_BYTES) {
    uint64_t differ = LoadWord(line + q) ^ repeated;
    if (differ != 0) return q + FirstMarkedByte(differ);
  }
  while (q < n && line[q] == value) ++q;
  return q;
}

using x86::Stretch;

// The stretch of equal bytes that begins at the first position from
// `from` on whose byte equals the next one; start n when there is none.
// Every byte before start begins no run: a literal. The bits that find
// the stretch's start (one for each byte equal to its neighbour) mostly
// show its end too; only a stretch that reaches past them is measured on.
inline Stretch FindNextStretch(const uint8_t* line, uint32_t from, uint32_t n) {
  uint32_t p = from;
  Stretch found{};
  if (x86::FindEqualPair(line, &p, n, &found)) {
    if (found.end == 0) found.end = FindRunEnd(line, found.start, n);
    return found;
  }
  // Bytes p to p + 8 must lie inside the line for a word comparison.
  for (; p + WORD_BYTES < n; p += WORD_BYTES) {
    uint64_t equal = ZeroByteFlags(LoadWord(line + p) ^ LoadWord(line + p + 1));
    if (equal != 0) {
      uint32_t start = p + FirstMarkedByte(equal);
      return {start, FindRunEnd(line, start, n)};
    }
  }
  for (; p + 1 < n; ++p)
    if (line[p] == line[p + 1]) return {p, FindRunEnd(line, p, n)};
  return {n, n};
}

// The greedy coding of one line into records through the block, one pass
// from its first byte to its last: for a line whose records could reach
// the block's end. A change to the records chosen here needs the
// equivalent change in EncodeScanLineReference and CodeLineIntoBlock; keep
// the three close.
int32_t CodeLine(const uint8_t* line, uint32_t n, bool invert, OutputBuffer* output) {
  uint32_t i = 0;
  while (i < n) {
    // Bytes that start no run gather as literals up to the next pair of
    // equal neighbours; the last byte of a line never starts a run.
    Stretch stretch = FindNextStretch(line, i, n);
    if (StoreLiterals(output, line + i, stretch.start - i, invert) != RESULT_OK) return RESULT_WRITE_FAILED;
    if (stretch.start == n) break;
    // The whole stretch of equal bytes goes out from the left as runs of
    // 127; a remainder of two or more bytes is a shorter run, a remainder
    // of one byte starts the next literals.
    uint32_t runStart = stretch.start;
    uint32_t runEnd = stretch.end;
    uint8_t storedValue = invert ? static_cast<uint8_t>(~line[runStart]) : line[runStart];
    uint32_t left = runEnd - runStart;
    while (left >= MIN_RUN_BYTES) {
      uint32_t length = left < MAX_RUN_BYTES ? left : MAX_RUN_BYTES;
      if (StoreRun(output, storedValue, length) != RESULT_OK) return RESULT_WRITE_FAILED;
      left -= length;
    }
    i = runEnd - left;
  }
  return RESULT_OK;
}

// ---- the map of equal neighbours ---------------------------------------

// A line coded straight into the block is first mapped, a bit for each
// byte that equals the next one (bit i of word i / 64 for byte i; the last
// byte's bit is always clear). A stretch is then a run of set bits, from
// its first byte to the byte before its last, and the places where the
// map changes, 0 to 1 at a stretch's first byte and 1 to 0 at its last,
// list all stretches of the line in order, word by word (bench/RESULTS.md
// says why this beats a search from each stretch's end).
// The longest line a header allows, mapped on the stack.
constexpr uint32_t MOST_MAPPED_LINE_BYTES = (IMG_MAX_DIMENSION + 7) / 8;
constexpr uint32_t MAP_WORDS = (MOST_MAPPED_LINE_BYTES - 1) / MAP_WORD_BITS + 1;

// The map words of a line of n >= 1 bytes; the last holds the last byte.
constexpr uint32_t MapWordsFor(uint32_t n) { return (n - 1) / MAP_WORD_BITS + 1; }

// Bit j set where bytes[j] equals bytes[j + 1], for j below count (at
// most a word); reads bytes[0, count].
uint64_t EqualNeighbourBits(const uint8_t* bytes, uint32_t count) {
  uint64_t bits = 0;
  for (uint32_t j = 0; j < count; ++j) bits |= uint64_t{bytes[j] == bytes[j + 1]} << j;
  return bits;
}

// The map word of the bits from line[i] on when it holds the line's last
// bit: fewer than a word's bits, bytes i to n - 1 read. Both encoders call
// it, and this and IsUniformLine below are kept inline into each, as the
// greedy one's speed depends on (bench/RESULTS.md).
[[gnu::always_inline]] inline uint64_t LastMapWord(const uint8_t* line, uint32_t i, uint32_t n) {
  uint32_t count = n - 1 - i;
  uint64_t word = 0;
  if (x86::LastMapWord(line, i, n, &word)) return word;
  return EqualNeighbourBits(line + i, count);
}

// Maps line[0, n), n >= 1, into map[0, MapWordsFor(n)), reading no byte
// past line[n - 1]. Every word is stored whole, none read back.
void MapEqualNeighbours(const uint8_t* line, uint32_t n, uint64_t* map) {
  uint32_t i = 0;
  // Bytes i to i + 64 lie inside the line.
  for (; i + MAP_WORD_BITS < n; i += MAP_WORD_BITS) {
    *map++ = x86::HasVectors() ? x86::MapWord(line, i) : EqualNeighbourBits(line + i, MAP_WORD_BITS);
  }
  *map = LastMapWord(line, i, n);
}

// ---- the changes of the map --------------------------------------------

// The changes of a map word: bit i set where map bit i differs from bit
// i - 1, the bit before the line's first taken as clear. *previous is the
// word before and becomes this one.
inline uint64_t MapChanges(uint64_t word, uint64_t* previous) {
  uint64_t changes = word ^ ((word << 1) | (*previous >> (MAP_WORD_BITS - 1)));
  *previous = word;
  return changes;
}

// The changes of a mapped line, taken one at a time in line order; they
// alternate between a stretch's first byte and its last.
struct ChangeWalk {
  const uint64_t* map;
  uint32_t words;     // map words of the line
  uint32_t word;      // the word `changes` comes from
  uint64_t changes;   // its changes not yet taken
  uint64_t previous;  // that word itself

  // Moves on to the next word with changes; false when there is none.
  bool NextWord() {
    do {
      if (++word == words) return false;
      changes = MapChanges(map[word], &previous);
    } while (changes == 0);
    return true;
  }

  // The next change's position, or false after the last. Most changes
  // are not a word's last.
  bool Next(uint32_t* position) {
    if (changes == 0) [[unlikely]]
      if (!NextWord()) return false;
    *position = word * MAP_WORD_BITS + static_cast<uint32_t>(std::countr_zero(changes));
    changes &= changes - 1;
    return true;
  }
};

// True when every byte of the line has the value of its first: a blank
// line, like half the lines of a page of text, is then one stretch and
// needs no map. One pass of plain compares, cheaper than the map.
[[gnu::always_inline]] inline bool IsUniformLine(const uint8_t* line, uint32_t n) {
  if (n < MIN_RUN_BYTES) return false;
  bool uniform = false;
  if (x86::IsUniform(line, n, &uniform)) return uniform;
  uint8_t differ = 0;
  for (uint32_t i = 0; i < n; ++i) differ |= static_cast<uint8_t>(line[i] ^ line[0]);
  return differ == 0;
}

// ---- records of a mapped line ------------------------------------------

// The records of one stretch, line[start, last], and the literals before
// it from *from; *from becomes the first byte after what they code.
template <bool INVERT>
inline uint8_t* PutStretch(uint8_t* at, const uint8_t* line, uint32_t n, uint32_t start, uint32_t last,
                           uint32_t* from) {
  constexpr uint8_t FLIP = INVERT ? ALL_ONES : ALL_ZERO;
  at = PutLiterals(at, line, *from, start, n, INVERT);
  uint8_t storedValue = static_cast<uint8_t>(line[start] ^ FLIP);
  uint32_t length = last + 1 - start;
  uint32_t left = 0;
  if (length <= MAX_RUN_BYTES) [[likely]]
    at = PutRun(at, storedValue, length);
  else
    at = PutRuns(at, storedValue, length, &left);
  *from = last + 1 - left;
  return at;
}

// The greedy coding of a line of two or more equal bytes straight into
// the block at `at`: runs, and the one byte they may leave as a literal.
template <bool INVERT>
uint8_t* CodeUniformLine(const uint8_t* line, uint32_t n, uint8_t* at) {
  uint32_t from = 0;
  at = PutStretch<INVERT>(at, line, n, 0, n - 1, &from);
  return PutBitStrings(at, line, from, n - from, n, INVERT);
}

// The greedy coding of a mapped line straight into the block at `at`;
// returns the end of its records. Inversion is a template argument, so
// that the loop over the stretches tests nothing it does not need to.
template <bool INVERT>
uint8_t* CodeMappedLine(const uint8_t* line, uint32_t n, const uint64_t* map, uint8_t* at) {
  uint64_t previous = 0;
  uint64_t changes = MapChanges(map[0], &previous);
  ChangeWalk walk{map, MapWordsFor(n), 0, changes, previous};
  uint32_t from = 0;  // the first byte not yet coded
  uint32_t start = 0;
  uint32_t last = 0;
  // The last byte's bit is clear, so every stretch that starts also ends.
  while (walk.Next(&start) && walk.Next(&last)) at = PutStretch<INVERT>(at, line, n, start, last, &from);
  return PutBitStrings(at, line, from, n - from, n, INVERT);
}

// Codes a line whose records cannot reach the block's end straight into
// the block at `at`; returns the end of its records. A change to the
// records chosen here needs the equivalent change in
// EncodeScanLineReference and CodeLine; keep the three close.
uint8_t* CodeLineIntoBlock(const uint8_t* line, uint32_t n, bool invert, uint8_t* at) {
  if (IsUniformLine(line, n))
    return invert ? CodeUniformLine<true>(line, n, at) : CodeUniformLine<false>(line, n, at);
  uint64_t map[MAP_WORDS];
  MapEqualNeighbours(line, n, map);
  return invert ? CodeMappedLine<true>(line, n, map, at) : CodeMappedLine<false>(line, n, map, at);
}

// ---- the smallest records: the pieces of a line -------------------------
//
// A line is mapped a word at a time, a bit a byte as the map of equal
// neighbours, from that map and a map of the bytes that are 00 or FF: the
// first bytes of its pieces (img_encode_choice.h), and of those the ones
// that may be coded as runs and the ones that are 00 or FF, so that the
// walk over the pieces reads maps alone. A piece begins where a stretch
// does (a byte equal to the next but not to the one before), at a lone 00
// or FF, and at the first of a row of literals.

// Bit j set where bytes[j] is 00 or FF, for j below count (at most a word).
uint64_t SolidByteBits(const uint8_t* bytes, uint32_t count) {
  uint64_t bits = 0;
  for (uint32_t j = 0; j < count; ++j) bits |= uint64_t{IsSolidByte(bytes[j])} << j;
  return bits;
}

// The bits of the bytes from line[i] on that are 00 or FF, up to a word's
// worth: where the line is long enough, the last word is the vector word
// that ends with the line's last byte, moved down.
uint64_t SolidMapWord(const uint8_t* line, uint32_t i, uint32_t n) {
  const uint32_t count = n - i < MAP_WORD_BITS ? n - i : MAP_WORD_BITS;
  if (!x86::HasVectors()) return SolidByteBits(line + i, count);
  if (count == MAP_WORD_BITS) return x86::SolidWord(line + i);
  if (n < MAP_WORD_BITS) return SolidByteBits(line + i, count);
  return x86::SolidWord(line + n - MAP_WORD_BITS) >> (MAP_WORD_BITS - count);
}

// The maps of a line's pieces, a bit a byte: where pieces begin, where
// pieces that may be runs begin, where pieces of 00 or FF begin.
struct PieceMaps {
  uint64_t starts[MAP_WORDS];
  uint64_t runs[MAP_WORDS];
  uint64_t solid[MAP_WORDS];
  uint32_t literals;  // bytes in pieces of literals
};

// Maps line[0, n), n >= 1, into maps (words 0 to MapWordsFor(n) - 1),
// reading no byte past line[n - 1].
void MapPieces(const uint8_t* line, uint32_t n, PieceMaps* maps) {
  uint64_t equalBefore = 0;  // the last bit of the word before in each map
  uint64_t literalBefore = 0;
  maps->literals = 0;
  for (uint32_t i = 0, word = 0; i < n; i += MAP_WORD_BITS, ++word) {
    const uint32_t count = n - i < MAP_WORD_BITS ? n - i : MAP_WORD_BITS;
    // Bytes i to i + 64 lie inside the line for a whole word of neighbours.
    const uint64_t equal = i + MAP_WORD_BITS >= n ? LastMapWord(line, i, n)
                           : x86::HasVectors()    ? x86::MapWord(line, i)
                                                  : EqualNeighbourBits(line + i, MAP_WORD_BITS);
    const uint64_t solid = SolidMapWord(line, i, n);
    const uint64_t inLine = count == MAP_WORD_BITS ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
    const uint64_t equalToBefore = (equal << 1) | equalBefore;
    const uint64_t inStretch = equal | equalToBefore;
    const uint64_t literal = ~inStretch & ~solid & inLine;
    const uint64_t literalBeforeToo = (literal << 1) | literalBefore;
    const uint64_t stretchStarts = equal & ~equalToBefore;
    const uint64_t runStarts = stretchStarts | (solid & ~inStretch);
    maps->starts[word] = runStarts | (literal & ~literalBeforeToo);
    maps->runs[word] = runStarts;
    maps->solid[word] = runStarts & solid;
    maps->literals += CountSetBits(literal);
    equalBefore = equal >> (MAP_WORD_BITS - 1);
    literalBefore = literal >> (MAP_WORD_BITS - 1);
  }
}

// The piece that begins at start and ends at end, as the maps tell it.
inline LinePiece MappedPiece(const PieceMaps& maps, uint32_t start, uint32_t end) {
  const uint32_t word = start / MAP_WORD_BITS;
  const uint32_t bit = start % MAP_WORD_BITS;
  return LinePiece{start, end - start, ((maps.runs[word] >> bit) & 1) != 0,
                   ((maps.solid[word] >> bit) & 1) != 0};
}

// Gives the pieces of a mapped line to the choice in order; an
// UnfilledChoice stops at the first that fills a bit string, and false
// says so.
template <typename Choice>
bool GivePieces(const PieceMaps& maps, uint32_t n, Choice* choice) {
  const uint32_t words = MapWordsFor(n);
  uint32_t start = 0;  // byte 0 begins the first piece
  uint64_t bits = maps.starts[0] & ~uint64_t{1};
  for (uint32_t word = 0;;) {
    while (bits == 0) {
      if (++word == words) {
        choice->Add(MappedPiece(maps, start, n));
        if constexpr (std::is_same_v<Choice, UnfilledChoice>) return !choice->Filled();
        return true;
      }
      bits = maps.starts[word];
    }
    const uint32_t next = word * MAP_WORD_BITS + static_cast<uint32_t>(std::countr_zero(bits));
    bits &= bits - 1;
    choice->Add(MappedPiece(maps, start, next));
    if constexpr (std::is_same_v<Choice, UnfilledChoice>)
      if (choice->Filled()) [[unlikely]]
        return false;
    start = next;
  }
}

// Maps the first bytes of the pieces the choice codes as runs, from the
// map of all pieces and a decision a piece, without a branch a piece.
void MapRunStarts(const PieceMaps& maps, uint32_t n, const uint8_t* decisions, uint64_t* runStarts) {
  const uint32_t words = MapWordsFor(n);
  uint32_t k = 0;
  for (uint32_t word = 0; word < words; ++word) {
    uint64_t bits = maps.starts[word];
    uint64_t marked = 0;
    while (bits != 0) {
      const uint64_t lowest = bits & (0 - bits);
      marked |= lowest & (0 - uint64_t{decisions[k++]});
      bits ^= lowest;
    }
    runStarts[word] = marked;
  }
}

// Chooses the records of a mapped line and marks the pieces coded as
// runs: in two states while no bit string fills (most lines of text),
// else in RecordChoice's three. Both choose alike. A line of more literals
// than a bit string holds (noise) mostly fills one, and goes to
// RecordChoice at once.
void ChooseRuns(const PieceMaps& maps, uint32_t n, uint64_t* runStarts) {
  uint8_t steps[MOST_CHOICE_BYTES];
  UnfilledChoice quick(steps);
  if (maps.literals <= MOST_BIT_STRING && GivePieces(maps, n, &quick)) {
    quick.Decide();
  } else {
    RecordChoice choice(steps);
    GivePieces(maps, n, &choice);
    choice.Decide();
  }
  MapRunStarts(maps, n, steps, runStarts);
}

// ---- the smallest records: storing them ----------------------------------

// Where a line's records go: straight into the block (BlockRecords, for a
// line whose records cannot reach its end) or through it (OutputRecords).
// Both store bit strings of up to 255 bytes and runs, cut from the left.

inline uint32_t MostRunOf(uint8_t value) { return IsSolid(value) ? MOST_SOLID_RUN : MOST_PATTERN_RUN; }

struct BlockRecords {
  uint8_t* at;
  const uint8_t* lineEnd;

  // The values of a bit string of any length up to 255 in copy blocks, the
  // last moved back to end with it; a shorter one than a copy block as one
  // block while that lies inside the line. As PutBitStrings, every write
  // stays inside the line's bound.
  void CopyLiterals(uint8_t* destination, const uint8_t* literals, uint32_t count) const {
    if (count >= COPY_BLOCK_BYTES) {
      uint32_t offset = 0;
      for (; offset + COPY_BLOCK_BYTES < count; offset += COPY_BLOCK_BYTES)
        CopyStoredBlocks(destination + offset, literals + offset, COPY_BLOCK_BYTES, false);
      offset = count - COPY_BLOCK_BYTES;
      CopyStoredBlocks(destination + offset, literals + offset, COPY_BLOCK_BYTES, false);
    } else if (COPY_BLOCK_BYTES <= static_cast<uint32_t>(lineEnd - literals)) {
      CopyStoredBlocks(destination, literals, COPY_BLOCK_BYTES, false);
    } else {
      CopyStoredValues(destination, literals, count, false);
    }
  }

  int32_t BitStrings(const uint8_t* literals, uint32_t count) {
    for (uint32_t part = 0; count > 0; count -= part, literals += part) {
      part = count < MOST_BIT_STRING ? count : MOST_BIT_STRING;
      at[0] = RECORD_BIT_STRING;
      at[1] = static_cast<uint8_t>(part);
      CopyLiterals(at + BIT_STRING_HEAD_BYTES, literals, part);
      at += BIT_STRING_HEAD_BYTES + part;
    }
    return RESULT_OK;
  }

  int32_t Runs(uint8_t value, uint32_t count) {
    const uint32_t most = MostRunOf(value);
    for (uint32_t part = 0; count > 0; count -= part) {
      part = count < most ? count : most;
      at = PutRun(at, value, part);
    }
    return RESULT_OK;
  }
};

struct OutputRecords {
  OutputBuffer* output;

  int32_t BitStrings(const uint8_t* literals, uint32_t count) {
    for (uint32_t part = 0; count > 0; count -= part, literals += part) {
      part = count < MOST_BIT_STRING ? count : MOST_BIT_STRING;
      if (StoreBitString(output, literals, part, false) != RESULT_OK) return RESULT_WRITE_FAILED;
    }
    return RESULT_OK;
  }

  int32_t Runs(uint8_t value, uint32_t count) {
    const uint32_t most = MostRunOf(value);
    for (uint32_t part = 0; count > 0; count -= part) {
      part = count < most ? count : most;
      if (StoreRun(output, value, part) != RESULT_OK) return RESULT_WRITE_FAILED;
    }
    return RESULT_OK;
  }
};

// The set bits of a map, one at a time in line order.
struct BitWalk {
  const uint64_t* map;
  uint32_t words;
  uint32_t word;
  uint64_t bits;  // of map[word], not yet taken

  bool Next(uint32_t* position) {
    while (bits == 0) {
      if (++word == words) return false;
      bits = map[word];
    }
    *position = word * MAP_WORD_BITS + static_cast<uint32_t>(std::countr_zero(bits));
    bits &= bits - 1;
    return true;
  }
};

// The first byte of the next piece from `from` on, or n.
uint32_t NextPieceStart(const uint64_t* starts, uint32_t from, uint32_t n) {
  if (from >= n) return n;
  const uint32_t words = MapWordsFor(n);
  uint32_t word = from / MAP_WORD_BITS;
  uint64_t bits = starts[word] & (~uint64_t{0} << (from % MAP_WORD_BITS));
  while (bits == 0) {
    if (++word == words) return n;
    bits = starts[word];
  }
  return word * MAP_WORD_BITS + static_cast<uint32_t>(std::countr_zero(bits));
}

// The chosen records of a mapped line, in order: the literals before each
// piece coded as runs, then its runs. A failed write ends them at once.
template <typename Records>
int32_t PutChosenRecords(const uint8_t* line, uint32_t n, const uint64_t* starts, const uint64_t* runStarts,
                         Records* records) {
  BitWalk runs{runStarts, MapWordsFor(n), 0, runStarts[0]};
  uint32_t literalsFrom = 0;
  uint32_t start = 0;
  while (runs.Next(&start)) {
    const uint32_t end = NextPieceStart(starts, start + 1, n);
    if (records->BitStrings(line + literalsFrom, start - literalsFrom) != RESULT_OK)
      return RESULT_WRITE_FAILED;
    if (records->Runs(line[start], end - start) != RESULT_OK) return RESULT_WRITE_FAILED;
    literalsFrom = end;
  }
  return records->BitStrings(line + literalsFrom, n - literalsFrom);
}

// Codes a line of two or more equal bytes, or a mapped line as chosen,
// into records; uniform says which.
template <typename Records>
int32_t PutSmallestRecords(const uint8_t* line, uint32_t n, bool uniform, const uint64_t* starts,
                           const uint64_t* runStarts, Records* records) {
  if (uniform) return records->Runs(line[0], n);
  return PutChosenRecords(line, n, starts, runStarts, records);
}

static_assert(MOST_CHOICE_BYTES <= MOST_MAPPED_LINE_BYTES, "a part of a line is mapped on the stack");

// The smallest records of line[0, n), 1 <= n <= MOST_CHOICE_BYTES. A line
// of equal bytes is all runs, as the choice would have it, without a map.
int32_t EncodeSmallestPart(const uint8_t* line, uint32_t n, OutputBuffer* output) {
  PieceMaps maps;
  uint64_t runStarts[MAP_WORDS];
  const bool uniform = IsUniformLine(line, n);
  if (!uniform) {
    MapPieces(line, n, &maps);
    ChooseRuns(maps, n, runStarts);
  }
  if (LineFitsBeforeBlockEnd(output, n)) {
    BlockRecords records{output->block + output->fillPosition, line + n};
    PutSmallestRecords(line, n, uniform, maps.starts, runStarts, &records);
    output->fillPosition = static_cast<uint32_t>(records.at - output->block);
    return RESULT_OK;
  }
  OutputRecords records{output};
  return PutSmallestRecords(line, n, uniform, maps.starts, runStarts, &records);
}

}  // namespace

int32_t EncodeSmallestLine(const uint8_t* line, int32_t lineByteCount, OutputBuffer* output) {
  return CodeInParts(lineByteCount, [line, output](uint32_t from, uint32_t count) {
    return EncodeSmallestPart(line + from, count, output);
  });
}

int32_t EncodeScanLine(const uint8_t* line, int32_t lineByteCount, uint8_t invertFlag, OutputBuffer* output) {
  if (lineByteCount <= 0) return RESULT_OK;
  uint32_t n = static_cast<uint32_t>(lineByteCount);
  bool invert = invertFlag != 0;
  if (n <= MOST_MAPPED_LINE_BYTES && LineFitsBeforeBlockEnd(output, n)) {
    uint8_t* end = CodeLineIntoBlock(line, n, invert, output->block + output->fillPosition);
    output->fillPosition = static_cast<uint32_t>(end - output->block);
    return RESULT_OK;
  }
  return CodeLine(line, n, invert, output);
}

}  // namespace img
