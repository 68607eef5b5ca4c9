// SPDX-License-Identifier: MIT
// recording_kernel.cpp - the recording host kernel for tests.
#include "recording_kernel.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace testkernel {
namespace {

// The one live kernel, set by the constructor and cleared by the destructor. The extern "C"
// services at the end of the file reach their state only through it, so a service called outside a
// kernel's lifetime gets a message on stderr and a fixed failure value.
RecordingKernel* g_current = nullptr;

// HostKernelTakeLastError's answer, each thread's own as errno is: ENOENT
// for a file the kernel does not hold, EIO for an injected fault.
thread_local int32_t g_lastError = 0;

// The log keeps arguments as int64_t, so addresses are turned into integers here, and a test can
// compare them with the pointers it passed.
int64_t AddressValue(const void* address) {
  return static_cast<int64_t>(reinterpret_cast<intptr_t>(address));
}

// The entry points use this in a comma expression: it prints the message, and the expression then
// yields the value that the service returns.
void NoKernel(const char* service) {
  std::fprintf(stderr, "recording kernel: %s called with no live kernel\n", service);
}

// Takes the nth entry of a fault table, if there is one.
template <typename Value>
bool TakeFault(std::map<int, Value>& table, int callNumber, Value* value) {
  // A fault is looked up by exact call number and erased once taken, so it fires once. When there
  // is none, *value stays as the caller set it.
  auto found = table.find(callNumber);
  if (found == table.end()) return false;
  *value = found->second;
  table.erase(found);
  return true;
}

}  // namespace

// Each UTF-16 unit outside ASCII becomes one '?', so a character stored as a surrogate pair shows
// as two.
std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// Takes no lock, so Trace() can call it while holding lock_. With fileName a.img, args {1, 0} and
// result 3, a HostOpen call reads: HostOpen("a.img", 1, 0) -> 3.
std::string Call::ToString() const {
  std::ostringstream out;
  out << service << "(";
  if (!fileName.empty()) out << '"' << fileName << "\", ";
  for (size_t i = 0; i < args.size(); ++i) out << (i ? ", " : "") << args[i];
  if (!sourceFile.empty()) out << ", " << Narrow(sourceFile);
  out << ") -> " << result;
  return out.str();
}

RecordingKernel* Current() { return g_current; }

RecordingKernel::RecordingKernel() {
  // A second kernel would take over the services while the first still held blocks and handles, so
  // the program ends instead.
  if (g_current != nullptr) {
    std::fprintf(stderr, "recording kernel: only one may be live at a time\n");
    std::abort();
  }
  g_current = this;
}

RecordingKernel::~RecordingKernel() {
  // Blocks the module never freed are released here, so Problems() has to be asked before the
  // kernel goes away. Pointers from Alloc are invalid afterwards.
  for (auto& [block, record] : blocks_) std::free(const_cast<void*>(block));
  g_current = nullptr;
}

void RecordingKernel::AddFile(const std::string& name, Bytes bytes) {
  std::lock_guard<std::mutex> guard(lock_);
  // An existing file of that name is replaced. Handles refer to files by name, so a handle already
  // open on it sees the new bytes at its old position.
  files_[name] = std::make_shared<Bytes>(std::move(bytes));
}

bool RecordingKernel::HasFile(const std::string& name) const {
  std::lock_guard<std::mutex> guard(lock_);
  return files_.count(name) != 0;
}

Bytes RecordingKernel::File(const std::string& name) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = files_.find(name);
  // Returns a copy made under the lock, so later writes by the module do not change what the test
  // holds.
  return found == files_.end() ? Bytes{} : *found->second;
}

int32_t RecordingKernel::HostSideOpen(const std::string& name) {
  std::lock_guard<std::mutex> guard(lock_);
  // Goes straight to OpenLocked, which is how it skips the call count, the fault table and the
  // log. A missing file gives -1, as no create flag is passed.
  return OpenLocked(name, HOST_OPEN_READ);
}

void RecordingKernel::HostSideClose(int32_t handle) {
  std::lock_guard<std::mutex> guard(lock_);
  if (handles_.erase(handle) == 0) misuse_.push_back("host closed unknown handle " + std::to_string(handle));
}

int64_t RecordingKernel::Position(int32_t handle) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = handles_.find(handle);
  return found == handles_.end() ? -1 : found->second.position;
}

void RecordingKernel::FailAlloc(int callNumber) {
  std::lock_guard<std::mutex> guard(lock_);
  // Only the presence of the key matters. Alloc tests whether an entry was taken and ignores the
  // stored value.
  failAlloc_[callNumber] = true;
}

void RecordingKernel::FailOpen(int callNumber) {
  std::lock_guard<std::mutex> guard(lock_);
  failOpen_[callNumber] = true;
}

void RecordingKernel::AnswerRead(int callNumber, int32_t reported) {
  std::lock_guard<std::mutex> guard(lock_);
  // The flag in Answer picks the meaning of the number: false reports it as given, true caps the
  // bytes moved. Both kinds share one table, so a later setting for the same call number replaces
  // the earlier one.
  readAnswers_[callNumber] = Answer{false, reported};
}

void RecordingKernel::LimitRead(int callNumber, uint32_t limit) {
  std::lock_guard<std::mutex> guard(lock_);
  readAnswers_[callNumber] = Answer{true, limit};
}

void RecordingKernel::AnswerWrite(int callNumber, int32_t reported) {
  std::lock_guard<std::mutex> guard(lock_);
  writeAnswers_[callNumber] = Answer{false, reported};
}

void RecordingKernel::LimitWrite(int callNumber, uint32_t limit) {
  std::lock_guard<std::mutex> guard(lock_);
  writeAnswers_[callNumber] = Answer{true, limit};
}

void RecordingKernel::SetModuleLoadResult(int32_t result) {
  std::lock_guard<std::mutex> guard(lock_);
  moduleLoadResult_ = result;
}

void RecordingKernel::RestartCallNumbers() {
  std::lock_guard<std::mutex> guard(lock_);
  // Only the counts are cleared. Faults not yet taken stay in their tables and apply to the new
  // numbering: FailAlloc(5) set before the restart hits the fifth HostAlloc after it.
  callCounts_.clear();
}

void RecordingKernel::SetRecording(bool on) {
  std::lock_guard<std::mutex> guard(lock_);
  // Calls logged earlier are kept, and call numbers go on counting while recording is off, so
  // injected faults still land on the same calls.
  recording_ = on;
}

std::vector<Call> RecordingKernel::Calls() const {
  std::lock_guard<std::mutex> guard(lock_);
  return calls_;
}

std::vector<Call> RecordingKernel::CallsTo(const std::string& service) const {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<Call> out;
  for (const Call& call : calls_)
    if (call.service == service) out.push_back(call);
  return out;
}

std::vector<std::string> RecordingKernel::Services() const {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<std::string> out;
  for (const Call& call : calls_) out.push_back(call.service);
  return out;
}

std::string RecordingKernel::Trace() const {
  std::lock_guard<std::mutex> guard(lock_);
  std::string out;
  for (const Call& call : calls_) out += call.ToString() + "\n";
  return out;
}

void RecordingKernel::ClearCalls() {
  std::lock_guard<std::mutex> guard(lock_);
  calls_.clear();
}

size_t RecordingKernel::LiveBlocks() const {
  std::lock_guard<std::mutex> guard(lock_);
  return blocks_.size();
}

size_t RecordingKernel::OpenHandles() const {
  std::lock_guard<std::mutex> guard(lock_);
  return handles_.size();
}

uint64_t RecordingKernel::LiveBytes() const {
  std::lock_guard<std::mutex> guard(lock_);
  return liveBytes_;
}

uint64_t RecordingKernel::PeakBytes() const {
  std::lock_guard<std::mutex> guard(lock_);
  return peakBytes_;
}

void RecordingKernel::ResetPeak() {
  std::lock_guard<std::mutex> guard(lock_);
  // The new peak starts from what is live now, not from zero, so the peak never falls below the
  // live total.
  peakBytes_ = liveBytes_;
}

std::string RecordingKernel::Problems() const {
  std::lock_guard<std::mutex> guard(lock_);
  std::ostringstream out;
  // Blocks are listed in address order, not in order of allocation, because the map is keyed by
  // address.
  for (const auto& [block, record] : blocks_)
    out << "live block of " << record.size << " bytes from " << Narrow(record.file) << ":" << record.line
        << "\n";
  for (const auto& [handle, file] : handles_)
    out << "open handle " << handle << " on \"" << file.name << "\"\n";
  for (const std::string& text : misuse_) out << text << "\n";
  return out.str();
}

// The services build a Call only while recording, so that with recording
// off (as in the benchmarks) a service call allocates nothing.
void RecordingKernel::Log(Call call) {
  if (recording_) calls_.push_back(std::move(call));
}

// The caller must hold lock_; the mutex is not recursive, so locking again here would deadlock. A
// missing file is created only with the create flag, and an existing one is emptied only with the
// truncate flag.
int32_t RecordingKernel::OpenLocked(const std::string& name, int32_t flags) {
  auto found = files_.find(name);
  if (found == files_.end()) {
    if (!(flags & HOST_OPEN_CREATE)) {
      g_lastError = ENOENT;
      return -1;
    }
    found = files_.emplace(name, std::make_shared<Bytes>()).first;
  } else if (flags & HOST_OPEN_TRUNCATE) {
    found->second->clear();
  }
  // Handles count up from 3 and are not reused, so a handle used after its close is reported as
  // unknown instead of reaching a newer file.
  int32_t handle = nextHandle_++;
  handles_[handle] = OpenFile{name, 0, (flags & (HOST_OPEN_WRITE | HOST_OPEN_READ_WRITE)) != 0};
  return handle;
}

int32_t RecordingKernel::Open(const char* fileName, int32_t flags, int32_t permission) {
  std::lock_guard<std::mutex> guard(lock_);
  // The map starts a new service at 0, so the first call is number 1. The number is used up
  // whether or not the open succeeds.
  int number = ++callCounts_["HostOpen"];
  std::string name = fileName ? fileName : "";
  bool fail = false;
  int32_t result = -1;
  // An injected failure skips OpenLocked altogether, so the file is neither created nor truncated.
  if (TakeFault(failOpen_, number, &fail))
    g_lastError = EIO;
  else
    result = OpenLocked(name, flags);
  if (recording_) Log(Call{"HostOpen", {flags, permission}, name, {}, {}, result});
  return result;
}

int32_t RecordingKernel::Seek(int32_t handle, int32_t low, int32_t high, int32_t origin) {
  std::lock_guard<std::mutex> guard(lock_);
  int32_t result = -1;
  auto found = handles_.find(handle);
  if (found != handles_.end()) {
    // Joins the two halves into one signed 64-bit offset. Both go through uint32_t first so that a
    // negative low half does not spread its sign into the high one: high -1 with low -16 gives
    // -16, and high 1 with low 0 gives 4294967296.
    int64_t offset = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) |
                                          static_cast<uint32_t>(low));
    int64_t base = origin == 1   ? found->second.position
                   : origin == 2 ? static_cast<int64_t>(files_[found->second.name]->size())
                                 : 0;
    // An unknown origin or a target before the start leaves the position as it was and returns -1.
    // A target past the end is accepted: a read there places nothing, and a write fills the gap.
    if (origin >= 0 && origin <= 2 && base + offset >= 0) {
      found->second.position = base + offset;
      // Only the low 32 bits are returned; Position() gives the full value.
      result = static_cast<int32_t>(found->second.position & 0xFFFFFFFF);
    }
  }
  if (recording_) Log(Call{"HostSeek", {handle, low, high, origin}, {}, {}, {}, result});
  return result;
}

int32_t RecordingKernel::Read(int32_t handle, void* buffer, uint32_t count) {
  std::lock_guard<std::mutex> guard(lock_);
  int number = ++callCounts_["HostRead"];
  int64_t placed = 0;
  int64_t reported = 0;
  auto found = handles_.find(handle);
  if (found != handles_.end()) {
    const Bytes& data = *files_[found->second.name];
    // A position past the end would make this negative, so it is held at 0. In a 10-byte file at
    // position 8, a read of 4 has 2 available and places 2.
    int64_t available = std::max<int64_t>(0, static_cast<int64_t>(data.size()) - found->second.position);
    placed = std::min<int64_t>(count, available);
    reported = placed;
    Answer answer{};
    if (TakeFault(readAnswers_, number, &answer)) {
      if (answer.limit) {
        placed = std::min(placed, answer.value);
        reported = placed;
      } else {
        // The bytes placed and the count reported part ways here. With 2 bytes available, an
        // answer of 100 places 2 and reports 100; an answer of -1 places none and reports -1.
        placed = std::min(placed, std::max<int64_t>(answer.value, 0));
        reported = answer.value;
      }
    }
    if (placed > 0) std::memcpy(buffer, data.data() + found->second.position, static_cast<size_t>(placed));
    // The position moves by what was placed, not by what was reported, so a false report does not
    // disturb later reads.
    found->second.position += placed;
  } else {
    misuse_.push_back("read from unknown handle " + std::to_string(handle));
  }
  if (recording_) Log(Call{"HostRead", {handle, AddressValue(buffer), count}, {}, {}, {}, reported});
  return static_cast<int32_t>(reported);
}

int32_t RecordingKernel::Write(int32_t handle, const void* buffer, uint32_t count) {
  std::lock_guard<std::mutex> guard(lock_);
  int number = ++callCounts_["HostWrite"];
  int64_t placed = 0;
  int64_t reported = 0;
  auto found = handles_.find(handle);
  // A read-only handle is treated like an unknown one: nothing is written, 0 is returned, and the
  // attempt appears in Problems().
  if (found != handles_.end() && found->second.writable) {
    placed = count;
    reported = placed;
    Answer answer{};
    if (TakeFault(writeAnswers_, number, &answer)) {
      g_lastError = EIO;
      // For a write of 8 bytes, a limit of 3 stores 3 and reports 3, an answer of 12 stores 8 and
      // reports 12, and an answer of -1 stores none and reports -1.
      if (answer.limit) {
        placed = std::min<int64_t>(placed, answer.value);
        reported = placed;
      } else {
        placed = std::min<int64_t>(placed, std::max<int64_t>(answer.value, 0));
        reported = answer.value;
      }
    }
    Bytes& data = *files_[found->second.name];
    int64_t end = found->second.position + placed;
    // The file grows before the copy, since the write may run past its end. Bytes between the old
    // end and the position become zero.
    if (static_cast<int64_t>(data.size()) < end) data.resize(static_cast<size_t>(end));
    if (placed > 0) std::memcpy(data.data() + found->second.position, buffer, static_cast<size_t>(placed));
    found->second.position = end;
  } else {
    misuse_.push_back("write to unknown or read-only handle " + std::to_string(handle));
  }
  if (recording_) Log(Call{"HostWrite", {handle, AddressValue(buffer), count}, {}, {}, {}, reported});
  return static_cast<int32_t>(reported);
}

int32_t RecordingKernel::Close(int32_t handle) {
  std::lock_guard<std::mutex> guard(lock_);
  int32_t result = 0;
  if (handles_.erase(handle) == 0) {
    misuse_.push_back("close of unknown handle " + std::to_string(handle));
    result = -1;
  }
  if (recording_) Log(Call{"HostClose", {handle}, {}, {}, {}, result});
  return result;
}

void* RecordingKernel::Alloc(uint32_t size, int32_t flags, int32_t line, const char16_t* file) {
  std::lock_guard<std::mutex> guard(lock_);
  int number = ++callCounts_["HostAlloc"];
  bool fail = false;
  void* block = nullptr;
  if (!TakeFault(failAlloc_, number, &fail)) {
    // A request for 0 bytes still gets a real one-byte block, so its address is distinct and must
    // be freed like any other, though it adds nothing to the live bytes.
    block = std::malloc(size == 0 ? 1 : size);
    if (block != nullptr) {
      // Fresh blocks hold garbage, so a reader of unwritten bytes shows up.
      std::memset(block, 0xA5, size);
      blocks_[block] = Block{size, line, file ? file : u""};
      liveBytes_ += size;
      peakBytes_ = std::max(peakBytes_, liveBytes_);
    }
  }
  if (recording_) Log(Call{"HostAlloc", {size, flags, line}, {}, file ? file : u"", {}, AddressValue(block)});
  return block;
}

int32_t RecordingKernel::Free(void* block, int32_t line, const char16_t* file) {
  std::lock_guard<std::mutex> guard(lock_);
  int32_t result = 1;
  auto found = blocks_.find(block);
  // Checking the books first keeps a stray pointer or a second free away from std::free. NULL is
  // never in the books, so freeing it counts as misuse and returns -1.
  if (found == blocks_.end()) {
    misuse_.push_back("free of unknown block from line " + std::to_string(line));
    result = -1;
  } else {
    liveBytes_ -= found->second.size;
    blocks_.erase(found);
    std::free(block);
  }
  if (recording_) Log(Call{"HostFree", {AddressValue(block), line}, {}, file ? file : u"", {}, result});
  return result;
}

int32_t RecordingKernel::SetPalette(BitmapDesc* bitmap, const PaletteEntry* entries, int32_t count) {
  std::lock_guard<std::mutex> guard(lock_);
  // The count is held to 0 through 256: 300 copies and returns 256, and a negative count gives 0.
  // The log keeps the count as passed, with the held one as its result.
  int32_t copied = std::clamp<int32_t>(count, 0, 256);
  if (bitmap != nullptr && copied > 0) std::memcpy(bitmap->palette, entries, sizeof(PaletteEntry) * copied);
  if (recording_)
    Log(Call{"HostSetPalette",
             {AddressValue(bitmap), count},
             {},
             {},
             std::vector<PaletteEntry>(entries, entries + copied),
             copied});
  return copied;
}

int32_t RecordingKernel::ModuleLoad(const void* address) {
  std::lock_guard<std::mutex> guard(lock_);
  // The address is only logged; the answer is whatever SetModuleLoadResult last set, or 1 by
  // default.
  if (recording_) Log(Call{"HostModuleLoad", {AddressValue(address)}, {}, {}, {}, moduleLoadResult_});
  return moduleLoadResult_;
}

}  // namespace testkernel

using testkernel::Current;
using testkernel::NoKernel;

extern "C" {

TESTKERNEL_API int32_t IMG_CALL HostOpen(const char* fileName, int32_t flags, int32_t permission) {
  if (!Current()) return NoKernel("HostOpen"), -1;
  return Current()->Open(fileName, flags, permission);
}

TESTKERNEL_API int32_t IMG_CALL HostSeek(int32_t handle, int32_t low, int32_t high, int32_t origin) {
  if (!Current()) return NoKernel("HostSeek"), -1;
  return Current()->Seek(handle, low, high, origin);
}

TESTKERNEL_API int32_t IMG_CALL HostRead(int32_t handle, void* buffer, uint32_t count) {
  // With no live kernel, reads and writes report 0 bytes, while the other services that return an
  // integer give -1.
  if (!Current()) return NoKernel("HostRead"), 0;
  return Current()->Read(handle, buffer, count);
}

TESTKERNEL_API int32_t IMG_CALL HostWrite(int32_t handle, const void* buffer, uint32_t count) {
  if (!Current()) return NoKernel("HostWrite"), 0;
  return Current()->Write(handle, buffer, count);
}

TESTKERNEL_API int32_t IMG_CALL HostClose(int32_t handle) {
  if (!Current()) return NoKernel("HostClose"), -1;
  return Current()->Close(handle);
}

TESTKERNEL_API void* IMG_CALL HostAlloc(uint32_t size, int32_t flags, int32_t line, const char16_t* file) {
  if (!Current()) return NoKernel("HostAlloc"), nullptr;
  return Current()->Alloc(size, flags, line, file);
}

TESTKERNEL_API int32_t IMG_CALL HostFree(void* block, int32_t line, const char16_t* file) {
  if (!Current()) return NoKernel("HostFree"), -1;
  return Current()->Free(block, line, file);
}

TESTKERNEL_API int32_t IMG_CALL HostSetPalette(BitmapDesc* bitmap, const PaletteEntry* entries,
                                               int32_t count) {
  if (!Current()) return NoKernel("HostSetPalette"), -1;
  return Current()->SetPalette(bitmap, entries, count);
}

TESTKERNEL_API int32_t IMG_CALL HostModuleLoad(const void* address) {
  if (!Current()) return NoKernel("HostModuleLoad"), -1;
  return Current()->ModuleLoad(address);
}

// The stand-in kernel's report of why a service failed, which imgtool's
// core asks for (hostkernel.h).
TESTKERNEL_API int32_t HostKernelTakeLastError(void) {
  // Reading clears the value, so one failure is reported once, and only to the thread whose call
  // failed.
  const int32_t error = testkernel::g_lastError;
  testkernel::g_lastError = 0;
  return error;
}

}  // extern "C"
