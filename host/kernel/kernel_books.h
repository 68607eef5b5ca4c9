// SPDX-License-Identifier: MIT
// kernel_books.h - what the kernel stand-in keeps on every platform: the
// live blocks, the open handles and the registered modules. The memory and
// palette services and the reports to the host live beside the books
// (kernel_books.cpp); the file and module services are each platform's.
#ifndef HOSTKERNEL_KERNEL_BOOKS_H
#define HOSTKERNEL_KERNEL_BOOKS_H

#include <cstdint>
#include <string>

namespace hostkernel {

// Handles and byte counts are 32-bit; a read or write moves at most this.
constexpr uint32_t LARGEST_TRANSFER = INT32_MAX;

void NoteHandleOpened(int32_t handle);
// False when the kernel never opened the handle (or closed it already),
// which is noted as EBADF.
bool ForgetHandle(int32_t handle);
// Remembers a module by path; returns its number, from 1.
int32_t NoteModule(std::string path);
// Keeps the system's error number of a file service that failed on this
// thread, for HostKernelTakeLastError.
void NoteError(int error);
// The error kept last on this thread, or 0; the next call answers 0
// until another service fails.
int TakeLastError();

// HostSeek's 64-bit offset from its two halves.
inline int64_t SeekOffset(int32_t offsetLow, int32_t offsetHigh) {
  return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(offsetHigh)) << 32) |
                              static_cast<uint32_t>(offsetLow));
}

}  // namespace hostkernel

#endif  // HOSTKERNEL_KERNEL_BOOKS_H
