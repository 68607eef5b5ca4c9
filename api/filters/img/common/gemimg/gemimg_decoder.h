// SPDX-License-Identifier: MIT
// gemimg_decoder.h - the decoder object of libgemimg, which two files
// share: gemimg_decoder.cpp (the object, its header and lines, its place
// and words) and gemimg_input.cpp (its input: given pieces and the read
// callback, and the loop that decodes from them).
#ifndef GEMIMG_DECODER_H
#define GEMIMG_DECODER_H

#include <cstdint>

#include "gemimg.h"
#include "gemimg_internal.h"
#include "img_decode.h"

// The input the decoder holds: the piece given last, or its own read
// buffer; only one of them has bytes at a time.
struct DecoderInput {
  const uint8_t* given;  // the caller's bytes, borrowed
  size_t givenLeft;
  uint8_t* chunk;  // GEMIMG_READ_CHUNK_BYTES of the caller's hooks, from the first read
  uint32_t chunkAt;
  uint32_t chunkFilled;
  gemimg_read_fn read;  // NULL: no reader
  void* readUser;
  uint32_t readFlags;
  bool ended;  // GEMIMG_INPUT_END given, or the reader's 0
};

struct gemimg_decoder {
  gemimg_allocator allocator;
  gemimg_limits limits;
  img::StreamDecoder codec;
  uint8_t* planeBuffer;
  uint8_t* lineBuffer;
  uint8_t* heldBuffer;      // the padding decision's, where a file needs one
  gemimg_result failure;    // of the library's own (memory, limits, reads), or the codec's; once failed, kept
  gemimg_result lastEvent;  // of the last call that decoded
  bool headerRead;
  bool lineReady;
  DecoderInput input;
  gemimg::CallbackGuard guard;
};

namespace gemimg {

// A decoder's answer to what the codec said: the header accepted (line
// buffers within the limits), a failure kept, the line noted.
gemimg_result DecoderEvent(gemimg_decoder* decoder, int32_t decoded);

// Whether the decoder's input is of the later form: a reader, given bytes,
// or an end given; the first form's push and end are then refused.
inline bool HasNewInput(const gemimg_decoder* decoder) {
  return decoder->input.read != nullptr || decoder->input.givenLeft > 0 || decoder->input.ended;
}

// Frees the decoder and everything it holds.
void FreeDecoder(gemimg_decoder* decoder);

}  // namespace gemimg

#endif  // GEMIMG_DECODER_H
