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
// finds one that takes the fewest record bytes (ties go to the fewer
// records, as the order of the comparisons below has it). Coding a piece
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
// byte a piece, and the choice is read back from the line's end.
#ifndef IMG_ENCODE_CHOICE_H
#define IMG_ENCODE_CHOICE_H

#include <cstdint>

#include "img_format.h"

namespace img {

// The longest line one choice covers: the widest line a header allows. A
// longer one is coded in parts of this many bytes, each chosen on its own.
constexpr uint32_t MOST_CHOICE_BYTES = (IMG_MAX_DIMENSION + 7) / 8;

constexpr uint32_t MOST_SOLID_RUN = MAX_RUN_BYTES;    // 127 bytes of 00 or FF
constexpr uint32_t MOST_PATTERN_RUN = LARGEST_COUNT;  // 255 repetitions of a byte
constexpr uint32_t MOST_BIT_STRING = LARGEST_COUNT;   // 255 bytes

inline bool IsSolidByte(uint8_t value) { return value == ALL_ZERO || value == ALL_ONES; }

// Pieces of count units, at most `most` a piece: ceil(count / most).
constexpr uint32_t PiecesOf(uint32_t count, uint32_t most) { return (count + most - 1) / most; }

// The record bytes of length bytes of value coded as runs.
constexpr uint32_t RunRecordBytes(uint8_t value, uint32_t length) {
  if (value == ALL_ZERO || value == ALL_ONES) return PiecesOf(length, MOST_SOLID_RUN) * SOLID_RUN_BYTES;
  return PiecesOf(length, MOST_PATTERN_RUN) * PATTERN_RUN_BYTES;
}

// A piece of a line: `length` bytes from `start`; runs says whether it may
// be coded as runs (a stretch or a lone solid byte).
struct LinePiece {
  uint32_t start;
  uint32_t length;
  bool runs;
};

// The chosen coding of one line's pieces, given in line order.
class RecordChoice {
 public:
  // steps holds a byte for each piece the line may have (at most
  // MOST_CHOICE_BYTES); without it (nullptr) the choice gives its bytes
  // alone, and cannot be decided.
  explicit RecordChoice(uint8_t* steps) : steps_(steps) {}

  // The next piece; value is its first byte.
  void Add(const LinePiece& piece, uint8_t value) {
    constexpr uint8_t FROM_RUNS = 0;
    constexpr uint8_t FROM_BEST = 1;
    constexpr uint8_t FROM_SECOND = 2;
    constexpr uint8_t FROM_NOTHING = 3;
    uint8_t step = 0;
    uint32_t runs = UNREACHED;
    if (piece.runs) {
      bool afterBest = best_.cost < runs_;
      runs = RunRecordBytes(value, piece.length) + (afterBest ? best_.cost : runs_);
      step |= afterBest ? FROM_BEST : FROM_RUNS;
    }
    // The three ways into an open bit string, in the order ties go.
    const Open ways[] = {Extended(best_, piece.length), Extended(second_, piece.length),
                         Begun(runs_, piece.length)};
    constexpr uint8_t WAY_STATES[] = {FROM_BEST, FROM_SECOND, FROM_RUNS};
    uint32_t bestWay = 0;
    for (uint32_t w = 1; w < 3; ++w)
      if (Before(ways[w], ways[bestWay])) bestWay = w;
    Open best = ways[bestWay];
    uint32_t secondWay = NO_WAY;
    for (uint32_t w = 0; w < 3; ++w)
      if (ways[w].cost == best.cost + 1 && ways[w].fill < best.fill &&
          (secondWay == NO_WAY || ways[w].fill < ways[secondWay].fill))
        secondWay = w;
    step |= static_cast<uint8_t>(WAY_STATES[bestWay] << BEST_SHIFT);
    step |=
        static_cast<uint8_t>((secondWay == NO_WAY ? FROM_NOTHING : WAY_STATES[secondWay]) << SECOND_SHIFT);
    runs_ = runs;
    best_ = best;
    second_ = secondWay == NO_WAY ? Open{UNREACHED, 0} : ways[secondWay];
    if (steps_ != nullptr) steps_[pieces_++] = step;
  }

  // The record bytes of the cheapest coding of the pieces given so far.
  uint32_t Bytes() const { return runs_ <= best_.cost ? runs_ : best_.cost; }

  // Reads the choice back from the last piece: afterwards AsRuns(k) says
  // how piece k is coded. No piece may be added after.
  void Decide() {
    uint32_t state = runs_ <= best_.cost ? STATE_RUNS : STATE_BEST;
    for (uint32_t k = pieces_; k-- > 0;) {
      uint8_t step = steps_[k];
      uint32_t from = state == STATE_RUNS   ? step & STATE_MASK
                      : state == STATE_BEST ? (step >> BEST_SHIFT) & STATE_MASK
                                            : (step >> SECOND_SHIFT) & STATE_MASK;
      steps_[k] = static_cast<uint8_t>(state == STATE_RUNS ? CODED_AS_RUNS : 0);
      state = from;
    }
  }

  bool AsRuns(uint32_t piece) const { return steps_[piece] == CODED_AS_RUNS; }

 private:
  // The states, numbered as a step stores where each came from.
  static constexpr uint32_t STATE_RUNS = 0;
  static constexpr uint32_t STATE_BEST = 1;  // then 2, the second
  static constexpr uint32_t STATE_MASK = 3;
  static constexpr uint32_t BEST_SHIFT = 2;
  static constexpr uint32_t SECOND_SHIFT = 4;
  static constexpr uint8_t CODED_AS_RUNS = 1;
  static constexpr uint32_t NO_WAY = 3;
  // A cost no line reaches, that nothing added to it can overflow.
  static constexpr uint32_t UNREACHED = 1u << 30;

  // An open bit string: the bytes so far, and how full the last bit
  // string is (1 to 255).
  struct Open {
    uint32_t cost;
    uint32_t fill;
  };

  // Cheaper, or as cheap with more room.
  static bool Before(const Open& a, const Open& b) {
    return a.cost < b.cost || (a.cost == b.cost && a.fill < b.fill);
  }

  // count more literals after an open bit string.
  static Open Extended(const Open& open, uint32_t count) {
    uint32_t room = MOST_BIT_STRING - open.fill;
    if (count <= room) return {open.cost + count, open.fill + count};
    uint32_t over = count - room;
    uint32_t strings = PiecesOf(over, MOST_BIT_STRING);
    return {open.cost + count + strings * BIT_STRING_HEAD_BYTES, over - (strings - 1) * MOST_BIT_STRING};
  }

  // count literals in new bit strings after runs that cost `cost`.
  static Open Begun(uint32_t cost, uint32_t count) {
    uint32_t strings = PiecesOf(count, MOST_BIT_STRING);
    return {cost + count + strings * BIT_STRING_HEAD_BYTES, count - (strings - 1) * MOST_BIT_STRING};
  }

  uint8_t* steps_;
  uint32_t pieces_ = 0;
  uint32_t runs_ = 0;  // nothing before the first piece: as after runs
  Open best_{UNREACHED, 0};
  Open second_{UNREACHED, 0};
};

}  // namespace img

#endif  // IMG_ENCODE_CHOICE_H
