// gemimg_filter.cpp - fltInfo and fltLoad as the pixbuf loader calls them.
#include "gemimg_filter.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include "gemimg_lines.h"

#ifndef GEMIMG_FILTER_FOLDER
// Finds the image filter on disk, probes a file with it and loads the picture as RGB rows into
// memory the receiver supplies. OpenFilter comes first, then ProbeGemFile, whose FileInfo is
// passed on to LoadGemFile. During the load the filter calls ReceiveLine for each scan line, and a
// LoadSession, passed through the request as an integer, carries the progress and any failure
// between those calls and LoadGemFile. Failures come back as a kind with a text, which separates
// faults of the file from faults of the filter.
#define GEMIMG_FILTER_FOLDER "../lib/imgflt/"
#endif

namespace gemimg {
namespace {

constexpr char FILTER_FILE_NAME[] = "imgflt.so";
constexpr uint32_t CHUNK_SIZE = 32768;  // as imgtool reads
constexpr int32_t HOST_STOPPED = -1000;  // any result but 1 ends fltLoad

// From the loader's folder: beside it (a private install), the folder the
// install puts the filter in, and the filter's place in the build tree.
const char* const FILTER_FOLDERS[] = {"", GEMIMG_FILTER_FOLDER, "../../api/filters/img/common/"};

// Asks the dynamic linker which file holds this very function, so the search follows the loader
// wherever it is installed. The trailing slash is kept, as callers append directly:
// "/opt/a/loader.so" gives "/opt/a/".
std::string LoaderFolder() {
  Dl_info where{};
  if (dladdr(reinterpret_cast<const void*>(&LoaderFolder), &where) == 0 || where.dli_fname == nullptr)
    return "";
  std::string path = where.dli_fname;
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

bool IsRegularFile(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// The filter's own result cannot carry the reason for a stop, so it is left in the session for
// LoadGemFile to pick up.
int32_t StopLoad(LoadSession* session, Failure failure) {
  session->stopped = true;
  session->failure = std::move(failure);
  return HOST_STOPPED;
}

// A contract the filter broke: said as such, so that it is not taken for a
// fault of the file.
Failure BrokenFilter(const std::string& what) { return {FailureKind::FAILED, "the GEM IMG filter " + what}; }

// A capacity of 0 marks a depth without a palette, which must come with no entries. With a
// capacity of 16, counts 1 to 16 pass, while 0 and 17 are refused.
bool CheckPalette(const BitmapDesc& bitmap, int32_t bitsPerPixel, Failure* failure) {
  const int32_t capacity = PaletteCapacity(bitsPerPixel);
  const bool fits =
      capacity == 0 ? bitmap.paletteCount == 0 : bitmap.paletteCount >= 1 && bitmap.paletteCount <= capacity;
  if (!fits)
    *failure = BrokenFilter("installed " + std::to_string(bitmap.paletteCount) + " palette entries for " +
                            std::to_string(bitsPerPixel) + "-bit lines");
  return fits;
}

// The palette is checked before the receiver is asked for its image, so a bad one never reaches
// begin. The receiver may refuse too, with a failure of its own.
int32_t BeginImage(LoadSession* session, const BitmapDesc& bitmap) {
  Failure failure;
  if (!CheckPalette(bitmap, session->info.bitsPerPixel, &failure)) return StopLoad(session, failure);
  if (!session->receiver.begin(session->receiver.context, session->info, &session->image, &failure))
    return StopLoad(session, failure);
  return CALLBACK_GO_ON;
}

}  // namespace

namespace {

int32_t ReceiveLineOrThrow(BitmapDesc* bitmap, uint8_t* line, int32_t lineIndex, LoadSession* session) {
  // Rows are written where the index says, so only the next one is taken.
  if (lineIndex >= session->info.height)
    return StopLoad(session, BrokenFilter("delivered line " + std::to_string(lineIndex) + " of an image of " +
                                          std::to_string(session->info.height) + " lines"));
  if (lineIndex != session->linesDelivered)
    return StopLoad(session, BrokenFilter("delivered line " + std::to_string(lineIndex) + " where line " +
                                          std::to_string(session->linesDelivered) + " was due"));
  if (lineIndex == 0) {
    int32_t begun = BeginImage(session, *bitmap);
    if (begun != CALLBACK_GO_ON) return begun;
  }
  uint8_t* row = session->image.pixels + static_cast<size_t>(lineIndex) * session->image.rowStride;
  ConvertLineToRgb(line, session->info.width, session->info.bitsPerPixel, bitmap->palette, row);
  ++session->linesDelivered;
  if (session->receiver.rowWritten != nullptr)
    session->receiver.rowWritten(session->receiver.context, lineIndex);
  return CALLBACK_GO_ON;
}

}  // namespace

// The filter calls this through a plain function pointer, so no exception may leave it. Whatever
// is thrown is recorded as lack of memory, by a flag alone, since building a message could throw
// again.
int32_t IMG_CALL ReceiveLine(FileInfo*, BitmapDesc* bitmap, uint8_t* line, int32_t, int32_t lineIndex,
                             int32_t, uintptr_t callbackValue) noexcept {
  auto* session = reinterpret_cast<LoadSession*>(callbackValue);
  try {
    return ReceiveLineOrThrow(bitmap, line, lineIndex, session);
  } catch (...) {
    session->outOfMemory = true;
    return HOST_STOPPED;
  }
}

Failure DescribeResult(int32_t result, int32_t linesDelivered) {
  switch (result) {
    case ERR_READ:
      return {FailureKind::CORRUPT, "not a GEM IMG file (too short for a header)"};
    case ERR_FORMAT:
      return {FailureKind::NOT_GEM_IMG, "not a GEM IMG file"};
    case ERR_BPP:
      return {FailureKind::NOT_GEM_IMG, "bits per pixel not supported"};
    case ERR_OPEN:
      return {FailureKind::FAILED, "cannot open the file"};
    case ERR_NOMEM:
      return {FailureKind::NO_MEMORY, "out of memory"};
    case ERR_CORRUPT:
      return {FailureKind::CORRUPT, "corrupt scan line at line " + std::to_string(linesDelivered)};
    default:
      return {FailureKind::FAILED, "the GEM IMG filter failed with result " + std::to_string(result)};
  }
}

bool OpenFilter(imgtool::FilterModule* module, Failure* failure) {
  const std::string folder = LoaderFolder();
  std::string searched;
  for (const char* place : FILTER_FOLDERS) {
    const std::string candidate = folder + place + FILTER_FILE_NAME;
    if (!IsRegularFile(candidate)) {
      searched += (searched.empty() ? "" : ", ") + candidate;
      continue;
    }
    std::string error;
    // The first regular file found decides: if it does not open, its error is reported and later
    // folders are not tried.
    if (imgtool::OpenFilterModule(candidate, module, &error)) return true;
    *failure = {FailureKind::FAILED, candidate + ": " + error};
    return false;
  }
  *failure = {FailureKind::FAILED,
              "the GEM IMG filter imgflt.so is not installed (looked for " + searched + ")"};
  return false;
}

bool ProbeGemFile(const imgtool::FilterModule& module, const std::string& path, FileInfo* info,
                  Failure* failure) {
  // Probing into a local leaves the caller's info untouched on failure.
  FileInfo probed{};
  int32_t result = imgtool::ProbeNamedFile(module, path, &probed);
  if (result != SUCCESS) {
    *failure = DescribeResult(result, 0);
    return false;
  }
  if (!IsDeliveredDepth(probed.bitsPerPixel)) {
    *failure = DescribeResult(ERR_BPP, 0);
    return false;
  }
  *info = probed;
  return true;
}

bool LoadGemFile(const imgtool::FilterModule& module, const std::string& path, const FileInfo& info,
                 const RowReceiver& receiver, Failure* failure) {
  LoadSession session;
  session.info = info;
  session.receiver = receiver;
  // The host's bitmap is RGB; lines come at the file's depth whatever it is.
  BitmapDesc bitmap{};
  bitmap.width = info.width;
  bitmap.height = info.height;
  bitmap.bitsPerPixel = DIRECT_COLOUR_BITS;
  LoadOptions options{0};
  // The request gets its own copy, so whatever the filter writes there cannot change the height
  // and depth that ReceiveLine checks against.
  FileInfo requestInfo = info;
  LoadRequest request{path.c_str(), &bitmap,      ReceiveLine, reinterpret_cast<uintptr_t>(&session),
                      CHUNK_SIZE,   &requestInfo, &options};
  const int32_t result = module.load(&request);
  // The session's flags are read before the result, because after a stop by the host the result
  // would be described as a failure of the filter.
  if (session.outOfMemory) {
    *failure = DescribeResult(ERR_NOMEM, session.linesDelivered);
    return false;
  }
  if (session.stopped) {
    *failure = session.failure;
    return false;
  }
  if (result != SUCCESS) {
    *failure = DescribeResult(result, session.linesDelivered);
    return false;
  }
  // Success alone is not enough: a filter that ends after 90 of 100 lines would leave the last 10
  // rows unwritten.
  if (session.linesDelivered != info.height) {
    *failure = BrokenFilter("delivered " + std::to_string(session.linesDelivered) + " of " +
                            std::to_string(info.height) + " lines");
    return false;
  }
  return true;
}

}  // namespace gemimg
