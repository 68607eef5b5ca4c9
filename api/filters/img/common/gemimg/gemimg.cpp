// SPDX-License-Identifier: MIT
// gemimg.cpp - libgemimg's C API over the codec: the decoder fed in
// pieces (img_decode.h), the writer of every kind (img_write.h), the
// probe and the header kinds (img_format.h). Nothing here reads or writes
// a file, and nothing is kept between calls but what the caller's objects
// hold.
#include "gemimg.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "img_decode.h"
#include "img_format.h"
#include "img_output.h"
#include "img_palette.h"
#include "img_write.h"

namespace {

// ---- allocation --------------------------------------------------------------

void* DefaultAlloc(void*, size_t size) { return std::malloc(size); }
// The first argument is the allocator's user pointer, which these two hooks ignore, so
// DEFAULT_ALLOCATOR can leave it null.
void DefaultFree(void*, void* block) { std::free(block); }

constexpr gemimg_allocator DEFAULT_ALLOCATOR = {DefaultAlloc, DefaultFree, nullptr};

// Takes the caller's hooks only as a pair. With one of them missing both are replaced by malloc
// and free, so a block is never got from one allocator and given back to another. The struct is
// returned by value, so the caller's copy need not outlive the call.
gemimg_allocator AllocatorOf(const gemimg_allocator* given) {
  if (given == nullptr || given->alloc == nullptr || given->free == nullptr) return DEFAULT_ALLOCATOR;
  return *given;
}

void* Allocate(const gemimg_allocator& allocator, size_t size) {
  return allocator.alloc(allocator.user, size);
}

// Null is let through, since buffers that were never allocated are released as well.
void Release(const gemimg_allocator& allocator, void* block) {
  if (block != nullptr) allocator.free(allocator.user, block);
}

// An object of the library's in a block of the caller's allocator.
template <typename Object>
Object* CreateObject(const gemimg_allocator& allocator) {
  // The braces value-initialise the object: its pointers start null, its flags false and its
  // failure 0. The free functions and the checks for a negative failure count on that, also for an
  // object given up half made.
  void* block = Allocate(allocator, sizeof(Object));
  return block == nullptr ? nullptr : new (block) Object{};
}

template <typename Object>
void DestroyObject(Object* object) {
  // The allocator lives inside the object, so it is copied out before the destructor runs; the
  // copy then releases the block.
  gemimg_allocator allocator = object->allocator;
  object->~Object();
  Release(allocator, object);
}

// ---- kinds and facts ------------------------------------------------------------

constexpr gemimg_kind KindOf(img::HeaderKind kind) {
  // The switch is constexpr because MakeShapes runs it at compile time. A kind with no case comes
  // out as basic, so a new kind needs a case here and one in HeaderKindOf, its inverse.
  switch (kind) {
    case img::HeaderKind::XIMG_PALETTE:
      return GEMIMG_KIND_XIMG_PALETTE;
    case img::HeaderKind::XIMG_GREY:
      return GEMIMG_KIND_XIMG_GREY;
    case img::HeaderKind::XIMG_TRUE_COLOUR:
      return GEMIMG_KIND_XIMG_TRUE_COLOUR;
    case img::HeaderKind::XIMG_HIGH_COLOUR:
      return GEMIMG_KIND_XIMG_HIGH_COLOUR;
    case img::HeaderKind::XIMG_XRGB:
      return GEMIMG_KIND_XIMG_XRGB;
    case img::HeaderKind::TIMG:
      return GEMIMG_KIND_TIMG;
    case img::HeaderKind::ST_PALETTE:
      return GEMIMG_KIND_ST_PALETTE;
    case img::HeaderKind::STTT_PALETTE:
      return GEMIMG_KIND_STTT_PALETTE;
    case img::HeaderKind::BGR_PIXELS:
      return GEMIMG_KIND_BGR_PIXELS;
    default:
      return GEMIMG_KIND_BASIC;
  }
}

constexpr size_t SHAPE_COUNT = std::size(img::HEADER_SHAPES);

// Built at compile time from the codec's table, entry for entry, so an index means the same kind
// in both and the API's pointers lead to static data.
constexpr std::array<gemimg_header_shape, SHAPE_COUNT> MakeShapes() {
  std::array<gemimg_header_shape, SHAPE_COUNT> shapes{};
  for (size_t i = 0; i < SHAPE_COUNT; ++i) {
    const img::HeaderShape& shape = img::HEADER_SHAPES[i];
    shapes[i] = {KindOf(shape.kind), shape.headerWords, shape.planes,
                 static_cast<uint8_t>(shape.tag == img::HeaderTag::XIMG)};
  }
  return shapes;
}

// The codec's one table of header kinds, as the API hands it out.
constexpr std::array<gemimg_header_shape, SHAPE_COUNT> HEADER_SHAPES = MakeShapes();

// The codec takes the pixel size as two bytes, high byte first: 372 microns (0x0174) goes in as 1
// and 116. Bits above the low 16 are dropped.
uint32_t DpiOf(uint32_t microns) {
  return static_cast<uint32_t>(
      img::MicronsToDpi(static_cast<uint8_t>(microns >> 8), static_cast<uint8_t>(microns)));
}

// Bytes of one line as the caller gets it, with part bytes rounded up. A width of 11 takes (11 +
// 7) / 8 = 2 bytes at 1 bit, (11 + 1) / 2 = 6 at 4 bits and 11 at 8 bits; any other depth counts
// as true colour.
uint32_t DeliveredLineBytes(const img::HeaderFacts& facts) {
  uint32_t width = static_cast<uint32_t>(facts.width);
  switch (facts.deliveredBits) {
    case 1:
      return (width + 7) / 8;
    case 4:
      return (width + 1) / 2;
    case 8:
      return width;
    default:
      return width * img::TRUE_COLOUR_BYTES;
  }
}

// The entries of the palette a header's kind gives: an XIMG or ST file's
// own (one for each value of its planes), a basic file's fixed one or the
// greys (one for each value of the delivered depth), none for colour. The
// decoder's palette has as many.
uint32_t PaletteCountOf(const img::HeaderFacts& facts) {
  if (facts.deliveredBits == img::TRUE_COLOUR_BITS) return 0;
  if (img::HasOwnPalette(facts.kind)) return 1u << facts.planes;
  return 1u << facts.deliveredBits;
}

// Shared by the probe and the decoder, which differ only in where the palette count comes from:
// the probe works it out from the facts, the decoder passes the count of the palette it holds. The
// struct is cleared first, so nothing of the caller's old contents remains.
void FillInfo(const img::HeaderFacts& facts, uint32_t paletteCount, gemimg_info* info) {
  *info = gemimg_info{};
  info->kind = KindOf(facts.kind);
  info->planes = static_cast<uint32_t>(facts.planes);
  info->bits_per_pixel = static_cast<uint32_t>(facts.deliveredBits);
  info->width = static_cast<uint32_t>(facts.width);
  info->height = static_cast<uint32_t>(facts.height);
  info->pixel_width = facts.pixelWidth;
  info->pixel_height = facts.pixelHeight;
  info->x_dpi = DpiOf(facts.pixelWidth);
  info->y_dpi = DpiOf(facts.pixelHeight);
  info->pattern_length = facts.patternLength;
  info->header_words = facts.headerWords;
  info->palette_count = paletteCount;
  info->line_bytes = DeliveredLineBytes(facts);
}

// The codec's answers as the API's.
gemimg_result ResultOf(int32_t decoded) {
  // A code without a case of its own is reported as corrupt data.
  switch (decoded) {
    case img::DECODE_NEED_INPUT:
      return GEMIMG_NEED_INPUT;
    case img::DECODE_HEADER:
      return GEMIMG_HEADER;
    case img::DECODE_LINE:
      return GEMIMG_LINE;
    case img::DECODE_DONE:
      return GEMIMG_DONE;
    case ERR_FORMAT:
      return GEMIMG_ERR_NOT_GEM;
    case img::DECODE_COLOUR_MODEL:
      return GEMIMG_ERR_UNSUPPORTED;
    case img::DECODE_TRUNCATED:
      return GEMIMG_ERR_TRUNCATED;
    case ERR_WRITE:
      return GEMIMG_ERR_WRITE;
    default:
      return GEMIMG_ERR_CORRUPT;
  }
}

// Whole blocks of the decoder's fast path may run this far past a line.
constexpr uint32_t LINE_SLACK = 64;

}  // namespace

// ---- the decoder ------------------------------------------------------------------

struct gemimg_decoder {
  // Kept in the object because each later allocation and the final free must use the same hooks.
  gemimg_allocator allocator;
  // A limit of 0 means no limit.
  gemimg_limits limits;
  img::StreamDecoder codec;
  uint8_t* planeBuffer;
  uint8_t* lineBuffer;
  uint8_t* heldBuffer;    // the padding decision's, where a file needs one
  // Once negative, push and end return it at once and no longer call the codec.
  gemimg_result failure;  // of the library's own: memory, limits
  // Set as the last step of AcceptHeader; the header and palette queries are refused until then.
  bool headerRead;
  // True only while the latest event was a line; Event sets it anew each time.
  bool lineReady;
};

namespace {

bool WithinLimits(const gemimg_limits& limits, const img::HeaderFacts& facts,
                  const img::LineBufferNeeds& needs) {
  // Widened before multiplying: 50000 x 50000 is 2,500,000,000, more than a signed 32-bit product
  // can hold.
  uint64_t pixels = static_cast<uint64_t>(facts.width) * static_cast<uint64_t>(facts.height);
  if (limits.max_pixels != 0 && pixels > limits.max_pixels) return false;
  // The larger of the two line buffers is what counts against the limit, without the slack added
  // later. A line exactly at the limit passes.
  uint32_t lineBytes = needs.planeBytes > needs.lineBytes ? needs.planeBytes : needs.lineBytes;
  return limits.max_line_bytes == 0 || lineBytes <= limits.max_line_bytes;
}

// The header is in: the line buffers of its sizes, once the limits allow.
gemimg_result AcceptHeader(gemimg_decoder* decoder) {
  const img::DecodedHeader& header = img::DecodedHeaderOf(decoder->codec);
  img::LineBufferNeeds needs = img::LineBufferNeedsOf(decoder->codec);
  // Checked before anything is allocated, so an image over the limits costs no line memory.
  if (!WithinLimits(decoder->limits, header.facts, needs)) return GEMIMG_ERR_LIMIT;
  // Both buffers are allocated, also where a line has no bytes, so that no
  // pointer the codec gets is null.
  uint32_t planeBytes = needs.planeBytes + LINE_SLACK;
  uint32_t lineBytes = needs.lineBytes + LINE_SLACK;
  decoder->planeBuffer = static_cast<uint8_t*>(Allocate(decoder->allocator, planeBytes));
  decoder->lineBuffer = static_cast<uint8_t*>(Allocate(decoder->allocator, lineBytes));
  // A buffer that was allocated before another failed stays in the object, and gemimg_decoder_free
  // releases it. The same holds for the returns below.
  if (decoder->planeBuffer == nullptr || decoder->lineBuffer == nullptr) return GEMIMG_ERR_NO_MEMORY;
  // Where the file needs no held bytes the pointer stays null and goes to the codec with a size of
  // 0.
  if (needs.heldBytes > 0) {
    decoder->heldBuffer = static_cast<uint8_t*>(Allocate(decoder->allocator, needs.heldBytes));
    if (decoder->heldBuffer == nullptr) return GEMIMG_ERR_NO_MEMORY;
  }
  int32_t attached =
      img::AttachLineBuffers(&decoder->codec, decoder->planeBuffer, planeBytes, decoder->lineBuffer,
                             lineBytes, decoder->heldBuffer, needs.heldBytes);
  if (attached != SUCCESS) return ResultOf(attached);
  // Set only after the codec has its buffers, so a decoder that failed on the way never answers
  // header queries.
  decoder->headerRead = true;
  return GEMIMG_HEADER;
}

// The one way from a codec answer to an API result, for push and end alike. A header is reported
// only after AcceptHeader has prepared the buffers, so GEMIMG_HEADER can turn into a limit or
// memory error here.
gemimg_result Event(gemimg_decoder* decoder, int32_t decoded) {
  gemimg_result result = decoded == img::DECODE_HEADER ? AcceptHeader(decoder) : ResultOf(decoded);
  // Keeps a failure only if the codec's own answer was not one, as when AcceptHeader turns down a
  // header. The codec does not know of such a failure, so it has to be remembered here to stop the
  // next push.
  if (result < 0 && decoded >= 0) decoder->failure = result;
  decoder->lineReady = result == GEMIMG_LINE;
  return result;
}

}  // namespace

extern "C" {

// The texts are string literals: they last as long as the program and are not the caller's to
// free. A value outside the list falls past the switch to the last return, so the result is never
// null.
GEMIMG_API const char* gemimg_strerror(gemimg_result result) {
  switch (result) {
    case GEMIMG_OK:
      return "success";
    case GEMIMG_NEED_INPUT:
      return "more input is needed";
    case GEMIMG_HEADER:
      return "the header is read";
    case GEMIMG_LINE:
      return "a line is ready";
    case GEMIMG_DONE:
      return "every line has been read";
    case GEMIMG_ERR_ARGUMENT:
      return "invalid argument";
    case GEMIMG_ERR_STATE:
      return "call out of order";
    case GEMIMG_ERR_NO_MEMORY:
      return "out of memory";
    case GEMIMG_ERR_NOT_GEM:
      return "not a GEM IMG file";
    case GEMIMG_ERR_UNSUPPORTED:
      return "a GEM IMG colour model other than RGB";
    case GEMIMG_ERR_LIMIT:
      return "image larger than the limits allow";
    case GEMIMG_ERR_CORRUPT:
      return "corrupt scan line";
    case GEMIMG_ERR_TRUNCATED:
      return "file is truncated";
    case GEMIMG_ERR_WRITE:
      return "write failed";
  }
  return "unknown result";
}

GEMIMG_API size_t gemimg_header_shape_count(void) { return SHAPE_COUNT; }

// Valid indexes run from 0 to the count less one; any other gives null. The pointer is into the
// static table and needs no freeing.
GEMIMG_API const gemimg_header_shape* gemimg_header_shape_at(size_t index) {
  return index < SHAPE_COUNT ? &HEADER_SHAPES[index] : nullptr;
}

// Looks at the first bytes of a file without making a decoder. On any result but GEMIMG_OK, info
// is left as it was.
GEMIMG_API gemimg_result gemimg_probe(const void* bytes, size_t count, gemimg_info* info) {
  if ((bytes == nullptr && count > 0) || info == nullptr) return GEMIMG_ERR_ARGUMENT;
  uint8_t header[img::PROBE_READ_BYTES] = {};
  // The count is cut to the buffer's size before it is narrowed to 32 bits, so a huge count cannot
  // wrap to a small one. Bytes past the buffer are ignored.
  uint32_t held = static_cast<uint32_t>(count < sizeof header ? count : sizeof header);
  // Skipped for no bytes, as the address may then be null, which memcpy does not allow even for a
  // size of 0.
  if (held > 0) std::memcpy(header, bytes, held);
  img::HeaderFacts facts{};
  int32_t probed = img::ProbeFacts(header, held, &facts);
  // The probe ran out of bytes. If those held could still begin a header the caller is asked for
  // more, otherwise more input would not help and the file is refused.
  if (probed == ERR_READ) return img::IsHeaderPrefix(header, held) ? GEMIMG_NEED_INPUT : GEMIMG_ERR_NOT_GEM;
  if (probed != SUCCESS) return GEMIMG_ERR_NOT_GEM;
  FillInfo(facts, PaletteCountOf(facts), info);
  return GEMIMG_OK;
}

// Null options stand for all defaults: malloc and free, no limits, no flags, red first. After the
// argument check the caller's pointer is null on every failure.
GEMIMG_API gemimg_result gemimg_decoder_new(const gemimg_decoder_options* options, gemimg_decoder** decoder) {
  if (decoder == nullptr) return GEMIMG_ERR_ARGUMENT;
  *decoder = nullptr;
  gemimg_decoder_options chosen = options != nullptr ? *options : gemimg_decoder_options{};
  gemimg_allocator allocator = AllocatorOf(chosen.allocator);
  gemimg_decoder* made = CreateObject<gemimg_decoder>(allocator);
  if (made == nullptr) return GEMIMG_ERR_NO_MEMORY;
  // Stored before the object is handed out, since DestroyObject reads the hooks from it.
  made->allocator = allocator;
  made->limits = chosen.limits;
  img::DecoderSetup setup;
  setup.probeHeader = true;
  setup.flags = (chosen.flags & GEMIMG_DECODE_CLIP_SOLID_RUNS) != 0 ? CLIP_SOLID_RUNS : 0u;
  // Without the flag, colour lines come out red first. The order is fixed here for the decoder's
  // whole life.
  setup.colourOrder = (chosen.flags & GEMIMG_DECODE_BLUE_FIRST) != 0 ? img::ChannelOrder::BLUE_GREEN_RED
                                                                     : img::ChannelOrder::RED_GREEN_BLUE;
  img::StartDecoder(&made->codec, setup);
  *decoder = made;
  return GEMIMG_OK;
}

// Works at any stage, as buffers not yet allocated are null. They go before the object, which
// holds the allocator needed to release them.
GEMIMG_API void gemimg_decoder_free(gemimg_decoder* decoder) {
  if (decoder == nullptr) return;
  Release(decoder->allocator, decoder->planeBuffer);
  Release(decoder->allocator, decoder->lineBuffer);
  Release(decoder->allocator, decoder->heldBuffer);
  DestroyObject(decoder);
}

// The caller moves on by taken bytes and pushes the rest again, because the codec can stop at an
// event, such as a line, before it has used all its input. taken is zeroed first, so it also holds
// a usable value when the call is refused.
GEMIMG_API gemimg_result gemimg_decoder_push(gemimg_decoder* decoder, const void* bytes, size_t count,
                                             size_t* taken) {
  if (taken != nullptr) *taken = 0;
  if (decoder == nullptr || taken == nullptr || (bytes == nullptr && count > 0)) return GEMIMG_ERR_ARGUMENT;
  if (decoder->failure < 0) return decoder->failure;
  // The codec takes at most 4 GiB a call; the caller pushes the rest.
  uint32_t piece = count < std::numeric_limits<uint32_t>::max() ? static_cast<uint32_t>(count)
                                                                : std::numeric_limits<uint32_t>::max();
  uint32_t used = 0;
  int32_t decoded = img::FeedDecoder(&decoder->codec, static_cast<const uint8_t*>(bytes), piece, &used);
  *taken = used;
  return Event(decoder, decoded);
}

GEMIMG_API gemimg_result gemimg_decoder_end(gemimg_decoder* decoder) {
  if (decoder == nullptr) return GEMIMG_ERR_ARGUMENT;
  if (decoder->failure < 0) return decoder->failure;
  // The end goes through Event like pushed bytes do, so it can also bring up a line or a header
  // rather than only done or truncated.
  return Event(decoder, img::EndDecoderInput(&decoder->codec));
}

GEMIMG_API gemimg_result gemimg_decoder_info(const gemimg_decoder* decoder, gemimg_info* info) {
  if (decoder == nullptr || info == nullptr) return GEMIMG_ERR_ARGUMENT;
  if (!decoder->headerRead) return GEMIMG_ERR_STATE;
  const img::DecodedHeader& header = img::DecodedHeaderOf(decoder->codec);
  // The count comes from the decoded header, so it agrees with the number of entries
  // gemimg_decoder_palette writes.
  FillInfo(header.facts, static_cast<uint32_t>(header.paletteCount), info);
  return GEMIMG_OK;
}

GEMIMG_API gemimg_result gemimg_decoder_palette(const gemimg_decoder* decoder, gemimg_rgb* entries,
                                                uint32_t* count) {
  if (decoder == nullptr || entries == nullptr || count == nullptr) return GEMIMG_ERR_ARGUMENT;
  if (!decoder->headerRead) return GEMIMG_ERR_STATE;
  const img::DecodedHeader& header = img::DecodedHeaderOf(decoder->codec);
  *count = static_cast<uint32_t>(header.paletteCount);
  // The array's size is not passed in, so entries must have room for the palette_count that
  // gemimg_decoder_info reports. With a count of 0 nothing is written.
  for (int32_t i = 0; i < header.paletteCount; ++i)
    entries[i] = {header.palette[i].red, header.palette[i].green, header.palette[i].blue};
  return GEMIMG_OK;
}

GEMIMG_API gemimg_result gemimg_decoder_line(const gemimg_decoder* decoder, const uint8_t** line,
                                             uint32_t* index) {
  if (decoder == nullptr || line == nullptr || index == nullptr) return GEMIMG_ERR_ARGUMENT;
  // A line can be fetched only while the last event was GEMIMG_LINE; the next event that is not a
  // line closes this again. The pointer is to the codec's memory, so the caller should use or copy
  // the line before pushing more.
  if (!decoder->lineReady) return GEMIMG_ERR_STATE;
  *line = img::DecodedLineOf(decoder->codec);
  *index = static_cast<uint32_t>(decoder->codec.lineIndex);
  return GEMIMG_OK;
}

}  // extern "C"

// ---- the encoder ------------------------------------------------------------------

struct gemimg_encoder {
  gemimg_allocator allocator;
  gemimg_write_fn write;
  void* writeUser;
  // The encoder's own copy, in the codec's entry type. The writer's format points at it, so the
  // object must stay at its address.
  PaletteEntry palette[img::PALETTE_ENTRIES];
  // Collects the output of the writer; output points to it.
  uint8_t* block;
  // This and previousLine stay null when the format does not need them.
  uint8_t* codedLine;
  uint8_t* previousLine;
  img::OutputBuffer output;
  img::ImageWriter writer;
  // The first write failure; every later line or finish returns it.
  gemimg_result failure;
  bool finished;
};

namespace {

// The block's writes, to the caller's callback; a write of nothing is not
// passed on.
int32_t WriteToCaller(uintptr_t target, const uint8_t* bytes, uint32_t count) {
  // The target is the encoder's own address, put into output by gemimg_encoder_new.
  auto* encoder = reinterpret_cast<gemimg_encoder*>(target);
  if (count == 0) return 0;
  // The caller's callback says 0 for success, while the output buffer expects the number of bytes
  // written or -1, so the answer is translated.
  return encoder->write(encoder->writeUser, bytes, count) == 0 ? static_cast<int32_t>(count) : -1;
}

// The inverse of KindOf, for writing. A value the API does not know becomes a basic header.
img::HeaderKind HeaderKindOf(gemimg_kind kind) {
  switch (kind) {
    case GEMIMG_KIND_XIMG_PALETTE:
      return img::HeaderKind::XIMG_PALETTE;
    case GEMIMG_KIND_XIMG_GREY:
      return img::HeaderKind::XIMG_GREY;
    case GEMIMG_KIND_XIMG_TRUE_COLOUR:
      return img::HeaderKind::XIMG_TRUE_COLOUR;
    case GEMIMG_KIND_XIMG_HIGH_COLOUR:
      return img::HeaderKind::XIMG_HIGH_COLOUR;
    case GEMIMG_KIND_XIMG_XRGB:
      return img::HeaderKind::XIMG_XRGB;
    case GEMIMG_KIND_TIMG:
      return img::HeaderKind::TIMG;
    case GEMIMG_KIND_ST_PALETTE:
      return img::HeaderKind::ST_PALETTE;
    case GEMIMG_KIND_STTT_PALETTE:
      return img::HeaderKind::STTT_PALETTE;
    case GEMIMG_KIND_BGR_PIXELS:
      return img::HeaderKind::BGR_PIXELS;
    default:
      return img::HeaderKind::BASIC;
  }
}

// Capped before the cast, so a dpi above the int32_t range does not turn negative.
uint32_t MicronsOf(uint32_t dpi) {
  constexpr uint32_t LARGEST = static_cast<uint32_t>(std::numeric_limits<int32_t>::max());
  return img::DpiToMicrons(static_cast<int32_t>(dpi < LARGEST ? dpi : LARGEST));
}

// The options as the codec's format; false for sizes its header cannot
// hold, which the format check then refuses.
img::ImageFormat FormatOf(const gemimg_encoder_options& options, const PaletteEntry* palette) {
  constexpr uint32_t TOO_LARGE = static_cast<uint32_t>(img::IMG_MAX_DIMENSION) + 1;
  img::ImageFormat format;
  format.kind = HeaderKindOf(options.kind);
  format.planes = static_cast<int32_t>(options.planes < 64 ? options.planes : 64);
  // Cut to one past the largest allowed size rather than cast directly: 3,000,000,000 as an
  // int32_t would be -1,294,967,296, but here it becomes a value that is plainly too large. Planes
  // and palette count are capped in the same way.
  format.width = static_cast<int32_t>(options.width < TOO_LARGE ? options.width : TOO_LARGE);
  format.height = static_cast<int32_t>(options.height < TOO_LARGE ? options.height : TOO_LARGE);
  format.pixelWidth = MicronsOf(options.x_dpi);
  format.pixelHeight = MicronsOf(options.y_dpi);
  format.palette = palette;
  format.paletteCount = static_cast<int32_t>(options.palette_count < 1024 ? options.palette_count : 1024);
  format.verticalReplication = (options.flags & GEMIMG_ENCODE_VERTICAL_REPLICATION) != 0;
  format.smallestRecords = (options.flags & GEMIMG_ENCODE_SMALLEST_RECORDS) != 0;
  return format;
}

// The null checks come first because FormatOf reads through options. A palette address is required
// only when the options count entries in it.
bool ValidOptions(const gemimg_encoder_options* options) {
  if (options == nullptr || options->write == nullptr) return false;
  if (options->palette_count > 0 && options->palette == nullptr) return false;
  // The entries themselves are not looked at here, only their count.
  const PaletteEntry standIn{};
  return img::CheckImageFormat(FormatOf(*options, &standIn)) == SUCCESS;
}

// Stops at no failure in between: each buffer is tried, and what was got stays in the encoder for
// the caller to release with FreeEncoderBuffers.
gemimg_result AllocateEncoderBuffers(gemimg_encoder* encoder, const img::ImageFormat& format) {
  img::WriterNeeds needs = img::WriterNeedsOf(format);
  encoder->block = static_cast<uint8_t*>(Allocate(encoder->allocator, img::OUTPUT_BLOCK_BYTES));
  if (needs.codedLineBytes > 0)
    encoder->codedLine = static_cast<uint8_t*>(Allocate(encoder->allocator, needs.codedLineBytes));
  if (needs.previousLineBytes > 0)
    encoder->previousLine = static_cast<uint8_t*>(Allocate(encoder->allocator, needs.previousLineBytes));
  // A null line buffer counts as a failure only where bytes were asked for.
  bool refused = encoder->block == nullptr || (needs.codedLineBytes > 0 && encoder->codedLine == nullptr) ||
                 (needs.previousLineBytes > 0 && encoder->previousLine == nullptr);
  return refused ? GEMIMG_ERR_NO_MEMORY : GEMIMG_OK;
}

void FreeEncoderBuffers(gemimg_encoder* encoder) {
  Release(encoder->allocator, encoder->block);
  Release(encoder->allocator, encoder->codedLine);
  Release(encoder->allocator, encoder->previousLine);
}

}  // namespace

extern "C" {

// Answers before any encoder exists, so a caller can size its lines first. The palette count is
// set to 0, which keeps the check from depending on a palette the caller may not have yet. Null or
// refused options give 0.
GEMIMG_API size_t gemimg_encoder_line_bytes(const gemimg_encoder_options* options) {
  if (options == nullptr) return 0;
  img::ImageFormat format = FormatOf(*options, nullptr);
  format.paletteCount = 0;
  if (img::CheckImageFormat(format) != SUCCESS) return 0;
  return img::GivenLineBytes(format);
}

GEMIMG_API gemimg_result gemimg_encoder_new(const gemimg_encoder_options* options, gemimg_encoder** encoder) {
  if (encoder == nullptr) return GEMIMG_ERR_ARGUMENT;
  *encoder = nullptr;
  if (!ValidOptions(options)) return GEMIMG_ERR_ARGUMENT;
  gemimg_allocator allocator = AllocatorOf(options->allocator);
  gemimg_encoder* made = CreateObject<gemimg_encoder>(allocator);
  if (made == nullptr) return GEMIMG_ERR_NO_MEMORY;
  made->allocator = allocator;
  made->write = options->write;
  made->writeUser = options->write_user;
  // Bounded by the options' count and by the array. Each entry is turned round from red, green,
  // blue to blue, green, red; entries not given stay zero.
  for (uint32_t i = 0; i < options->palette_count && i < img::PALETTE_ENTRIES; ++i)
    made->palette[i] =
        PaletteEntry{options->palette[i].blue, options->palette[i].green, options->palette[i].red, 0};
  // Built again now that the copied palette exists, so the writer does not depend on the caller's
  // array after this call.
  img::ImageFormat format = FormatOf(*options, made->palette);
  if (AllocateEncoderBuffers(made, format) != GEMIMG_OK) {
    // The buffers go first, as they need the allocator inside the object; those that were not
    // allocated are null and are skipped.
    FreeEncoderBuffers(made);
    DestroyObject(made);
    return GEMIMG_ERR_NO_MEMORY;
  }
  made->output = img::OutputBuffer{made->block, 0, WriteToCaller, reinterpret_cast<uintptr_t>(made)};
  // The header goes into the block; nothing reaches the caller before the
  // block fills or the file is finished.
  if (img::StartImageWriter(&made->writer, format, &made->output, made->codedLine, made->previousLine) !=
      SUCCESS)
    made->failure = GEMIMG_ERR_WRITE;
  *encoder = made;
  // A failed start does not fail this call: it is kept in the encoder, and the first line or
  // finish returns it.
  return GEMIMG_OK;
}

GEMIMG_API gemimg_result gemimg_encoder_write_line(gemimg_encoder* encoder, const void* line) {
  // A line of no bytes (width 0) needs no address.
  if (encoder == nullptr || (line == nullptr && encoder->writer.givenLineBytes > 0))
    return GEMIMG_ERR_ARGUMENT;
  if (encoder->failure < 0) return encoder->failure;
  // Lines beyond the height given in the options are refused, as are lines after finishing. This
  // is not stored as a failure, so the file can still be finished.
  if (encoder->finished || encoder->writer.linesGiven >= encoder->writer.format.height)
    return GEMIMG_ERR_STATE;
  if (img::WriteImageLine(&encoder->writer, static_cast<const uint8_t*>(line)) != SUCCESS)
    encoder->failure = GEMIMG_ERR_WRITE;
  return encoder->failure < 0 ? encoder->failure : GEMIMG_OK;
}

// Has to be called once all lines are given, to bring out what is still in the block. Called too
// early it only returns a state error, and the caller can go on with the missing lines.
GEMIMG_API gemimg_result gemimg_encoder_finish(gemimg_encoder* encoder) {
  if (encoder == nullptr) return GEMIMG_ERR_ARGUMENT;
  if (encoder->failure < 0) return encoder->failure;
  if (encoder->finished) return GEMIMG_ERR_STATE;
  if (encoder->writer.linesGiven != encoder->writer.format.height) return GEMIMG_ERR_STATE;
  // Marked before the last write, so a finish that fails is not run a second time; a repeated call
  // then returns the stored failure.
  encoder->finished = true;
  if (img::FinishImageWriter(&encoder->writer) != SUCCESS) encoder->failure = GEMIMG_ERR_WRITE;
  return encoder->failure < 0 ? encoder->failure : GEMIMG_OK;
}

// Does not finish the file: output still waiting in the block is dropped. It can be called at any
// stage, also after a failure.
GEMIMG_API void gemimg_encoder_free(gemimg_encoder* encoder) {
  if (encoder == nullptr) return;
  FreeEncoderBuffers(encoder);
  DestroyObject(encoder);
}

}  // extern "C"
