/* stall_writes.c - preloaded into imgtool by its signal tests: the first
 * write to a file whose path holds IMG_STALL_NAME, through write(2) as the
 * kernel's file service does or through fwrite as the tool's own writers
 * do, creates the file that IMG_STALL_MARK names and then waits for ever.
 * The tool is then stopped in the middle of writing that output, with its
 * temporary file open, at a moment the test knows. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef ssize_t (*WriteCall)(int, const void*, size_t);
typedef size_t (*FwriteCall)(const void*, size_t, size_t, FILE*);

static int IsStalledFile(int descriptor) {
  const char* name = getenv("IMG_STALL_NAME");
  if (name == NULL || descriptor <= STDERR_FILENO) return 0;
  char link[64];
  char path[PATH_MAX + 1];
  snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
  ssize_t length = readlink(link, path, PATH_MAX);
  if (length < 0) return 0;
  path[length] = '\0';
  return strstr(path, name) != NULL;
}

static void StallIfNamed(int descriptor) {
  if (!IsStalledFile(descriptor)) return;
  const char* mark = getenv("IMG_STALL_MARK");
  if (mark != NULL) {
    int made = open(mark, O_WRONLY | O_CREAT, 0644);
    if (made >= 0) close(made);
  }
  for (;;) pause(); /* until a signal ends the process */
}

__attribute__((visibility("default"))) ssize_t write(int descriptor, const void* bytes, size_t count) {
  StallIfNamed(descriptor);
  WriteCall next = (WriteCall)dlsym(RTLD_NEXT, "write");
  return next != NULL ? next(descriptor, bytes, count) : -1;
}

__attribute__((visibility("default"))) size_t fwrite(const void* bytes, size_t size, size_t count,
                                                     FILE* stream) {
  StallIfNamed(fileno(stream));
  FwriteCall next = (FwriteCall)dlsym(RTLD_NEXT, "fwrite");
  return next != NULL ? next(bytes, size, count, stream) : 0;
}
