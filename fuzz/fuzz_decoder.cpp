// SPDX-License-Identifier: MIT
// fuzz_decoder - libgemimg's decoder on an arbitrary file, pushed in
// pieces whose sizes the input chooses, held to itself and to fltLoad.
//
// Input: 2 control bytes, then the file.
//   byte 0  the seed of the piece sizes (1 to 64 bytes, now and then 4 KiB)
//   byte 1  bit 0: clip solid runs
//
// Checks: the pieces the input chooses, one byte at a time (every record
// then through the reference path) and the whole file in one push give the
// same result, palette and lines; the same lines and palette as fltLoad of
// the same bytes, its result matched to the library's; every block of the
// caller's allocator back. Files past 4 M pixels stop at the library's
// limit, so that the work stays bounded.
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

Decoded Decode(const Bytes& file, const gemimgtest::PieceSizes& pieces, uint32_t flags) {
  Blocks blocks;
  gemimg_allocator allocator{CountedAlloc, CountedFree, &blocks};
  gemimg_decoder_options options{};
  options.allocator = &allocator;
  options.limits.max_pixels = MOST_PIXELS;
  options.flags = flags;
  Decoded decoded = gemimgtest::DecodeInPieces(file, pieces, &options);
  if (blocks.live != 0) Fail("blocks of the allocator not given back");
  if (!decoded.takenWhole) Fail("a push took more than it was given");
  return decoded;
}

void ExpectSame(const Decoded& a, const Decoded& b, const char* what) {
  if (a.result != b.result || a.palette.size() != b.palette.size() || a.lines != b.lines || a.indices != b.indices)
    Fail(what);
  for (size_t i = 0; i < a.palette.size(); ++i)
    if (a.palette[i].red != b.palette[i].red || a.palette[i].green != b.palette[i].green ||
        a.palette[i].blue != b.palette[i].blue)
      Fail(what);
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
  size_t bytes = info->bitsPerPixel == 24 ? 3u * static_cast<size_t>(info->width)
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
  LoadRequest request{FILE_NAME, &bitmap, KeepLine, reinterpret_cast<uintptr_t>(&out), FILTER_CHUNK_SIZE, &info,
                      &options};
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
    if (library.palette[i].red != filter.palette[i].red || library.palette[i].green != filter.palette[i].green ||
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
  Decoded chosen = Decode(file, PiecesFrom(data[0]), flags);
  ExpectSame(Decode(file, gemimgtest::PiecesOf(1), flags), chosen, "one byte at a time differs");
  ExpectSame(Decode(file, gemimgtest::PiecesOf(file.size() + 1), flags), chosen, "the whole file differs");
  if (chosen.result != GEMIMG_ERR_LIMIT) HoldToTheFilter(chosen, Filter(file, clip));
  return std::string(ResultName(chosen.result)) + " after " + std::to_string(chosen.indices.size()) + " lines";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzOutcome(data, size);
  return 0;
}
