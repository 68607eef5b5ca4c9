// SPDX-License-Identifier: MIT
/* sync_recorder.c - preloaded into imgtool by its tests: every fsync and
 * fdatasync appends the synced file's name, one line each, to the file
 * that IMG_SYNC_LOG names, then does the real call. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef int (*SyncCall)(int);

static void RecordSync(int descriptor) {
  const char* logPath = getenv("IMG_SYNC_LOG");
  if (logPath == NULL) return;
  char link[64];
  char name[PATH_MAX + 1];
  snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
  ssize_t length = readlink(link, name, PATH_MAX);
  if (length < 0) length = 0;
  name[length++] = '\n';
  int log = open(logPath, O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (log < 0) return;
  if (write(log, name, (size_t)length) != length) {
    /* The test sees a line missing. */
  }
  close(log);
}

static int CallNext(const char* call, int descriptor) {
  SyncCall next = (SyncCall)dlsym(RTLD_NEXT, call);
  return next != NULL ? next(descriptor) : -1;
}

__attribute__((visibility("default"))) int fsync(int descriptor) {
  RecordSync(descriptor);
  return CallNext("fsync", descriptor);
}

__attribute__((visibility("default"))) int fdatasync(int descriptor) {
  RecordSync(descriptor);
  return CallNext("fdatasync", descriptor);
}
