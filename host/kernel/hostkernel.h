// SPDX-License-Identifier: MIT
/* hostkernel.h - the host kernel stand-in: the nine services of img.h over
 * POSIX files and the C heap, plus what a host asks of its kernel beyond
 * them (which blocks and handles are still live, which module registered).
 *
 * Services:
 *   HostOpen        C-runtime flags: 0 read only, 0x0001 write only,
 *                   0x0002 read-write, 0x0100 create, 0x0200 truncate.
 *                   Permission 0x0080 makes a created file writable (mode
 *                   0666 before the umask), otherwise it is read-only
 *                   (0444). Returns a handle, or -1.
 *   HostSeek        (handle, offsetLow, offsetHigh, origin); (h, 0, 0, 0)
 *                   positions at the start. Returns the low 32 bits of the
 *                   new position, or -1.
 *   HostRead/Write  loop until count bytes moved, end of file or an error;
 *                   return the count moved, 0 to count, never negative.
 *   HostAlloc/Free  the C heap; every live block is tracked with its size,
 *                   source line and source file name.
 *   HostSetPalette  copies up to 256 entries into BitmapDesc.palette and
 *                   leaves paletteCount to the filter.
 *   HostModuleLoad  finds the loaded module that contains the address,
 *                   remembers it and returns its number (1 or more), or -1
 *                   when the address lies in no loaded module.
 *
 * All of it is safe to call from several threads.
 */
#ifndef HOSTKERNEL_H
#define HOSTKERNEL_H

#include "img.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One live block, as HostKernelLiveBlocks reports it. */
typedef struct HostBlockInfo {
  const void *block;
  uint32_t size;
  int32_t sourceLine;
  char16_t sourceFile[64]; /* truncated, zero-terminated */
} HostBlockInfo;

/* Number of live blocks; the first min(count, capacity) go to blocks. */
IMG_KERNEL_API int32_t HostKernelLiveBlocks(HostBlockInfo *blocks, int32_t capacity);
/* Number of open handles; the first min(count, capacity) go to handles. */
IMG_KERNEL_API int32_t HostKernelOpenHandles(int32_t *handles, int32_t capacity);
/* Path of the module that HostModuleLoad registered last, or "". */
IMG_KERNEL_API const char *HostKernelModulePath(void);
/* Why a file service failed: the system's error number (errno) of the
 * last HostOpen, HostSeek, HostRead, HostWrite or HostClose on the calling
 * thread that failed (or moved fewer bytes than asked for another reason
 * than the end of the file), and 0 when none has since the last call, which
 * clears it. A filter reports only ERR_OPEN or ERR_WRITE; the host asks
 * this right after the filter returns, to tell the user the system's
 * reason (Permission denied, No space left on device). */
IMG_KERNEL_API int32_t HostKernelTakeLastError(void);

#ifdef __cplusplus
}
#endif

#endif /* HOSTKERNEL_H */
