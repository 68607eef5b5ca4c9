/* SPDX-License-Identifier: MIT */
/* web_native.c - bench_web_native [--keep-memory] FILE: the native side of
 * bench/web-decode. It reads FILE once, then takes one word a line on
 * standard input and answers each with the milliseconds one decode of
 * FILE took:
 *
 *   rgba    libgemimg's own decode and RGBA expansion, as a native host
 *           makes an image of a file in memory: the whole file given at
 *           once, gemimg_decoder_next until done, every line written by an
 *           expander straight into a new RGBA image (the page's job)
 *   lines   libgemimg's decode alone: every line handed out at its own
 *           depth, none expanded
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

enum { RGBA_BYTES = 4 };

static double now_ms(void) {
  struct timespec time;
  clock_gettime(CLOCK_MONOTONIC, &time);
  return (double)time.tv_sec * 1e3 + (double)time.tv_nsec / 1e6;
}

/* A decoder given the whole file, solid runs clipped as the page decodes. */
static gemimg_decoder* decoder_of(const uint8_t* file, size_t size) {
  gemimg_decoder_options options;
  memset(&options, 0, sizeof options);
  options.flags = GEMIMG_DECODE_CLIP_SOLID_RUNS;
  gemimg_decoder* decoder = NULL;
  if (gemimg_decoder_new(&options, &decoder) != GEMIMG_OK) return NULL;
  if (gemimg_decoder_give(decoder, file, size, GEMIMG_INPUT_END) != GEMIMG_OK) {
    gemimg_decoder_free(decoder);
    return NULL;
  }
  return decoder;
}

/* The expander of the decoder's lines into a new RGBA image, at *pixels. */
static gemimg_expander* rgba_expander(const gemimg_decoder* decoder, uint8_t** pixels) {
  gemimg_line_format lines;
  gemimg_decoder_line_format(decoder, &lines);
  size_t bytes = (size_t)lines.width * lines.height * RGBA_BYTES;
  *pixels = malloc(bytes > 0 ? bytes : 1);
  if (*pixels == NULL) return NULL;
  gemimg_expand_options expand;
  memset(&expand, 0, sizeof expand);
  expand.format = GEMIMG_PIXEL_RGBA;
  expand.pixels = *pixels;
  expand.stride = (ptrdiff_t)lines.width * RGBA_BYTES;
  gemimg_expander* expander = NULL;
  return gemimg_expander_new(&lines, &expand, &expander) == GEMIMG_OK ? expander : NULL;
}

static int decode(const uint8_t* file, size_t size, int rgba) {
  gemimg_decoder* decoder = decoder_of(file, size);
  if (decoder == NULL) return 0;
  gemimg_expander* expander = NULL;
  uint8_t* pixels = NULL;
  gemimg_result result;
  while ((result = gemimg_decoder_next(decoder)) == GEMIMG_HEADER || result == GEMIMG_LINE) {
    if (result == GEMIMG_HEADER && rgba && (expander = rgba_expander(decoder, &pixels)) == NULL) break;
    if (result != GEMIMG_LINE || expander == NULL) continue;
    const uint8_t* line = NULL;
    uint32_t index = 0, first = 0, rows = 0;
    gemimg_decoder_line(decoder, &line, &index);
    if (gemimg_expander_put_line(expander, line, &first, &rows) < 0) break;
  }
  gemimg_expander_free(expander);
  gemimg_decoder_free(decoder);
  free(pixels);
  return result == GEMIMG_DONE;
}

static uint8_t* read_file(const char* path, size_t* size) {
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
  *size = (size_t)length;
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
  size_t size = 0;
  uint8_t* file = read_file(argv[argc - 1], &size);
  if (file == NULL) {
    fprintf(stderr, "bench_web_native: cannot read %s\n", argv[argc - 1]);
    return 1;
  }
  char word[16];
  while (fgets(word, sizeof word, stdin) != NULL) {
    int rgba = strncmp(word, "rgba", 4) == 0;
    double start = now_ms();
    int done = decode(file, size, rgba);
    double took = now_ms() - start;
    printf("%.4f\n", done ? took : -1.0);
    fflush(stdout);
  }
  free(file);
  return 0;
}
