// SPDX-License-Identifier: MIT
// hostkernel_win.cpp - the host kernel stand-in on Windows: the services
// over the C runtime's low-level I/O (_open, _lseeki64, _read, _write,
// _close), the C heap, and the loader's view of modules.
//
// The books on blocks, handles and modules, and the memory and palette
// services, are the same on every platform (kernel_books.cpp).
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "hostkernel.h"
#include "kernel_books.h"

// The open flags and permissions that a module passes are this C runtime's
// own values, so they go to _open unchanged.
static_assert(HOST_OPEN_READ == _O_RDONLY && HOST_OPEN_WRITE == _O_WRONLY && HOST_OPEN_READ_WRITE == _O_RDWR);
static_assert(HOST_OPEN_CREATE == _O_CREAT && HOST_OPEN_TRUNCATE == _O_TRUNC);
static_assert(HOST_PERMISSION_READ == _S_IREAD && HOST_PERMISSION_WRITE == _S_IWRITE);

namespace {

// Bytes move unchanged (no text translation), and a handle does not leak
// into child processes.
constexpr int OPEN_FLAGS_ALWAYS = _O_BINARY | _O_NOINHERIT;
constexpr int PERMISSION_BITS = _S_IREAD | _S_IWRITE;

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
  if (handle < 0) {
    hostkernel::NoteError(errno);
    return -1;
  }
  hostkernel::NoteHandleOpened(handle);
  return handle;
}

IMG_KERNEL_API int32_t IMG_CALL HostSeek(int32_t handle, int32_t offsetLow, int32_t offsetHigh,
                                         int32_t origin) {
  static const int WHENCE[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (origin < 0 || origin > 2) return -1;
  __int64 position = _lseeki64(handle, hostkernel::SeekOffset(offsetLow, offsetHigh), WHENCE[origin]);
  if (position < 0) hostkernel::NoteError(errno);
  return position < 0 ? -1 : static_cast<int32_t>(position & 0xFFFFFFFF);
}

IMG_KERNEL_API int32_t IMG_CALL HostRead(int32_t handle, void* buffer, uint32_t count) {
  uint32_t wanted = std::min(count, hostkernel::LARGEST_TRANSFER);
  uint32_t done = 0;
  while (done < wanted) {
    int n = _read(handle, static_cast<char*>(buffer) + done, wanted - done);
    if (n < 0) hostkernel::NoteError(errno);
    if (n <= 0) break;
    done += static_cast<uint32_t>(n);
  }
  return static_cast<int32_t>(done);
}

IMG_KERNEL_API int32_t IMG_CALL HostWrite(int32_t handle, const void* buffer, uint32_t count) {
  uint32_t wanted = std::min(count, hostkernel::LARGEST_TRANSFER);
  uint32_t done = 0;
  while (done < wanted) {
    int n = _write(handle, static_cast<const char*>(buffer) + done, wanted - done);
    if (n < 0) hostkernel::NoteError(errno);
    if (n <= 0) break;
    done += static_cast<uint32_t>(n);
  }
  return static_cast<int32_t>(done);
}

IMG_KERNEL_API int32_t IMG_CALL HostClose(int32_t handle) {
  if (!hostkernel::ForgetHandle(handle)) return -1;
  if (_close(handle) == 0) return 0;
  hostkernel::NoteError(errno);
  return -1;
}

IMG_KERNEL_API int32_t IMG_CALL HostModuleLoad(const void* address) {
  if (address == nullptr) return -1;
  std::string path = ModulePathOf(address);
  if (path.empty()) return -1;
  return hostkernel::NoteModule(std::move(path));
}

}  // extern "C"
