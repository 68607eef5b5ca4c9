// SPDX-License-Identifier: MIT
// runs.h - one fltLoad or fltSave of a benchmark picture, through the
// loaded module and the recording kernel as an in-memory kernel (recording
// off), set up once and run as often as asked. The benchmarks and the
// profiling driver share them, so that a profile shows what a benchmark
// measures.
#ifndef BENCH_RUNS_H
#define BENCH_RUNS_H

#include <cstdint>
#include <string>
#include <vector>

#include "images.h"
#include "img.h"
#include "recording_kernel.h"
#include "support/save_host.h"

namespace bench {

// A picture with its IMG file. 1-plane pictures keep their bits, so that
// they can be saved; their files are what fltSave makes of them (the
// blank page's: vertical replication, as a file made elsewhere has it).
struct Picture {
  std::string name;
  Bytes file;
  int32_t width = 0;
  int32_t height = 0;
  int32_t planes = 1;
  int32_t deliveredLineBytes = 0;  // bytes of each line the host receives
  BitImage source{};               // 1-plane pictures only
  Bytes pixels;                    // planar pictures only: a value a pixel
  size_t DeliveredBytes() const { return static_cast<size_t>(deliveredLineBytes) * height; }
};

// Every picture name, without making any picture.
std::vector<std::string> PictureNames();

// Whether the named picture is a 1-plane page (one fltSave can write),
// without making it; palette pictures are named planesN_wW, colour ones
// colourN and grainN.
bool IsOnePlanePage(const std::string& name);
bool IsColourPicture(const std::string& name);

// The loads and saves go through the module at `path` (another build's,
// to compare with) instead of the one built beside them. Called before
// any picture is made: the 1-plane pictures' files are the module's
// fltSave's.
void UseModuleAt(const char* path);

// Takes a --module=PATH argument out of argv, if there is one, and uses
// that module.
void TakeModuleArgument(int* argc, char** argv);

// The named picture, made on first use and kept.
const Picture& PictureNamed(const std::string& name);

// fltLoad of a picture from the kernel's memory; the line callback copies
// every line into a whole image, as a host does. A picture the module's
// fltInfo refuses (a kind another build does not read) is not loaded: Run
// answers fltInfo's result.
class LoadRun {
 public:
  LoadRun(const Picture& picture, uint32_t chunkSize);
  int32_t Run();  // fltLoad's result
  const Bytes& Image() const { return image_; }

 private:
  struct Sink {
    uint8_t* image;
    size_t lineBytes;
  };
  static int32_t IMG_CALL CopyLine(FileInfo*, BitmapDesc*, uint8_t* line, int32_t, int32_t index, int32_t,
                                   uintptr_t value);

  testkernel::RecordingKernel kernel_;
  int32_t probed_ = SUCCESS;
  Bytes image_;
  Sink sink_{};
  FileInfo info_{};
  BitmapDesc bitmap_{};
  LoadOptions options_{0};
  LoadRequest request_{};
};

// fltSave of a 1-plane picture into the kernel's memory through the test
// side's save host (its trace off), the line callback copying each line
// into the line buffer the host lends, as a host does.
class SaveRun {
 public:
  explicit SaveRun(const BitImage& image);
  int32_t Run();  // fltSave's result
  Bytes File() const;

 private:
  testkernel::RecordingKernel kernel_;
  savetest::SaveHost host_;
  SaveRequest request_{};
};

}  // namespace bench

#endif  // BENCH_RUNS_H
