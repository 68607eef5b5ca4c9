// SPDX-License-Identifier: MIT
// hostkernel_posix.cpp - the stand-in's file and module services over
// POSIX: open(2) and friends, and dladdr for modules.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "hostkernel.h"
#include "kernel_books.h"

namespace {

// The read-write bit is tested before the write-only bit, so it wins when both are set. Flags
// 0x0102 become O_RDWR | O_CREAT | O_CLOEXEC.
int OpenFlagsFromRuntime(int32_t flags) {
  int access = O_RDONLY;
  if (flags & HOST_OPEN_READ_WRITE)
    access = O_RDWR;
  else if (flags & HOST_OPEN_WRITE)
    access = O_WRONLY;
  int result = access | O_CLOEXEC;
  if (flags & HOST_OPEN_CREATE) result |= O_CREAT;
  if (flags & HOST_OPEN_TRUNCATE) result |= O_TRUNC;
  return result;
}

// The C runtime's permission has a writable bit only; files are always
// readable there.
mode_t ModeFromRuntime(int32_t permission) { return (permission & HOST_PERMISSION_WRITE) ? 0666 : 0444; }

// Moves count bytes with read(2) or write(2), retrying interrupted and
// partial transfers; returns what moved.
template <typename Buffer, typename Transfer>
int32_t TransferAll(int32_t handle, Buffer buffer, uint32_t count, Transfer transfer) {
  // The cap keeps the total within the int32_t that is returned; a larger count comes back short.
  size_t wanted = std::min(count, hostkernel::LARGEST_TRANSFER);
  size_t done = 0;
  while (done < wanted) {
    ssize_t n = transfer(handle, buffer + done, wanted - done);
    // An interrupted call moved nothing, so it is repeated before it can be noted as an error.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) hostkernel::NoteError(errno);
    // Zero ends the loop without an error noted; bytes moved earlier still count in the result.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int32_t>(done);
}

}  // namespace

extern "C" {

IMG_KERNEL_API int32_t IMG_CALL HostOpen(const char* fileName, int32_t flags, int32_t permission) {
  if (fileName == nullptr) return -1;
  int fd;
  do {
    fd = open(fileName, OpenFlagsFromRuntime(flags), ModeFromRuntime(permission));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    hostkernel::NoteError(errno);
    return -1;
  }
  // HostClose accepts only handles recorded here.
  hostkernel::NoteHandleOpened(fd);
  return fd;
}

IMG_KERNEL_API int32_t IMG_CALL HostSeek(int32_t handle, int32_t offsetLow, int32_t offsetHigh,
                                         int32_t origin) {
  static const int WHENCE[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (origin < 0 || origin > 2) return -1;
  // Both halves -1 with origin 2 make offset -1, one byte before the end.
  off_t position =
      lseek(handle, static_cast<off_t>(hostkernel::SeekOffset(offsetLow, offsetHigh)), WHENCE[origin]);
  if (position < 0) hostkernel::NoteError(errno);
  return position < 0 ? -1 : static_cast<int32_t>(position & 0xFFFFFFFF);
}

IMG_KERNEL_API int32_t IMG_CALL HostRead(int32_t handle, void* buffer, uint32_t count) {
  return TransferAll(handle, static_cast<char*>(buffer), count, read);
}

IMG_KERNEL_API int32_t IMG_CALL HostWrite(int32_t handle, const void* buffer, uint32_t count) {
  return TransferAll(handle, static_cast<const char*>(buffer), count, write);
}

IMG_KERNEL_API int32_t IMG_CALL HostClose(int32_t handle) {
  // The handle leaves the books before close: once closed, its number can be given to another
  // thread's HostOpen, and forgetting it afterwards would erase that new entry. A handle whose
  // close fails stays forgotten.
  if (!hostkernel::ForgetHandle(handle)) return -1;
  if (close(handle) == 0) return 0;
  hostkernel::NoteError(errno);
  return -1;
}

IMG_KERNEL_API int32_t IMG_CALL HostModuleLoad(const void* address) {
  Dl_info info{};
  // dladdr returns 0 when no loaded object contains the address.
  if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr) return -1;
  return hostkernel::NoteModule(info.dli_fname);
}

}  // extern "C"
