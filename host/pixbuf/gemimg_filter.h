// gemimg_filter.h - the loader's side of the filter: finding imgflt.so,
// identifying a file with fltInfo and loading it with fltLoad into RGB rows.
// Nothing here knows gdk-pixbuf; io-gemimg.cpp puts the rows in a GdkPixbuf.
#ifndef GEMIMG_FILTER_H
#define GEMIMG_FILTER_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "filter_module.h"
#include "img.h"

namespace gemimg {

// What went wrong, in the kinds a GdkPixbuf error distinguishes.
enum class FailureKind { NOT_GEM_IMG, CORRUPT, NO_MEMORY, FAILED };

struct Failure {
  FailureKind kind = FailureKind::FAILED;
  std::string message;
};

// Where the rows go: height rows of width RGB pixels, rowStride apart.
struct RgbImage {
  uint8_t* pixels = nullptr;
  size_t rowStride = 0;
};

// The caller's side of a load. begin is called once, when line 0 has come
// (so the filter has accepted the file and installed its palette), and says
// where the rows go; rowWritten after each row is in place.
struct RowReceiver {
  void* context = nullptr;
  bool (*begin)(void* context, const FileInfo& info, RgbImage* image, Failure* failure) = nullptr;
  void (*rowWritten)(void* context, int32_t row) = nullptr;
};

// The filter this loader uses: the first imgflt.so found beside the loader,
// in the folder the install puts it in (GEMIMG_FILTER_FOLDER, relative to
// the loader's), or in the build tree. Loaded and registered with the kernel
// as imgtool does.
bool OpenFilter(imgtool::FilterModule* module, Failure* failure);

// fltInfo on the file, opened and closed through the kernel.
bool ProbeGemFile(const imgtool::FilterModule& module, const std::string& path, FileInfo* info,
                  Failure* failure);

// fltLoad of a probed file into the receiver's rows. Fails unless every
// line arrived; the rows delivered before a failure stay where they are.
bool LoadGemFile(const imgtool::FilterModule& module, const std::string& path, const FileInfo& info,
                 const RowReceiver& receiver, Failure* failure);

// The filter's result in words; linesDelivered places a corrupt line.
Failure DescribeResult(int32_t result, int32_t linesDelivered);

// ---- the LineCallback, open to tests that feed it lines themselves ---------

struct LoadSession {
  FileInfo info{};
  RowReceiver receiver;
  RgbImage image;
  int32_t linesDelivered = 0;
  bool stopped = false;  // the loader refused a line; failure says why
  Failure failure;
  bool outOfMemory = false;  // the C++ heap failed inside the callback
};

// Called by the filter, so nothing may be thrown out of it: a failed
// allocation stops the load (outOfMemory) instead.

int32_t IMG_CALL ReceiveLine(FileInfo* fileInfo, BitmapDesc* bitmap, uint8_t* line, int32_t lineFlags,
                             int32_t lineIndex, int32_t lineCount, uintptr_t callbackValue) noexcept;

}  // namespace gemimg

#endif  // GEMIMG_FILTER_H
