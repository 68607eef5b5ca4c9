// bench_filter - fltLoad and fltSave in process, through the loaded module
// and an in-memory kernel, beside memcpy of the same decoded bytes.
//
// Each load's callback copies the line out, as a host does; bytes/s count
// the decoded line data delivered. Compare a case's time with the memcpy
// case of the same image to read it as a multiple of memory bandwidth.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "images.h"
#include "module.h"
#include "recording_kernel.h"

namespace {

using bench::Bytes;
using testkernel::Module;
using testkernel::RecordingKernel;

constexpr const char* FILE_NAME = "bench.img";

// ---- images and their files ---------------------------------------------

struct Picture {
  std::string name;
  Bytes file;  // the IMG file
  int32_t width;
  int32_t height;
  int32_t deliveredLineBytes;
  bench::BitImage source;  // for saves (1-bit pictures only)
};

// The host side of a save: the image and the one line buffer it lends.
struct SaveContext {
  const bench::BitImage* image;
  Bytes lineBuffer;
  LineFormat format{0};
};

int32_t IMG_CALL StartSave(BitmapDesc*, uintptr_t*, int32_t, uintptr_t* copyA, uint8_t** lineBuffer, int32_t,
                           uintptr_t, uintptr_t, LineFormat** lineFormat) {
  auto* context = reinterpret_cast<SaveContext*>(*copyA);
  *lineBuffer = context->lineBuffer.data();
  *lineFormat = &context->format;
  return 1;
}

int32_t IMG_CALL SupplyLine(BitmapDesc*, uintptr_t, uint8_t* lineBuffer, int32_t index, int32_t, uintptr_t a,
                            uintptr_t, uintptr_t, LineFormat*) {
  auto* context = reinterpret_cast<SaveContext*>(a);
  size_t lineBytes = static_cast<size_t>(context->image->LineBytes());
  std::memcpy(lineBuffer, context->image->bits.data() + static_cast<size_t>(index) * lineBytes, lineBytes);
  return 1;
}

int32_t IMG_CALL EndSave(BitmapDesc*, uintptr_t*, uintptr_t*, uint8_t**, LineFormat**) { return 1; }

int32_t SaveToKernel(const bench::BitImage& image) {
  SaveContext context{&image, Bytes(static_cast<size_t>(image.LineBytes()) + 1), {0}};
  BitmapDesc bitmap{};
  bitmap.width = image.width;
  bitmap.height = image.height;
  bitmap.lineOrder = ORDER_TOP_DOWN;
  bitmap.resolution = 300;
  SaveRequest request{FILE_NAME, &bitmap, 1,         reinterpret_cast<uintptr_t>(&context), 0, 0,
                      StartSave, EndSave, SupplyLine};
  return Module().save(&request);
}

Bytes SavedFile(const bench::BitImage& image) {
  RecordingKernel kernel;
  kernel.SetRecording(false);
  if (SaveToKernel(image) != SUCCESS) return {};
  return kernel.File(FILE_NAME);
}

Picture OnePlane(const std::string& name, bench::BitImage image) {
  Picture p{name, {}, image.width, image.height, image.LineBytes(), image};
  p.file = SavedFile(image);
  return p;
}

const std::map<std::string, Picture>& Pictures() {
  static const std::map<std::string, Picture> pictures = [] {
    std::map<std::string, Picture> all;
    all["text"] = OnePlane("text", bench::TextPage());
    all["noise"] = OnePlane("noise", bench::NoisePage());
    bench::BitImage blank = bench::BlankPage();
    Picture blankPicture{
        "blank", bench::BlankPageFileWithReplication(), blank.width, blank.height, blank.LineBytes(), blank};
    all["blank"] = blankPicture;
    for (int32_t planes : {4, 8}) {
      for (int32_t width : {bench::PAGE_WIDTH, bench::PAGE_WIDTH - 3}) {
        std::string name = "planes" + std::to_string(planes) + "_w" + std::to_string(width);
        int32_t delivered = planes == 4 ? (width + 1) / 2 : width;
        all[name] = Picture{name,      bench::PlanarPictureFile(planes, width, bench::PAGE_HEIGHT),
                            width,     bench::PAGE_HEIGHT,
                            delivered, {}};
      }
    }
    return all;
  }();
  return pictures;
}

// ---- loading ------------------------------------------------------------

struct Sink {
  uint8_t* image;
  int32_t lineBytes;
};

int32_t IMG_CALL CopyLine(FileInfo*, BitmapDesc*, uint8_t* line, int32_t, int32_t index, int32_t,
                          uintptr_t value) {
  auto* sink = reinterpret_cast<Sink*>(value);
  std::memcpy(sink->image + static_cast<size_t>(index) * sink->lineBytes, line,
              static_cast<size_t>(sink->lineBytes));
  return 1;
}

void Load(benchmark::State& state, const std::string& name, uint32_t chunkSize) {
  const Picture& picture = Pictures().at(name);
  RecordingKernel kernel;
  kernel.SetRecording(false);
  kernel.AddFile(FILE_NAME, picture.file);
  FileInfo info{};
  int32_t handle = kernel.HostSideOpen(FILE_NAME);
  InfoRequest probe{handle, &info};
  if (Module().info(&probe) != SUCCESS) state.SkipWithError("not an IMG file");
  kernel.HostSideClose(handle);
  Bytes out(static_cast<size_t>(picture.deliveredLineBytes) * picture.height);
  Sink sink{out.data(), picture.deliveredLineBytes};
  BitmapDesc bitmap{};
  bitmap.bitsPerPixel = 8;
  LoadOptions options{0};
  LoadRequest request{FILE_NAME, &bitmap, CopyLine, reinterpret_cast<uintptr_t>(&sink),
                      chunkSize, &info,   &options};
  for (auto _ : state) {
    if (Module().load(&request) != SUCCESS) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(out.size()));
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(picture.height), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["fileBytes"] = static_cast<double>(picture.file.size());
}

// memcpy of the decoded bytes, a line at a time, as the reference.
void Memcpy(benchmark::State& state, const std::string& name) {
  const Picture& picture = Pictures().at(name);
  size_t lineBytes = static_cast<size_t>(picture.deliveredLineBytes);
  Bytes from(lineBytes * picture.height, 0x5A), to(from.size());
  for (auto _ : state) {
    for (int32_t y = 0; y < picture.height; ++y)
      std::memcpy(to.data() + y * lineBytes, from.data() + y * lineBytes, lineBytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(to.size()));
}

// ---- saving -------------------------------------------------------------

void Save(benchmark::State& state, const std::string& name) {
  bench::BitImage image = Pictures().at(name).source;
  RecordingKernel kernel;
  kernel.SetRecording(false);
  for (auto _ : state) {
    if (SaveToKernel(image) != SUCCESS) state.SkipWithError("save failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(image.bits.size()));
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(image.height), benchmark::Counter::kIsIterationInvariantRate);
}

void RegisterAll() {
  for (const auto& [name, picture] : Pictures()) {
    for (uint32_t chunk : {4096u, 65536u})
      benchmark::RegisterBenchmark(("load/" + name + "/chunk" + std::to_string(chunk)).c_str(),
                                   [name = name, chunk](benchmark::State& s) { Load(s, name, chunk); })
          ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("memcpy/" + name).c_str(), [name = name](benchmark::State& s) {
      Memcpy(s, name);
    })->Unit(benchmark::kMillisecond);
    if (!picture.source.bits.empty())
      benchmark::RegisterBenchmark(("save/" + name).c_str(), [name = name](benchmark::State& s) {
        Save(s, name);
      })->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
