// SPDX-License-Identifier: MIT
/* gemimg2pnm - a GEM IMG file on standard input to a PGM (grey palette) or
 * a PPM on standard output, through libgemimg. Build it with
 *   cc gemimg2pnm.c $(pkg-config --cflags --libs gemimg) -o gemimg2pnm */
#include <gemimg.h>
#include <stdio.h>
#include <stdlib.h>

/* The decoder reads standard input itself. */
static ptrdiff_t ReadStream(void* stream, void* buffer, size_t count) {
  size_t got = fread(buffer, 1, count, (FILE*)stream);
  return got == 0 && ferror((FILE*)stream) ? -1 : (ptrdiff_t)got;
}

/* Every palette entry grey: a PGM, whose grey is the entry's value. */
static int AllGrey(const gemimg_line_format* lines) {
  uint32_t i;
  if (lines->palette_count == 0) return 0;
  for (i = 0; i < lines->palette_count; ++i)
    if (lines->palette[i].red != lines->palette[i].green || lines->palette[i].green != lines->palette[i].blue)
      return 0;
  return 1;
}

int main(void) {
  gemimg_decoder* decoder = NULL;
  gemimg_expander* expander = NULL;
  uint8_t* row = NULL;
  size_t row_bytes = 0;
  gemimg_result r = gemimg_decoder_new(NULL, &decoder);
  if (r == GEMIMG_OK) r = gemimg_decoder_set_reader(decoder, ReadStream, stdin, 0);
  while (r >= 0 && r != GEMIMG_DONE) {
    r = gemimg_decoder_next(decoder);
    if (r == GEMIMG_HEADER) {
      /* The rows go to one buffer (stride 0), each written out at once. */
      gemimg_line_format lines;
      gemimg_expand_options options = {0};
      gemimg_decoder_line_format(decoder, &lines);
      options.format = AllGrey(&lines) ? GEMIMG_PIXEL_GREY : GEMIMG_PIXEL_RGB;
      row_bytes = (size_t)lines.width * gemimg_pixel_bytes(options.format);
      options.pixels = row = malloc(row_bytes + 1);
      r = row == NULL ? GEMIMG_ERR_NO_MEMORY : gemimg_expander_new(&lines, &options, &expander);
      printf("P%c\n%u %u\n255\n", options.format == GEMIMG_PIXEL_GREY ? '5' : '6', lines.width, lines.height);
    } else if (r == GEMIMG_LINE) {
      const uint8_t* line;
      uint32_t index, first, rows;
      gemimg_decoder_line(decoder, &line, &index);
      gemimg_expander_put_line(expander, line, &first, &rows);
      fwrite(row, 1, row_bytes, stdout);
    }
  }
  if (r < 0) {
    char words[96];
    gemimg_decoder_describe(decoder, words, sizeof words); /* "file is truncated at line 94" */
    fprintf(stderr, "gemimg2pnm: %s\n", decoder != NULL ? words : gemimg_strerror(r));
  }
  gemimg_expander_free(expander);
  gemimg_decoder_free(decoder);
  free(row);
  return r == GEMIMG_DONE && fflush(stdout) == 0 ? 0 : 1;
}
