// img_save.h - the output block and the writer behind fltSave.
//
// The writer codes every 1-bit line the host hands over into records
// (img_encode.h) and stores them, header first, in one 32768-byte output
// block that goes to the file whenever it fills and once more at the end.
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

// Writes the full block and starts it over. Returns SUCCESS, or ERR_WRITE
// when the write reports another count; the block starts over all the
// same, so that a stray byte can never land past its end.
int32_t WriteFullBlock(OutputBuffer* output);

// Stores one byte; writes the block the moment that byte fills it.
// Returns SUCCESS, or ERR_WRITE when that write reports another count.
inline int32_t PutByte(OutputBuffer* output, uint8_t byte) {
  output->block[output->fillPosition++] = byte;
  if (output->fillPosition < OUTPUT_BLOCK_BYTES) return SUCCESS;
  return WriteFullBlock(output);
}

// True when count more bytes fit into the block without filling it, so
// they can be stored with no write in between.
inline bool FitsBeforeBlockEnd(const OutputBuffer* output, uint32_t count) {
  return output->fillPosition + count < OUTPUT_BLOCK_BYTES;
}

// The final write: the 0 to 32767 bytes left in the block, also when there
// are none. SUCCESS when the write reports exactly that count.
int32_t FinishOutput(OutputBuffer* output);

// fltSave's work.
int32_t SaveImage(SaveRequest* request);

}  // namespace img

#endif  // IMG_SAVE_H
