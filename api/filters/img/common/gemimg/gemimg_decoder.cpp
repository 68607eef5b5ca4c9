// SPDX-License-Identifier: MIT
// gemimg_decoder.cpp - libgemimg's decoder over the codec's
// (img_decode.h): the object, its header (the line buffers, within the
// caller's limits), its lines, where it stands and its failure in words;
// and the first form of its input, bytes pushed with the end said apart.
// Its other input, given pieces and the read callback, is
// gemimg_input.cpp's.
#include "gemimg_decoder.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "gemimg_results.h"
#include "img_format.h"

namespace gemimg {
namespace {

// Whole blocks of the decoder's fast path may run this far past a line.
constexpr uint32_t LINE_SLACK = 64;

// The caller's limits hold the size and the line as the file stores it:
// planes x ceil(W / 8) bytes, or its pixels' bytes (a line of word-padded
// planes has a byte more a plane, which the buffers allow for).
bool WithinLimits(const gemimg_limits& limits, const img::HeaderFacts& facts) {
  uint64_t pixels = static_cast<uint64_t>(facts.width) * static_cast<uint64_t>(facts.height);
  if (limits.max_pixels != 0 && pixels > limits.max_pixels) return false;
  uint32_t lineBytes = static_cast<uint32_t>(img::DecodedLineBytes(facts.kind, facts.planes, facts.width));
  return limits.max_line_bytes == 0 || lineBytes <= limits.max_line_bytes;
}

// The header is in: the line buffers of its sizes, once the limits allow.
gemimg_result AcceptHeader(gemimg_decoder* decoder) {
  const img::DecodedHeader& header = img::DecodedHeaderOf(decoder->codec);
  if (!WithinLimits(decoder->limits, header.facts)) return GEMIMG_ERR_LIMIT;
  img::LineBufferNeeds needs = img::LineBufferNeedsOf(decoder->codec);
  // Both buffers are allocated, also where a line has no bytes, so that no
  // pointer the codec gets is null.
  uint32_t planeBytes = needs.planeBytes + LINE_SLACK;
  uint32_t lineBytes = needs.lineBytes + LINE_SLACK;
  gemimg_result made = AllocateArray(decoder->allocator, planeBytes, &decoder->planeBuffer);
  if (made == GEMIMG_OK) made = AllocateArray(decoder->allocator, lineBytes, &decoder->lineBuffer);
  if (made == GEMIMG_OK && needs.heldBytes > 0)
    made = AllocateArray(decoder->allocator, needs.heldBytes, &decoder->heldBuffer);
  if (made != GEMIMG_OK) return made;
  gemimg_result attached = LibraryResultOf(img::AttachLineBuffers(&decoder->codec, decoder->planeBuffer,
                                                                  planeBytes, decoder->lineBuffer, lineBytes,
                                                                  decoder->heldBuffer, needs.heldBytes));
  if (attached != GEMIMG_OK) return attached;
  decoder->headerRead = true;
  return GEMIMG_HEADER;
}

// Only a line and a file's end are placed: the other failures are of the
// file as a whole, or of the caller's.
bool IsPlaced(gemimg_result result) { return result == GEMIMG_ERR_CORRUPT || result == GEMIMG_ERR_TRUNCATED; }

// Calls that change a decoder wait for its callbacks to return.
bool Busy(const gemimg_decoder* decoder) { return decoder->guard.busy; }

}  // namespace

gemimg_result DecoderEvent(gemimg_decoder* decoder, int32_t decoded) {
  gemimg_result result = decoded == img::RESULT_HEADER ? AcceptHeader(decoder) : LibraryResultOf(decoded);
  if (result < 0) decoder->failure = result;
  decoder->lineReady = result == GEMIMG_LINE;
  decoder->lastEvent = result;
  return result;
}

void FreeDecoder(gemimg_decoder* decoder) {
  Release(decoder->allocator, decoder->planeBuffer);
  Release(decoder->allocator, decoder->lineBuffer);
  Release(decoder->allocator, decoder->heldBuffer);
  Release(decoder->allocator, decoder->input.chunk);
  DestroyObject(decoder);
}

}  // namespace gemimg

using gemimg::Busy;
using gemimg::IsPlaced;

extern "C" {

GEMIMG_API gemimg_result gemimg_decoder_new(const gemimg_decoder_options* options, gemimg_decoder** decoder) {
  if (decoder == nullptr) return GEMIMG_ERR_ARGUMENT;
  *decoder = nullptr;
  gemimg_decoder_options chosen = options != nullptr ? *options : gemimg_decoder_options{};
  if (!gemimg::KeepsAllocatorRules(chosen.allocator) ||
      !gemimg::KnownFlags(chosen.flags, gemimg::DECODER_FLAGS))
    return GEMIMG_ERR_ARGUMENT;
  gemimg_allocator allocator = gemimg::AllocatorOf(chosen.allocator);
  gemimg_decoder* made = nullptr;
  gemimg_result created = gemimg::CreateObject(allocator, &made);
  if (created != GEMIMG_OK) return created;
  made->allocator = allocator;
  made->limits = chosen.limits;
  made->lastEvent = GEMIMG_OK;
  img::DecoderSetup setup;
  setup.probeHeader = true;
  setup.flags = (chosen.flags & GEMIMG_DECODE_CLIP_SOLID_RUNS) != 0 ? CLIP_SOLID_RUNS : 0u;
  setup.colourOrder = (chosen.flags & GEMIMG_DECODE_BLUE_FIRST) != 0 ? img::ChannelOrder::BLUE_GREEN_RED
                                                                     : img::ChannelOrder::RED_GREEN_BLUE;
  img::StartDecoder(&made->codec, setup);
  *decoder = made;
  return GEMIMG_OK;
}

GEMIMG_API void gemimg_decoder_free(gemimg_decoder* decoder) {
  if (decoder == nullptr) return;
  if (Busy(decoder)) {
    decoder->guard.freeNoted = true;
    return;
  }
  gemimg::FreeDecoder(decoder);
}

GEMIMG_API gemimg_result gemimg_decoder_push(gemimg_decoder* decoder, const void* bytes, size_t count,
                                             size_t* taken) {
  if (taken != nullptr) *taken = 0;
  if (decoder == nullptr || taken == nullptr || (bytes == nullptr && count > 0)) return GEMIMG_ERR_ARGUMENT;
  if (Busy(decoder) || gemimg::HasNewInput(decoder)) return GEMIMG_ERR_STATE;
  if (decoder->failure < 0) return decoder->failure;
  // The codec takes at most 4 GiB a call; the caller pushes the rest.
  uint32_t piece = count < std::numeric_limits<uint32_t>::max() ? static_cast<uint32_t>(count)
                                                                : std::numeric_limits<uint32_t>::max();
  uint32_t used = 0;
  int32_t decoded = img::FeedDecoder(&decoder->codec, static_cast<const uint8_t*>(bytes), piece, &used);
  *taken = used;
  return gemimg::DecoderEvent(decoder, decoded);
}

GEMIMG_API gemimg_result gemimg_decoder_end(gemimg_decoder* decoder) {
  if (decoder == nullptr) return GEMIMG_ERR_ARGUMENT;
  if (Busy(decoder) || gemimg::HasNewInput(decoder)) return GEMIMG_ERR_STATE;
  if (decoder->failure < 0) return decoder->failure;
  return gemimg::DecoderEvent(decoder, img::EndDecoderInput(&decoder->codec));
}

GEMIMG_API gemimg_result gemimg_decoder_info(const gemimg_decoder* decoder, gemimg_info* info) {
  if (decoder == nullptr || info == nullptr) return GEMIMG_ERR_ARGUMENT;
  if (!decoder->headerRead) return GEMIMG_ERR_STATE;
  const img::DecodedHeader& header = img::DecodedHeaderOf(decoder->codec);
  gemimg::FillInfo(header.facts, static_cast<uint32_t>(header.paletteCount), info);
  return GEMIMG_OK;
}

GEMIMG_API gemimg_result gemimg_decoder_palette(const gemimg_decoder* decoder, gemimg_rgb* entries,
                                                uint32_t* count) {
  if (decoder == nullptr || entries == nullptr || count == nullptr) return GEMIMG_ERR_ARGUMENT;
  if (!decoder->headerRead) return GEMIMG_ERR_STATE;
  const img::DecodedHeader& header = img::DecodedHeaderOf(decoder->codec);
  *count = static_cast<uint32_t>(header.paletteCount);
  for (int32_t i = 0; i < header.paletteCount; ++i)
    entries[i] = {header.palette[i].red, header.palette[i].green, header.palette[i].blue};
  return GEMIMG_OK;
}

GEMIMG_API gemimg_result gemimg_decoder_line_format(const gemimg_decoder* decoder,
                                                    gemimg_line_format* format) {
  if (decoder == nullptr || format == nullptr) return GEMIMG_ERR_ARGUMENT;
  if (!decoder->headerRead) return GEMIMG_ERR_STATE;
  *format = gemimg_line_format{};
  gemimg_info info;
  gemimg_decoder_info(decoder, &info);
  format->bits_per_pixel = info.bits_per_pixel;
  format->width = info.width;
  format->height = info.height;
  bool blueFirst = decoder->codec.setup.colourOrder == img::ChannelOrder::BLUE_GREEN_RED;
  format->flags = blueFirst ? GEMIMG_LINES_BLUE_FIRST : 0u;
  return gemimg_decoder_palette(decoder, format->palette, &format->palette_count);
}

GEMIMG_API gemimg_result gemimg_decoder_line(const gemimg_decoder* decoder, const uint8_t** line,
                                             uint32_t* index) {
  if (decoder == nullptr || line == nullptr || index == nullptr) return GEMIMG_ERR_ARGUMENT;
  if (!decoder->lineReady) return GEMIMG_ERR_STATE;
  *line = img::DecodedLineOf(decoder->codec);
  *index = static_cast<uint32_t>(decoder->codec.lineIndex);
  return GEMIMG_OK;
}

GEMIMG_API gemimg_result gemimg_decoder_place(const gemimg_decoder* decoder, int32_t* line,
                                              uint64_t* offset) {
  if (decoder == nullptr || line == nullptr || offset == nullptr) return GEMIMG_ERR_ARGUMENT;
  img::DecoderPlace place = img::PlaceOf(decoder->codec);
  *line = place.line < 0 ? GEMIMG_LINE_IN_HEADER : place.line;
  *offset = place.offset;
  return GEMIMG_OK;
}

GEMIMG_API size_t gemimg_decoder_describe(const gemimg_decoder* decoder, char* text, size_t capacity) {
  gemimg_result result = decoder == nullptr     ? GEMIMG_ERR_ARGUMENT
                         : decoder->failure < 0 ? decoder->failure
                                                : decoder->lastEvent;
  const char* words = gemimg_strerror(result);
  int32_t line = 0;
  uint64_t offset = 0;
  if (decoder != nullptr) gemimg_decoder_place(decoder, &line, &offset);
  char buffer[96];
  int length = !IsPlaced(result) ? std::snprintf(buffer, sizeof buffer, "%s", words)
               : line == GEMIMG_LINE_IN_HEADER
                   ? std::snprintf(buffer, sizeof buffer, "%s in the header", words)
                   : std::snprintf(buffer, sizeof buffer, "%s at line %d", words, static_cast<int>(line));
  size_t whole = length > 0 ? static_cast<size_t>(length) : 0;
  if (text != nullptr && capacity > 0) {
    size_t copied = whole < capacity - 1 ? whole : capacity - 1;
    std::memcpy(text, buffer, copied);
    text[copied] = '\0';
  }
  return whole;
}

}  // extern "C"
