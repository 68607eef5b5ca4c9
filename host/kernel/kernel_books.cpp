// SPDX-License-Identifier: MIT
// kernel_books.cpp - the stand-in's books, and the services and reports
// that need nothing of the platform.
#include "kernel_books.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "hostkernel.h"

namespace hostkernel {
namespace {

constexpr int32_t PALETTE_ENTRIES = 256;
// One element is kept back for the terminator: 64 elements leave 63 characters.
constexpr size_t SOURCE_FILE_CHARS = sizeof(HostBlockInfo::sourceFile) / sizeof(char16_t) - 1;

// The file name is a copy, so a report does not depend on the caller's string still existing.
struct BlockRecord {
  uint32_t size;
  int32_t sourceLine;
  std::u16string sourceFile;
};

// A host kernel is process-wide by nature; every service may be called
// from several threads.
struct Books {
  // Guards the three containers below; lastError needs no lock, being per thread.
  std::mutex lock;
  std::map<const void*, BlockRecord> blocks;
  std::set<int32_t> handles;
  std::deque<std::string> modules;  // deque: c_str() stays valid on growth
};

// Built on first use, which C++ makes thread-safe, so the books are ready even for a call made
// during static initialization.
Books& TheBooks() {
  static Books books;
  return books;
}

// As errno, each thread's own: a host asks right after its own call of
// the filter, whatever other threads do meanwhile.
thread_local int lastError = 0;

}  // namespace

void NoteError(int error) { lastError = error; }

int TakeLastError() {
  const int error = lastError;
  lastError = 0;
  return error;
}

void NoteHandleOpened(int32_t handle) {
  Books& books = TheBooks();
  std::lock_guard<std::mutex> guard(books.lock);
  books.handles.insert(handle);
}

// Lookup and removal happen under one lock, so when two threads close the same handle only one
// gets true and goes on to the system's close.
bool ForgetHandle(int32_t handle) {
  Books& books = TheBooks();
  std::lock_guard<std::mutex> guard(books.lock);
  if (books.handles.erase(handle) != 0) return true;
  NoteError(EBADF);
  return false;
}

int32_t NoteModule(std::string path) {
  Books& books = TheBooks();
  std::lock_guard<std::mutex> guard(books.lock);
  books.modules.push_back(std::move(path));
  // The number is the count after the push: the first module gets 1, and a path registered twice
  // gets two numbers.
  return static_cast<int32_t>(books.modules.size());
}

}  // namespace hostkernel

using hostkernel::TheBooks;

extern "C" {

IMG_KERNEL_API void* IMG_CALL HostAlloc(uint32_t size, int32_t, int32_t sourceLine,
                                        const char16_t* sourceFile) {
  // malloc(0) may return null, which would look like exhausted memory, so one byte is requested
  // while the record keeps size 0.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) return nullptr;
  auto& books = TheBooks();
  std::lock_guard<std::mutex> guard(books.lock);
  books.blocks[block] = hostkernel::BlockRecord{size, sourceLine, sourceFile ? sourceFile : u""};
  return block;
}

// Returns 1 when freed, 0 for null and -1 for an unknown block.
IMG_KERNEL_API int32_t IMG_CALL HostFree(void* block, int32_t, const char16_t*) {
  if (block == nullptr) return 0;
  auto& books = TheBooks();
  {
    // The record goes before the memory does: after free, another thread's HostAlloc may receive
    // the same address, and a late erase would drop its record.
    std::lock_guard<std::mutex> guard(books.lock);
    // A block the kernel never handed out is refused, not freed.
    if (books.blocks.erase(block) == 0) return -1;
  }
  std::free(block);
  return 1;
}

IMG_KERNEL_API int32_t IMG_CALL HostSetPalette(BitmapDesc* bitmap, const PaletteEntry* entries,
                                               int32_t count) {
  if (bitmap == nullptr || entries == nullptr || count < 0) return -1;
  // A count of 300 copies 256 entries; a count of 16 replaces the first 16 and leaves the rest as
  // they were.
  int32_t copied = std::min(count, hostkernel::PALETTE_ENTRIES);
  std::memcpy(bitmap->palette, entries, sizeof(PaletteEntry) * static_cast<size_t>(copied));
  return copied;
}

IMG_KERNEL_API int32_t HostKernelLiveBlocks(HostBlockInfo* blocks, int32_t capacity) {
  auto& books = TheBooks();
  std::lock_guard<std::mutex> guard(books.lock);
  int32_t index = 0;
  for (const auto& [address, record] : books.blocks) {
    if (blocks != nullptr && index < capacity) {
      HostBlockInfo& out = blocks[index];
      out.block = address;
      out.size = record.size;
      out.sourceLine = record.sourceLine;
      // A 70-character name keeps its first 63, with the terminator at index 63.
      size_t length = std::min(record.sourceFile.size(), hostkernel::SOURCE_FILE_CHARS);
      std::copy_n(record.sourceFile.begin(), length, out.sourceFile);
      out.sourceFile[length] = 0;
    }
    // Counting goes on past capacity, so a caller can pass null to learn the size needed; the
    // number may change before the next call.
    ++index;
  }
  return index;
}

IMG_KERNEL_API int32_t HostKernelOpenHandles(int32_t* handles, int32_t capacity) {
  auto& books = TheBooks();
  std::lock_guard<std::mutex> guard(books.lock);
  int32_t index = 0;
  // The set yields handles in ascending order.
  for (int32_t handle : books.handles) {
    if (handles != nullptr && index < capacity) handles[index] = handle;
    ++index;
  }
  return index;
}

IMG_KERNEL_API int32_t HostKernelTakeLastError(void) { return hostkernel::TakeLastError(); }

IMG_KERNEL_API const char* HostKernelModulePath(void) {
  auto& books = TheBooks();
  std::lock_guard<std::mutex> guard(books.lock);
  // The pointer is used after the lock is released, which holds only while entries are neither
  // removed nor changed.
  return books.modules.empty() ? "" : books.modules.back().c_str();
}

}  // extern "C"
