// SPDX-License-Identifier: MIT
// img_encode.h - the scan-line encoder: one line's bytes in, records out
// into the output block.
//
// Records the greedy encoder emits, the one fltSave codes every file with
// (pattern length 1, nothing else ever):
//
//   02..7F          solid run of 2 to 127 bytes 00
//   82..FF          solid run of 2 to 127 bytes FF
//   00 n v          pattern run: v (neither 00 nor FF) n times, n = 2..127
//   80 n <n bytes>  bit string of 1 to 126 bytes
//
// The coding is greedy, one pass from the line's first byte to its last:
// two or more equal bytes make a run (a stretch longer than 127 is cut
// from the left, a remainder of one byte starting the next literals), and
// the bytes between runs go out as bit strings of at most 126, cut from
// the left.
//
// Two encoders give the same records: the reference (one byte at a time,
// as the rules above read; img_encode.cpp) and the fast one that the
// writers use (img_encode_fast.cpp, its vector searches in
// img_encode_x86.h). The tests hold the fast one to the reference byte for
// byte.
//
// The smallest records (EncodeSmallestLine, pattern length 1 too) are
// chosen for the fewest bytes instead, by the rules of img_encode_choice.h:
//
//   01..7F          solid run of 1 to 127 bytes 00
//   81..FF          solid run of 1 to 127 bytes FF
//   00 n v          pattern run: v (neither 00 nor FF) n times, n = 1..255
//   80 n <n bytes>  bit string of 1 to 255 bytes
//
// A run of equal bytes that costs more as runs than among the literals
// around it goes into their bit string, a lone 00 or FF between runs is a
// solid run of one byte. Its reference (img_encode.cpp) and its fast form
// (img_encode_fast.cpp) give the same records, as the tests hold them to.
//
// 24-bit lines (pattern length 3) are coded by whole pixels instead
// (EncodePixelLine): a pattern run of 2 to 255 equal pixels, solid runs
// where those pixels are black or white, bit strings of up to 42 pixels
// (126 bytes) between them.
#ifndef IMG_ENCODE_H
#define IMG_ENCODE_H

#include <cstdint>

#include "img.h"
#include "img_output.h"

namespace img {

// Codes line[0, lineByteCount) as records into output, each byte
// complemented when invertFlag is non-zero. Returns RESULT_OK, or RESULT_WRITE_FAILED
// at once when a block write fails. A count of 0 or less codes nothing.
int32_t EncodeScanLine(const uint8_t* line, int32_t lineByteCount, uint8_t invertFlag, OutputBuffer* output);

// EncodeScanLine by the greedy rules, byte by byte: the same contract, the
// same records, the same writes.
int32_t EncodeScanLineReference(const uint8_t* line, int32_t lineByteCount, uint8_t invertFlag,
                                OutputBuffer* output);

// Codes line[0, lineByteCount) as its smallest records into output (no
// inversion). Returns RESULT_OK, or RESULT_WRITE_FAILED at once when a block write
// fails. A count of 0 or less codes nothing.
int32_t EncodeSmallestLine(const uint8_t* line, int32_t lineByteCount, OutputBuffer* output);

// EncodeSmallestLine with the line's pieces found byte by byte and every
// record byte stored by PutByte: the same records, the same writes.
int32_t EncodeSmallestLineReference(const uint8_t* line, int32_t lineByteCount, OutputBuffer* output);

// The bytes EncodeSmallestLine's records of the line take, found without
// storing them, or once they pass limit a number above it (a line is read
// only as far as it must be to tell).
uint32_t SmallestLineBytes(const uint8_t* line, int32_t lineByteCount, uint32_t limit);

// Codes a 24-bit line of `pixels` pixels, 3 bytes each, by whole pixels
// (pattern length 3). Returns RESULT_OK or RESULT_WRITE_FAILED.
int32_t EncodePixelLine(const uint8_t* line, uint32_t pixels, OutputBuffer* output);

// Codes one pixel repeated 2 to 255 times as EncodePixelLine codes a run:
// a pattern run, or solid runs where the pixel is black or white (one
// record up to 42 repeats). Returns RESULT_OK or RESULT_WRITE_FAILED.
int32_t EncodePixelRun(const uint8_t* pixel, uint32_t repeats, OutputBuffer* output);

}  // namespace img

#endif  // IMG_ENCODE_H
