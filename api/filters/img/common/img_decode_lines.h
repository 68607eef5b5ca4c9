// SPDX-License-Identifier: MIT
// img_decode_lines.h - the decoder for an owner that takes its lines
// without a return for each: FeedDecoderLines.
//
// FeedDecoder (img_decode.h) returns at every line, and sets the line's
// path up again when it is called for the next: a cost of its own for
// every line, which pages of many short lines show (bench/RESULTS.md).
// FeedDecoderLines is FeedDecoder for an owner that can take a line where
// the decoder stands: it hands every line that ends with bytes of the
// piece after it to the owner's `handOut` and goes on, and decodes the
// lines whose records lie inside the piece by the fast path alone, the
// piece's view kept from line to line. The owner's hand-out is inlined
// into that loop: a template, included by the filter's loader.
//
// FeedDecoder is the plain path beside it: every other step (the header,
// the padding decision and its held lines, a line with a record that
// spans pieces, meets the end of the data or does not fit its line,
// version 3, 3-byte pixels) is a call of FeedDecoder. The tests hold the
// lines of the two to each other at every chunk size (tests/test_gemimg.cpp,
// the library's line a call against the filter's), as do the fuzzers.
#ifndef IMG_RESULT_LINES_H
#define IMG_RESULT_LINES_H

#include <cstdint>

#include "img_decode.h"
#include "img_decode_fast.h"
#include "img_result.h"

namespace img {

// FeedDecoderLines' own answer, no outcome of the codec's (img_result.h):
// the owner's hand-out asked to stop. It never leaves the owner.
constexpr int32_t FEED_STOPPED = 6;
static_assert(!IsResult(FEED_STOPPED), "FEED_STOPPED stands apart from the codec's outcomes");

namespace lines_detail {

// The lines whose records all lie inside the piece, from a line's start
// (AtFastLineStart), decoded by the fast path alone and handed out one
// after another; the decoding TakeLines does (img_decode.cpp) without its
// tests for what such lines never need. Stops at the first line with a
// record the fast path leaves (its bytes so far kept, for FeedDecoder to
// go on with), or when every line is out; false when the hand-out said
// to stop. Every line it completes has bytes of the piece after it: the
// fast path leaves a record's head and a bit string's read-ahead inside
// the piece.
//
// A change to how TakeLines and HandOutDecodedLine (img_decode.cpp) step
// from one line to the next needs the same change here.
template <Blocks BLOCKS, class HandOut>
[[gnu::always_inline]] inline bool HandOutLinesInsidePiece(StreamDecoder* decoder, const uint8_t** at,
                                                           const uint8_t* end, HandOut& handOut) {
  LineDecoding& line = decoder->line;
  PieceView view = ViewOf(*at, end);
  const LineBytes bytes{line.bytes, line.lineEnd, line.writableEnd};
  const uint32_t patternLength = line.patternLength;
  const bool assembled = line.bytes != decoder->lineBuffer;
  const uint8_t* const delivered = decoder->lineBuffer;
  const int32_t height = decoder->setup.height;
  bool goOn = true;
  // A replication record before the first line's records may already
  // have set its repeat.
  int32_t lineRepeat = line.lineRepeat;
  while (goOn && decoder->lineIndex + 1 < height) {
    const uint32_t stored = DecodeInsidePiece<BLOCKS>(&view, bytes, 0, patternLength, &lineRepeat);
    if (stored < bytes.lineEnd) {
      line.stored = stored;
      break;
    }
    if (assembled) AssembleDecodedLine(decoder);
    const int32_t firstIndex = decoder->lineIndex + 1;
    const int32_t linesLeft = height - firstIndex;
    const int32_t lineCount = lineRepeat < linesLeft ? lineRepeat : linesLeft;
    decoder->lineIndex += lineCount;
    lineRepeat = 1;
    goOn = handOut(delivered, firstIndex, lineCount);
  }
  line.lineRepeat = lineRepeat;
  *at = view.at;
  return goOn;
}

}  // namespace lines_detail

// Takes bytes from [bytes, bytes + count) as FeedDecoder does, but hands
// the lines that complete with bytes of the piece left after them to
// `handOut` and goes on: handOut(line, firstIndex, lineCount) gets the
// line (as DecodedLineOf gives it), the index of its first image line and
// the count of image lines it stands for (1, or the copies of a vertical
// replication record), and answers true to go on. It may change the
// decoder's flags (SetDecoderFlags) for the lines after its own, and must
// not call the decoder otherwise.
//
// Returns FeedDecoder's events, RESULT_LINE only for a line whose last
// byte is the piece's last (which the owner hands out as after
// FeedDecoder, its copies through TakeLineCopy: so it can fetch the next
// piece first), or FEED_STOPPED when handOut answered false (the
// decoder then stands after that line and its copies). The lines, their
// order, the bytes taken up to each event and the result are FeedDecoder's:
// only where the lines go differs.
template <class HandOut>
int32_t FeedDecoderLines(StreamDecoder* decoder, const uint8_t* bytes, uint32_t count, uint32_t* taken,
                         HandOut&& handOut) {
  const uint8_t* at = bytes;
  const uint8_t* const end = bytes + count;
  for (;;) {
    if (AtFastLineStart(*decoder)) {
      const uint8_t* const lineStart = at;
      const bool goOn =
          BlocksAlwaysFit(decoder->line.lineEnd, decoder->line.writableEnd)
              ? lines_detail::HandOutLinesInsidePiece<Blocks::ALWAYS_FIT>(decoder, &at, end, handOut)
              : lines_detail::HandOutLinesInsidePiece<Blocks::TESTED>(decoder, &at, end, handOut);
      // FeedDecoder counts the bytes it takes (a failure's place); these
      // were taken beside it.
      decoder->offset += static_cast<uint64_t>(at - lineStart);
      if (!goOn) {
        *taken = static_cast<uint32_t>(at - bytes);
        return FEED_STOPPED;
      }
    }
    // Every other step, one event: the line the records inside the piece
    // did not complete among them.
    uint32_t used = 0;
    const int32_t event = FeedDecoder(decoder, at, static_cast<uint32_t>(end - at), &used);
    at += used;
    // A line whose last byte ends the piece is the owner's to hand out,
    // after it has fetched the next piece.
    if (event != RESULT_LINE || at == end) {
      *taken = static_cast<uint32_t>(at - bytes);
      return event;
    }
    const int32_t firstIndex = decoder->lineIndex;
    const int32_t lineCount = decoder->copiesLeft + 1;
    decoder->lineIndex += decoder->copiesLeft;
    decoder->copiesLeft = 0;
    if (!handOut(DecodedLineOf(*decoder), firstIndex, lineCount)) {
      *taken = static_cast<uint32_t>(at - bytes);
      return FEED_STOPPED;
    }
  }
}

}  // namespace img

#endif  // IMG_RESULT_LINES_H
