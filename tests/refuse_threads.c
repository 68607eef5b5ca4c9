// SPDX-License-Identifier: MIT
/* refuse_threads.c - preloaded into imgtool by its tests: pthread_create
 * fails with EAGAIN once IMG_THREADS_ALLOWED threads have been made (0:
 * from the first), as it does when a process limit (prlimit --nproc)
 * leaves no room for another thread or an address-space limit none for
 * its stack. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>

typedef int (*CreateCall)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

static int made = 0;

__attribute__((visibility("default"))) int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                                                          void* (*start)(void*), void* argument) {
  const char* allowed = getenv("IMG_THREADS_ALLOWED");
  if (allowed != NULL && __atomic_fetch_add(&made, 1, __ATOMIC_SEQ_CST) >= atoi(allowed)) return EAGAIN;
  CreateCall next = (CreateCall)dlsym(RTLD_NEXT, "pthread_create");
  return next != NULL ? next(thread, attributes, start, argument) : EAGAIN;
}
