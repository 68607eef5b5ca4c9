// SPDX-License-Identifier: MIT
/* appear_before_commit.c - preloaded into imgtool by its tests of
 * --no-clobber: just before the tool puts an output in place (linkat(2),
 * link(2) or renameat2(2) onto the path IMG_APPEAR_PATH names), another
 * writer makes that file, with the text IMG_APPEAR_TEXT, as a race with
 * another program would. IMG_APPEAR_NO_RENAMEAT2=1 makes renameat2 fail
 * with EINVAL, as on a file system without RENAME_NOREPLACE. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef int (*LinkAtCall)(int, const char*, int, const char*, int);
typedef int (*LinkCall)(const char*, const char*);
typedef int (*RenameAt2Call)(int, const char*, int, const char*, unsigned int);

/* Makes the file if the call is about to put something at its path. */
static void AppearIfNamed(const char* target) {
  const char* path = getenv("IMG_APPEAR_PATH");
  const char* text = getenv("IMG_APPEAR_TEXT");
  if (path == NULL || text == NULL || strcmp(path, target) != 0) return;
  int made = open(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (made < 0) return; /* made already */
  if (write(made, text, strlen(text)) != (ssize_t)strlen(text)) {
    /* The test reads what is there, and says so. */
  }
  close(made);
}

__attribute__((visibility("default"))) int linkat(int fromFolder, const char* from, int toFolder,
                                                  const char* to, int flags) {
  AppearIfNamed(to);
  LinkAtCall next = (LinkAtCall)dlsym(RTLD_NEXT, "linkat");
  return next != NULL ? next(fromFolder, from, toFolder, to, flags) : -1;
}

__attribute__((visibility("default"))) int link(const char* from, const char* to) {
  AppearIfNamed(to);
  LinkCall next = (LinkCall)dlsym(RTLD_NEXT, "link");
  return next != NULL ? next(from, to) : -1;
}

__attribute__((visibility("default"))) int renameat2(int fromFolder, const char* from, int toFolder,
                                                     const char* to, unsigned int flags) {
  AppearIfNamed(to);
  const char* refuse = getenv("IMG_APPEAR_NO_RENAMEAT2");
  if (refuse != NULL && strcmp(refuse, "1") == 0) {
    errno = EINVAL;
    return -1;
  }
  RenameAt2Call next = (RenameAt2Call)dlsym(RTLD_NEXT, "renameat2");
  return next != NULL ? next(fromFolder, from, toFolder, to, flags) : -1;
}
