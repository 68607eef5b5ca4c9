// SPDX-License-Identifier: MIT
// img_output.cpp - the encoders' output block.
#include "img_output.h"

#include <cstring>

namespace img {

int32_t WriteFullBlock(OutputBuffer* output) {
  int32_t written = output->write(output->target, output->block, OUTPUT_BLOCK_BYTES);
  // Nothing more is stored after a failed write; the block starts over
  // all the same, so a stray byte can never land past its end.
  output->fillPosition = 0;
  return written == static_cast<int32_t>(OUTPUT_BLOCK_BYTES) ? RESULT_OK : RESULT_WRITE_FAILED;
}

int32_t PutBytes(OutputBuffer* output, const uint8_t* bytes, uint32_t count) {
  while (count > 0) {
    uint32_t room = OUTPUT_BLOCK_BYTES - output->fillPosition;
    uint32_t part = count < room ? count : room;
    std::memcpy(output->block + output->fillPosition, bytes, part);
    output->fillPosition += part;
    bytes += part;
    count -= part;
    if (output->fillPosition == OUTPUT_BLOCK_BYTES && WriteFullBlock(output) != RESULT_OK)
      return RESULT_WRITE_FAILED;
  }
  return RESULT_OK;
}

int32_t FinishOutput(OutputBuffer* output) {
  int32_t written = output->write(output->target, output->block, output->fillPosition);
  int32_t expected = static_cast<int32_t>(output->fillPosition);
  output->fillPosition = 0;
  return written == expected ? RESULT_OK : RESULT_WRITE_FAILED;
}

}  // namespace img
