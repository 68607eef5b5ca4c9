// SPDX-License-Identifier: MIT
// gemimg_input.cpp - the decoder's input and its one loop: the pieces the
// caller gives, then what the decoder reads itself through the caller's
// read callback, decoded up to the next event.
//
// Reads are chunked (up to GEMIMG_READ_CHUNK_BYTES into the decoder's own
// buffer; what the last one brought past the image is handed back by
// gemimg_decoder_unused) or exact (never more than the codec is certain
// to take, BytesAwaited). A given piece is the caller's until it is used
// up; the decoder copies none of it but what the codec carries between
// pieces.
#include <cstring>
#include <limits>

#include "gemimg_decoder.h"
#include "gemimg_results.h"

namespace gemimg {
namespace {

constexpr size_t LARGEST_PIECE = std::numeric_limits<uint32_t>::max();  // the codec's count is 32-bit

// What there is to decode now: the given piece, or the rest of the last
// read.
struct InputView {
  const uint8_t* at;
  uint32_t count;
};

InputView ViewOf(const DecoderInput& input) {
  if (input.givenLeft > 0)
    return {input.given,
            static_cast<uint32_t>(input.givenLeft < LARGEST_PIECE ? input.givenLeft : LARGEST_PIECE)};
  return {input.chunk + input.chunkAt, input.chunkFilled - input.chunkAt};
}

void Consume(DecoderInput* input, uint32_t taken) {
  if (input->givenLeft > 0) {
    input->given += taken;
    input->givenLeft -= taken;
  } else {
    input->chunkAt += taken;
  }
}

bool HoldsInput(const DecoderInput& input) {
  return input.givenLeft > 0 || input.chunkAt < input.chunkFilled;
}

// What asking for more input came to.
enum class Refill {
  READ,      // bytes are there
  ENDED,     // the input has ended
  NONE_YET,  // no reader, or a reader that has nothing yet: GEMIMG_NEED_INPUT
  FAILED,    // the read failed, or its buffer was refused: decoder->failure
  FREED,     // the read callback freed the decoder
};

// One call of the caller's read callback, with the decoder marked busy.
ptrdiff_t CallReader(gemimg_decoder* decoder, size_t count) {
  decoder->guard.busy = true;
  ptrdiff_t got = decoder->input.read(decoder->input.readUser, decoder->input.chunk, count);
  decoder->guard.busy = false;
  return got;
}

Refill ReadMore(gemimg_decoder* decoder) {
  DecoderInput& input = decoder->input;
  if (input.ended) return Refill::ENDED;
  if (input.read == nullptr) return Refill::NONE_YET;
  if (input.chunk == nullptr) {
    gemimg_result made = AllocateArray(decoder->allocator, GEMIMG_READ_CHUNK_BYTES, &input.chunk);
    if (made != GEMIMG_OK) {
      decoder->failure = made;
      return Refill::FAILED;
    }
  }
  size_t wanted = GEMIMG_READ_CHUNK_BYTES;
  if ((input.readFlags & GEMIMG_READ_EXACT) != 0) {
    uint32_t awaited = img::BytesAwaited(decoder->codec);
    if (awaited < wanted) wanted = awaited;
  }
  // The codec wants input only when it awaits some, so wanted is never 0.
  ptrdiff_t got = CallReader(decoder, wanted);
  if (decoder->guard.freeNoted) {
    FreeDecoder(decoder);
    return Refill::FREED;
  }
  if (got == GEMIMG_READ_WAIT) return Refill::NONE_YET;
  if (got < 0 || static_cast<size_t>(got) > wanted) {
    decoder->failure = GEMIMG_ERR_READ;
    return Refill::FAILED;
  }
  input.chunkAt = 0;
  input.chunkFilled = static_cast<uint32_t>(got);
  if (got == 0) {
    input.ended = true;
    return Refill::ENDED;
  }
  return Refill::READ;
}

// Decodes from what is there, and asks for more while the codec takes
// everything without an event.
gemimg_result DecodeToNextEvent(gemimg_decoder* decoder) {
  for (;;) {
    InputView view = ViewOf(decoder->input);
    uint32_t taken = 0;
    int32_t decoded = img::FeedDecoder(&decoder->codec, view.at, view.count, &taken);
    Consume(&decoder->input, taken);
    if (decoded != img::RESULT_NEED_INPUT) return DecoderEvent(decoder, decoded);
    if (HoldsInput(decoder->input)) continue;  // a piece larger than the codec takes at once
    switch (ReadMore(decoder)) {
      case Refill::READ:
        break;
      case Refill::ENDED:
        return DecoderEvent(decoder, img::EndDecoderInput(&decoder->codec));
      case Refill::NONE_YET:
        return DecoderEvent(decoder, img::RESULT_NEED_INPUT);
      case Refill::FAILED:
        decoder->lastEvent = decoder->failure;
        decoder->lineReady = false;
        return decoder->failure;
      case Refill::FREED:
        return GEMIMG_ERR_STATE;
    }
  }
}

}  // namespace
}  // namespace gemimg

extern "C" {

GEMIMG_API gemimg_result gemimg_decoder_set_reader(gemimg_decoder* decoder, gemimg_read_fn read, void* user,
                                                   uint32_t flags) {
  if (decoder == nullptr || read == nullptr || !gemimg::KnownFlags(flags, gemimg::READER_FLAGS))
    return GEMIMG_ERR_ARGUMENT;
  if (decoder->guard.busy || decoder->input.read != nullptr || decoder->input.ended) return GEMIMG_ERR_STATE;
  decoder->input.read = read;
  decoder->input.readUser = user;
  decoder->input.readFlags = flags;
  return GEMIMG_OK;
}

GEMIMG_API gemimg_result gemimg_decoder_give(gemimg_decoder* decoder, const void* bytes, size_t count,
                                             uint32_t flags) {
  if (decoder == nullptr || (bytes == nullptr && count > 0) ||
      !gemimg::KnownFlags(flags, gemimg::INPUT_FLAGS))
    return GEMIMG_ERR_ARGUMENT;
  if (decoder->guard.busy || decoder->input.ended || gemimg::HoldsInput(decoder->input))
    return GEMIMG_ERR_STATE;
  decoder->input.given = static_cast<const uint8_t*>(bytes);
  decoder->input.givenLeft = count;
  if ((flags & GEMIMG_INPUT_END) != 0) decoder->input.ended = true;
  return GEMIMG_OK;
}

GEMIMG_API gemimg_result gemimg_decoder_next(gemimg_decoder* decoder) {
  if (decoder == nullptr) return GEMIMG_ERR_ARGUMENT;
  if (decoder->guard.busy) return GEMIMG_ERR_STATE;
  if (decoder->failure < 0) return decoder->failure;
  return gemimg::DecodeToNextEvent(decoder);
}

GEMIMG_API gemimg_result gemimg_decoder_unused(const gemimg_decoder* decoder, const uint8_t** bytes,
                                               size_t* count) {
  if (decoder == nullptr || bytes == nullptr || count == nullptr) return GEMIMG_ERR_ARGUMENT;
  const DecoderInput& input = decoder->input;
  if (input.givenLeft > 0) {
    *bytes = input.given;
    *count = input.givenLeft;
  } else {
    *bytes = input.chunk != nullptr ? input.chunk + input.chunkAt : nullptr;
    *count = input.chunkFilled - input.chunkAt;
  }
  return GEMIMG_OK;
}

}  // extern "C"
