// SPDX-License-Identifier: MIT
// fuzz_encoder - libgemimg's encoder on arbitrary lines: the file it writes
// must read back as written, through the library (pushed, and read by the
// decoder itself in exact reads that end at the file's end) and through
// fltLoad. With the smallest records, every line's bytes are also coded
// by the fast encoder of smallest records and its reference, which must
// agree byte for byte and in their count.
//
// Input: 8 control bytes, then the lines' bytes (used over and over).
//   byte 0     the kind and planes: basic 1-plane, XIMG palettes of 1 to 8
//              planes, grey, 24-bit
//   bytes 1-2  width, 0 to 1023 (high bits first)
//   byte 3     height, 0 to 63
//   byte 4     bit 0: vertical replication; bit 1: every other line a
//              copy of the one before; bit 2: the smallest records;
//              bit 3: every line of an XIMG palette is first offered with
//              its bytes as they come, values past the planes included
//              (refused then, and given again with the values cut to the
//              planes)
//   byte 5     palette entries given (of 2^planes); also where in the
//              output block the line encoders start
//   bytes 6-7  the resolution, 0 to 1023 dpi
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_outcome.h"
#include "gemimg.h"
#include "img.h"
#include "img_encode.h"
#include "img_output.h"
#include "recording_kernel.h"
#include "support/gemimg_runs.h"

namespace {

using gemimgtest::Bytes;

constexpr size_t CONTROL_BYTES = 8;
// Both masks are a power of two less one, so the AND keeps every value in range without a rejected
// input. This one also bounds the resolution.
constexpr uint32_t WIDTH_MASK = 1023;
constexpr uint32_t HEIGHT_MASK = 63;
constexpr const char* FILE_NAME = "encoded.img";

[[noreturn]] void Fail(const char* what) { fuzzoutcome::Fail("fuzz_encoder", what); }

struct Kind {
  gemimg_kind kind;
  uint32_t planes;
};

Kind KindOf(uint8_t selector) {
  static const Kind KINDS[] = {
      {GEMIMG_KIND_BASIC, 1},        {GEMIMG_KIND_XIMG_PALETTE, 1},     {GEMIMG_KIND_XIMG_PALETTE, 2},
      {GEMIMG_KIND_XIMG_PALETTE, 3}, {GEMIMG_KIND_XIMG_PALETTE, 4},     {GEMIMG_KIND_XIMG_PALETTE, 5},
      {GEMIMG_KIND_XIMG_PALETTE, 6}, {GEMIMG_KIND_XIMG_PALETTE, 7},     {GEMIMG_KIND_XIMG_PALETTE, 8},
      {GEMIMG_KIND_XIMG_GREY, 8},    {GEMIMG_KIND_XIMG_TRUE_COLOUR, 24}};
  return KINDS[selector % (sizeof KINDS / sizeof KINDS[0])];
}

int32_t IMG_CALL KeepLine(FileInfo* info, BitmapDesc*, uint8_t* line, int32_t, int32_t, int32_t,
                          uintptr_t value) {
  auto* lines = reinterpret_cast<std::vector<Bytes>*>(value);
  size_t bytes = info->bitsPerPixel == 24  ? 3u * static_cast<size_t>(info->width)
                 : info->bitsPerPixel == 8 ? static_cast<size_t>(info->width)
                 : info->bitsPerPixel == 4 ? (static_cast<size_t>(info->width) + 1) / 2
                                           : (static_cast<size_t>(info->width) + 7) / 8;
  Bytes kept(line, line + bytes);
  lines->push_back(info->bitsPerPixel == 24 ? gemimgtest::RedFirst(kept) : kept);
  return CALLBACK_GO_ON;
}

std::vector<Bytes> ThroughTheFilter(const Bytes& file) {
  testkernel::RecordingKernel kernel;
  kernel.SetRecording(false);
  kernel.AddFile(FILE_NAME, file);
  FileInfo info{};
  int32_t handle = kernel.HostSideOpen(FILE_NAME);
  InfoRequest probe{handle, &info};
  int32_t probed = fltInfo(&probe);
  kernel.HostSideClose(handle);
  std::vector<Bytes> lines;
  // A file of no lines and no pixels is 16 bytes: enough for the probe.
  if (probed != SUCCESS) Fail("fltInfo refused an encoded file");
  BitmapDesc bitmap{};
  bitmap.bitsPerPixel = 8;
  LoadOptions options{0};
  LoadRequest request{FILE_NAME, &bitmap, KeepLine, reinterpret_cast<uintptr_t>(&lines),
                      4096,      &info,   &options};
  if (fltLoad(&request) != SUCCESS) Fail("fltLoad refused an encoded file");
  if (!kernel.Problems().empty()) Fail("the filter left blocks or handles behind");
  return lines;
}

int32_t AppendBlock(uintptr_t target, const uint8_t* bytes, uint32_t count) {
  reinterpret_cast<Bytes*>(target)->insert(reinterpret_cast<Bytes*>(target)->end(), bytes, bytes + count);
  return static_cast<int32_t>(count);
}

// The records of one line from a line encoder, its block filled to start
// before them.
using SmallestEncoder = int32_t (*)(const uint8_t*, int32_t, img::OutputBuffer*);
Bytes LineRecords(SmallestEncoder encode, const Bytes& line, uint32_t start) {
  Bytes block(img::OUTPUT_BLOCK_BYTES);
  Bytes written;
  img::OutputBuffer output{block.data(), start, AppendBlock, reinterpret_cast<uintptr_t>(&written)};
  if (encode(line.data(), static_cast<int32_t>(line.size()), &output) != img::RESULT_OK ||
      img::FinishOutput(&output) != img::RESULT_OK)
    Fail("a line encoder failed on memory");
  return Bytes(written.begin() + start, written.end());
}

// The fast encoder of smallest records and its reference agree on a line,
// wherever in the block it begins.
void CheckSmallestLine(const Bytes& line, uint8_t where) {
  // Most starts near the block's end, where records cross into the next.
  const uint32_t start = img::OUTPUT_BLOCK_BYTES - 1 - uint32_t{where} * 13 % 700;
  const Bytes fast = LineRecords(img::EncodeSmallestLine, line, start);
  if (fast != LineRecords(img::EncodeSmallestLineReference, line, start))
    Fail("the fast encoder of smallest records differs from its reference");
  if (fast.size() != img::SmallestLineBytes(line.data(), static_cast<int32_t>(line.size()), UINT32_MAX))
    Fail("the smallest records' count differs from the records");
}

// Each line offered as it is first: refused exactly when a value is past
// the planes (and nothing of it written), then given with its values cut.
gemimg_result EncodeOfferingRaw(gemimg_encoder_options options, const std::vector<Bytes>& lines,
                                uint32_t mask, Bytes* file) {
  options.write = gemimgtest::WriteToBytes;
  options.write_user = file;
  gemimg_encoder* encoder = nullptr;
  gemimg_result r = gemimg_encoder_new(&options, &encoder);
  if (r != GEMIMG_OK) return r;
  for (const Bytes& line : lines) {
    bool pastPlanes = false;
    Bytes cut = line;
    for (uint8_t& value : cut) {
      pastPlanes = pastPlanes || (value & ~mask) != 0;
      value = static_cast<uint8_t>(value & mask);
    }
    const size_t before = file->size();
    r = gemimg_encoder_write_line(encoder, line.data());
    if (pastPlanes != (r == GEMIMG_ERR_ARGUMENT))
      Fail("a line past the planes was not refused, or a valid one was");
    if (pastPlanes && file->size() != before) Fail("a refused line wrote bytes");
    if (pastPlanes) r = gemimg_encoder_write_line(encoder, cut.data());
    if (r != GEMIMG_OK) break;
  }
  if (r == GEMIMG_OK) r = gemimg_encoder_finish(encoder);
  gemimg_encoder_free(encoder);
  return r;
}

}  // namespace

std::string FuzzOutcome(const uint8_t* data, size_t size) {
  if (size < CONTROL_BYTES) return "too short for the control bytes";
  const Kind kind = KindOf(data[0]);
  gemimg_encoder_options options{};
  options.kind = kind.kind;
  options.planes = kind.planes;
  options.width = (uint32_t{data[1]} << 8 | data[2]) & WIDTH_MASK;
  options.height = data[3] & HEIGHT_MASK;
  const bool smallest = (data[4] & 4) != 0;
  options.flags = (data[4] & 1) != 0 ? GEMIMG_ENCODE_VERTICAL_REPLICATION : 0u;
  if (smallest) options.flags |= GEMIMG_ENCODE_SMALLEST_RECORDS;
  options.x_dpi = options.y_dpi = (uint32_t{data[6]} << 8 | data[7]) & WIDTH_MASK;
  std::vector<gemimg_rgb> palette;
  if (kind.kind == GEMIMG_KIND_XIMG_PALETTE) palette.resize(data[5] % ((1u << kind.planes) + 1));
  const uint8_t* bytes = data + CONTROL_BYTES;
  const size_t available = size - CONTROL_BYTES;
  size_t next = 0;
  auto take = [&] { return available == 0 ? uint8_t{0x5A} : bytes[next++ % available]; };
  for (gemimg_rgb& entry : palette) entry = {take(), take(), take()};
  options.palette = palette.data();
  options.palette_count = static_cast<uint32_t>(palette.size());
  const size_t lineBytes = gemimg_encoder_line_bytes(&options);
  std::vector<Bytes> lines;
  for (uint32_t y = 0; y < options.height; ++y) {
    if ((data[4] & 2) != 0 && y % 2 == 1) {
      lines.push_back(lines.back());
      continue;
    }
    Bytes line(lineBytes);
    for (uint8_t& byte : line) byte = take();
    lines.push_back(line);
  }

  if (smallest)
    for (const Bytes& line : lines) CheckSmallestLine(line, data[5]);
  const bool offerRaw = (data[4] & 8) != 0 && kind.kind == GEMIMG_KIND_XIMG_PALETTE;
  const uint32_t valueMask = (1u << kind.planes) - 1;
  Bytes file;
  if (offerRaw) {
    if (EncodeOfferingRaw(options, lines, valueMask, &file) != GEMIMG_OK)
      Fail("the encoder refused valid lines");
    for (Bytes& line : lines)
      for (uint8_t& value : line) value = static_cast<uint8_t>(value & valueMask);
  } else {
    for (Bytes& line : lines)
      if (kind.kind == GEMIMG_KIND_XIMG_PALETTE)
        for (uint8_t& value : line) value = static_cast<uint8_t>(value & valueMask);
    if (gemimgtest::Encode(options, lines, &file) != GEMIMG_OK) Fail("the encoder refused valid lines");
  }
  gemimgtest::Decoded decoded = gemimgtest::DecodeWhole(file);
  if (decoded.result != GEMIMG_DONE) Fail("the library cannot read what it wrote");
  if (decoded.lines.size() != lines.size()) Fail("lines lost");
  for (size_t y = 0; y < lines.size(); ++y)
    if (decoded.lines[y] != gemimgtest::AsDelivered(lines[y], options)) Fail("a line read back differs");
  if (ThroughTheFilter(file) != decoded.lines) Fail("fltLoad reads another picture");
  // Read back by the decoder itself, exactly: no byte past the file's.
  gemimgtest::MemoryStream stream;
  stream.bytes = &file;
  stream.sizes = gemimgtest::PiecesOf(1 + data[5] % 64);
  gemimgtest::Pulled pulled = gemimgtest::DecodeByReading(&stream, GEMIMG_READ_EXACT);
  if (pulled.decoded.result != GEMIMG_DONE || pulled.decoded.lines != decoded.lines)
    Fail("reading it back differs");
  if (pulled.streamAt != file.size()) Fail("exact reads did not end at the file's end");
  return "encoded " + fuzzoutcome::Size(options.width, options.height) + " in " +
         std::to_string(file.size()) + " bytes";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzOutcome(data, size);
  return 0;
}
