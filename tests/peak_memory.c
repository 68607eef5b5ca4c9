// SPDX-License-Identifier: MIT
/* peak_memory.c - runs a program and writes its peak resident set (KB) to
 * a file: peak_memory OUT PROGRAM [ARGUMENT...]. Tests run imgtool through
 * it because a program they start directly would report their own peak:
 * Linux records the address space a process leaves at exec, and one
 * spawned by a large test program leaves that program's. This program is
 * small, so the child it forks starts small. Its exit status is the
 * child's; a child killed by a signal kills it by the same signal. */
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: peak_memory OUT PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  pid_t child = fork();
  if (child < 0) return 127;
  if (child == 0) {
    execv(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(child, &status, 0, &usage) != child) return 127;
  FILE* out = fopen(argv[1], "w");
  if (out != NULL) {
    fprintf(out, "%ld\n", usage.ru_maxrss);
    fclose(out);
  }
  if (WIFSIGNALED(status)) {
    signal(WTERMSIG(status), SIG_DFL);
    raise(WTERMSIG(status));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 127;
}
