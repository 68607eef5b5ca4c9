// SPDX-License-Identifier: MIT
// runs.cpp - benchmark pictures and single loads and saves through the module.
#include "runs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>

#include "module.h"

namespace bench {
namespace {

using testkernel::FilterModule;
using testkernel::RecordingKernel;

// The path is only stored here; nothing is loaded until Module() is first called, so it can be
// replaced up to that moment.
const char* modulePath = IMGFLT_MODULE_PATH;

// The static local loads the module on the first call and keeps it for the rest of the process, so
// every later load and save shares it. A path set after that first call changes nothing.
const FilterModule& Module() {
  static const FilterModule module = testkernel::LoadModuleAt(modulePath);
  return module;
}

constexpr const char* FILE_NAME = "bench.img";
constexpr int32_t BENCH_RESOLUTION = 300;

// 1-plane pages (saved by the filter), then the planar pictures at the
// page width and at a width that is not a multiple of 8, then the colour
// pictures, smooth and grained.
const char* const ONE_PLANE_PAGES[] = {"text", "noise", "blank", "sparse", "tiled"};
constexpr int32_t PLANAR_DEPTHS[] = {4, 8};
// The second width is 2480 - 3 = 2477 pixels, or 309 whole bytes and 5 pixels over in a row of one
// plane, so the partial last byte gets exercised too.
constexpr int32_t PLANAR_WIDTHS[] = {PAGE_WIDTH, PAGE_WIDTH - 3};
const char* const COLOUR_PICTURES[] = {"colour24", "colour16", "grain24", "grain16"};

// The long page of bench/parallel, one line of text in 28 (it deflates
// 200 : 1), and its page tiled from a small text page.
constexpr int32_t SPARSE_WIDTH = 2040;
constexpr int32_t SPARSE_HEIGHT = 24000;
constexpr int32_t TILED_WIDTH = 2600;
constexpr int32_t TILED_HEIGHT = 3640;
constexpr int32_t TILES_A_SIDE = 10;
constexpr int32_t DELIVERED_COLOUR_BYTES = 3;  // a 24-bit line's bytes a pixel

std::string PlanarName(int32_t planes, int32_t width) {
  return "planes" + std::to_string(planes) + "_w" + std::to_string(width);
}

// Sub-byte depths round up to whole bytes: at width 2477, 1 plane takes (2477 + 7) / 8 = 310 bytes
// and 4 planes take (2477 + 1) / 2 = 1239. Depths 16 and 24 both fall through to 3 bytes a pixel,
// 7440 at width 2480.
int32_t DeliveredLineBytes(int32_t planes, int32_t width) {
  if (planes == 1) return (width + 7) / 8;
  if (planes == 4) return (width + 1) / 2;
  if (planes == 8) return width;
  return DELIVERED_COLOUR_BYTES * width;
}

// Any name not tested here yields the blank page, so callers check the name with IsOnePlanePage
// first.
BitImage OnePlanePage(const std::string& name) {
  if (name == "text") return TextPage();
  if (name == "noise") return NoisePage();
  if (name == "sparse") return SparseTextPage(SPARSE_WIDTH, SPARSE_HEIGHT);
  if (name == "tiled") return TiledTextPage(TILED_WIDTH, TILED_HEIGHT, TILES_A_SIDE);
  return BlankPage();
}

Picture OnePlanePicture(const std::string& name) {
  Picture p;
  p.name = name;
  p.source = OnePlanePage(name);
  p.width = p.source.width;
  p.height = p.source.height;
  p.deliveredLineBytes = DeliveredLineBytes(1, p.width);
  if (name == "blank") {
    p.file = BlankPageFileWithReplication();
  } else {
    SaveRun save(p.source);
    if (save.Run() != SUCCESS) {
      std::fprintf(stderr, "bench: cannot save the %s page\n", name.c_str());
      std::abort();
    }
    p.file = save.File();
  }
  return p;
}

// Names are not parsed: each depth and width pair is turned into its name and compared, from the
// same tables PictureNames lists. PictureNamed sends whatever is neither a 1-plane page nor a
// colour picture here, so an unknown name ends in the abort below.
Picture PlanarPicture(const std::string& name) {
  for (int32_t planes : PLANAR_DEPTHS)
    for (int32_t width : PLANAR_WIDTHS)
      if (name == PlanarName(planes, width)) {
        Picture p;
        p.name = name;
        p.width = width;
        p.height = PAGE_HEIGHT;
        p.planes = planes;
        p.deliveredLineBytes = DeliveredLineBytes(planes, width);
        p.file = PlanarPictureFile(planes, width, PAGE_HEIGHT);
        p.pixels = PlanarPicturePixels(planes, width, PAGE_HEIGHT);
        return p;
      }
  std::fprintf(stderr, "bench: no picture named %s\n", name.c_str());
  std::abort();
}

Picture ColourPicture(const std::string& name) {
  Picture p;
  p.name = name;
  p.width = PAGE_WIDTH;
  p.height = PAGE_HEIGHT;
  // The last digit tells the depths apart: "grain16" ends in 6 and gets 16, "colour24" gets 24.
  p.planes = name.back() == '6' ? 16 : 24;
  p.deliveredLineBytes = DeliveredLineBytes(p.planes, p.width);
  p.file = ColourPictureFile(p.planes, name.rfind("grain", 0) == 0 ? Grain::PHOTOGRAPHIC : Grain::NONE);
  return p;
}

}  // namespace

std::vector<std::string> PictureNames() {
  std::vector<std::string> names(std::begin(ONE_PLANE_PAGES), std::end(ONE_PLANE_PAGES));
  for (int32_t planes : PLANAR_DEPTHS)
    for (int32_t width : PLANAR_WIDTHS) names.push_back(PlanarName(planes, width));
  names.insert(names.end(), std::begin(COLOUR_PICTURES), std::end(COLOUR_PICTURES));
  return names;
}

bool IsOnePlanePage(const std::string& name) {
  for (const char* page : ONE_PLANE_PAGES)
    if (name == page) return true;
  return false;
}

bool IsColourPicture(const std::string& name) {
  for (const char* picture : COLOUR_PICTURES)
    if (name == picture) return true;
  return false;
}

const Picture& PictureNamed(const std::string& name) {
  static std::map<std::string, std::unique_ptr<Picture>> made;
  // A new name first gets an empty entry, filled just below. The picture lives on the heap behind
  // its pointer, so references handed out earlier stay valid as the map grows.
  std::unique_ptr<Picture>& picture = made[name];
  if (!picture)
    picture = std::make_unique<Picture>(IsOnePlanePage(name)    ? OnePlanePicture(name)
                                        : IsColourPicture(name) ? ColourPicture(name)
                                                                : PlanarPicture(name));
  return *picture;
}

// Only the pointer is kept, so the string must last until Module() has loaded from it; an argv
// string does.
void UseModuleAt(const char* path) { modulePath = path; }

// Closes the gaps in argv in place: with "prog --module=x.so --fast", "--fast" moves to slot 1 and
// *argc becomes 2. If the option is repeated, the last one wins.
void TakeModuleArgument(int* argc, char** argv) {
  constexpr std::string_view OPTION = "--module=";
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    std::string_view argument = argv[i];
    if (argument.substr(0, OPTION.size()) == OPTION)
      UseModuleAt(argv[i] + OPTION.size());
    else
      argv[kept++] = argv[i];
  }
  *argc = kept;
  // Keeps argv ending in a null pointer, as main's callers expect; kept never exceeds the old
  // count, so the slot exists.
  argv[kept] = nullptr;
}

// ---- loading -----------------------------------------------------------

LoadRun::LoadRun(const Picture& picture, uint32_t chunkSize) : image_(picture.DeliveredBytes()) {
  kernel_.SetRecording(false);
  kernel_.AddFile(FILE_NAME, picture.file);
  int32_t handle = kernel_.HostSideOpen(FILE_NAME);
  // The probe runs once, in the constructor, so a timed Run() covers the load alone. It fills the
  // same info_ that the load request passes on.
  InfoRequest probe{handle, &info_};
  probed_ = Module().info(&probe);
  kernel_.HostSideClose(handle);
  sink_ = Sink{image_.data(), static_cast<size_t>(picture.deliveredLineBytes)};
  bitmap_.bitsPerPixel = 8;
  // The request holds addresses of this object's own members and, through sink_, of image_'s
  // storage, so the object must stay in place and image_ must keep its size while Run() is used.
  request_ = LoadRequest{FILE_NAME, &bitmap_, CopyLine, reinterpret_cast<uintptr_t>(&sink_),
                         chunkSize, &info_,   &options_};
}

int32_t IMG_CALL LoadRun::CopyLine(FileInfo*, BitmapDesc*, uint8_t* line, int32_t, int32_t index, int32_t,
                                   uintptr_t value) {
  auto* sink = reinterpret_cast<Sink*>(value);
  std::memcpy(sink->image + static_cast<size_t>(index) * sink->lineBytes, line, sink->lineBytes);
  return 1;
}

int32_t LoadRun::Run() { return probed_ != SUCCESS ? probed_ : Module().load(&request_); }

// ---- saving ------------------------------------------------------------

SaveRun::SaveRun(const BitImage& image) : host_(image.width, image.height) {
  kernel_.SetRecording(false);
  host_.keepTrace = false;
  host_.bitmap.resolution = BENCH_RESOLUTION;
  const size_t lineBytes = static_cast<size_t>(image.LineBytes());
  // The rows are copied into the host, so the image need not outlive the constructor.
  for (size_t y = 0; y < host_.rows.size(); ++y)
    std::memcpy(host_.rows[y].data(), image.bits.data() + y * lineBytes, lineBytes);
  request_ = host_.Request(FILE_NAME);
}

int32_t SaveRun::Run() { return Module().save(&request_); }

// Holds the finished IMG file only after Run() has answered SUCCESS.
Bytes SaveRun::File() const { return kernel_.File(FILE_NAME); }

}  // namespace bench
