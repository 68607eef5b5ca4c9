// SPDX-License-Identifier: MIT
// img_encode_choice.h - the choice of a line's smallest records, shared by
// the reference encoder of smallest records (img_encode.cpp) and the fast
// one (img_encode_fast.cpp), which differ only in how they find a line's
// pieces and how they store the records chosen.
//
// A line is cut into pieces, each begun where the one before ends:
//
//   a stretch    two or more equal bytes, as many as there are (it may
//                be coded as runs, or as literals inside bit strings)
//   a lone solid one byte 00 or FF whose neighbours differ from it (a
//                solid run of one byte, or a literal)
//   literals     the bytes between those: each differs from both of its
//                neighbours and is neither 00 nor FF (only ever literals)
//
// Each piece is coded whole, either as runs (solid runs of up to 127
// bytes for 00 and FF, pattern runs of up to 255 repetitions for any other
// value, cut from the left) or as literals; the literals of neighbouring
// pieces join into one stretch of literals, coded as bit strings of up to
// 255 bytes cut from the left. Of all the ways to choose, the choice below
// finds one that takes the fewest record bytes. Coding a piece
// in part as runs and in part as literals never saves a byte, but for a
// stretch of more than 255 bytes of one pattern value whose remainder
// after the 255s is one or two bytes, where it can save one or two.
//
// The choice runs once over the pieces, keeping for every piece the best
// way to reach its end in each of three states: its last bytes in runs,
// or in an open bit string, of which two are kept: the cheapest, and one
// byte dearer with more room left in its last bit string (a bit string
// fuller by any amount costs at most one header of 2 bytes more later,
// so no dearer one is ever needed). What each state came from is kept a
// byte a piece, and the choice is read back from the line's end. Ties go
// to the bit string with more room, then to the order the ways are
// tried in below.
#ifndef IMG_ENCODE_CHOICE_H
#define IMG_ENCODE_CHOICE_H

#include <cstdint>

#include "img.h"
#include "img_format.h"

namespace img {

// The longest line one choice covers: the widest line a header allows. A
// longer one is coded in parts of this many bytes, each chosen on its own.
constexpr uint32_t MOST_CHOICE_BYTES = (IMG_MAX_DIMENSION + 7) / 8;

constexpr uint32_t MOST_SOLID_RUN = MAX_RUN_BYTES;    // 127 bytes of 00 or FF
constexpr uint32_t MOST_PATTERN_RUN = LARGEST_COUNT;  // 255 repetitions of a byte
constexpr uint32_t MOST_BIT_STRING = LARGEST_COUNT;   // 255 bytes

inline bool IsSolidByte(uint8_t value) { return value == ALL_ZERO || value == ALL_ONES; }

// Codes a line of lineByteCount bytes (nothing for 0 or less) in parts of
// at most MOST_CHOICE_BYTES, code(from, count) for each in order; returns
// RESULT_OK, or RESULT_WRITE_FAILED at the first part that fails.
template <typename Code>
int32_t CodeInParts(int32_t lineByteCount, Code code) {
  const uint32_t n = lineByteCount > 0 ? static_cast<uint32_t>(lineByteCount) : 0;
  for (uint32_t from = 0; from < n; from += MOST_CHOICE_BYTES)
    if (code(from, n - from < MOST_CHOICE_BYTES ? n - from : MOST_CHOICE_BYTES) != RESULT_OK)
      return RESULT_WRITE_FAILED;
  return RESULT_OK;
}

// Pieces of count units, at most `most` a piece: ceil(count / most).
constexpr uint32_t PiecesOf(uint32_t count, uint32_t most) { return (count + most - 1) / most; }

// The record bytes of length bytes coded as runs, solid (00 or FF) or not.
constexpr uint32_t RunRecordBytes(bool solid, uint32_t length) {
  if (solid) return PiecesOf(length, MOST_SOLID_RUN) * SOLID_RUN_BYTES;
  return PiecesOf(length, MOST_PATTERN_RUN) * PATTERN_RUN_BYTES;
}

// A piece of a line: `length` bytes from `start`; runs says whether it may
// be coded as runs (a stretch or a lone solid byte), solid whether its
// bytes are 00 or FF.
struct LinePiece {
  uint32_t start;
  uint32_t length;
  bool runs;
  bool solid;
};

// What the choices below share: an open bit string's state as one
// number, its cost times 256 plus the fill of its last bit string (1 to
// 255), so that the cheaper state, or the one as cheap with more room, is
// the smaller number; the runs' and open states' costs; and the steps, a
// byte a piece that says where each state came from (two bits a state:
// the runs' from bit 0, the best open state's from bit 2, the second's
// from bit 4), which Decide reads back from the line's end into a
// decision a piece.
class ChoiceSteps {
 public:
  // steps holds a byte for each piece the line may have (at most
  // MOST_CHOICE_BYTES); without it (nullptr) a choice gives its bytes
  // alone, and cannot be decided.
  explicit ChoiceSteps(uint8_t* steps) : steps_(steps) {}

  // The record bytes of the cheapest coding of the pieces given so far;
  // what the whole line takes is never less.
  uint32_t Bytes() const { return runs_ <= CostOf(best_) ? runs_ : CostOf(best_); }

  // Reads the choice back from the last piece into the steps: afterwards
  // steps[k] is 1 where piece k is coded as runs, else 0. No piece may be
  // added after.
  void Decide() {
    uint32_t state = runs_ <= CostOf(best_) ? STATE_RUNS : STATE_BEST;
    for (uint32_t k = pieces_; k-- > 0;) {
      const uint32_t step = steps_[k];
      steps_[k] = static_cast<uint8_t>(state == STATE_RUNS);
      state = (step >> (STATE_BITS * state)) & STATE_MASK;
    }
  }

  bool AsRuns(uint32_t piece) const { return steps_[piece] != 0; }

 protected:
  static constexpr uint32_t STATE_RUNS = 0;
  static constexpr uint32_t STATE_BEST = 1;
  static constexpr uint32_t STATE_SECOND = 2;
  static constexpr uint32_t FROM_NOTHING = 3;
  static constexpr uint32_t STATE_BITS = 2;
  static constexpr uint32_t STATE_MASK = 3;
  static constexpr uint32_t BEST_SHIFT = STATE_BITS * STATE_BEST;
  static constexpr uint32_t SECOND_SHIFT = STATE_BITS * STATE_SECOND;

  static constexpr uint32_t FILL_BITS = 8;
  static constexpr uint32_t FILL_MASK = (1u << FILL_BITS) - 1;
  static_assert(MOST_BIT_STRING <= FILL_MASK, "a bit string's fill fits its bits");
  // A cost no line reaches, that nothing added to it carries past 31 bits
  // as an open state (a part's records take at most 3 x 8192 bytes).
  static constexpr uint32_t UNREACHED = 1u << 22;
  static constexpr uint32_t UNREACHED_OPEN = UNREACHED << FILL_BITS;

  static constexpr uint32_t CostOf(uint32_t open) { return open >> FILL_BITS; }
  static constexpr uint32_t Open(uint32_t cost, uint32_t fill) { return cost << FILL_BITS | fill; }

  // count bytes of value as runs. Most pieces take one record, whose size
  // is worked out rather than branched on (the compiler would branch on a
  // select here, and the data would mispredict it).
  static uint32_t RunBytes(bool isSolid, uint32_t count) {
    const uint32_t solid = isSolid;
    if (count <= MOST_PATTERN_RUN - (MOST_PATTERN_RUN - MOST_SOLID_RUN) * solid) [[likely]]
      return PATTERN_RUN_BYTES - (PATTERN_RUN_BYTES - SOLID_RUN_BYTES) * solid;
    return RunRecordBytes(isSolid, count);
  }

  // The piece as runs, after the cheaper of runs and the best open bit
  // string (as cheap: after runs); UNREACHED for a piece of literals.
  // *afterBest says which. Masks, not branches, as RunBytes.
  uint32_t RunsAfter(const LinePiece& piece, bool* afterBest) const {
    const uint32_t bestCost = CostOf(best_);
    *afterBest = bestCost < runs_;
    const uint32_t before = bestCost < runs_ ? bestCost : runs_;
    const uint32_t runs = RunBytes(piece.solid, piece.length) + before;
    const uint32_t mask = 0u - static_cast<uint32_t>(piece.runs);
    return (runs & mask) | (UNREACHED & ~mask);
  }

  void Keep(uint32_t step) {
    if (steps_ != nullptr) steps_[pieces_++] = static_cast<uint8_t>(step);
  }

  uint8_t* steps_;
  uint32_t pieces_ = 0;
  uint32_t runs_ = 0;  // nothing before the first piece: as after runs
  uint32_t best_ = UNREACHED_OPEN;
};

// The chosen coding of one line's pieces, given in line order; the states
// are chosen by minima and selects rather than branches, which the data
// would mispredict.
class RecordChoice : public ChoiceSteps {
 public:
  using ChoiceSteps::ChoiceSteps;

  // The next piece.
  void Add(const LinePiece& piece) {
    const uint32_t count = piece.length;
    // The three ways into an open bit string, in the order ties go: on
    // from the best, on from the second, begun after runs.
    const uint32_t ways[] = {Extended(best_, count), Extended(second_, count), Begun(runs_, count)};
    const uint32_t best = Least(ways[0], ways[1], ways[2]);
    // One byte dearer than the best with more room left: a number from
    // (cost + 1) x 256 up to, not including, that plus the best's fill.
    const uint32_t dearer = (best | FILL_MASK) + 1;
    const uint32_t room = best & FILL_MASK;
    uint32_t candidates[3];
    for (uint32_t w = 0; w < 3; ++w) candidates[w] = ways[w] - dearer < room ? ways[w] : UNREACHED_OPEN;
    const uint32_t second = Least(candidates[0], candidates[1], candidates[2]);
    const uint32_t secondFrom = second == UNREACHED_OPEN ? FROM_NOTHING : STATE_OF_WAY[WayOf(ways, second)];
    bool afterBest = false;
    runs_ = RunsAfter(piece, &afterBest);
    Keep((afterBest ? STATE_BEST : STATE_RUNS) | STATE_OF_WAY[WayOf(ways, best)] << BEST_SHIFT |
         secondFrom << SECOND_SHIFT);
    best_ = best;
    second_ = second;
  }

 private:
  // The state each way comes from.
  static constexpr uint32_t STATE_OF_WAY[] = {STATE_BEST, STATE_SECOND, STATE_RUNS};

  static uint32_t Least(uint32_t a, uint32_t b, uint32_t c) {
    uint32_t least = a < b ? a : b;
    return least < c ? least : c;
  }

  // The first way (in the order ties go) that is the given state.
  static uint32_t WayOf(const uint32_t (&ways)[3], uint32_t open) {
    return ways[0] == open ? 0 : ways[1] == open ? 1 : 2;
  }

  // count more literals after an open bit string; most fit in its room.
  static uint32_t Extended(uint32_t open, uint32_t count) {
    const uint32_t fill = open & FILL_MASK;
    if (count <= MOST_BIT_STRING - fill) [[likely]]
      return open + Open(count, count);
    const uint32_t over = count - (MOST_BIT_STRING - fill);
    const uint32_t strings = PiecesOf(over, MOST_BIT_STRING);
    return Open(CostOf(open) + count + strings * BIT_STRING_HEAD_BYTES,
                over - (strings - 1) * MOST_BIT_STRING);
  }

  // count literals in new bit strings after runs that cost `cost`.
  static uint32_t Begun(uint32_t cost, uint32_t count) {
    if (count <= MOST_BIT_STRING) [[likely]]
      return Open(cost + count + BIT_STRING_HEAD_BYTES, count);
    const uint32_t strings = PiecesOf(count, MOST_BIT_STRING);
    return Open(cost + count + strings * BIT_STRING_HEAD_BYTES, count - (strings - 1) * MOST_BIT_STRING);
  }

  uint32_t second_ = UNREACHED_OPEN;
};

// RecordChoice's choice for a line none of whose bit strings fills, in two
// states and a few minima a piece. While no bit string fills, the second
// open state is never needed: on from it is a byte dearer than on from
// the best, so it never becomes the best, and nothing else looks at it;
// on from the best and begun after runs never tie, the one begun having
// the more room. The first piece that would fill a bit string sets
// Filled(): the line must then be chosen by RecordChoice; until then the
// two give the same states and steps.
class UnfilledChoice : public ChoiceSteps {
 public:
  using ChoiceSteps::ChoiceSteps;

  void Add(const LinePiece& piece) {
    const uint32_t count = piece.length;
    const uint32_t extended = best_ + Open(count, count);
    const uint32_t begun = Open(runs_ + count + BIT_STRING_HEAD_BYTES, count);
    filled_ |= (best_ & FILL_MASK) + count > MOST_BIT_STRING;
    const bool isBegun = begun < extended;
    bool afterBest = false;
    runs_ = RunsAfter(piece, &afterBest);
    Keep((afterBest ? STATE_BEST : STATE_RUNS) | (isBegun ? STATE_RUNS : STATE_BEST) << BEST_SHIFT);
    best_ = isBegun ? begun : extended;
  }

  bool Filled() const { return filled_; }

 private:
  bool filled_ = false;
};

}  // namespace img

#endif  // IMG_ENCODE_CHOICE_H
