/* SPDX-License-Identifier: MIT */
/* web_native.c - bench_web_native [--keep-memory] FILE: the native side of
 * bench/web-decode. It reads FILE once, then takes one word a line on
 * standard input and answers each with the milliseconds one decode of
 * FILE took:
 *
 *   rgba    the page's decode (gemimg_web.c, the same code the WebAssembly
 *           module runs): the bytes copied in, every line decoded and
 *           expanded to RGBA pixels
 *   lines   libgemimg alone: the bytes pushed, every line handed out at
 *           its own depth
 *
 * Each decode's pixels are a new block of the C library's allocator,
 * which for a page's worth of pixels maps fresh memory that the decode's
 * writes fault in, as a native program's new image does. --keep-memory
 * keeps freed memory for the next decode instead, as the WebAssembly
 * module's allocator keeps its grown memory: the code's speed alone.
 *
 * An answer of -1 is a decode that failed. */
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "gemimg.h"
#include "gemimg_web.h"

static double now_ms(void) {
  struct timespec time;
  clock_gettime(CLOCK_MONOTONIC, &time);
  return (double)time.tv_sec * 1e3 + (double)time.tv_nsec / 1e6;
}

static int decode_rgba(const uint8_t* file, uint32_t size) {
  uint8_t* input = web_alloc(size);
  if (input == NULL) return 0;
  memcpy(input, file, size);
  web_decode* session = web_decode_new(input, size, 0, 0);
  if (session == NULL) return 0;
  int32_t result = web_decode_header(session);
  while (result == GEMIMG_HEADER || result == GEMIMG_LINE) result = web_decode_run(session, UINT32_MAX);
  web_decode_free(session);
  return result == GEMIMG_DONE;
}

static int decode_lines(const uint8_t* file, uint32_t size) {
  gemimg_decoder* decoder = NULL;
  if (gemimg_decoder_new(NULL, &decoder) != GEMIMG_OK) return 0;
  size_t at = 0;
  gemimg_result result = GEMIMG_NEED_INPUT;
  while (result >= 0 && result != GEMIMG_DONE) {
    size_t taken = 0;
    result =
        at < size ? gemimg_decoder_push(decoder, file + at, size - at, &taken) : gemimg_decoder_end(decoder);
    at += taken;
  }
  gemimg_decoder_free(decoder);
  return result == GEMIMG_DONE;
}

static uint8_t* read_file(const char* path, uint32_t* size) {
  FILE* stream = fopen(path, "rb");
  if (stream == NULL) return NULL;
  fseek(stream, 0, SEEK_END);
  long length = ftell(stream);
  rewind(stream);
  uint8_t* bytes = length > 0 ? malloc((size_t)length) : NULL;
  if (bytes != NULL && fread(bytes, 1, (size_t)length, stream) != (size_t)length) {
    free(bytes);
    bytes = NULL;
  }
  fclose(stream);
  *size = (uint32_t)length;
  return bytes;
}

/* Every block from the heap, none given back to the system. */
static void keep_memory(void) {
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, INT32_MAX);
}

int main(int argc, char** argv) {
  int keep = argc == 3 && strcmp(argv[1], "--keep-memory") == 0;
  if (argc != 2 + keep) {
    fprintf(stderr,
            "usage: bench_web_native [--keep-memory] FILE (then rgba or lines a line on standard input)\n");
    return 2;
  }
  if (keep) keep_memory();
  uint32_t size = 0;
  uint8_t* file = read_file(argv[argc - 1], &size);
  if (file == NULL) {
    fprintf(stderr, "bench_web_native: cannot read %s\n", argv[argc - 1]);
    return 1;
  }
  char word[16];
  while (fgets(word, sizeof word, stdin) != NULL) {
    int rgba = strncmp(word, "rgba", 4) == 0;
    double start = now_ms();
    int done = rgba ? decode_rgba(file, size) : decode_lines(file, size);
    double took = now_ms() - start;
    printf("%.4f\n", done ? took : -1.0);
    fflush(stdout);
  }
  free(file);
  return 0;
}
