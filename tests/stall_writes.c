// SPDX-License-Identifier: MIT
/* stall_writes.c - preloaded into imgtool by its signal tests: the first
 * write to a file whose path holds IMG_STALL_NAME, through write(2) as the
 * kernel's file service does or through fwrite as the tool's own writers
 * do, appends one byte to the file that IMG_STALL_MARK names and then
 * waits for ever. The tool is then stopped in the middle of writing that
 * output, with its temporary file open, at a moment the test knows; with
 * several outputs written at once, the mark holds a byte for each one held.
 * IMG_STALL_SKIP_FILES=N lets the writes to the first N such files (told
 * apart by device and inode, since an unnamed temporary file has no name
 * of its own) through. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

typedef ssize_t (*WriteCall)(int, const void*, size_t);
typedef size_t (*FwriteCall)(const void*, size_t, size_t, FILE*);

enum { MOST_SKIPPED_FILES = 64 };

static pthread_mutex_t skipLock = PTHREAD_MUTEX_INITIALIZER;
static struct {
  dev_t device;
  ino_t inode;
} skipped[MOST_SKIPPED_FILES];
static int skippedCount = 0;

static int IsNamedFile(int descriptor) {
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

/* True while the file is one of the first IMG_STALL_SKIP_FILES met. */
static int IsSkipped(int descriptor) {
  const char* skip = getenv("IMG_STALL_SKIP_FILES");
  struct stat status;
  if (skip == NULL || fstat(descriptor, &status) != 0) return 0;
  int limit = atoi(skip);
  int found = 0;
  pthread_mutex_lock(&skipLock);
  for (int i = 0; i < skippedCount && !found; ++i)
    found = skipped[i].device == status.st_dev && skipped[i].inode == status.st_ino;
  if (!found && skippedCount < limit && skippedCount < MOST_SKIPPED_FILES) {
    skipped[skippedCount].device = status.st_dev;
    skipped[skippedCount].inode = status.st_ino;
    ++skippedCount;
    found = 1;
  }
  pthread_mutex_unlock(&skipLock);
  return found;
}

static void StallIfNamed(int descriptor) {
  if (!IsNamedFile(descriptor) || IsSkipped(descriptor)) return;
  const char* mark = getenv("IMG_STALL_MARK");
  if (mark != NULL) {
    int made = open(mark, O_WRONLY | O_CREAT | O_APPEND, 0644);
    WriteCall next = (WriteCall)dlsym(RTLD_NEXT, "write");
    if (made >= 0 && next != NULL && next(made, "!", 1) != 1) {
      /* The test waits for a byte that does not come, and says so. */
    }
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
