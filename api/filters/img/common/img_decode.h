// SPDX-License-Identifier: MIT
// img_decode.h - the decoder: a GEM IMG file's bytes in, in pieces of any
// size (down to one byte at a time), finished lines out.
//
// The owner hands the decoder what bytes it has; the decoder takes what it
// can and stops at every event: the header complete, a line ready, every
// line handed out, or every byte taken and more needed. Between pieces it
// keeps what it needs and nothing more: the header's first 28 bytes, the
// palette, the head of a record begun in one piece and ended in another
// (whose payload goes straight into the line), the line's bytes so far,
// and while it decides whether a file's planes are padded, the first
// records (below). It never holds the file, reads nothing itself and
// allocates nothing: its owner gives it the line buffers once the header
// says how large they must be. Memory does not depend on the height.
//
// Two paths decode the same records to the same bytes:
//
//   - the reference path (TakeRecordReference, img_decode.cpp) takes one
//     record at a time, byte by byte where its head is concerned, and
//     handles everything: records that span pieces or meet the end of the
//     data, records that do not fit the line (clipped or refused),
//     patterns of any length;
//   - the fast path (DecodeInsidePiece, img_decode_fast.h) decodes the
//     records that lie wholly inside the current piece straight from it,
//     in whole blocks, and leaves every other record to the reference path.
//
// A piece of 4 bytes or fewer (the longest record head) is decoded by the
// reference path alone, as are the records near the end of every piece,
// the first line of a file whose padding the first line decides (below),
// and every record of 3-byte-pixel files. Version-3 files have a path of
// their own (below). DecoderSetup::referenceOnly makes every record the
// reference path's: the tests and the fuzzer hold the two to each other,
// piece split by split.
//
// Padded planes. A file whose planes have an odd number of bytes may store
// each plane of a line padded to a whole word (PaddedLineByteCount), and
// nothing in the header says so. The decoder holds the first bytes of the
// records back, at most PADDING_DECISION_LINES padded lines' worth, and
// walks them in two trials, each taking the records as the reference path
// does, vertical replication included: lines of the exact count, and lines
// of the padded one. A trial fails where the decoding would, at a record
// that passes its line's end (a solid run the host asks to clip is cut
// there instead). The reading is chosen as soon as the trials show it:
//
//   - the exact trial fails, and the padded one, not failed at or before
//     that byte, goes on to hold every line of the image, every held byte
//     or every byte of the data (a padded file cut short): the lines are
//     padded;
//   - otherwise (the padded trial fails, or the exact one holds every
//     line): the first line tells, as it always has. A
//     record that carries it past the exact count runs it on to the padded
//     count, and every line is then padded; a first line that ends at the
//     exact count keeps the file unpadded.
//
// The held bytes are then decoded as any others, and the lines follow. A
// file is read as the first-line rule alone read it unless its lines fail
// that way within the held bytes: a padded file whose first line's
// records end at the exact count between two planes, which was read
// unpadded until a later line overran, is now read padded. The choice
// depends on the bytes alone, never on where the pieces split them. The
// bound: a padded file whose exact reading holds for more than the held
// bytes is read unpadded, as before.
//
// Version 3. A screen-snapshot program writes header version 3, and its
// records differ from those of versions 1 and 2:
//
//   - they are one stream over all lines: a record that reaches a line's
//     end goes on in the next line (such a file's first solid runs cover
//     its blank top line and the start of the next);
//   - 00 00 n (n not FF), three bytes: the next n + 1 bytes of the line are
//     those of the line above (zeros above the first line), as if the line
//     were decoded over the one before it and those bytes skipped;
//   - 80 00 is a bit string of 256 bytes;
//   - 00 00 FF n before any byte of a line makes it count for n lines, as in
//     version 1, and has no effect elsewhere.
//
// Read so, the snapshot files seen give, byte for byte, the pictures their
// program shipped beside them. Such files are never read padded; their
// records take a path of their own (DecodeSnapshotPiece, resumable at every
// byte) and never the fast path.
//
// 3-byte pixels. A 1-plane file whose ninth word is 3 holds lines of 3
// bytes a pixel, and every count of its records counts pixels: a solid run
// of c stores 3c bytes, a bit string of n takes 3n bytes, a pattern run of
// n repeats its pattern 3n times, as the one other reader of such files
// does. The real files hold bit strings alone.
#ifndef IMG_DECODE_H
#define IMG_DECODE_H

#include <cstdint>

#include "img.h"
#include "img_format.h"
#include "img_palette.h"
#include "img_planes.h"
#include "img_result.h"

namespace img {

// ---- what the decoder answers ----------------------------------------------
//
// The outcomes of img_result.h: events (RESULT_NEED_INPUT, RESULT_HEADER,
// RESULT_LINE, RESULT_DONE) are positive; failures (RESULT_NOT_GEM,
// RESULT_COLOUR_MODEL, RESULT_CORRUPT, RESULT_TRUNCATED) negative.

// ---- one line's records ---------------------------------------------------------

// A record whose bytes have not all come yet: what of it has been taken.
struct PendingRecord {
  uint8_t head[REPLICATION_BYTES];  // its first bytes (4 at most: 00 00 a b)
  uint32_t headTaken;               // how many; 0 when no record is begun
  bool headChecked;                 // its head is whole and was held against the line's room
  uint32_t recordStart;             // where in the line its output begins
  uint32_t payloadLeft;             // bytes of a bit string, or of a pattern's first instance, still to come
  uint32_t payloadStored;           // payload bytes stored so far
  uint32_t patternTotal;            // a pattern run's n x P; 0 for a bit string
};

// The records of one line, decoded as their bytes come.
struct LineDecoding {
  uint8_t* bytes;        // the line's buffer
  uint32_t lineEnd;      // bytes the line holds
  uint32_t writableEnd;  // the buffer's size: whole blocks may write up to here
  uint32_t stored;       // bytes stored so far
  int32_t lineRepeat;    // image lines the decoded bytes stand for
  uint32_t patternLength;
  uint32_t flags;       // LoadOptions flags: CLIP_SOLID_RUNS
  uint32_t countScale;  // what every count byte is multiplied by: 3 for 3-byte pixels, else 1
  // The first line of a file whose planes may be padded to whole words,
  // when the first line decides: it ends at exactEnd, as any line does,
  // unless a record crosses that; then it runs on to paddedEnd, which
  // becomes its lineEnd.
  bool deciding;
  uint32_t exactEnd;
  uint32_t paddedEnd;
  PendingRecord pending;
};

// Starts a line of lineByteCount bytes in a buffer of `capacity`; false
// when the line cannot fit it (a negative count included).
bool StartLine(LineDecoding* line, uint8_t* buffer, uint32_t capacity, int32_t lineByteCount,
               uint32_t patternLength, uint32_t flags);

// Takes the line's records from [*at, end). Returns RESULT_OK when the line
// is complete (*at then stands at the next line's first record),
// RESULT_NEED_INPUT when every byte was taken first, or RESULT_CORRUPT when a
// record would pass the line's end (at once, before any of its bytes is
// stored). Only the line's bytes are written, and whole blocks below
// writableEnd.
int32_t DecodeLinePiece(LineDecoding* line, const uint8_t** at, const uint8_t* end, bool referenceOnly);

// ---- version 3 ---------------------------------------------------------------------

// The longest pattern a version-3 pattern run may have: its pattern is
// kept while the run goes on into the next line.
constexpr uint32_t SNAPSHOT_PATTERN_BYTES = 32;

// A version-3 record, which may run on from one line into the next: what
// of it is still to store.
struct SnapshotRecord {
  uint8_t head[REPLICATION_BYTES];
  uint32_t headTaken;
  uint8_t action;  // what the record does with the bytes left (img_decode.cpp)
  uint8_t fill;    // a solid run's byte
  uint32_t left;   // bytes still to store or keep
  uint32_t patternTaken;
  uint32_t phase;  // where in the pattern the next byte is
  uint8_t pattern[SNAPSHOT_PATTERN_BYTES];
};

// ---- the padding decision ----------------------------------------------------------

// The held bytes are at most this many padded lines.
constexpr uint32_t PADDING_DECISION_LINES = 4;

// One reading the decision tries.
struct PaddingTrial {
  LineDecoding line;
  int32_t linesDone;
  bool failed;
  bool complete;     // every line of the image is in
  uint32_t endedAt;  // held bytes taken when it failed or was complete
};

// ---- a whole file -----------------------------------------------------------------

// Channel order of the 24-bit lines delivered for the colour kinds.
enum class ChannelOrder { BLUE_GREEN_RED, RED_GREEN_BLUE };

struct DecoderSetup {
  // The header is tested as the probe tests it, and the width, height and
  // depth are taken from it. Otherwise the owner gives them (from a probe
  // of its own: the filter's FileInfo), and the decoder reads the header as
  // it comes, checking only what it needs: a header of another depth than
  // `deliveredBits` is refused (RESULT_NOT_GEM).
  bool probeHeader = false;
  int32_t width = 0;
  int32_t height = 0;
  int32_t deliveredBits = 0;
  uint32_t flags = 0;  // LoadOptions flags: CLIP_SOLID_RUNS
  ChannelOrder colourOrder = ChannelOrder::BLUE_GREEN_RED;
  bool referenceOnly = false;  // every record by the reference path
};

// What the header said: the probe's facts and what the rest of it holds.
struct DecodedHeader {
  HeaderFacts facts;
  int32_t paletteCount;  // 2, 16 or 256 fixed or grey, or the file's 2^planes; 0 for colour kinds
  PaletteEntry palette[PALETTE_ENTRIES];
};

// The bytes the buffers need, once the header is complete.
struct LineBufferNeeds {
  uint32_t planeBytes;  // decoded planes (the line itself for 1 plane: 0 then)
  uint32_t lineBytes;   // the delivered line (and a 1-plane line's decoding)
  uint32_t heldBytes;   // the padding decision's held bytes; 0 when the file needs none
};

// Where a decoder stands in its file, or where it failed.
struct DecoderPlace {
  int32_t line;     // the line being decoded, from 0; -1 before the lines
  uint64_t offset;  // bytes taken; for a record refused as corrupt, its first byte
};

struct StreamDecoder {
  DecoderSetup setup;
  int32_t phase;    // where the decoder is (img_decode.cpp)
  int32_t failure;  // once failed, every call answers it
  uint64_t offset;  // bytes taken so far
  DecoderPlace failedAt;
  // The header.
  uint8_t header[TIMG_HEADER_BYTES];
  uint32_t headerTaken;
  uint32_t headerWanted;  // bytes the header holds once the next step can be taken
  uint32_t skipLeft;      // of a basic header, up to its data start
  int32_t entriesTaken;   // of an XIMG or ST palette
  int32_t stColours;      // an STTT header's colour count
  DecodedHeader decoded;
  // The lines.
  uint8_t* planeBuffer;
  uint32_t planeCapacity;
  uint8_t* lineBuffer;
  uint32_t lineCapacity;
  PlaneCode planeCode;
  uint32_t planeStride;  // ceil(W / 8), or one more in a file of word-padded planes
  LineDecoding line;
  int32_t lineIndex;        // of the line handed out last; -1 before the first
  int32_t copiesLeft;       // of that line, still to hand out
  bool snapshot;            // version 3: records run on across lines
  bool recordsByReference;  // every record the reference path's
  SnapshotRecord snapshotRecord;
  // The padding decision: the bytes held back, where their decoding
  // stands once it is made, and the two trials.
  uint8_t* held;
  uint32_t heldCapacity;
  uint32_t heldCount;
  uint32_t replayAt;
  PaddingTrial exactTrial;
  PaddingTrial paddedTrial;
};

// Prepares a decoder for a file.
void StartDecoder(StreamDecoder* decoder, const DecoderSetup& setup);

// Takes bytes from [bytes, bytes + count) up to the next event, and says
// through *taken how many. Returns RESULT_NEED_INPUT (all taken),
// RESULT_HEADER, RESULT_LINE (the line is in the line buffer until the
// next call), RESULT_DONE, or a failure: RESULT_NOT_GEM, RESULT_COLOUR_MODEL,
// RESULT_CORRUPT. After RESULT_HEADER the owner attaches the line buffers
// before it calls again; after RESULT_DONE bytes are no longer taken.
int32_t FeedDecoder(StreamDecoder* decoder, const uint8_t* bytes, uint32_t count, uint32_t* taken);

// The data has ended: RESULT_DONE when every line was handed out,
// RESULT_LINE while lines are still to come (copies of a replicated line,
// the lines of bytes held for the padding decision), RESULT_TRUNCATED
// otherwise (or the failure it had before).
int32_t EndDecoderInput(StreamDecoder* decoder);

// Where the decoder stands, or where it failed once it has.
DecoderPlace PlaceOf(const StreamDecoder& decoder);

// The fewest bytes any file must still hold for the decoder to finish its
// image from where it stands (the rest of the header or palette, of a
// record begun, and a byte for every 255 bytes of a line left and every
// 255 lines left at least); 0 when it needs none. A reader that must not
// read past the image reads no more than this.
uint32_t BytesAwaited(const StreamDecoder& decoder);

// The flags (CLIP_SOLID_RUNS) for the records from here on.
inline void SetDecoderFlags(StreamDecoder* decoder, uint32_t flags) {
  decoder->setup.flags = flags;
  decoder->line.flags = flags;
}

// After RESULT_HEADER: what the header said, and what the line buffers
// must hold.
const DecodedHeader& DecodedHeaderOf(const StreamDecoder& decoder);
LineBufferNeeds LineBufferNeedsOf(const StreamDecoder& decoder);

// Gives the decoder its buffers, after RESULT_HEADER: RESULT_OK, or
// RESULT_CORRUPT when they are smaller than LineBufferNeedsOf says (a line
// could then only be decoded past its end). Extra bytes past the needs
// let whole blocks go past a line's end; the held bytes use no more than
// their need. `held` may be null when none are needed.
int32_t AttachLineBuffers(StreamDecoder* decoder, uint8_t* planeBuffer, uint32_t planeCapacity,
                          uint8_t* lineBuffer, uint32_t lineCapacity, uint8_t* held, uint32_t heldCapacity);

// After RESULT_LINE: the line, laid out at the delivered depth.
inline const uint8_t* DecodedLineOf(const StreamDecoder& decoder) { return decoder.lineBuffer; }

// After RESULT_LINE: the next copy of a line that a vertical replication
// record repeats, handed out as FeedDecoder would but without a call:
// true, and lineIndex moved on, while copies are left.
inline bool TakeLineCopy(StreamDecoder* decoder) {
  if (decoder->copiesLeft <= 0) return false;
  --decoder->copiesLeft;
  ++decoder->lineIndex;
  return true;
}

// ---- for the lines taken without a return (img_decode_lines.h) ----------------------

// Whether the decoder stands at the start of a line that the fast path may
// take alone while its records lie inside the piece: a line of versions 1
// and 2 whose records take the fast path, the padding decided, no copy of
// the last line left to hand out, and lines still to come.
bool AtFastLineStart(const StreamDecoder& decoder);

// A line decoded into the plane buffer, assembled into the line buffer
// (what FeedDecoder does before it answers RESULT_LINE).
void AssembleDecodedLine(StreamDecoder* decoder);

}  // namespace img

#endif  // IMG_DECODE_H
