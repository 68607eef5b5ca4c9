// hostkernel.cpp - the host kernel stand-in over POSIX.
#include "hostkernel.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

// Serves a module's requests for files, heap blocks, palettes and module registration through
// POSIX calls and the C heap, and records what was handed out. Opening, allocating and registering
// add entries to one shared KernelState; closing and freeing take the entry out first and go on
// only if it was there. Seek, read and write go straight to the descriptor without consulting the
// records. The reports at the end list what is still live. The lock guards the records alone and
// is not held while a file is opened or closed or a block is allocated or freed.
struct BlockRecord {
  uint32_t size;
  int32_t sourceLine;
  std::u16string sourceFile;
};

// The kernel's books. A host kernel is process-wide by nature.
struct KernelState {
  std::mutex lock;
  std::map<const void*, BlockRecord> blocks;
  std::set<int32_t> handles;
  std::deque<std::string> modules;  // deque: c_str() stays valid on growth
};

// Built on the first call; the language guarantees a single initialisation even when threads race,
// so a service also works during another file's static initialisation.
KernelState& State() {
  static KernelState state;
  return state;
}

int OpenFlagsFromRuntime(int32_t flags) {
  int access = O_RDONLY;
  // Read-write is tested first, so it wins when both access bits are set. Flags 0x0301 come out as
  // O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC.
  if (flags & HOST_OPEN_READ_WRITE)
    access = O_RDWR;
  else if (flags & HOST_OPEN_WRITE)
    access = O_WRONLY;
  int result = access | O_CLOEXEC;
  if (flags & HOST_OPEN_CREATE) result |= O_CREAT;
  if (flags & HOST_OPEN_TRUNCATE) result |= O_TRUNC;
  return result;
}

mode_t ModeFromRuntime(int32_t permission) { return (permission & HOST_PERMISSION_WRITE) ? 0666 : 0444; }

}  // namespace

extern "C" {

IMG_KERNEL_API int32_t IMG_CALL HostOpen(const char* fileName, int32_t flags, int32_t permission) {
  if (fileName == nullptr) return -1;
  int fd;
  do {
    fd = open(fileName, OpenFlagsFromRuntime(flags), ModeFromRuntime(permission));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  KernelState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  state.handles.insert(fd);
  return fd;
}

IMG_KERNEL_API int32_t IMG_CALL HostSeek(int32_t handle, int32_t offsetLow, int32_t offsetHigh,
                                         int32_t origin) {
  static const int WHENCE[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (origin < 0 || origin > 2) return -1;
  // Both halves pass through uint32_t so that a negative low half does not sign-extend over the
  // high one: low -1 with high 0 gives 4294967295, while -1 in both gives -1.
  off_t offset = static_cast<off_t>((static_cast<uint64_t>(static_cast<uint32_t>(offsetHigh)) << 32) |
                                    static_cast<uint32_t>(offsetLow));
  off_t position = lseek(handle, offset, WHENCE[origin]);
  // The result holds only the low 32 bits: position 4294967301 returns 5.
  return position < 0 ? -1 : static_cast<int32_t>(position & 0xFFFFFFFF);
}

IMG_KERNEL_API int32_t IMG_CALL HostRead(int32_t handle, void* buffer, uint32_t count) {
  // Counts are reported as 32-bit signed values.
  size_t wanted = std::min<size_t>(count, INT32_MAX);
  size_t done = 0;
  while (done < wanted) {
    ssize_t n = read(handle, static_cast<char*>(buffer) + done, wanted - done);
    if (n < 0 && errno == EINTR) continue;
    // An error after some bytes have moved still reports those bytes; an error on the first call
    // returns 0, just as end of file does.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int32_t>(done);
}

IMG_KERNEL_API int32_t IMG_CALL HostWrite(int32_t handle, const void* buffer, uint32_t count) {
  size_t wanted = std::min<size_t>(count, INT32_MAX);
  size_t done = 0;
  while (done < wanted) {
    ssize_t n = write(handle, static_cast<const char*>(buffer) + done, wanted - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int32_t>(done);
}

IMG_KERNEL_API int32_t IMG_CALL HostClose(int32_t handle) {
  KernelState& state = State();
  {
    std::lock_guard<std::mutex> guard(state.lock);
    // The erase must precede close: once the descriptor is closed, another thread's open may get
    // the same number, and a later erase would drop that new entry.
    if (state.handles.erase(handle) == 0) return -1;
  }
  return close(handle) == 0 ? 0 : -1;
}

IMG_KERNEL_API void* IMG_CALL HostAlloc(uint32_t size, int32_t, int32_t sourceLine,
                                        const char16_t* sourceFile) {
  // A zero size still allocates one byte, so a null result means failure only; the record keeps
  // the requested 0.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) return nullptr;
  KernelState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  state.blocks[block] = BlockRecord{size, sourceLine, sourceFile ? sourceFile : u""};
  return block;
}

IMG_KERNEL_API int32_t IMG_CALL HostFree(void* block, int32_t, const char16_t*) {
  if (block == nullptr) return 0;
  KernelState& state = State();
  {
    std::lock_guard<std::mutex> guard(state.lock);
    // A block the kernel never handed out is refused, not freed.
    if (state.blocks.erase(block) == 0) return -1;
  }
  std::free(block);
  return 1;
}

IMG_KERNEL_API int32_t IMG_CALL HostSetPalette(BitmapDesc* bitmap, const PaletteEntry* entries,
                                               int32_t count) {
  if (bitmap == nullptr || entries == nullptr || count < 0) return -1;
  int32_t copied = std::min<int32_t>(count, 256);
  std::memcpy(bitmap->palette, entries, sizeof(PaletteEntry) * static_cast<size_t>(copied));
  return copied;
}

IMG_KERNEL_API int32_t IMG_CALL HostModuleLoad(const void* address) {
  Dl_info info{};
  if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr) return -1;
  KernelState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  // Each call appends, so a module registered twice gets two numbers.
  state.modules.emplace_back(info.dli_fname);
  return static_cast<int32_t>(state.modules.size());
}

IMG_KERNEL_API int32_t HostKernelLiveBlocks(HostBlockInfo* blocks, int32_t capacity) {
  KernelState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  int32_t index = 0;
  for (const auto& [address, record] : state.blocks) {
    // Counting goes on past capacity: with 3 live blocks and room for 2, two are filled and 3 is
    // returned. A null array just asks for the count.
    if (blocks != nullptr && index < capacity) {
      HostBlockInfo& out = blocks[index];
      out.block = address;
      out.size = record.size;
      out.sourceLine = record.sourceLine;
      size_t length = std::min<size_t>(record.sourceFile.size(), 63);
      std::copy_n(record.sourceFile.begin(), length, out.sourceFile);
      out.sourceFile[length] = 0;
    }
    ++index;
  }
  return index;
}

IMG_KERNEL_API int32_t HostKernelOpenHandles(int32_t* handles, int32_t capacity) {
  KernelState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  int32_t index = 0;
  for (int32_t handle : state.handles) {
    if (handles != nullptr && index < capacity) handles[index] = handle;
    ++index;
  }
  return index;
}

IMG_KERNEL_API const char* HostKernelModulePath(void) {
  KernelState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  return state.modules.empty() ? "" : state.modules.back().c_str();
}

}  // extern "C"
