// SPDX-License-Identifier: MIT
/* refuse_tmpfile.c - preloaded into imgtool by its tests: open(2) with
 * O_TMPFILE fails with EOPNOTSUPP, as on a file system without unnamed
 * temporary files, so that the tool's named temporary files are tested
 * too. Every other open is the real one. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stddef.h>

typedef int (*OpenCall)(const char*, int, ...);
typedef int (*OpenAtCall)(int, const char*, int, ...);

static int IsUnnamed(int flags) { return (flags & O_TMPFILE) == O_TMPFILE; }

/* The mode is there only when the flags ask for one. */
static mode_t ModeOf(int flags, va_list arguments) {
  return (flags & O_CREAT) || IsUnnamed(flags) ? (mode_t)va_arg(arguments, int) : 0;
}

static int Open(const char* call, const char* path, int flags, mode_t mode) {
  if (IsUnnamed(flags)) {
    errno = EOPNOTSUPP;
    return -1;
  }
  OpenCall next = (OpenCall)dlsym(RTLD_NEXT, call);
  return next != NULL ? next(path, flags, mode) : -1;
}

static int OpenAt(const char* call, int folder, const char* path, int flags, mode_t mode) {
  if (IsUnnamed(flags)) {
    errno = EOPNOTSUPP;
    return -1;
  }
  OpenAtCall next = (OpenAtCall)dlsym(RTLD_NEXT, call);
  return next != NULL ? next(folder, path, flags, mode) : -1;
}

__attribute__((visibility("default"))) int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  return Open("open", path, flags, mode);
}

__attribute__((visibility("default"))) int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  return Open("open64", path, flags, mode);
}

__attribute__((visibility("default"))) int openat(int folder, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  return OpenAt("openat", folder, path, flags, mode);
}

__attribute__((visibility("default"))) int openat64(int folder, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  return OpenAt("openat64", folder, path, flags, mode);
}
