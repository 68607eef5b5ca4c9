/* SPDX-License-Identifier: MIT */
/* gemimg_web.c - what the WebAssembly module exports to JavaScript: a
 * whole file decoded by libgemimg's one loop and made RGBA by its
 * expander, a slice of lines at a time (so that the caller can report
 * progress between slices), with the library's words and place for a
 * failure; an image's RGBA pixels encoded as the IMG file their colours
 * choose (colour_choice.h); and the probe. Every call of libgemimg's API
 * the page makes is in this file.
 *
 * JavaScript reads what these calls hand back from the module's memory:
 * a session's facts are WEB_INFO_WORDS 32-bit words (web_info_word), its
 * palette 3 bytes an entry, its pixels 4 bytes a pixel (red, green, blue,
 * alpha), its place WEB_PLACE_WORDS words, its message a NUL-terminated
 * string. */
#include "gemimg_web.h"

#include <stdlib.h>
#include <string.h>

#include "colour_choice.h"

/* ---- the facts of a header, as the words JavaScript reads ------------------------ */

static void fill_info_words(const gemimg_info* info, uint32_t* words) {
  words[WEB_INFO_KIND] = (uint32_t)info->kind;
  words[WEB_INFO_PLANES] = info->planes;
  words[WEB_INFO_BITS_PER_PIXEL] = info->bits_per_pixel;
  words[WEB_INFO_WIDTH] = info->width;
  words[WEB_INFO_HEIGHT] = info->height;
  words[WEB_INFO_PIXEL_WIDTH] = info->pixel_width;
  words[WEB_INFO_PIXEL_HEIGHT] = info->pixel_height;
  words[WEB_INFO_X_DPI] = info->x_dpi;
  words[WEB_INFO_Y_DPI] = info->y_dpi;
  words[WEB_INFO_PATTERN_LENGTH] = info->pattern_length;
  words[WEB_INFO_HEADER_WORDS] = info->header_words;
  words[WEB_INFO_PALETTE_COUNT] = info->palette_count;
  words[WEB_INFO_LINE_BYTES] = info->line_bytes;
}

/* ---- memory JavaScript fills and reads ------------------------------------------ */

WEB_API void* web_alloc(uint32_t size) { return malloc(size > 0 ? size : 1); }

WEB_API void web_free(void* block) { free(block); }

/* ---- probe ---------------------------------------------------------------------- */

/* The library's answer for a file's first bytes; with GEMIMG_OK their
 * facts in words (WEB_INFO_WORDS of them). */
WEB_API int32_t web_probe(const uint8_t* bytes, uint32_t count, uint32_t* words) {
  gemimg_info info;
  gemimg_result result = gemimg_probe(bytes, count, &info);
  if (result == GEMIMG_OK) fill_info_words(&info, words);
  return result;
}

WEB_API const char* web_strerror(int32_t result) { return gemimg_strerror((gemimg_result)result); }

/* ---- decoding ------------------------------------------------------------------- */

/* RGBA a pixel, as JavaScript's ImageData holds it. */
enum { RGBA_BYTES = 4, MESSAGE_BYTES = 160 };

struct web_decode {
  gemimg_decoder* decoder;
  uint8_t* input; /* the whole file, the session's own, given to the decoder at once */
  uint32_t info_words[WEB_INFO_WORDS];
  gemimg_line_format lines; /* the decoder's lines, its palette among them */
  gemimg_expander* expander;
  uint8_t* pixels;     /* width x height RGBA pixels, top line first, written by the expander */
  uint32_t rows;       /* rows of pixels written */
  int32_t result;      /* the last event or the failure */
  int32_t own_failure; /* a failure of this layer's (no memory for the pixels), not the decoder's */
  int32_t place[WEB_PLACE_WORDS];
  char message[MESSAGE_BYTES];
};

/* Takes over input (size bytes from web_alloc), whatever the answer, and
 * gives it to the decoder as the whole file: NULL when no session could
 * be made. max_pixels and max_line_bytes are the decoder's limits (0: the
 * format's own), flags GEMIMG_DECODE_*. */
WEB_API web_decode* web_decode_new(uint8_t* input, uint32_t size, uint32_t max_pixels,
                                   uint32_t max_line_bytes, uint32_t flags) {
  web_decode* session = calloc(1, sizeof *session);
  gemimg_decoder_options options;
  memset(&options, 0, sizeof options);
  options.limits.max_pixels = max_pixels;
  options.limits.max_line_bytes = max_line_bytes;
  options.flags = flags & GEMIMG_DECODE_CLIP_SOLID_RUNS;
  if (session == NULL || gemimg_decoder_new(&options, &session->decoder) != GEMIMG_OK ||
      gemimg_decoder_give(session->decoder, input, size, GEMIMG_INPUT_END) != GEMIMG_OK) {
    if (session != NULL) gemimg_decoder_free(session->decoder);
    free(input);
    free(session);
    return NULL;
  }
  session->input = input;
  session->result = GEMIMG_OK;
  return session;
}

WEB_API void web_decode_free(web_decode* session) {
  if (session == NULL) return;
  gemimg_expander_free(session->expander);
  gemimg_decoder_free(session->decoder);
  free(session->input);
  free(session->pixels);
  free(session);
}

/* The header's facts, and the pixels with their expander for its size. */
static gemimg_result accept_header(web_decode* session) {
  gemimg_info info;
  gemimg_decoder_info(session->decoder, &info);
  fill_info_words(&info, session->info_words);
  gemimg_decoder_line_format(session->decoder, &session->lines);
  /* size_t is 32 bits here: a size past it is memory no one can give. */
  uint64_t bytes = (uint64_t)info.width * info.height * RGBA_BYTES;
  if (bytes > (uint64_t)(SIZE_MAX / 2)) return GEMIMG_ERR_NO_MEMORY;
  session->pixels = malloc(bytes > 0 ? (size_t)bytes : 1);
  if (session->pixels == NULL) return GEMIMG_ERR_NO_MEMORY;
  gemimg_expand_options expand;
  memset(&expand, 0, sizeof expand);
  expand.format = GEMIMG_PIXEL_RGBA;
  expand.pixels = session->pixels;
  expand.stride = (ptrdiff_t)info.width * RGBA_BYTES;
  gemimg_result made = gemimg_expander_new(&session->lines, &expand, &session->expander);
  return made == GEMIMG_OK ? GEMIMG_HEADER : made;
}

/* Reads the header: GEMIMG_HEADER, or the failure. */
WEB_API int32_t web_decode_header(web_decode* session) {
  gemimg_result result = gemimg_decoder_next(session->decoder);
  if (result == GEMIMG_HEADER) {
    result = accept_header(session);
    if (result < 0) session->own_failure = result;
  } else if (result >= 0) {
    result = GEMIMG_ERR_INTERNAL; /* the whole file was given: the header or a failure comes first */
    session->own_failure = result;
  }
  session->result = result;
  return result;
}

WEB_API const uint32_t* web_decode_info(const web_decode* session) { return session->info_words; }

WEB_API const gemimg_rgb* web_decode_palette(const web_decode* session) { return session->lines.palette; }

WEB_API uint8_t* web_decode_pixels(const web_decode* session) { return session->pixels; }

WEB_API uint32_t web_decode_rows(const web_decode* session) { return session->rows; }

/* The decoder's line written to its row of the pixels: GEMIMG_LINE, or
 * the expander's failure. */
static gemimg_result expand_line(web_decode* session) {
  const uint8_t* line = NULL;
  uint32_t index = 0, first = 0, rows = 0;
  gemimg_decoder_line(session->decoder, &line, &index);
  gemimg_result result = gemimg_expander_put_line(session->expander, line, &first, &rows);
  if (result < 0) {
    session->own_failure = result;
    return result;
  }
  if (rows > 0) session->rows = first + rows;
  return GEMIMG_LINE;
}

/* Decodes up to max_lines more lines into the pixels: GEMIMG_LINE when
 * lines are still to come, GEMIMG_DONE when the image is whole, or the
 * failure (web_decode_message says it, web_decode_place where, and
 * web_decode_rows how many rows came before it). */
WEB_API int32_t web_decode_run(web_decode* session, uint32_t max_lines) {
  if (session->result != GEMIMG_HEADER && session->result != GEMIMG_LINE) return session->result;
  gemimg_result result = GEMIMG_LINE;
  for (uint32_t done = 0; done < max_lines && result == GEMIMG_LINE; ++done) {
    result = gemimg_decoder_next(session->decoder);
    if (result == GEMIMG_LINE) result = expand_line(session);
    /* The whole file was given: nothing else but the end or a failure comes. */
    if (result >= 0 && result != GEMIMG_LINE && result != GEMIMG_DONE)
      result = session->own_failure = GEMIMG_ERR_INTERNAL;
  }
  session->result = result;
  return result;
}

/* The failure in the library's words: "file is truncated at line 94". */
WEB_API const char* web_decode_message(web_decode* session) {
  if (session->own_failure < 0) return gemimg_strerror((gemimg_result)session->own_failure);
  gemimg_decoder_describe(session->decoder, session->message, sizeof session->message);
  return session->message;
}

/* Where the decoder stands or failed, as WEB_PLACE_WORDS words: the line
 * (GEMIMG_LINE_IN_HEADER in the header) and the bytes of the file taken
 * (for a corrupt record, its first byte's offset; the file is at most
 * 4 GiB here). */
WEB_API const int32_t* web_decode_place(web_decode* session) {
  int32_t line = GEMIMG_LINE_IN_HEADER;
  uint64_t offset = 0;
  gemimg_decoder_place(session->decoder, &line, &offset);
  session->place[WEB_PLACE_LINE] = line;
  session->place[WEB_PLACE_OFFSET] = (int32_t)(uint32_t)offset;
  return session->place;
}

/* ---- encoding ------------------------------------------------------------------- */

struct web_encoded {
  uint8_t* bytes;
  uint32_t size;
  uint32_t room;
  int32_t result;
};

/* The encoder's bytes, gathered in a block that doubles as it fills. */
static int append_bytes(void* user, const void* bytes, size_t count) {
  web_encoded* file = user;
  if (count > UINT32_MAX - file->size) return 1;
  if (file->size + count > file->room) {
    uint32_t room = file->room > 0 ? file->room : 4096;
    while (room < file->size + count) room = room <= UINT32_MAX / 2 ? room * 2 : UINT32_MAX;
    uint8_t* grown = realloc(file->bytes, room);
    if (grown == NULL) return 1;
    file->bytes = grown;
    file->room = room;
  }
  memcpy(file->bytes + file->size, bytes, count);
  file->size += (uint32_t)count;
  return 0;
}

static gemimg_result encode_lines(const colour_choice* choice, const uint8_t* rgba,
                                  const gemimg_encoder_options* options) {
  gemimg_encoder* encoder = NULL;
  gemimg_result result = gemimg_encoder_new(options, &encoder);
  if (result != GEMIMG_OK) return result;
  size_t line_bytes = gemimg_encoder_line_bytes(options);
  uint8_t* line = malloc(line_bytes > 0 ? line_bytes : 1);
  if (line == NULL) result = GEMIMG_ERR_NO_MEMORY;
  const size_t row_bytes = (size_t)options->width * RGBA_BYTES;
  for (uint32_t y = 0; result == GEMIMG_OK && y < options->height; ++y) {
    make_choice_line(choice, rgba + y * row_bytes, options->width, line);
    result = gemimg_encoder_write_line(encoder, line);
  }
  if (result == GEMIMG_OK) result = gemimg_encoder_finish(encoder);
  free(line);
  gemimg_encoder_free(encoder);
  return result;
}

/* Encodes width x height RGBA pixels (web_alloc'd, the caller's still;
 * made opaque over white paper in place) as the IMG file their colours
 * choose, x_dpi and y_dpi stored (0 stands for 150). flags are
 * GEMIMG_ENCODE_*. NULL when no memory was left for the answer. */
WEB_API web_encoded* web_encode(uint8_t* rgba, uint32_t width, uint32_t height, uint32_t x_dpi,
                                uint32_t y_dpi, uint32_t flags) {
  web_encoded* file = calloc(1, sizeof *file);
  if (file == NULL) return NULL;
  colour_choice* choice = choose_colours(rgba, width, height);
  if (choice == NULL) {
    file->result = GEMIMG_ERR_NO_MEMORY;
    return file;
  }
  gemimg_encoder_options options;
  memset(&options, 0, sizeof options);
  options.kind = choice->kind;
  options.planes = choice->planes;
  options.width = width;
  options.height = height;
  options.x_dpi = x_dpi;
  options.y_dpi = y_dpi;
  options.palette = choice->palette_count > 0 ? choice->palette : NULL;
  options.palette_count = choice->palette_count;
  options.flags = flags & GEMIMG_ENCODE_VERTICAL_REPLICATION;
  /* As imgtool writes: every line in its smallest records, but for a
   * 1-bit file without replication, which is the filter's own file byte
   * for byte (imgtool --no-vertical-replication). */
  if (options.kind != GEMIMG_KIND_BASIC || options.flags != 0)
    options.flags |= GEMIMG_ENCODE_SMALLEST_RECORDS;
  options.write = append_bytes;
  options.write_user = file;
  file->result = encode_lines(choice, rgba, &options);
  free_colour_choice(choice);
  return file;
}

WEB_API int32_t web_encoded_result(const web_encoded* file) { return file->result; }

WEB_API const uint8_t* web_encoded_bytes(const web_encoded* file) { return file->bytes; }

WEB_API uint32_t web_encoded_size(const web_encoded* file) { return file->size; }

WEB_API void web_encoded_free(web_encoded* file) {
  if (file == NULL) return;
  free(file->bytes);
  free(file);
}
