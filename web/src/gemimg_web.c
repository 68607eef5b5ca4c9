/* SPDX-License-Identifier: MIT */
/* gemimg_web.c - what the WebAssembly module exports to JavaScript: a
 * whole file decoded into RGBA a slice of lines at a time (so that the
 * caller can report progress between slices), an image's RGBA pixels
 * encoded as the IMG file its colours choose (colour_choice.h), and the
 * probe. Every call of libgemimg's API the page makes is in this file.
 *
 * JavaScript reads what these calls hand back from the module's memory:
 * a session's facts are WEB_INFO_WORDS 32-bit words (web_info_word), its
 * palette 3 bytes an entry, its pixels 4 bytes a pixel (red, green, blue,
 * alpha), its message a NUL-terminated string. */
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
enum { RGBA_BYTES = 4, OPAQUE = 0xFFu };
enum { MOST_PALETTE_ENTRIES = 256, MESSAGE_BYTES = 160 };

struct web_decode {
  gemimg_decoder* decoder;
  uint8_t* input; /* the whole file, the session's own */
  uint32_t size;
  uint32_t at; /* bytes pushed so far */
  gemimg_info info;
  uint32_t info_words[WEB_INFO_WORDS];
  gemimg_rgb palette[MOST_PALETTE_ENTRIES];
  uint32_t rgba_palette[MOST_PALETTE_ENTRIES]; /* the palette as RGBA pixels */
  uint8_t* pixels;                             /* width x height RGBA pixels, top line first */
  uint32_t lines;                              /* lines decoded into pixels */
  int32_t result;                              /* the last event or the failure */
  char message[MESSAGE_BYTES];
};

/* An RGBA pixel as one word of the pixels' memory (little-endian: red
 * first). */
static uint32_t rgba_word(uint8_t red, uint8_t green, uint8_t blue) {
  return (uint32_t)red | (uint32_t)green << 8 | (uint32_t)blue << 16 | (uint32_t)OPAQUE << 24;
}

/* The next event of the decoder: bytes are pushed while it needs them,
 * and the file's end is told once they are all taken. */
static gemimg_result next_event(web_decode* session) {
  for (;;) {
    if (session->at >= session->size) return gemimg_decoder_end(session->decoder);
    size_t taken = 0;
    gemimg_result result = gemimg_decoder_push(session->decoder, session->input + session->at,
                                               session->size - session->at, &taken);
    session->at += (uint32_t)taken;
    if (result != GEMIMG_NEED_INPUT) return result;
  }
}

/* Takes over input (size bytes from web_alloc), whatever the answer:
 * NULL when no session could be made. max_pixels bounds width x height
 * (0: the format's own bound). */
WEB_API web_decode* web_decode_new(uint8_t* input, uint32_t size, uint32_t max_pixels, uint32_t flags) {
  web_decode* session = calloc(1, sizeof *session);
  gemimg_decoder_options options;
  memset(&options, 0, sizeof options);
  options.limits.max_pixels = max_pixels;
  options.flags = flags & GEMIMG_DECODE_CLIP_SOLID_RUNS;
  if (session == NULL || gemimg_decoder_new(&options, &session->decoder) != GEMIMG_OK) {
    free(input);
    free(session);
    return NULL;
  }
  session->input = input;
  session->size = size;
  session->result = GEMIMG_OK;
  return session;
}

WEB_API void web_decode_free(web_decode* session) {
  if (session == NULL) return;
  gemimg_decoder_free(session->decoder);
  free(session->input);
  free(session->pixels);
  free(session);
}

/* The header's facts and palette, and the pixels' memory for its size. */
static gemimg_result accept_header(web_decode* session) {
  gemimg_decoder_info(session->decoder, &session->info);
  fill_info_words(&session->info, session->info_words);
  uint32_t count = 0;
  gemimg_decoder_palette(session->decoder, session->palette, &count);
  for (uint32_t i = 0; i < count; ++i)
    session->rgba_palette[i] =
        rgba_word(session->palette[i].red, session->palette[i].green, session->palette[i].blue);
  /* size_t is 32 bits here: a size past it is memory no one can give. */
  uint64_t bytes = (uint64_t)session->info.width * session->info.height * RGBA_BYTES;
  if (bytes > (uint64_t)(SIZE_MAX / 2)) return GEMIMG_ERR_NO_MEMORY;
  session->pixels = malloc(bytes > 0 ? (size_t)bytes : 1);
  return session->pixels != NULL ? GEMIMG_HEADER : GEMIMG_ERR_NO_MEMORY;
}

/* Reads the header: GEMIMG_HEADER, or the failure. */
WEB_API int32_t web_decode_header(web_decode* session) {
  gemimg_result result = next_event(session);
  if (result == GEMIMG_HEADER) result = accept_header(session);
  if (result == GEMIMG_LINE || result == GEMIMG_DONE) result = GEMIMG_ERR_STATE; /* no header came first */
  session->result = result;
  return result;
}

WEB_API const uint32_t* web_decode_info(const web_decode* session) { return session->info_words; }

WEB_API const gemimg_rgb* web_decode_palette(const web_decode* session) { return session->palette; }

WEB_API uint8_t* web_decode_pixels(const web_decode* session) { return session->pixels; }

WEB_API uint32_t web_decode_lines(const web_decode* session) { return session->lines; }

/* A decoded line as RGBA pixels. 1-, 4- and 8-bit pixels are palette
 * indices; 24-bit ones red, green, blue. */
static void expand_line(const web_decode* session, const uint8_t* line, uint32_t* out) {
  const uint32_t width = session->info.width;
  const uint32_t* palette = session->rgba_palette;
  switch (session->info.bits_per_pixel) {
    case GEMIMG_DEPTH_1_BIT:
      for (uint32_t x = 0; x < width; ++x) out[x] = palette[line[x >> 3] >> (7 - (x & 7)) & 1];
      break;
    case GEMIMG_DEPTH_4_BITS:
      for (uint32_t x = 0; x < width; ++x) out[x] = palette[(x & 1) ? line[x >> 1] & 0xF : line[x >> 1] >> 4];
      break;
    case GEMIMG_DEPTH_8_BITS:
      for (uint32_t x = 0; x < width; ++x) out[x] = palette[line[x]];
      break;
    default:
      for (uint32_t x = 0; x < width; ++x, line += 3) out[x] = rgba_word(line[0], line[1], line[2]);
      break;
  }
}

/* Decodes up to max_lines more lines into the pixels: GEMIMG_LINE when
 * lines are still to come, GEMIMG_DONE when the image is whole, or the
 * failure (web_decode_message says it, web_decode_lines how many lines
 * came before). */
WEB_API int32_t web_decode_run(web_decode* session, uint32_t max_lines) {
  if (session->result != GEMIMG_HEADER && session->result != GEMIMG_LINE) return session->result;
  const size_t line_pixels = session->info.width;
  for (uint32_t done = 0; done < max_lines; ++done) {
    gemimg_result result = next_event(session);
    if (result != GEMIMG_LINE) {
      session->result = result;
      return result;
    }
    const uint8_t* line = NULL;
    uint32_t index = 0;
    gemimg_decoder_line(session->decoder, &line, &index);
    expand_line(session, line, (uint32_t*)(void*)session->pixels + (size_t)index * line_pixels);
    session->lines = index + 1;
  }
  session->result = GEMIMG_LINE;
  return GEMIMG_LINE;
}

/* Appends text at *end, as far as the message holds. */
static void append_text(web_decode* session, size_t* end, const char* text) {
  while (*text != '\0' && *end + 1 < MESSAGE_BYTES) session->message[(*end)++] = *text++;
  session->message[*end] = '\0';
}

static void append_number(web_decode* session, size_t* end, uint32_t number) {
  char digits[11];
  size_t count = 0;
  do {
    digits[count++] = (char)('0' + number % 10);
    number /= 10;
  } while (number > 0);
  char text[11];
  for (size_t i = 0; i < count; ++i) text[i] = digits[count - 1 - i];
  text[count] = '\0';
  append_text(session, end, text);
}

/* What went wrong, and where: "file is truncated at line 94" (lines count
 * from 0: the line that could not be read). */
WEB_API const char* web_decode_message(web_decode* session) {
  size_t end = 0;
  session->message[0] = '\0';
  append_text(session, &end, gemimg_strerror((gemimg_result)session->result));
  if (session->result < 0 && session->pixels != NULL) {
    append_text(session, &end, " at line ");
    append_number(session, &end, session->lines);
  }
  return session->message;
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
  if (options.kind != GEMIMG_KIND_BASIC || options.flags != 0) options.flags |= GEMIMG_ENCODE_SMALLEST_RECORDS;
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
