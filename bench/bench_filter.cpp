// SPDX-License-Identifier: MIT
// bench_filter - fltLoad and fltSave in process, through the loaded module
// and an in-memory kernel, beside memcpy of the same decoded bytes.
//
//   load/PICTURE/chunkN   fltLoad with chunks of N bytes; the line callback
//                         copies each line into a whole image, as a host does
//   memcpy/PICTURE        memcpy of the decoded bytes, a line at a time, from
//                         one image to another: the memory-bandwidth reference
//   save/PICTURE          fltSave of a 1-plane picture from a whole image
//   library/PICTURE/piece65536  libgemimg's decoder pushed the file in
//                         pieces of 64 KiB; every line it hands out copied
//                         into a whole image, as the load's callback does
//   libread/PICTURE/push65536  a host's loop over the first form: the file
//                         read in pieces of 64 KiB into the host's buffer
//                         (a copy, as fread does), each pushed
//   libread/PICTURE/pull  the decoder reading the file itself through a
//                         read callback (a copy into its 64 KiB chunk)
//   libread/PICTURE/exact the same with exact reads: never a byte past the
//                         image, a read a record's head and one its bytes
//   libgive/PICTURE       the whole file given at once (no copy), next()
//   expand/PICTURE/FORMAT the decoded lines (made beforehand) expanded into
//                         a whole image of RGB or BGRA pixels by the
//                         tables; FORMAT_plain by the plain path, a pixel
//                         at a time with a division and a remainder each
//   libsave/PICTURE       libgemimg's encoder writing a picture into memory
//                         with no flags: a 1-plane one as a basic file
//                         (fltSave's bytes), a planar one as an XIMG
//                         palette file of the greedy coding
//   libsmall/PICTURE      the same with the smallest records, and for a
//                         1-plane picture vertical replication: the files
//                         imgtool writes (fileBytes: the file's size)
//   copies/noise/chunkN   the copies a load of a file of bit strings makes
//                         whatever its decoder does: the file read in
//                         chunks of N bytes (as the kernel's read copies
//                         it), every line's bytes copied from the chunk
//                         into a line buffer (as a bit string is), and from
//                         there into the image (as the host's callback
//                         does); the floor of the noise page's load
//
// --module=PATH loads another build's module (imgflt.so) instead of the
// one built beside this program: the same pictures and cases, for
// comparing builds (bench/compare-loads).
//
// bytes_per_second counts the decoded line data (what the host receives, or
// hands over to a save), lines/s the image lines. bench/ratios runs this
// program and divides each case's median by its picture's memcpy median.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "gemimg.h"
#include "runs.h"

namespace {

using bench::Bytes;
using bench::Picture;

constexpr uint32_t CHUNK_SIZES[] = {4096, 65536};

void CountLines(benchmark::State& state, const Picture& picture, size_t bytesPerRun) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytesPerRun));
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(picture.height), benchmark::Counter::kIsIterationInvariantRate);
}

void Load(benchmark::State& state, const std::string& name, uint32_t chunkSize) {
  const Picture& picture = bench::PictureNamed(name);
  bench::LoadRun run(picture, chunkSize);
  for (auto _ : state) {
    if (run.Run() != SUCCESS) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(run.Image().data());
    benchmark::ClobberMemory();
  }
  CountLines(state, picture, picture.DeliveredBytes());
  state.counters["fileBytes"] = static_cast<double>(picture.file.size());
}

void Memcpy(benchmark::State& state, const std::string& name) {
  const Picture& picture = bench::PictureNamed(name);
  size_t lineBytes = static_cast<size_t>(picture.deliveredLineBytes);
  Bytes from(picture.DeliveredBytes(), 0x5A);
  Bytes to(from.size());
  for (auto _ : state) {
    for (int32_t y = 0; y < picture.height; ++y)
      std::memcpy(to.data() + y * lineBytes, from.data() + y * lineBytes, lineBytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  CountLines(state, picture, to.size());
}

void Copies(benchmark::State& state, const std::string& name, uint32_t chunkSize) {
  const Picture& picture = bench::PictureNamed(name);
  const size_t lineBytes = static_cast<size_t>(picture.deliveredLineBytes);
  const size_t fileBytes = picture.file.size();
  const size_t height = static_cast<size_t>(picture.height);
  Bytes chunk(std::max<size_t>(chunkSize, lineBytes));
  Bytes line(lineBytes);
  Bytes image(picture.DeliveredBytes());
  // Line bytes are taken from every place in the chunk that holds a whole
  // line, so that they come from where the last read put them.
  const size_t linePlaces = chunk.size() - lineBytes + 1;
  for (auto _ : state) {
    size_t read = 0;
    for (size_t y = 0; y < height; ++y) {
      // The file is read as the lines go, in proportion.
      size_t readBy = (y + 1) * fileBytes / height;
      for (; read < readBy; read += chunkSize)
        std::memcpy(chunk.data(), picture.file.data() + read, std::min<size_t>(chunkSize, fileBytes - read));
      std::memcpy(line.data(), chunk.data() + (y * lineBytes) % linePlaces, lineBytes);
      std::memcpy(image.data() + y * lineBytes, line.data(), lineBytes);
    }
    benchmark::DoNotOptimize(image.data());
    benchmark::ClobberMemory();
  }
  CountLines(state, picture, image.size());
}

void Save(benchmark::State& state, const std::string& name) {
  const Picture& picture = bench::PictureNamed(name);
  bench::SaveRun run(picture.source);
  for (auto _ : state) {
    if (run.Run() != SUCCESS) state.SkipWithError("save failed");
  }
  CountLines(state, picture, picture.source.bits.size());
}

constexpr size_t LIBRARY_PIECE = 65536;

void LibraryLoad(benchmark::State& state, const std::string& name) {
  const Picture& picture = bench::PictureNamed(name);
  Bytes image(picture.DeliveredBytes());
  const size_t lineBytes = static_cast<size_t>(picture.deliveredLineBytes);
  for (auto _ : state) {
    gemimg_decoder* decoder = nullptr;
    gemimg_decoder_new(nullptr, &decoder);
    gemimg_result r = GEMIMG_NEED_INPUT;
    size_t offset = 0;
    while (r >= 0 && r != GEMIMG_DONE) {
      size_t taken = 0;
      size_t piece = std::min(LIBRARY_PIECE, picture.file.size() - offset);
      r = piece == 0 ? gemimg_decoder_end(decoder)
                     : gemimg_decoder_push(decoder, picture.file.data() + offset, piece, &taken);
      offset += taken;
      if (r == GEMIMG_LINE) {
        const uint8_t* line = nullptr;
        uint32_t index = 0;
        gemimg_decoder_line(decoder, &line, &index);
        std::memcpy(image.data() + index * lineBytes, line, lineBytes);
      }
    }
    gemimg_decoder_free(decoder);
    if (r != GEMIMG_DONE) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(image.data());
    benchmark::ClobberMemory();
  }
  CountLines(state, picture, picture.DeliveredBytes());
}

// The image every library case copies its lines into, as a host does.
struct ImageSink {
  Bytes image;
  size_t lineBytes;
  void Take(gemimg_decoder* decoder) {
    const uint8_t* line = nullptr;
    uint32_t index = 0;
    gemimg_decoder_line(decoder, &line, &index);
    std::memcpy(image.data() + index * lineBytes, line, lineBytes);
  }
};

// Pushes pieces the host read into its own buffer: the loop every host
// writes over the first form.
gemimg_result PushReadPieces(const Bytes& file, ImageSink* sink) {
  Bytes piece(LIBRARY_PIECE);
  gemimg_decoder* decoder = nullptr;
  gemimg_decoder_new(nullptr, &decoder);
  gemimg_result r = GEMIMG_NEED_INPUT;
  size_t read = 0;
  size_t at = 0;
  size_t filled = 0;
  while (r >= 0 && r != GEMIMG_DONE) {
    if (at == filled) {
      filled = std::min(LIBRARY_PIECE, file.size() - read);
      std::memcpy(piece.data(), file.data() + read, filled);
      read += filled;
      at = 0;
    }
    size_t taken = 0;
    r = filled == 0 ? gemimg_decoder_end(decoder)
                    : gemimg_decoder_push(decoder, piece.data() + at, filled - at, &taken);
    at += taken;
    if (r == GEMIMG_LINE) sink->Take(decoder);
  }
  gemimg_decoder_free(decoder);
  return r;
}

struct MemoryReader {
  const Bytes* file;
  size_t at;
};

ptrdiff_t ReadMemory(void* user, void* buffer, size_t count) {
  auto* reader = static_cast<MemoryReader*>(user);
  size_t placed = std::min(count, reader->file->size() - reader->at);
  std::memcpy(buffer, reader->file->data() + reader->at, placed);
  reader->at += placed;
  return static_cast<ptrdiff_t>(placed);
}

// The one loop: next() until done, the input read or given.
gemimg_result NextUntilDone(const Bytes& file, int readFlags, ImageSink* sink) {
  gemimg_decoder* decoder = nullptr;
  gemimg_decoder_new(nullptr, &decoder);
  MemoryReader reader{&file, 0};
  if (readFlags < 0)
    gemimg_decoder_give(decoder, file.data(), file.size(), GEMIMG_INPUT_END);
  else
    gemimg_decoder_set_reader(decoder, ReadMemory, &reader, static_cast<uint32_t>(readFlags));
  gemimg_result r = GEMIMG_OK;
  while ((r = gemimg_decoder_next(decoder)) == GEMIMG_HEADER || r == GEMIMG_LINE)
    if (r == GEMIMG_LINE) sink->Take(decoder);
  gemimg_decoder_free(decoder);
  return r;
}

constexpr int GIVEN_WHOLE = -1;

enum class LibraryInput { PUSH_READ_PIECES, PULL_CHUNKED, PULL_EXACT, GIVEN_WHOLE };

void LibraryRead(benchmark::State& state, const std::string& name, LibraryInput input) {
  const Picture& picture = bench::PictureNamed(name);
  ImageSink sink{Bytes(picture.DeliveredBytes()), static_cast<size_t>(picture.deliveredLineBytes)};
  for (auto _ : state) {
    gemimg_result r = input == LibraryInput::PUSH_READ_PIECES ? PushReadPieces(picture.file, &sink)
                      : input == LibraryInput::PULL_CHUNKED   ? NextUntilDone(picture.file, 0, &sink)
                      : input == LibraryInput::PULL_EXACT
                          ? NextUntilDone(picture.file, GEMIMG_READ_EXACT, &sink)
                          : NextUntilDone(picture.file, GIVEN_WHOLE, &sink);
    if (r != GEMIMG_DONE) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(sink.image.data());
    benchmark::ClobberMemory();
  }
  CountLines(state, picture, picture.DeliveredBytes());
}

// The picture's lines and their format, decoded once.
struct DecodedLines {
  gemimg_line_format format{};
  std::vector<Bytes> lines;
};

const DecodedLines& LinesOf(const Picture& picture) {
  static std::map<std::string, DecodedLines> made;
  DecodedLines& lines = made[picture.name];
  if (!lines.lines.empty()) return lines;
  gemimg_decoder* decoder = nullptr;
  gemimg_decoder_new(nullptr, &decoder);
  gemimg_decoder_give(decoder, picture.file.data(), picture.file.size(), GEMIMG_INPUT_END);
  gemimg_result r = GEMIMG_OK;
  while ((r = gemimg_decoder_next(decoder)) == GEMIMG_HEADER || r == GEMIMG_LINE) {
    if (r == GEMIMG_HEADER) gemimg_decoder_line_format(decoder, &lines.format);
    if (r != GEMIMG_LINE) continue;
    const uint8_t* line = nullptr;
    uint32_t index = 0;
    gemimg_decoder_line(decoder, &line, &index);
    lines.lines.emplace_back(line, line + picture.deliveredLineBytes);
  }
  gemimg_decoder_free(decoder);
  return lines;
}

void Expand(benchmark::State& state, const std::string& name, gemimg_pixel_format format, uint32_t flags) {
  const Picture& picture = bench::PictureNamed(name);
  const DecodedLines& lines = LinesOf(picture);
  const size_t rowBytes = size_t{lines.format.width} * gemimg_pixel_bytes(format);
  Bytes image(rowBytes * lines.format.height);
  gemimg_expand_options options{};
  options.format = format;
  options.flags = flags;
  options.pixels = image.data();
  options.stride = static_cast<ptrdiff_t>(rowBytes);
  for (auto _ : state) {
    gemimg_expander* expander = nullptr;
    gemimg_expander_new(&lines.format, &options, &expander);
    for (const Bytes& line : lines.lines) {
      uint32_t first = 0;
      uint32_t rows = 0;
      gemimg_expander_put_line(expander, line.data(), &first, &rows);
    }
    gemimg_expander_free(expander);
    benchmark::DoNotOptimize(image.data());
    benchmark::ClobberMemory();
  }
  CountLines(state, picture, image.size());
}

int AppendBytes(void* user, const void* bytes, size_t count) {
  auto* out = static_cast<Bytes*>(user);
  out->insert(out->end(), static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + count);
  return 0;
}

// What the encoder takes of a picture: a 1-plane one's bits, a planar
// one's values.
const Bytes& EncodedLines(const Picture& picture) {
  return picture.planes == 1 ? picture.source.bits : picture.pixels;
}

void LibrarySave(benchmark::State& state, const std::string& name, uint32_t flags) {
  const Picture& picture = bench::PictureNamed(name);
  const Bytes& lines = EncodedLines(picture);
  gemimg_encoder_options options{};
  options.kind = picture.planes == 1 ? GEMIMG_KIND_BASIC : GEMIMG_KIND_XIMG_PALETTE;
  options.planes = static_cast<uint32_t>(picture.planes);
  options.width = static_cast<uint32_t>(picture.width);
  options.height = static_cast<uint32_t>(picture.height);
  options.flags = flags;
  options.write = AppendBytes;
  const size_t lineBytes = gemimg_encoder_line_bytes(&options);
  Bytes file;
  file.reserve(picture.file.size() * 2 + 65536);
  options.write_user = &file;
  for (auto _ : state) {
    file.clear();
    gemimg_encoder* encoder = nullptr;
    gemimg_encoder_new(&options, &encoder);
    for (int32_t y = 0; y < picture.height; ++y)
      gemimg_encoder_write_line(encoder, lines.data() + static_cast<size_t>(y) * lineBytes);
    if (gemimg_encoder_finish(encoder) != GEMIMG_OK) state.SkipWithError("encode failed");
    gemimg_encoder_free(encoder);
    benchmark::DoNotOptimize(file.data());
  }
  CountLines(state, picture, lines.size());
  state.counters["fileBytes"] = static_cast<double>(file.size());
}

// The pictures are made when a benchmark first needs them, so that a
// filtered run makes only its own.
void RegisterAll() {
  for (const std::string& name : bench::PictureNames()) {
    for (uint32_t chunk : CHUNK_SIZES)
      benchmark::RegisterBenchmark(("load/" + name + "/chunk" + std::to_string(chunk)).c_str(),
                                   [name, chunk](benchmark::State& s) { Load(s, name, chunk); })
          ->Unit(benchmark::kMillisecond);
    if (name == "noise")
      for (uint32_t chunk : CHUNK_SIZES)
        benchmark::RegisterBenchmark(("copies/" + name + "/chunk" + std::to_string(chunk)).c_str(),
                                     [name, chunk](benchmark::State& s) { Copies(s, name, chunk); })
            ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("library/" + name + "/piece" + std::to_string(LIBRARY_PIECE)).c_str(),
                                 [name](benchmark::State& s) { LibraryLoad(s, name); })
        ->Unit(benchmark::kMillisecond);
    const std::pair<const char*, LibraryInput> inputs[] = {{"push65536", LibraryInput::PUSH_READ_PIECES},
                                                           {"pull", LibraryInput::PULL_CHUNKED},
                                                           {"exact", LibraryInput::PULL_EXACT}};
    for (const auto& [label, input] : inputs)
      benchmark::RegisterBenchmark(("libread/" + name + "/" + label).c_str(), [name,
                                                                               input](benchmark::State& s) {
        LibraryRead(s, name, input);
      })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("libgive/" + name).c_str(), [name](benchmark::State& s) {
      LibraryRead(s, name, LibraryInput::GIVEN_WHOLE);
    })->Unit(benchmark::kMillisecond);
    const std::pair<const char*, gemimg_pixel_format> formats[] = {{"rgb", GEMIMG_PIXEL_RGB},
                                                                   {"bgra", GEMIMG_PIXEL_BGRA}};
    for (const auto& [label, format] : formats)
      for (uint32_t flags : {0u, GEMIMG_EXPAND_PLAIN})
        benchmark::RegisterBenchmark(
            ("expand/" + name + "/" + label + (flags != 0 ? "_plain" : "")).c_str(),
            [name, format, flags](benchmark::State& s) { Expand(s, name, format, flags); })
            ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("memcpy/" + name).c_str(), [name](benchmark::State& s) {
      Memcpy(s, name);
    })->Unit(benchmark::kMillisecond);
    const bool onePlane = bench::IsOnePlanePage(name);
    if (onePlane)
      benchmark::RegisterBenchmark(("save/" + name).c_str(), [name](benchmark::State& s) {
        Save(s, name);
      })->Unit(benchmark::kMillisecond);
    // The encoder's colour kinds are not measured here.
    if (bench::IsColourPicture(name)) continue;
    benchmark::RegisterBenchmark(("libsave/" + name).c_str(), [name](benchmark::State& s) {
      LibrarySave(s, name, 0);
    })->Unit(benchmark::kMillisecond);
    const uint32_t smallest =
        GEMIMG_ENCODE_SMALLEST_RECORDS | (onePlane ? GEMIMG_ENCODE_VERTICAL_REPLICATION : 0u);
    benchmark::RegisterBenchmark(("libsmall/" + name).c_str(), [name, smallest](benchmark::State& s) {
      LibrarySave(s, name, smallest);
    })->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  bench::TakeModuleArgument(&argc, argv);
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
