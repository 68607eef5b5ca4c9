// SPDX-License-Identifier: MIT
// img_output.h - the encoders' output: one block that goes to its owner's
// writer whenever it fills, and once more at the end.
#ifndef IMG_OUTPUT_H
#define IMG_OUTPUT_H

#include <cstdint>

#include "img.h"
#include "img_result.h"

namespace img {

constexpr uint32_t OUTPUT_BLOCK_BYTES = 32768;

// Writes count bytes for the block's owner (a file of the host's kernel, a
// library caller's stream); returns how many it wrote.
using BlockWriter = int32_t (*)(uintptr_t target, const uint8_t* bytes, uint32_t count);

struct OutputBuffer {
  uint8_t* block;         // OUTPUT_BLOCK_BYTES bytes
  uint32_t fillPosition;  // bytes not yet written; 0 to 32767 between calls
  BlockWriter write;
  uintptr_t target;  // handed to write
};

// Writes the full block and starts it over. Returns RESULT_OK, or RESULT_WRITE_FAILED
// when the write reports another count; the block starts over all the
// same, so that a stray byte can never land past its end.
int32_t WriteFullBlock(OutputBuffer* output);

// Stores one byte; writes the block the moment that byte fills it.
// Returns RESULT_OK, or RESULT_WRITE_FAILED when that write reports another count.
inline int32_t PutByte(OutputBuffer* output, uint8_t byte) {
  output->block[output->fillPosition++] = byte;
  if (output->fillPosition < OUTPUT_BLOCK_BYTES) return RESULT_OK;
  return WriteFullBlock(output);
}

// Stores count bytes, writing the block each time it fills, so that the
// writer sees exactly the writes storing them one by one would make.
int32_t PutBytes(OutputBuffer* output, const uint8_t* bytes, uint32_t count);

// True when count more bytes fit into the block without filling it, so
// they can be stored with no write in between.
inline bool FitsBeforeBlockEnd(const OutputBuffer* output, uint32_t count) {
  return output->fillPosition + count < OUTPUT_BLOCK_BYTES;
}

// The final write: the 0 to 32767 bytes left in the block, also when there
// are none. RESULT_OK when the write reports exactly that count.
int32_t FinishOutput(OutputBuffer* output);

}  // namespace img

#endif  // IMG_OUTPUT_H
