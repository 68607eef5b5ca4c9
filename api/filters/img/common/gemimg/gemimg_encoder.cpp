// SPDX-License-Identifier: MIT
// gemimg_encoder.cpp - libgemimg's encoder over the codec's writer of
// every kind (img_write.h): lines in, the file's bytes to the caller's
// write callback through one output block.
#include <cstring>
#include <limits>

#include "gemimg.h"
#include "gemimg_internal.h"
#include "gemimg_results.h"
#include "img_output.h"
#include "img_palette.h"
#include "img_write.h"

struct gemimg_encoder {
  gemimg_allocator allocator;
  gemimg_write_fn write;
  void* writeUser;
  PaletteEntry palette[img::PALETTE_ENTRIES];
  uint8_t* block;
  uint8_t* codedLine;
  uint8_t* previousLine;
  img::OutputBuffer output;
  img::ImageWriter writer;
  gemimg_result failure;
  bool finished;
  gemimg::CallbackGuard guard;
};

namespace gemimg {
namespace {

// The block's writes, to the caller's callback, with the encoder marked
// busy; a write of nothing is not passed on.
int32_t WriteToCaller(uintptr_t target, const uint8_t* bytes, uint32_t count) {
  auto* encoder = reinterpret_cast<gemimg_encoder*>(target);
  if (count == 0) return 0;
  encoder->guard.busy = true;
  int written = encoder->write(encoder->writeUser, bytes, count);
  encoder->guard.busy = false;
  return written == 0 ? static_cast<int32_t>(count) : -1;
}

uint32_t MicronsOf(uint32_t dpi) {
  constexpr uint32_t LARGEST = static_cast<uint32_t>(std::numeric_limits<int32_t>::max());
  return img::DpiToMicrons(static_cast<int32_t>(dpi < LARGEST ? dpi : LARGEST));
}

// The options as the codec's format: false for a kind the API does not
// name. Sizes the header cannot hold are kept past its largest, so that
// the format check refuses them.
bool FormatOf(const gemimg_encoder_options& options, const PaletteEntry* palette, img::ImageFormat* format) {
  constexpr uint32_t TOO_LARGE = static_cast<uint32_t>(img::IMG_MAX_DIMENSION) + 1;
  constexpr uint32_t TOO_MANY_PLANES = 64;
  constexpr uint32_t TOO_MANY_ENTRIES = 1024;
  *format = img::ImageFormat{};
  if (!HeaderKindOf(options.kind, &format->kind)) return false;
  format->planes = static_cast<int32_t>(options.planes < TOO_MANY_PLANES ? options.planes : TOO_MANY_PLANES);
  format->width = static_cast<int32_t>(options.width < TOO_LARGE ? options.width : TOO_LARGE);
  format->height = static_cast<int32_t>(options.height < TOO_LARGE ? options.height : TOO_LARGE);
  format->pixelWidth = MicronsOf(options.x_dpi);
  format->pixelHeight = MicronsOf(options.y_dpi);
  format->palette = palette;
  format->paletteCount = static_cast<int32_t>(options.palette_count < TOO_MANY_ENTRIES ? options.palette_count
                                                                                       : TOO_MANY_ENTRIES);
  format->verticalReplication = (options.flags & GEMIMG_ENCODE_VERTICAL_REPLICATION) != 0;
  format->smallestRecords = (options.flags & GEMIMG_ENCODE_SMALLEST_RECORDS) != 0;
  return true;
}

bool ValidOptions(const gemimg_encoder_options* options) {
  if (options == nullptr || options->write == nullptr) return false;
  if (options->palette_count > 0 && options->palette == nullptr) return false;
  if (!KnownFlags(options->flags, ENCODER_FLAGS) || !KeepsAllocatorRules(options->allocator)) return false;
  // The entries themselves are not looked at here, only their count.
  const PaletteEntry standIn{};
  img::ImageFormat format;
  return FormatOf(*options, &standIn, &format) && img::CheckImageFormat(format) == img::RESULT_OK;
}

gemimg_result AllocateEncoderBuffers(gemimg_encoder* encoder, const img::ImageFormat& format) {
  img::WriterNeeds needs = img::WriterNeedsOf(format);
  gemimg_result made = AllocateArray(encoder->allocator, img::OUTPUT_BLOCK_BYTES, &encoder->block);
  if (made == GEMIMG_OK && needs.codedLineBytes > 0)
    made = AllocateArray(encoder->allocator, needs.codedLineBytes, &encoder->codedLine);
  if (made == GEMIMG_OK && needs.previousLineBytes > 0)
    made = AllocateArray(encoder->allocator, needs.previousLineBytes, &encoder->previousLine);
  return made;
}

void FreeEncoder(gemimg_encoder* encoder) {
  Release(encoder->allocator, encoder->block);
  Release(encoder->allocator, encoder->codedLine);
  Release(encoder->allocator, encoder->previousLine);
  DestroyObject(encoder);
}

// After a call that may have run the write callback: the encoder freed
// there goes now, and the call says so.
gemimg_result Returning(gemimg_encoder* encoder, gemimg_result result) {
  if (!encoder->guard.freeNoted) return result;
  FreeEncoder(encoder);
  return GEMIMG_ERR_STATE;
}

}  // namespace
}  // namespace gemimg

extern "C" {

GEMIMG_API size_t gemimg_encoder_line_bytes(const gemimg_encoder_options* options) {
  if (options == nullptr) return 0;
  img::ImageFormat format;
  if (!gemimg::FormatOf(*options, nullptr, &format)) return 0;
  format.paletteCount = 0;
  if (img::CheckImageFormat(format) != img::RESULT_OK) return 0;
  return img::GivenLineBytes(format);
}

GEMIMG_API gemimg_result gemimg_encoder_new(const gemimg_encoder_options* options, gemimg_encoder** encoder) {
  if (encoder == nullptr) return GEMIMG_ERR_ARGUMENT;
  *encoder = nullptr;
  if (!gemimg::ValidOptions(options)) return GEMIMG_ERR_ARGUMENT;
  gemimg_allocator allocator = gemimg::AllocatorOf(options->allocator);
  gemimg_encoder* made = nullptr;
  gemimg_result created = gemimg::CreateObject(allocator, &made);
  if (created != GEMIMG_OK) return created;
  made->allocator = allocator;
  made->write = options->write;
  made->writeUser = options->write_user;
  for (uint32_t i = 0; i < options->palette_count && i < img::PALETTE_ENTRIES; ++i)
    made->palette[i] =
        PaletteEntry{options->palette[i].blue, options->palette[i].green, options->palette[i].red, 0};
  img::ImageFormat format;
  gemimg::FormatOf(*options, made->palette, &format);
  gemimg_result allocated = gemimg::AllocateEncoderBuffers(made, format);
  if (allocated != GEMIMG_OK) {
    gemimg::FreeEncoder(made);
    return allocated;
  }
  made->output = img::OutputBuffer{made->block, 0, gemimg::WriteToCaller, reinterpret_cast<uintptr_t>(made)};
  // The header goes into the block; nothing reaches the caller before the
  // block fills or the file is finished.
  made->failure = gemimg::LibraryResultOf(
      img::StartImageWriter(&made->writer, format, &made->output, made->codedLine, made->previousLine));
  *encoder = made;
  return GEMIMG_OK;
}

GEMIMG_API gemimg_result gemimg_encoder_write_line(gemimg_encoder* encoder, const void* line) {
  // A line of no bytes (width 0) needs no address.
  if (encoder == nullptr || (line == nullptr && encoder->writer.givenLineBytes > 0))
    return GEMIMG_ERR_ARGUMENT;
  if (encoder->guard.busy) return GEMIMG_ERR_STATE;
  if (encoder->failure < 0) return encoder->failure;
  if (encoder->finished || encoder->writer.linesGiven >= encoder->writer.format.height)
    return GEMIMG_ERR_STATE;
  gemimg_result written =
      gemimg::LibraryResultOf(img::WriteImageLine(&encoder->writer, static_cast<const uint8_t*>(line)));
  // A value the planes cannot hold refuses that line alone; a write that
  // failed ends the file.
  if (written < 0 && written != GEMIMG_ERR_ARGUMENT) encoder->failure = written;
  return gemimg::Returning(encoder, written);
}

GEMIMG_API gemimg_result gemimg_encoder_finish(gemimg_encoder* encoder) {
  if (encoder == nullptr) return GEMIMG_ERR_ARGUMENT;
  if (encoder->guard.busy) return GEMIMG_ERR_STATE;
  if (encoder->failure < 0) return encoder->failure;
  if (encoder->finished) return GEMIMG_ERR_STATE;
  if (encoder->writer.linesGiven != encoder->writer.format.height) return GEMIMG_ERR_STATE;
  encoder->finished = true;
  encoder->failure = gemimg::LibraryResultOf(img::FinishImageWriter(&encoder->writer));
  return gemimg::Returning(encoder, encoder->failure);
}

GEMIMG_API void gemimg_encoder_free(gemimg_encoder* encoder) {
  if (encoder == nullptr) return;
  if (encoder->guard.busy) {
    encoder->guard.freeNoted = true;
    return;
  }
  gemimg::FreeEncoder(encoder);
}

}  // extern "C"
