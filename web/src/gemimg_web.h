/* SPDX-License-Identifier: MIT */
/* gemimg_web.h - the WebAssembly module's exports (gemimg_web.c), which
 * the ES module gemimg.js calls. Compiled natively too, where the
 * sanitizers watch it (tests/test_web_glue.cpp). */
#ifndef GEMIMG_WEB_H
#define GEMIMG_WEB_H

#include <stdint.h>

#include "gemimg.h"

#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#define WEB_API EMSCRIPTEN_KEEPALIVE
#else
#define WEB_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A header's facts as the words JavaScript reads, in this order
 * (gemimg.js's INFO_FIELDS names them in the same order). */
enum web_info_word {
  WEB_INFO_KIND,
  WEB_INFO_PLANES,
  WEB_INFO_BITS_PER_PIXEL,
  WEB_INFO_WIDTH,
  WEB_INFO_HEIGHT,
  WEB_INFO_PIXEL_WIDTH,
  WEB_INFO_PIXEL_HEIGHT,
  WEB_INFO_X_DPI,
  WEB_INFO_Y_DPI,
  WEB_INFO_PATTERN_LENGTH,
  WEB_INFO_HEADER_WORDS,
  WEB_INFO_PALETTE_COUNT,
  WEB_INFO_LINE_BYTES,
  WEB_INFO_WORDS
};

WEB_API void* web_alloc(uint32_t size);
WEB_API void web_free(void* block);

WEB_API int32_t web_probe(const uint8_t* bytes, uint32_t count, uint32_t* words);
WEB_API const char* web_strerror(int32_t result);

typedef struct web_decode web_decode;

WEB_API web_decode* web_decode_new(uint8_t* input, uint32_t size, uint32_t max_pixels,
                                   uint32_t max_line_bytes, uint32_t flags);
WEB_API void web_decode_free(web_decode* session);
WEB_API int32_t web_decode_header(web_decode* session);
WEB_API const uint32_t* web_decode_info(const web_decode* session);
WEB_API const gemimg_rgb* web_decode_palette(const web_decode* session);
WEB_API uint8_t* web_decode_pixels(const web_decode* session);
WEB_API uint32_t web_decode_rows(const web_decode* session);
WEB_API int32_t web_decode_run(web_decode* session, uint32_t max_lines);
WEB_API const char* web_decode_message(web_decode* session);

/* A failure's place, as the words JavaScript reads (gemimg.js reads them
 * in this order). */
enum web_place_word { WEB_PLACE_LINE, WEB_PLACE_OFFSET, WEB_PLACE_WORDS };
WEB_API const int32_t* web_decode_place(web_decode* session);

typedef struct web_encoded web_encoded;

WEB_API web_encoded* web_encode(uint8_t* rgba, uint32_t width, uint32_t height, uint32_t x_dpi,
                                uint32_t y_dpi, uint32_t flags);
WEB_API int32_t web_encoded_result(const web_encoded* file);
WEB_API const uint8_t* web_encoded_bytes(const web_encoded* file);
WEB_API uint32_t web_encoded_size(const web_encoded* file);
WEB_API void web_encoded_free(web_encoded* file);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* GEMIMG_WEB_H */
