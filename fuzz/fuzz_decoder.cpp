// SPDX-License-Identifier: MIT
// fuzz_decoder - libgemimg's decoder on an arbitrary file, pushed in
// pieces and read through its read callback in reads whose sizes the
// input chooses, held to itself and to fltLoad; its lines expanded to the
// host's pixels, the tables held to the plain path.
//
// Input: 2 control bytes, then the file.
//   byte 0  the seed of the piece and read sizes (1 to 64 bytes, now and
//           then 4 KiB)
//   byte 1  bit 0: clip solid runs; bit 1: exact reads; bits 2-4: the
//           pixel format of the expansion (of the five); bits 5-7: its
//           clip and size (as it is; the middle; a third; twice, up to
//           256 x 256; 1 x 1; a tall row; a wide one; the clip, a third)
//
// Checks: the pieces the input chooses, one byte at a time (every record
// then through the reference path), the whole file in one push, the
// decoder reading the file itself and the file given whole give the same
// result, place, palette and lines; reads stop where the push stopped
// (exact reads never pass it; chunked ones hand back what they read past
// it); the same lines and palette as fltLoad of the same bytes, its
// result matched to the library's; the lines handed out expand to the
// same pixels by the tables as by the plain path; every block of the
// caller's allocator back. Files past 4 M pixels stop at the library's
// limit, expansions past 1 M pixels are not made, so that the work stays
// bounded.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_outcome.h"
#include "gemimg.h"
#include "img.h"
#include "recording_kernel.h"
#include "support/gemimg_runs.h"

namespace {

using gemimgtest::Bytes;
using gemimgtest::Decoded;

constexpr size_t CONTROL_BYTES = 2;
constexpr uint64_t MOST_PIXELS = uint64_t{1} << 22;
constexpr const char* FILE_NAME = "fuzz.img";
constexpr uint32_t FILTER_CHUNK_SIZE = 65536;

[[noreturn]] void Fail(const char* what) { fuzzoutcome::Fail("fuzz_decoder", what); }

struct Blocks {
  int live = 0;
};

void* CountedAlloc(void* user, size_t size) {
  void* block = std::malloc(size);
  if (block != nullptr) ++static_cast<Blocks*>(user)->live;
  return block;
}

void CountedFree(void* user, void* block) {
  --static_cast<Blocks*>(user)->live;
  std::free(block);
}

// Piece sizes from a seed: mostly small, sometimes large.
gemimgtest::PieceSizes PiecesFrom(uint8_t seed) {
  return [state = uint32_t{seed} * 2654435761u + 1](size_t) mutable {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return (state & 15) == 0 ? size_t{4096} : size_t{1} + (state >> 8) % 64;
  };
}

// Options of every decoder here: the counting allocator, the limit.
gemimg_decoder_options OptionsWith(const gemimg_allocator* allocator, uint32_t flags) {
  gemimg_decoder_options options{};
  options.allocator = allocator;
  options.limits.max_pixels = MOST_PIXELS;
  options.flags = flags;
  return options;
}

Decoded Decode(const Bytes& file, const gemimgtest::PieceSizes& pieces, uint32_t flags) {
  Blocks blocks;
  gemimg_allocator allocator{CountedAlloc, CountedFree, &blocks};
  gemimg_decoder_options options = OptionsWith(&allocator, flags);
  Decoded decoded = gemimgtest::DecodeInPieces(file, pieces, &options);
  if (blocks.live != 0) Fail("blocks of the allocator not given back");
  if (!decoded.takenWhole) Fail("a push took more than it was given");
  return decoded;
}

void ExpectSame(const Decoded& a, const Decoded& b, const char* what) {
  if (a.result != b.result || a.palette.size() != b.palette.size() || a.lines != b.lines ||
      a.indices != b.indices)
    Fail(what);
  if (a.placeLine != b.placeLine || a.placeOffset != b.placeOffset) Fail(what);
  for (size_t i = 0; i < a.palette.size(); ++i)
    if (a.palette[i].red != b.palette[i].red || a.palette[i].green != b.palette[i].green ||
        a.palette[i].blue != b.palette[i].blue)
      Fail(what);
}

// The decoder reading the file itself, in reads of the sizes the seed
// chooses.
gemimgtest::Pulled Pull(const Bytes& file, const gemimgtest::PieceSizes& reads, uint32_t flags,
                        uint32_t readFlags) {
  Blocks blocks;
  gemimg_allocator allocator{CountedAlloc, CountedFree, &blocks};
  gemimg_decoder_options options = OptionsWith(&allocator, flags);
  gemimgtest::MemoryStream stream;
  stream.bytes = &file;
  stream.sizes = reads;
  gemimgtest::Pulled pulled = gemimgtest::DecodeByReading(&stream, readFlags, &options);
  if (blocks.live != 0) Fail("blocks of the allocator not given back");
  if (stream.smallestAsk == 0 || stream.largestAsk > GEMIMG_READ_CHUNK_BYTES)
    Fail("a read asked for 0 or too many");
  return pulled;
}

void HoldReadsToThePush(const gemimgtest::Pulled& pulled, const Decoded& pushed, bool exact) {
  ExpectSame(pulled.decoded, pushed, "reading differs from pushing");
  // Past a file's end, or past a failure, there is no image to keep to.
  if (exact && pulled.decoded.result == GEMIMG_DONE && pulled.unused != 0)
    Fail("exact reads passed the image");
  if (pulled.streamAt - pulled.unused != pushed.bytesTaken) Fail("reads did not stop where the push stopped");
}

// ---- expansion --------------------------------------------------------------

constexpr uint64_t MOST_EXPANDED_PIXELS = uint64_t{1} << 20;
constexpr uint32_t LARGEST_UPSCALED_SIDE = 256;

gemimg_expand_options AreaOf(uint32_t choice, uint32_t width, uint32_t height) {
  gemimg_expand_options options{};
  auto third = [](uint32_t side) { return side / 3 > 0 ? side / 3 : 1; };
  switch (choice) {
    case 1:  // the middle half
      options.clip = {width / 4, height / 4, width / 2, height / 2};
      break;
    case 2:
      options.width = third(width), options.height = third(height);
      break;
    case 3:
      options.width = std::min(2 * width, LARGEST_UPSCALED_SIDE);
      options.height = std::min(2 * height, LARGEST_UPSCALED_SIDE);
      break;
    case 4:
      options.width = options.height = 1;
      break;
    case 5:
      options.width = 1, options.height = std::min(height * 2, LARGEST_UPSCALED_SIDE);
      break;
    case 6:
      options.width = std::min(width * 2, LARGEST_UPSCALED_SIDE), options.height = 1;
      break;
    case 7:
      options.clip = {width / 3, height / 5, width - width / 3, height - height / 5};
      options.width = third(options.clip.width), options.height = third(options.clip.height);
      break;
    default:
      break;
  }
  return options;
}

// The lines handed out, through an expander into an image.
Bytes Expanded(const Decoded& decoded, const gemimg_line_format& format, gemimg_expand_options options,
               uint32_t rowWidth, uint32_t rowHeight, gemimg_result* made) {
  Blocks blocks;
  gemimg_allocator allocator{CountedAlloc, CountedFree, &blocks};
  const size_t rowBytes = size_t{rowWidth} * gemimg_pixel_bytes(options.format);
  Bytes image(rowBytes * rowHeight + 1, 0xA5);
  options.pixels = image.data();
  options.stride = static_cast<ptrdiff_t>(rowBytes);
  options.allocator = &allocator;
  gemimg_expander* expander = nullptr;
  *made = gemimg_expander_new(&format, &options, &expander);
  if (*made != GEMIMG_OK) return {};
  for (const Bytes& line : decoded.lines) {
    uint32_t first = 0;
    uint32_t rows = 0;
    if (gemimg_expander_put_line(expander, line.data(), &first, &rows) < 0)
      Fail("a line the expander refused");
    if (rows > 0 && (first + rows > rowHeight)) Fail("rows past the image");
  }
  gemimg_expander_free(expander);
  if (blocks.live != 0) Fail("blocks of the expander's allocator not given back");
  if (image.back() != 0xA5) Fail("the expander wrote past the last row");
  return image;
}

void HoldExpansionToThePlainPath(const Decoded& decoded, uint8_t control) {
  // An image of no pixels has no area to choose in.
  if (!decoded.headerRead || decoded.info.width == 0 || decoded.info.height == 0) return;
  const gemimg_pixel_format format = static_cast<gemimg_pixel_format>((control >> 2 & 7) % 5);
  const gemimg_info& info = decoded.info;
  gemimg_line_format lines{};
  lines.bits_per_pixel = info.bits_per_pixel;
  lines.width = info.width;
  lines.height = info.height;
  lines.palette_count = static_cast<uint32_t>(decoded.palette.size());
  std::copy(decoded.palette.begin(), decoded.palette.end(), lines.palette);
  gemimg_expand_options options = AreaOf(control >> 5, info.width, info.height);
  options.format = format;
  const gemimg_rect& clip = options.clip;
  const uint32_t clipWidth = clip.width != 0 ? clip.width : info.width;
  const uint32_t clipHeight = clip.height != 0 ? clip.height : info.height;
  const uint32_t rowWidth = options.width != 0 ? options.width : clipWidth;
  const uint32_t rowHeight = options.height != 0 ? options.height : clipHeight;
  if (uint64_t{rowWidth} * rowHeight > MOST_EXPANDED_PIXELS || uint64_t{clipWidth} * clipHeight > MOST_PIXELS)
    return;
  gemimg_result fastMade = GEMIMG_OK;
  gemimg_result plainMade = GEMIMG_OK;
  Bytes fast = Expanded(decoded, lines, options, rowWidth, rowHeight, &fastMade);
  options.flags = GEMIMG_EXPAND_PLAIN;
  Bytes plain = Expanded(decoded, lines, options, rowWidth, rowHeight, &plainMade);
  if (fastMade != plainMade) Fail("the two paths refuse different expansions");
  // Indices of colour, and scaled indices, are refused; nothing else.
  const bool scaled = rowWidth != clipWidth || rowHeight != clipHeight;
  const bool refused = format == GEMIMG_PIXEL_INDEX && (info.bits_per_pixel == 24 || scaled);
  if (fastMade != GEMIMG_OK && !refused) Fail("an expansion of the decoder's lines refused");
  if (fast != plain) Fail("the tables expand otherwise than the plain path");
}

// What fltLoad delivers of the same bytes, lines red first.
struct Filtered {
  int32_t probed = 0;
  int32_t result = 0;
  FileInfo info{};
  std::vector<Bytes> lines;
  std::vector<PaletteEntry> palette;
};

int32_t IMG_CALL KeepLine(FileInfo* info, BitmapDesc*, uint8_t* line, int32_t, int32_t, int32_t,
                          uintptr_t value) {
  auto* filtered = reinterpret_cast<Filtered*>(value);
  size_t bytes = info->bitsPerPixel == 24  ? 3u * static_cast<size_t>(info->width)
                 : info->bitsPerPixel == 8 ? static_cast<size_t>(info->width)
                 : info->bitsPerPixel == 4 ? (static_cast<size_t>(info->width) + 1) / 2
                                           : (static_cast<size_t>(info->width) + 7) / 8;
  Bytes kept(line, line + bytes);
  filtered->lines.push_back(info->bitsPerPixel == 24 ? gemimgtest::RedFirst(kept) : kept);
  return CALLBACK_GO_ON;
}

Filtered Filter(const Bytes& file, bool clip) {
  testkernel::RecordingKernel kernel;
  kernel.SetRecording(false);
  kernel.AddFile(FILE_NAME, file);
  Filtered out;
  int32_t handle = kernel.HostSideOpen(FILE_NAME);
  InfoRequest probe{handle, &out.info};
  out.probed = fltInfo(&probe);
  kernel.HostSideClose(handle);
  if (out.probed != SUCCESS) return out;
  BitmapDesc bitmap{};
  bitmap.bitsPerPixel = 24;
  LoadOptions options{clip ? CLIP_SOLID_RUNS : 0u};
  FileInfo info = out.info;
  LoadRequest request{FILE_NAME,         &bitmap, KeepLine, reinterpret_cast<uintptr_t>(&out),
                      FILTER_CHUNK_SIZE, &info,   &options};
  out.result = fltLoad(&request);
  out.palette.assign(bitmap.palette, bitmap.palette + (bitmap.paletteCount > 0 ? bitmap.paletteCount : 0));
  if (!kernel.Problems().empty()) Fail("the filter left blocks or handles behind");
  return out;
}

// The library's result as fltInfo's and fltLoad's would be.
bool ResultsMatch(const Decoded& library, const Filtered& filter) {
  if (filter.probed == ERR_READ)
    return library.result == GEMIMG_ERR_TRUNCATED || library.result == GEMIMG_ERR_NOT_GEM;
  if (filter.probed == ERR_FORMAT) return library.result == GEMIMG_ERR_NOT_GEM;
  // A file of no lines is done for the filter once it is probed; the
  // library reads its header all the same.
  if (filter.info.height == 0) return true;
  switch (filter.result) {
    case SUCCESS:
      return library.result == GEMIMG_DONE;
    case ERR_FORMAT:
      return library.result == GEMIMG_ERR_UNSUPPORTED;
    case ERR_CORRUPT:
      return library.result == GEMIMG_ERR_CORRUPT || library.result == GEMIMG_ERR_TRUNCATED;
    default:
      return false;
  }
}

void HoldToTheFilter(const Decoded& library, const Filtered& filter) {
  if (!ResultsMatch(library, filter)) Fail("the library's result is not the filter's");
  if (filter.probed != SUCCESS || filter.info.height == 0) return;
  if (library.lines != filter.lines) Fail("the library's lines are not the filter's");
  if (library.result != GEMIMG_DONE) return;
  if (library.palette.size() != filter.palette.size()) Fail("the palettes differ in size");
  for (size_t i = 0; i < filter.palette.size(); ++i)
    if (library.palette[i].red != filter.palette[i].red ||
        library.palette[i].green != filter.palette[i].green ||
        library.palette[i].blue != filter.palette[i].blue)
      Fail("the palettes differ");
}

const char* ResultName(gemimg_result result) { return gemimg_strerror(result); }

}  // namespace

std::string FuzzOutcome(const uint8_t* data, size_t size) {
  if (size < CONTROL_BYTES) return "too short for the control bytes";
  const Bytes file(data + CONTROL_BYTES, data + size);
  const bool clip = (data[1] & 1) != 0;
  const uint32_t flags = clip ? GEMIMG_DECODE_CLIP_SOLID_RUNS : 0u;
  const bool exact = (data[1] & 2) != 0;
  Decoded chosen = Decode(file, PiecesFrom(data[0]), flags);
  ExpectSame(Decode(file, gemimgtest::PiecesOf(1), flags), chosen, "one byte at a time differs");
  Decoded whole = Decode(file, gemimgtest::PiecesOf(file.size() + 1), flags);
  ExpectSame(whole, chosen, "the whole file differs");
  HoldReadsToThePush(Pull(file, PiecesFrom(data[0]), flags, exact ? GEMIMG_READ_EXACT : 0u), whole, exact);
  if (chosen.result != GEMIMG_ERR_LIMIT) HoldExpansionToThePlainPath(chosen, data[1]);
  if (chosen.result != GEMIMG_ERR_LIMIT) HoldToTheFilter(chosen, Filter(file, clip));
  return std::string(ResultName(chosen.result)) + " after " + std::to_string(chosen.indices.size()) +
         " lines";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzOutcome(data, size);
  return 0;
}
