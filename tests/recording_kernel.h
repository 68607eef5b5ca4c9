// SPDX-License-Identifier: MIT
// recording_kernel.h - a host kernel for tests.
//
// It implements the nine services of img.h over files held in memory, logs
// every call in order with its arguments, injects faults on request, and
// tells at the end of a test what was left behind (live blocks, open
// handles, frees of unknown blocks, closes of unknown handles).
//
// Built as a shared library that the test programs link, so the module's
// undefined kernel services bind to it when a test loads the module.
//
//   testkernel::RecordingKernel kernel;          // becomes the live kernel
//   kernel.AddFile("a.img", bytes);
//   kernel.FailAlloc(2);                         // 2nd HostAlloc -> NULL
//   ... call the module ...
//   EXPECT_EQ(kernel.Problems(), "");
//   EXPECT_EQ(kernel.Services(), (std::vector<std::string>{"HostOpen", ...}));
//
// Numbering of injected faults, one rule for every service: a fault names
// the nth call of one service (FailAlloc(2): the second HostAlloc),
// counting from 1, separately for each service, from the kernel's
// construction or from the last RestartCallNumbers(). Calls the host makes
// itself (HostSideOpen, HostSideClose) are not counted. A test that probes
// before it loads calls RestartCallNumbers() after the probe, so that call
// 1 is the load's first. The test hosts count their callbacks the same
// way: SaveHost::failAtLineCall and changeInvertAtLineCall name the nth
// SaveLineCallback call from 1. (loadtest's stopAt is not a call number
// but the index of the line, from 0, whose LineCallback answers stopWith.)
#ifndef RECORDING_KERNEL_H
#define RECORDING_KERNEL_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "img.h"

#if defined(_WIN32)
#if defined(HOSTKERNEL_BUILD)
#define TESTKERNEL_API __declspec(dllexport)
#else
#define TESTKERNEL_API __declspec(dllimport)
#endif
#else
#define TESTKERNEL_API __attribute__((visibility("default")))
#endif

namespace testkernel {

using Bytes = std::vector<uint8_t>;

// One service call. Integer arguments in order; addresses as integers.
// The accessors name them; each one belongs to the services listed and
// ends the test program on any other, so that a wrong name shows at once.
//
//   HostOpen        args {flags, permission}, fileName
//   HostSeek        args {handle, low, high, origin}
//   HostRead        args {handle, buffer, count}
//   HostWrite       args {handle, buffer, count}
//   HostClose       args {handle}
//   HostAlloc       args {size, flags, line}, sourceFile
//   HostFree        args {block, line}, sourceFile
//   HostSetPalette  args {bitmap, count}, palette
//   HostModuleLoad  args {address}
struct Call {
  std::string service;
  std::vector<int64_t> args;
  std::string fileName;               // HostOpen
  std::u16string sourceFile;          // HostAlloc, HostFree
  std::vector<PaletteEntry> palette;  // HostSetPalette
  int64_t result = 0;

  std::string ToString() const;

  int64_t Handle() const { return Arg({"HostSeek", "HostRead", "HostWrite", "HostClose"}, 0); }
  int64_t Buffer() const { return Arg({"HostRead", "HostWrite"}, 1); }
  // Bytes asked for (HostRead, HostWrite) or palette entries given (HostSetPalette).
  int64_t Count() const {
    return service == "HostSetPalette" ? Arg({"HostSetPalette"}, 1) : Arg({"HostRead", "HostWrite"}, 2);
  }
  int64_t Flags() const { return service == "HostOpen" ? Arg({"HostOpen"}, 0) : Arg({"HostAlloc"}, 1); }
  int64_t Permission() const { return Arg({"HostOpen"}, 1); }
  int64_t SeekLow() const { return Arg({"HostSeek"}, 1); }
  int64_t SeekHigh() const { return Arg({"HostSeek"}, 2); }
  int64_t Origin() const { return Arg({"HostSeek"}, 3); }
  int64_t Size() const { return Arg({"HostAlloc"}, 0); }
  // The caller's source line (HostAlloc, HostFree).
  int64_t Line() const { return service == "HostFree" ? Arg({"HostFree"}, 1) : Arg({"HostAlloc"}, 2); }
  int64_t Block() const { return Arg({"HostFree"}, 0); }
  int64_t Bitmap() const { return Arg({"HostSetPalette"}, 0); }
  int64_t Address() const { return Arg({"HostModuleLoad"}, 0); }

 private:
  int64_t Arg(std::initializer_list<const char*> services, size_t index) const {
    for (const char* name : services)
      if (service == name && index < args.size()) return args[index];
    std::fprintf(stderr, "recording kernel: %s has no such argument (%zu)\n", service.c_str(), index);
    std::abort();
  }
};

class TESTKERNEL_API RecordingKernel {
 public:
  RecordingKernel();  // becomes the live kernel (one at a time)
  ~RecordingKernel();
  RecordingKernel(const RecordingKernel&) = delete;
  RecordingKernel& operator=(const RecordingKernel&) = delete;

  // ---- files in memory ----
  void AddFile(const std::string& name, Bytes bytes);
  bool HasFile(const std::string& name) const;
  Bytes File(const std::string& name) const;  // empty when missing
  // Opens or closes a handle as the host itself would (e.g. for fltInfo):
  // not logged, not counted for faults, but tracked for leaks.
  int32_t HostSideOpen(const std::string& name);
  void HostSideClose(int32_t handle);
  int64_t Position(int32_t handle) const;  // -1 for an unknown handle

  // ---- faults ----
  void FailAlloc(int callNumber);
  void FailOpen(int callNumber = 1);
  // The nth read places min(count, max(reported, 0)) bytes and returns
  // reported (which may be negative or larger than what it placed).
  void AnswerRead(int callNumber, int32_t reported);
  // Places at most limit bytes and reports what it placed.
  void LimitRead(int callNumber, uint32_t limit);
  void AnswerWrite(int callNumber, int32_t reported);
  void LimitWrite(int callNumber, uint32_t limit);
  void SetModuleLoadResult(int32_t result);
  // Fault call numbers count again from 1 (e.g. after a probe, so that a
  // load's first read is read 1).
  void RestartCallNumbers();
  // Stops logging (the books on blocks and handles are always kept).
  void SetRecording(bool on);

  // ---- what happened ----
  std::vector<Call> Calls() const;
  std::vector<Call> CallsTo(const std::string& service) const;
  std::vector<std::string> Services() const;  // service names in order
  std::string Trace() const;                  // one call per line
  void ClearCalls();
  size_t LiveBlocks() const;
  size_t OpenHandles() const;
  uint64_t LiveBytes() const;
  uint64_t PeakBytes() const;  // most bytes live at once since construction
  void ResetPeak();
  // Empty when every block was freed, every handle closed, and no unknown
  // block or handle was released; otherwise what went wrong.
  std::string Problems() const;

  // ---- the services, called through the extern "C" entry points ----
  int32_t Open(const char* fileName, int32_t flags, int32_t permission);
  int32_t Seek(int32_t handle, int32_t low, int32_t high, int32_t origin);
  int32_t Read(int32_t handle, void* buffer, uint32_t count);
  int32_t Write(int32_t handle, const void* buffer, uint32_t count);
  int32_t Close(int32_t handle);
  void* Alloc(uint32_t size, int32_t flags, int32_t line, const char16_t* file);
  int32_t Free(void* block, int32_t line, const char16_t* file);
  int32_t SetPalette(BitmapDesc* bitmap, const PaletteEntry* entries, int32_t count);
  int32_t ModuleLoad(const void* address);

 private:
  struct OpenFile {
    std::string name;
    int64_t position = 0;
    bool writable = false;
  };
  struct Block {
    uint32_t size;
    int32_t line;
    std::u16string file;
  };
  struct Answer {
    bool limit;  // limit: cap the count; otherwise report `value`
    int64_t value;
  };

  void Log(Call call);
  int32_t OpenLocked(const std::string& name, int32_t flags);

  mutable std::mutex lock_;
  bool recording_ = true;
  std::vector<Call> calls_;
  std::map<std::string, std::shared_ptr<Bytes>> files_;
  std::map<int32_t, OpenFile> handles_;
  int32_t nextHandle_ = 3;
  std::map<const void*, Block> blocks_;
  uint64_t liveBytes_ = 0;
  uint64_t peakBytes_ = 0;
  std::vector<std::string> misuse_;
  std::map<std::string, int> callCounts_;
  std::map<int, bool> failAlloc_;
  std::map<int, bool> failOpen_;
  std::map<int, Answer> readAnswers_;
  std::map<int, Answer> writeAnswers_;
  int32_t moduleLoadResult_ = 1;
};

// The kernel that the services call into, or nullptr.
TESTKERNEL_API RecordingKernel* Current();

TESTKERNEL_API std::string Narrow(const std::u16string& text);

}  // namespace testkernel

#endif  // RECORDING_KERNEL_H
