// SPDX-License-Identifier: MIT
// img_decode.h - the decoder: a GEM IMG file's bytes in, in pieces of any
// size (down to one byte at a time), finished lines out.
//
// The owner hands the decoder what bytes it has; the decoder takes what it
// can and stops at every event: the header complete, a line ready, every
// line handed out, or every byte taken and more needed. Between pieces it
// keeps what it needs and nothing more: the header's first 22 bytes, the
// palette, the head of a record begun in one piece and ended in another
// (whose payload goes straight into the line), the line's bytes so far.
// It never holds the file, reads nothing itself and allocates nothing:
// its owner gives it the line buffers once the header says how large they
// must be. Memory does not depend on the height.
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
// reference path alone, as are the records near the end of every piece
// and the whole first line of a file whose planes could be word-padded.
// DecoderSetup::referenceOnly makes every record the reference path's: the
// tests and the fuzzer hold the two to each other, piece split by split.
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
  uint32_t flags;  // LoadOptions flags: CLIP_SOLID_RUNS
  // The first line of a file whose planes may be padded to whole words:
  // it ends at exactEnd, as any line does, unless a record crosses that;
  // then it runs on to paddedEnd, which becomes its lineEnd.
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

// ---- a whole file -----------------------------------------------------------------

// Channel order of the 24-bit lines delivered for 16- and 24-bit files.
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
  int32_t paletteCount;  // 2, 16 or 256 (fixed, the file's or grey); 0 for 16- and 24-bit
  PaletteEntry palette[PALETTE_ENTRIES];
};

// The bytes the two line buffers need, once the header is complete.
struct LineBufferNeeds {
  uint32_t planeBytes;  // decoded planes (the line itself for 1 plane: 0 then)
  uint32_t lineBytes;   // the delivered line (and a 1-plane line's decoding)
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
  uint8_t header[XIMG_PALETTE_START];
  uint32_t headerTaken;
  uint32_t headerWanted;  // bytes the header holds once the next step can be taken
  uint32_t skipLeft;      // of a basic header, up to its data start
  int32_t entriesTaken;   // of an XIMG palette
  DecodedHeader decoded;
  // The lines.
  uint8_t* planeBuffer;
  uint32_t planeCapacity;
  uint8_t* lineBuffer;
  uint32_t lineCapacity;
  PlaneCode planeCode;
  uint32_t planeStride;  // ceil(W / 8), or one more in a file of word-padded planes
  LineDecoding line;
  int32_t lineIndex;   // of the line handed out last; -1 before the first
  int32_t copiesLeft;  // of that line, still to hand out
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
// RESULT_LINE while copies of a replicated line are still to come,
// RESULT_TRUNCATED otherwise (or the failure it had before).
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

// Gives the decoder its line buffers, after RESULT_HEADER: RESULT_OK, or
// RESULT_CORRUPT when they are smaller than LineBufferNeedsOf says (a line
// could then only be decoded past its end). Extra bytes past the needs
// let whole blocks go past a line's end.
int32_t AttachLineBuffers(StreamDecoder* decoder, uint8_t* planeBuffer, uint32_t planeCapacity,
                          uint8_t* lineBuffer, uint32_t lineCapacity);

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

}  // namespace img

#endif  // IMG_DECODE_H
