// SPDX-License-Identifier: MIT
/* gemimg.h - libgemimg: GEM IMG bit images read and written in memory.
 *
 * A small C library (C++ inside) with no I/O of its own and no global
 * state: a decoder that is handed a file's bytes as they come, in pieces
 * of any size, and hands out finished lines; an encoder that takes lines
 * and gives the file's bytes to a write callback; a probe of a file's
 * first bytes. Every allocation goes through the caller's hooks (by
 * default malloc and free); the caller may bound what a file can make the
 * library hold. It compiles as C (C99) and as C++; all types are fixed
 * width.
 *
 * Reading:
 *
 *     gemimg_decoder* decoder;
 *     gemimg_decoder_new(NULL, &decoder);
 *     for each piece of the file as it arrives:
 *       while the piece is not used up:
 *         result = gemimg_decoder_push(decoder, at, left, &taken);
 *         at += taken; left -= taken;
 *         GEMIMG_HEADER: gemimg_decoder_info / gemimg_decoder_palette
 *         GEMIMG_LINE:   gemimg_decoder_line (valid until the next call)
 *         GEMIMG_NEED_INPUT: next piece;  GEMIMG_DONE: finished;  < 0: failed
 *     at the end of the file: gemimg_decoder_end (GEMIMG_LINE while copies
 *       of a replicated line are due, then GEMIMG_DONE or
 *       GEMIMG_ERR_TRUNCATED)
 *     gemimg_decoder_free(decoder);
 *
 * Lines are handed out top line first, at the file's delivered depth
 * (gemimg_info.bits_per_pixel: 1, 4, 8 or 24), laid out as the library's
 * guide says (library.md, "Decoding", which points to the one table of
 * the depths); a 24-bit pixel is red, green, blue (blue first with
 * GEMIMG_DECODE_BLUE_FIRST). Pixels of 1, 4 and 8 bits index the palette:
 * the file's own (XIMG or an ST palette, one entry for each value of its
 * planes), the greys of a palette-less 8-plane XIMG file, or the fixed
 * palette of a basic file's depth (2, 16 or 256 entries). Colour files
 * (16, 24 and 32 planes, TIMG, 3-byte pixels) carry their colours and have
 * none (palette count 0). Header versions 1 to 3 are read; version 3's
 * records are a screen snapshot program's (library.md).
 */
#ifndef GEMIMG_H
#define GEMIMG_H

#include <stddef.h>
#include <stdint.h>

/* GEMIMG_BUILD: libgemimg.so's own build, which exports the API. The
 * static library's build leaves it out, so that what links the archive
 * exports none of it. */
#if defined(_WIN32)
#if defined(GEMIMG_BUILD)
#define GEMIMG_API __declspec(dllexport)
#elif defined(GEMIMG_STATIC)
#define GEMIMG_API
#else
#define GEMIMG_API __declspec(dllimport)
#endif
#elif defined(GEMIMG_BUILD)
#define GEMIMG_API __attribute__((visibility("default")))
#else
#define GEMIMG_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define GEMIMG_VERSION_MAJOR 1
#define GEMIMG_VERSION_MINOR 0

/* ---- Results ------------------------------------------------------------ */

/* One enum for every call: events are 0 and above, failures below 0. */
typedef enum gemimg_result {
  GEMIMG_OK = 0,
  GEMIMG_NEED_INPUT = 1, /* every byte given was taken: push more */
  GEMIMG_HEADER = 2,     /* the header is read: info and palette */
  GEMIMG_LINE = 3,       /* a line is ready: gemimg_decoder_line */
  GEMIMG_DONE = 4,       /* every line has been handed out */

  GEMIMG_ERR_ARGUMENT = -1,    /* a null or out-of-range argument */
  GEMIMG_ERR_STATE = -2,       /* a call out of order */
  GEMIMG_ERR_NO_MEMORY = -3,   /* the allocator refused */
  GEMIMG_ERR_NOT_GEM = -4,     /* not a GEM IMG file */
  GEMIMG_ERR_UNSUPPORTED = -5, /* a GEM IMG file of a colour model other than RGB */
  GEMIMG_ERR_LIMIT = -6,       /* larger than the caller's limits */
  GEMIMG_ERR_CORRUPT = -7,     /* a line's records run past its end */
  GEMIMG_ERR_TRUNCATED = -8,   /* the data ended before the image */
  GEMIMG_ERR_WRITE = -9        /* the write callback failed */
} gemimg_result;

/* A text for every result, never NULL. */
GEMIMG_API const char* gemimg_strerror(gemimg_result result);

/* ---- Header kinds -------------------------------------------------------- */

typedef enum gemimg_kind {
  GEMIMG_KIND_BASIC = 0,            /* 1 to 4 or 8 planes, fixed palettes */
  GEMIMG_KIND_XIMG_PALETTE = 1,     /* 1 to 8 planes, the file's own palette */
  GEMIMG_KIND_XIMG_GREY = 2,        /* 8 planes, grey 255 - value */
  GEMIMG_KIND_XIMG_TRUE_COLOUR = 3, /* 24 planes: red, green, blue */
  GEMIMG_KIND_XIMG_HIGH_COLOUR = 4, /* 16 planes: red 5 bits, green 6, blue 5 */
  GEMIMG_KIND_XIMG_XRGB = 5,        /* 32 planes: a byte unused, red, green, blue */
  GEMIMG_KIND_TIMG = 6,             /* "TIMG", 15 planes: red, green, blue 5 bits each */
  GEMIMG_KIND_ST_PALETTE = 7,       /* 25 words, ninth 0x0080: 1 to 4 planes, 16 words 0x0RGB */
  GEMIMG_KIND_STTT_PALETTE = 8,     /* "STTT", a count: 1 to 4 planes, 16 words 0x0RGB */
  GEMIMG_KIND_BGR_PIXELS = 9        /* 9 words, ninth 3, 1 plane: 3 bytes a pixel, blue first */
} gemimg_kind;

/* One header the library reads: its header length and planes words, and
 * whether the "XIMG" marker must stand at bytes 16 to 19 (the other kinds
 * have their own bytes there: "TIMG", "STTT", a ninth word 0x0080 or 3).
 * The table lists every header the probe accepts at each version, and
 * nothing else. */
typedef struct gemimg_header_shape {
  gemimg_kind kind;
  uint16_t header_words;
  uint16_t planes;
  uint8_t marked;
} gemimg_header_shape;

GEMIMG_API size_t gemimg_header_shape_count(void);
/* NULL past the last. */
GEMIMG_API const gemimg_header_shape* gemimg_header_shape_at(size_t index);

/* ---- What a header says --------------------------------------------------- */

/* The largest width and height a header holds. */
#define GEMIMG_MAX_SIDE 65535u

/* gemimg_info.bits_per_pixel: the depths of the lines handed out (the
 * layouts in the table at the top). */
enum { GEMIMG_DEPTH_1_BIT = 1, GEMIMG_DEPTH_4_BITS = 4, GEMIMG_DEPTH_8_BITS = 8, GEMIMG_DEPTH_24_BITS = 24 };

typedef struct gemimg_info {
  gemimg_kind kind;
  uint32_t planes;         /* the file's: 1 to 8, 15, 16, 24 or 32 */
  uint32_t bits_per_pixel; /* of the lines handed out: 1, 4, 8 or 24 */
  uint32_t width;          /* pixels, 0 to 65535 */
  uint32_t height;         /* lines, 0 to 65535 */
  uint32_t pixel_width;    /* microns, as stored (0: not given) */
  uint32_t pixel_height;
  uint32_t x_dpi; /* from the pixel sizes, rounded; 150 for 0 */
  uint32_t y_dpi;
  uint32_t pattern_length; /* bytes in the pattern of every pattern run */
  uint32_t header_words;   /* the header length word */
  uint32_t palette_count;  /* an XIMG or ST palette's 2^planes; 2, 16 or 256 (a
                              basic file's, the greys); 0 for colour */
  uint32_t line_bytes;     /* of a line handed out */
} gemimg_info;

/* Bytes the probe may need: 16 for a basic header (18 with a ninth word),
 * 20 for one with a marker ("XIMG", "TIMG", "STTT"), which ends there. */
#define GEMIMG_PROBE_BYTES 20

/* Tests a file's first bytes as the filter's fltInfo does: GEMIMG_OK and
 * *info filled (palette_count from the kind), GEMIMG_NEED_INPUT when the
 * header's own length asks for more bytes than count, or
 * GEMIMG_ERR_NOT_GEM. */
GEMIMG_API gemimg_result gemimg_probe(const void* bytes, size_t count, gemimg_info* info);

/* ---- Allocation and limits ------------------------------------------------- */

typedef struct gemimg_allocator {
  void* (*alloc)(void* user, size_t size); /* NULL when refused */
  void (*free)(void* user, void* block);
  void* user;
} gemimg_allocator;

/* 0 in a field: no limit of the caller's (the format's own: 65535 x 65535). */
typedef struct gemimg_limits {
  uint64_t max_pixels;     /* width x height */
  uint32_t max_line_bytes; /* of a decoded line, its planes included */
} gemimg_limits;

/* ---- The decoder --------------------------------------------------------------- */

typedef struct gemimg_decoder gemimg_decoder;

/* A solid run that passes its line's end stops there (otherwise the line
 * is corrupt). */
#define GEMIMG_DECODE_CLIP_SOLID_RUNS 0x1u
/* 24-bit lines come blue, green, red a pixel, as Windows bitmaps hold them. */
#define GEMIMG_DECODE_BLUE_FIRST 0x2u

/* A zeroed record (or NULL) is the defaults. */
typedef struct gemimg_decoder_options {
  const gemimg_allocator* allocator; /* NULL: malloc and free */
  gemimg_limits limits;
  uint32_t flags; /* GEMIMG_DECODE_* */
} gemimg_decoder_options;

GEMIMG_API gemimg_result gemimg_decoder_new(const gemimg_decoder_options* options, gemimg_decoder** decoder);
GEMIMG_API void gemimg_decoder_free(gemimg_decoder* decoder);

/* Takes bytes up to the next event and says through *taken how many: it
 * returns GEMIMG_NEED_INPUT (all taken), GEMIMG_HEADER, GEMIMG_LINE,
 * GEMIMG_DONE (no byte is taken after it) or a failure, which every later
 * call returns again. bytes may be NULL when count is 0. */
GEMIMG_API gemimg_result gemimg_decoder_push(gemimg_decoder* decoder, const void* bytes, size_t count,
                                             size_t* taken);

/* The file has ended: GEMIMG_LINE while lines are still due (copies of a
 * replicated last line, lines the decoder held back while it decided
 * whether the planes are padded; call again), GEMIMG_DONE when every line
 * was handed out, GEMIMG_ERR_TRUNCATED otherwise. */
GEMIMG_API gemimg_result gemimg_decoder_end(gemimg_decoder* decoder);

/* From GEMIMG_HEADER on: what the header says. */
GEMIMG_API gemimg_result gemimg_decoder_info(const gemimg_decoder* decoder, gemimg_info* info);

typedef struct gemimg_rgb {
  uint8_t red;
  uint8_t green;
  uint8_t blue;
} gemimg_rgb;

/* From GEMIMG_HEADER on: the palette, *count entries (0 for colour)
 * copied to entries, which has room for 256. */
GEMIMG_API gemimg_result gemimg_decoder_palette(const gemimg_decoder* decoder, gemimg_rgb* entries,
                                                uint32_t* count);

/* After GEMIMG_LINE: the line (info.line_bytes bytes, until the next push
 * or end) and its index, 0 for the top line. */
GEMIMG_API gemimg_result gemimg_decoder_line(const gemimg_decoder* decoder, const uint8_t** line,
                                             uint32_t* index);

/* ---- The encoder ------------------------------------------------------------------ */

typedef struct gemimg_encoder gemimg_encoder;

/* Writes count bytes of the file; returns 0 when all were written. */
typedef int (*gemimg_write_fn)(void* user, const void* bytes, size_t count);

/* Repeated lines are stored once, behind a vertical replication record. */
#define GEMIMG_ENCODE_VERTICAL_REPLICATION 0x1u
/* Planes coded as their smallest records (solid runs of 1 to 127 bytes,
 * pattern runs of 1 to 255, bit strings of 1 to 255) instead of the
 * filter's greedy coding; with replication, a repeated line is replicated
 * only where that saves bytes. 24-bit lines are coded by pixels either
 * way. */
#define GEMIMG_ENCODE_SMALLEST_RECORDS 0x2u

/* What to write, and a line as the encoder takes it:
 *
 *   kind                    planes   a line
 *   GEMIMG_KIND_BASIC       1        ceil(W / 8) bytes, pixel 0 in the top
 *                                    bit of byte 0, a 1 bit black ink
 *   GEMIMG_KIND_XIMG_PALETTE 1 to 8  W bytes, a palette index a pixel
 *   GEMIMG_KIND_XIMG_GREY   8        W bytes, a value a pixel (grey 255 -
 *                                    value: 0 is white)
 *   GEMIMG_KIND_XIMG_TRUE_COLOUR 24  3 W bytes, red, green, blue a pixel
 *
 * A basic file without flags is byte for byte what the filter's fltSave
 * writes for the same lines and resolution. */
typedef struct gemimg_encoder_options {
  gemimg_kind kind;
  uint32_t planes;
  uint32_t width;  /* 0 to 65535 */
  uint32_t height; /* 0 to 65535 */
  uint32_t x_dpi;  /* 0 stands for 150 */
  uint32_t y_dpi;
  const gemimg_rgb* palette; /* XIMG palette: palette_count (up to 2^planes) entries; the rest black */
  uint32_t palette_count;
  uint32_t flags; /* GEMIMG_ENCODE_* */
  gemimg_write_fn write;
  void* write_user;
  const gemimg_allocator* allocator; /* NULL: malloc and free */
} gemimg_encoder_options;

/* Checks the options and starts the file: nothing is written before the
 * first line or gemimg_encoder_finish. */
GEMIMG_API gemimg_result gemimg_encoder_new(const gemimg_encoder_options* options, gemimg_encoder** encoder);
/* The next line, top line first: GEMIMG_OK or a failure. */
GEMIMG_API gemimg_result gemimg_encoder_write_line(gemimg_encoder* encoder, const void* line);
/* After the last line: writes what is left. GEMIMG_ERR_STATE when fewer
 * lines than the height were given. */
GEMIMG_API gemimg_result gemimg_encoder_finish(gemimg_encoder* encoder);
GEMIMG_API void gemimg_encoder_free(gemimg_encoder* encoder);

/* Bytes of a line as gemimg_encoder_write_line takes it for these
 * options; 0 for options no encoder takes. */
GEMIMG_API size_t gemimg_encoder_line_bytes(const gemimg_encoder_options* options);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* GEMIMG_H */
