// img_save.h - the scan-line encoder and the writer behind fltSave.
//
// The writer codes every 1-bit line the host hands over into records and
// stores them, header first, in one 32768-byte output block that goes to
// the file whenever it fills and once more at the end.
//
// Records the encoder emits (pattern length 1, nothing else ever):
//
//   02..7F          solid run of 2 to 127 bytes 00
//   82..FF          solid run of 2 to 127 bytes FF
//   00 n v          pattern run: v (neither 00 nor FF) n times, n = 2..127
//   80 n <n bytes>  bit string of 1 to 126 bytes
#ifndef IMG_SAVE_H
#define IMG_SAVE_H

#include <cstdint>

#include "img.h"

namespace img {

constexpr uint32_t OUTPUT_BLOCK_BYTES = 32768;

// The writer's output: one block, written to the file each time it fills.
struct OutputBuffer {
  int32_t fileHandle;
  uint8_t* block;         // OUTPUT_BLOCK_BYTES bytes
  uint32_t fillPosition;  // bytes not yet written; 0 to 32767 between calls
};

// Stores one byte; writes the block the moment that byte fills it.
// Returns SUCCESS, or ERR_WRITE when that write reports another count.
int32_t PutByte(OutputBuffer* output, uint8_t byte);

// The final write: the 0 to 32767 bytes left in the block, also when there
// are none. SUCCESS when the write reports exactly that count.
int32_t FinishOutput(OutputBuffer* output);

// Codes line[0, lineByteCount) as records into output, each byte
// complemented when invertFlag is non-zero. Returns SUCCESS, or ERR_WRITE
// at once when a block write fails. A count of 0 or less codes nothing.
int32_t EncodeScanLine(const uint8_t* line, int32_t lineByteCount, uint8_t invertFlag, OutputBuffer* output);

// fltSave's work.
int32_t SaveImage(SaveRequest* request);

}  // namespace img

#endif  // IMG_SAVE_H
