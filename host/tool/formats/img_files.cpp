// SPDX-License-Identifier: MIT
// img_files.cpp - the tool's records and callbacks for fltInfo, fltLoad and
// fltSave. Every record is the tool's and lives for one call.
#include "formats/img_files.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "convert/memory_budget.h"
#include "formats/file_kinds.h"

namespace imgtool {
namespace {

constexpr int32_t SAVED_BITS_PER_PIXEL = 1;  // the only depth the filter writes

// How a callback of the filter's stopped the load or save: with a failure
// of its own, or an allocation refused inside it. Shared by both sessions.
struct CallbackStop {
  bool stopped = false;
  Failure failure;
  bool outOfMemory = false;
};

int32_t Stop(CallbackStop* stop, Failure failure) {
  stop->stopped = true;
  stop->failure = std::move(failure);
  return HOST_STOPPED;
}

int32_t StopOutOfMemory(CallbackStop* stop) {
  stop->stopped = true;
  stop->outOfMemory = true;
  return HOST_STOPPED;
}

// After the filter returned: the failure a callback stopped it with, if any
// (`name` is the file an allocation failure is told of).
bool TakeCallbackStop(const CallbackStop& stop, const std::string& name, Failure* failure) {
  if (stop.outOfMemory) {
    *failure = {name, OutOfMemoryText(0)};
    return true;
  }
  if (stop.stopped) {
    *failure = stop.failure;
    return true;
  }
  return false;
}

// ---- loading --------------------------------------------------------------

struct LoadSession {
  const LoadJob* job;
  ImageLayout layout;
  int32_t linesDelivered = 0;
  CallbackStop stop;
};

int32_t StopLoad(LoadSession* session, Failure failure) { return Stop(&session->stop, std::move(failure)); }

// The palette the filter installed before the first line; none for lines
// that carry their colour.
bool TakePalette(const BitmapDesc& bitmap, int32_t bitsPerPixel, ImageLayout* layout, std::string* error) {
  bool trueColour = bitsPerPixel == TRUE_COLOUR_BITS;
  int32_t smallest = trueColour ? 0 : 1;
  int32_t largest = trueColour ? 0 : 1 << bitsPerPixel;
  if (bitmap.paletteCount < smallest || bitmap.paletteCount > largest) {
    *error = "the filter installed " + std::to_string(bitmap.paletteCount) +
             " palette entries for a file of " + std::to_string(bitsPerPixel) + " planes";
    return false;
  }
  layout->palette.assign(bitmap.palette, bitmap.palette + bitmap.paletteCount);
  return true;
}

int32_t BeginImage(LoadSession* session, const BitmapDesc& bitmap) {
  const FileInfo& info = session->job->info;
  ImageLayout& layout = session->layout;
  layout.width = info.width;
  layout.height = info.height;
  layout.bitsPerPixel = info.bitsPerPixel;
  layout.xResolution = info.xResolution;
  layout.yResolution = info.yResolution;
  std::string error;
  if (!TakePalette(bitmap, info.bitsPerPixel, &layout, &error))
    return StopLoad(session, {session->job->inputPath, error, true});
  if (!session->job->writer->Holds(layout, &error))
    return StopLoad(session, {session->job->inputPath, error});
  if (!session->job->writer->Begin(layout, &error))
    return StopLoad(session, {session->job->outputName, error});
  return CALLBACK_GO_ON;
}

int32_t DeliverLine(LoadSession* session, BitmapDesc* bitmap, uint8_t* line, int32_t lineIndex) {
  // Lines come top first, one call each; the writer relies on that order.
  if (lineIndex != session->linesDelivered || lineIndex >= session->job->info.height)
    return StopLoad(session, {session->job->inputPath,
                              "the filter delivered line " + std::to_string(lineIndex) + " where line " +
                                  std::to_string(session->linesDelivered) + " was due",
                              true});
  if (lineIndex == 0) {
    int32_t begun = BeginImage(session, *bitmap);
    if (begun != CALLBACK_GO_ON) return begun;
  }
  std::string error;
  if (!session->job->writer->WriteRow(line, &error))
    return StopLoad(session, {session->job->outputName, error});
  ++session->linesDelivered;
  return CALLBACK_GO_ON;
}

// No exception may cross the filter's frames: a refused allocation stops
// the load, and is described once the filter has returned.
int32_t IMG_CALL ReceiveLine(FileInfo*, BitmapDesc* bitmap, uint8_t* line, int32_t, int32_t lineIndex,
                             int32_t, uintptr_t callbackValue) {
  auto* session = reinterpret_cast<LoadSession*>(callbackValue);
  try {
    return DeliverLine(session, bitmap, line, lineIndex);
  } catch (const std::bad_alloc&) {
    return StopOutOfMemory(&session->stop);
  }
}

// The system's reason, where the kernel gave one, for a file the filter
// could not open, read or write: "cannot open: Permission denied", as a
// PNG input that cannot be opened is told.
std::string WithSystemReason(int32_t result, const std::string& reason) {
  if (reason.empty()) return DescribeResult(result);
  switch (result) {
    case ERR_OPEN:
      return "cannot open: " + reason;
    case ERR_CREATE:
      return "cannot create the file: " + reason;
    case ERR_WRITE:
      return "cannot write: " + reason;
    case ERR_READ:
    case ERR_CORRUPT:
      return "cannot read: " + reason;
    default:
      return DescribeResult(result);
  }
}

Failure DescribeLoadFailure(const LoadJob& job, int32_t result, int32_t linesDelivered) {
  const std::string reason = TakeKernelError();
  if (!reason.empty()) return {job.inputPath, WithSystemReason(result, reason)};
  if (result == ERR_CORRUPT)
    return {job.inputPath, DescribeResult(result) + " at line " + std::to_string(linesDelivered)};
  return {job.inputPath, DescribeResult(result)};
}

// ---- saving ---------------------------------------------------------------

struct SaveSession {
  const SaveJob* job;
  std::vector<uint8_t> line;
  LineFormat lineFormat{};  // invert 0: the source's 1 bits are stored as they are
  int32_t nextLine = 0;
  int startCalls = 0;
  int endCalls = 0;
  CallbackStop stop;
};

SaveSession* SessionOf(const BitmapDesc* bitmap) { return reinterpret_cast<SaveSession*>(bitmap->hostData); }

int32_t StopSave(SaveSession* session, Failure failure) { return Stop(&session->stop, std::move(failure)); }

int32_t IMG_CALL StartSave(BitmapDesc* bitmap, uintptr_t* saveState, int32_t, uintptr_t*,
                           uint8_t** lineBuffer, int32_t, uintptr_t, uintptr_t, LineFormat** lineFormat) {
  SaveSession* session = SessionOf(bitmap);
  ++session->startCalls;
  *saveState = bitmap->hostData;
  *lineBuffer = session->line.data();
  *lineFormat = &session->lineFormat;
  return CALLBACK_GO_ON;
}

int32_t SupplyNextLine(SaveSession* session, BitmapDesc* bitmap, uint8_t* lineBuffer, int32_t lineIndex) {
  const SaveJob& job = *session->job;
  // The bitmap is top-down and the source reads forward only, so the
  // filter must ask for line 0, 1, 2 and so on.
  if (lineIndex != session->nextLine || lineIndex >= bitmap->height || lineBuffer != session->line.data())
    return StopSave(session, {job.outputName,
                              "the filter asked for line " + std::to_string(lineIndex) + " where line " +
                                  std::to_string(session->nextLine) + " was due",
                              true});
  std::string error;
  if (!job.source->ReadRow(lineBuffer, &error)) return StopSave(session, {job.sourceName, error});
  ++session->nextLine;
  return CALLBACK_GO_ON;
}

// As ReceiveLine: nothing thrown reaches the filter.
int32_t IMG_CALL SupplyLine(BitmapDesc* bitmap, uintptr_t, uint8_t* lineBuffer, int32_t lineIndex, int32_t,
                            uintptr_t, uintptr_t, uintptr_t, LineFormat*) {
  SaveSession* session = SessionOf(bitmap);
  try {
    return SupplyNextLine(session, bitmap, lineBuffer, lineIndex);
  } catch (const std::bad_alloc&) {
    return StopOutOfMemory(&session->stop);
  }
}

int32_t IMG_CALL EndSave(BitmapDesc* bitmap, uintptr_t*, uintptr_t*, uint8_t** lineBuffer,
                         LineFormat** lineFormat) {
  ++SessionOf(bitmap)->endCalls;
  *lineBuffer = nullptr;
  *lineFormat = nullptr;
  return CALLBACK_GO_ON;
}

// What the filter promised about one save, checked after it.
bool CheckSaveContract(const SaveSession& session, int32_t result, Failure* failure) {
  std::string broken;
  if (session.startCalls > 1 || session.endCalls != session.startCalls)
    broken = "the filter called the save start callback " + std::to_string(session.startCalls) +
             " times and the end callback " + std::to_string(session.endCalls) + " times";
  else if (result == SUCCESS && session.nextLine != session.job->source->Height())
    broken = "the filter saved " + std::to_string(session.nextLine) + " of " +
             std::to_string(session.job->source->Height()) + " lines";
  if (broken.empty()) return true;
  *failure = {session.job->outputName, broken, true};
  return false;
}

// A file the filter does not take is named by what it looks like, when
// its first bytes say: a PNG called page.img is a common mistake.
std::string DescribeProbeFailure(const std::string& path, int32_t result) {
  const std::string reason = TakeKernelError();
  if (!reason.empty()) return WithSystemReason(result, reason);
  if (result != ERR_FORMAT && result != ERR_READ) return DescribeResult(result);
  const std::string kind = KindOfFile(path);
  if (kind.empty() || kind == GEM_IMG_KIND) return DescribeResult(result);
  return DescribeResult(ERR_FORMAT) + " (it looks like " + kind + ")";
}

}  // namespace

bool ProbeImgFile(const FilterModule& module, const std::string& path, FileInfo* info, Failure* failure) {
  if (!CheckInputFile(path, failure)) return false;
  TakeKernelError();
  int32_t result = ProbeNamedFile(module, path, info);
  if (result != SUCCESS) {
    *failure = {path, DescribeProbeFailure(path, result)};
    return false;
  }
  return true;
}

bool LoadImgFile(const FilterModule& module, const LoadJob& job, Failure* failure) {
  LoadSession session{&job, {}, 0, {}};
  BitmapDesc bitmap{};
  bitmap.width = job.info.width;
  bitmap.bitsPerPixel = job.info.bitsPerPixel;  // lines come at the file's depth anyway
  LoadOptions options{job.clipSolidRuns ? CLIP_SOLID_RUNS : 0u};
  FileInfo info = job.info;
  LoadRequest request{job.inputPath.c_str(), &bitmap, ReceiveLine, reinterpret_cast<uintptr_t>(&session),
                      job.chunkSize,         &info,   &options};
  TakeKernelError();
  int32_t result = module.load(&request);
  if (TakeCallbackStop(session.stop, job.inputPath, failure)) return false;
  if (result != SUCCESS) {
    *failure = DescribeLoadFailure(job, result, session.linesDelivered);
    return false;
  }
  if (session.linesDelivered != job.info.height) {
    *failure = {job.inputPath,
                "the filter delivered " + std::to_string(session.linesDelivered) + " of " +
                    std::to_string(job.info.height) + " lines",
                true};
    return false;
  }
  std::string error;
  if (!job.writer->Finish(&error)) {
    *failure = {job.outputName, error};
    return false;
  }
  return true;
}

bool SaveImgFile(const FilterModule& module, const SaveJob& job, Failure* failure) {
  SaveSession session{&job, {}, {}, 0, 0, 0, {}};
  const int32_t width = job.source->Width();
  // At least one byte, so that the line buffer has an address even for an
  // image of width 0.
  session.line.assign(std::max<size_t>(1, RowBytes(width, 1)), 0);
  BitmapDesc bitmap{};
  bitmap.width = width;
  bitmap.height = job.source->Height();
  bitmap.bitsPerPixel = SAVED_BITS_PER_PIXEL;
  bitmap.lineOrder = ORDER_TOP_DOWN;
  bitmap.resolution = job.resolution;
  bitmap.hostData = reinterpret_cast<uintptr_t>(&session);
  SaveRequest request{
      job.fileName.c_str(), &bitmap, SAVED_BITS_PER_PIXEL, 0, 0, 0, StartSave, EndSave, SupplyLine};
  TakeKernelError();
  int32_t result = module.save(&request);
  if (!CheckSaveContract(session, result, failure)) return false;
  if (TakeCallbackStop(session.stop, job.sourceName, failure)) return false;
  if (result != SUCCESS) {
    *failure = {job.outputName, WithSystemReason(result, TakeKernelError())};
    return false;
  }
  return true;
}

}  // namespace imgtool
