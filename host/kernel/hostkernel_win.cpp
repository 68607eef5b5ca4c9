// hostkernel_win.cpp - the host kernel stand-in on Windows: the services
// over the C runtime's low-level I/O (_open, _lseeki64, _read, _write,
// _close), the C heap, and the loader's view of modules.
//
// The books on blocks, handles and modules are kept as hostkernel.cpp keeps
// them on POSIX, so a host sees the same kernel on both platforms.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "hostkernel.h"

// The open flags and permissions that a module passes are this C runtime's
// own values, so they go to _open unchanged.
static_assert(HOST_OPEN_READ == _O_RDONLY && HOST_OPEN_WRITE == _O_WRONLY && HOST_OPEN_READ_WRITE == _O_RDWR);
static_assert(HOST_OPEN_CREATE == _O_CREAT && HOST_OPEN_TRUNCATE == _O_TRUNC);
static_assert(HOST_PERMISSION_READ == _S_IREAD && HOST_PERMISSION_WRITE == _S_IWRITE);

namespace {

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

KernelState& State() {
  static KernelState state;
  return state;
}

// Bytes move unchanged (no text translation), and a handle does not leak
// into child processes.
constexpr int OPEN_FLAGS_ALWAYS = _O_BINARY | _O_NOINHERIT;
constexpr int PERMISSION_BITS = _S_IREAD | _S_IWRITE;
// _read and _write take and report counts as int.
constexpr uint32_t LARGEST_TRANSFER = INT32_MAX;

// The path of the loaded module that contains address, or "" when the
// address lies in none.
std::string ModulePathOf(const void* address) {
  HMODULE module = nullptr;
  const DWORD lookup = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
  if (!GetModuleHandleExA(lookup, static_cast<LPCSTR>(address), &module)) return "";
  // GetModuleFileNameA truncates to the buffer and then reports its size.
  std::vector<char> path(MAX_PATH);
  for (;;) {
    DWORD length = GetModuleFileNameA(module, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return "";
    if (length < path.size()) return std::string(path.data(), length);
    path.resize(path.size() * 2);
  }
}

}  // namespace

extern "C" {

IMG_KERNEL_API int32_t IMG_CALL HostOpen(const char* fileName, int32_t flags, int32_t permission) {
  if (fileName == nullptr) return -1;
  int handle = _open(fileName, flags | OPEN_FLAGS_ALWAYS, permission & PERMISSION_BITS);
  if (handle < 0) return -1;
  KernelState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  state.handles.insert(handle);
  return handle;
}

IMG_KERNEL_API int32_t IMG_CALL HostSeek(int32_t handle, int32_t offsetLow, int32_t offsetHigh,
                                         int32_t origin) {
  static const int WHENCE[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (origin < 0 || origin > 2) return -1;
  auto offset = static_cast<__int64>((static_cast<uint64_t>(static_cast<uint32_t>(offsetHigh)) << 32) |
                                     static_cast<uint32_t>(offsetLow));
  __int64 position = _lseeki64(handle, offset, WHENCE[origin]);
  return position < 0 ? -1 : static_cast<int32_t>(position & 0xFFFFFFFF);
}

IMG_KERNEL_API int32_t IMG_CALL HostRead(int32_t handle, void* buffer, uint32_t count) {
  uint32_t wanted = std::min(count, LARGEST_TRANSFER);
  uint32_t done = 0;
  while (done < wanted) {
    int n = _read(handle, static_cast<char*>(buffer) + done, wanted - done);
    if (n <= 0) break;
    done += static_cast<uint32_t>(n);
  }
  return static_cast<int32_t>(done);
}

IMG_KERNEL_API int32_t IMG_CALL HostWrite(int32_t handle, const void* buffer, uint32_t count) {
  uint32_t wanted = std::min(count, LARGEST_TRANSFER);
  uint32_t done = 0;
  while (done < wanted) {
    int n = _write(handle, static_cast<const char*>(buffer) + done, wanted - done);
    if (n <= 0) break;
    done += static_cast<uint32_t>(n);
  }
  return static_cast<int32_t>(done);
}

IMG_KERNEL_API int32_t IMG_CALL HostClose(int32_t handle) {
  KernelState& state = State();
  {
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.handles.erase(handle) == 0) return -1;
  }
  return _close(handle) == 0 ? 0 : -1;
}

IMG_KERNEL_API void* IMG_CALL HostAlloc(uint32_t size, int32_t, int32_t sourceLine,
                                        const char16_t* sourceFile) {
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
  if (address == nullptr) return -1;
  std::string path = ModulePathOf(address);
  if (path.empty()) return -1;
  KernelState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  state.modules.push_back(std::move(path));
  return static_cast<int32_t>(state.modules.size());
}

IMG_KERNEL_API int32_t HostKernelLiveBlocks(HostBlockInfo* blocks, int32_t capacity) {
  KernelState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  int32_t index = 0;
  for (const auto& [address, record] : state.blocks) {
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
