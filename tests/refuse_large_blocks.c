// SPDX-License-Identifier: MIT
/* refuse_large_blocks.c - preloaded into imgtool by its tests: malloc,
 * calloc, realloc and aligned allocations of IMG_REFUSE_FROM bytes or more
 * fail (ENOMEM), as they would on a machine short of memory; smaller ones
 * are served. operator new then throws std::bad_alloc. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>

typedef void* (*MallocCall)(size_t);
typedef void* (*CallocCall)(size_t, size_t);
typedef void* (*ReallocCall)(void*, size_t);
typedef int (*PosixMemalignCall)(void**, size_t, size_t);

static int Refused(size_t size) {
  const char* from = getenv("IMG_REFUSE_FROM");
  if (from == NULL || size < strtoull(from, NULL, 10)) return 0;
  errno = ENOMEM;
  return 1;
}

__attribute__((visibility("default"))) void* malloc(size_t size) {
  static MallocCall next = NULL;
  if (next == NULL) next = (MallocCall)dlsym(RTLD_NEXT, "malloc");
  return Refused(size) ? NULL : next(size);
}

__attribute__((visibility("default"))) void* calloc(size_t count, size_t size) {
  static CallocCall next = NULL;
  /* dlsym may itself call calloc: answer that one with NULL, which it
   * tolerates. */
  static int looking = 0;
  if (next == NULL) {
    if (looking) return NULL;
    looking = 1;
    next = (CallocCall)dlsym(RTLD_NEXT, "calloc");
    looking = 0;
  }
  if (size != 0 && count > (size_t)-1 / size) return NULL;
  return Refused(count * size) ? NULL : next(count, size);
}

__attribute__((visibility("default"))) void* realloc(void* block, size_t size) {
  static ReallocCall next = NULL;
  if (next == NULL) next = (ReallocCall)dlsym(RTLD_NEXT, "realloc");
  return Refused(size) ? NULL : next(block, size);
}

__attribute__((visibility("default"))) int posix_memalign(void** block, size_t alignment, size_t size) {
  static PosixMemalignCall next = NULL;
  if (next == NULL) next = (PosixMemalignCall)dlsym(RTLD_NEXT, "posix_memalign");
  return Refused(size) ? ENOMEM : next(block, alignment, size);
}
