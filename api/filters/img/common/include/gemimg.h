// SPDX-License-Identifier: MIT
/* gemimg.h - libgemimg: GEM IMG bit images read and written in memory.
 *
 * A small C library (C++ inside) with no I/O of its own and no global
 * state: a decoder that takes a file's bytes as the caller gives them, or
 * reads them itself through the caller's read callback, and hands out
 * finished lines; an expander that makes those lines the host's pixels
 * (RGB, RGBA, BGRA, grey or a byte an index), at the image's size or
 * clipped and scaled on the way; an encoder that takes lines and gives
 * the file's bytes to a write callback; a probe of a file's first bytes.
 * Every allocation goes through the caller's hooks (by default malloc and
 * free); the caller may bound what a file can make the library hold. It
 * compiles as C (C99) and as C++; all types are fixed width.
 *
 * Reading, one loop for every host:
 *
 *     gemimg_decoder* decoder;
 *     gemimg_decoder_new(NULL, &decoder);
 *     gemimg_decoder_set_reader(decoder, read, stream, 0);   (a stream)
 *     for (;;) {
 *       result = gemimg_decoder_next(decoder);
 *       GEMIMG_HEADER: gemimg_decoder_info, gemimg_decoder_line_format
 *                      (a gemimg_expander for the host's pixels)
 *       GEMIMG_LINE:   gemimg_decoder_line (valid until the next call)
 *       GEMIMG_NEED_INPUT: gemimg_decoder_give(decoder, piece, count,
 *                      last ? GEMIMG_INPUT_END : 0)   (bytes in memory,
 *                      or pieces as they arrive), or wait (a reader that
 *                      had nothing yet)
 *       GEMIMG_DONE:   finished: gemimg_decoder_unused says what of the
 *                      input followed the image;   < 0: failed
 *     }
 *     gemimg_decoder_describe: the failure in words, with its line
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
 *
 * Rules every call keeps: an argument that is no value of its enum, an
 * index past its table, a flag the library does not know or a null
 * pointer where one is needed is GEMIMG_ERR_ARGUMENT, before anything is
 * done; a call that would change a decoder or an encoder from inside one
 * of its own callbacks (the read or write callback) is GEMIMG_ERR_STATE,
 * while queries answer as between calls, and a _free there is done once
 * the callback has returned (the call that ran the callback then answers
 * GEMIMG_ERR_STATE).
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
#define GEMIMG_VERSION_MINOR 1

/* In C++ the enums hold every int, so that a value outside them (a
 * caller's mistake the library refuses) is no undefined behaviour; their
 * size is the same as in C. */
#if defined(__cplusplus)
#define GEMIMG_ENUM_BASE : int
#else
#define GEMIMG_ENUM_BASE
#endif

/* ---- Results ------------------------------------------------------------ */

/* One enum for every call: events are 0 and above, failures below 0. */
typedef enum gemimg_result GEMIMG_ENUM_BASE {
  GEMIMG_OK = 0,
  GEMIMG_NEED_INPUT = 1, /* every byte given was taken: give more */
  GEMIMG_HEADER = 2,     /* the header is read: info and palette */
  GEMIMG_LINE = 3,       /* a line is ready: gemimg_decoder_line */
  GEMIMG_DONE = 4,       /* every line has been handed out */

  GEMIMG_ERR_ARGUMENT = -1,    /* a null or out-of-range argument */
  GEMIMG_ERR_STATE = -2,       /* a call out of order, or from inside a callback of its own */
  GEMIMG_ERR_NO_MEMORY = -3,   /* the allocator refused */
  GEMIMG_ERR_NOT_GEM = -4,     /* not a GEM IMG file */
  GEMIMG_ERR_UNSUPPORTED = -5, /* a GEM IMG file of a colour model other than RGB */
  GEMIMG_ERR_LIMIT = -6,       /* larger than the caller's limits */
  GEMIMG_ERR_CORRUPT = -7,     /* a line's records run past its end */
  GEMIMG_ERR_TRUNCATED = -8,   /* the data ended before the image */
  GEMIMG_ERR_WRITE = -9,       /* the write callback failed */
  GEMIMG_ERR_READ = -10,       /* the read callback failed */
  GEMIMG_ERR_INTERNAL = -11    /* a fault inside the library itself */
} gemimg_result;

/* A text for every result, never NULL: "unknown result" for a value that
 * is none. */
GEMIMG_API const char* gemimg_strerror(gemimg_result result);

/* ---- Header kinds -------------------------------------------------------- */

typedef enum gemimg_kind GEMIMG_ENUM_BASE {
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

/* The caller's allocator: both functions, or neither (a NULL allocator, or
 * one whose two functions are NULL, is malloc and free); one without the
 * other is GEMIMG_ERR_ARGUMENT. alloc returns a block of at least size
 * bytes at a multiple of GEMIMG_ALLOC_ALIGNMENT, or NULL; a block at any
 * other address is given back to free at once and the call that wanted it
 * fails with GEMIMG_ERR_ARGUMENT. Every block is given back to free, from
 * the same object's calls. */
typedef struct gemimg_allocator {
  void* (*alloc)(void* user, size_t size); /* NULL when refused */
  void (*free)(void* user, void* block);
  void* user;
} gemimg_allocator;

#define GEMIMG_ALLOC_ALIGNMENT 8u

/* 0 in a field: no limit of the caller's (the format's own: 65535 x 65535). */
typedef struct gemimg_limits {
  uint64_t max_pixels;     /* width x height */
  uint32_t max_line_bytes; /* of a line as the file stores it: planes x ceil(W / 8) */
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

/* The decoder's input comes two ways, which may be joined: bytes the
 * caller gives (gemimg_decoder_give), and bytes the decoder reads itself
 * through a read callback (gemimg_decoder_set_reader). Given bytes are
 * always taken first; the reader is asked only once they are used up.
 * gemimg_decoder_next decodes up to the next event either way. */

/* Places up to count bytes (count > 0) of the stream at buffer and returns
 * how many it placed; 0 at the end of the stream; GEMIMG_READ_WAIT when
 * none are there yet but more may come (a non-blocking stream): the
 * decoder then answers GEMIMG_NEED_INPUT and asks again at the next call;
 * any other negative value (or one above count) when the read failed:
 * GEMIMG_ERR_READ. */
typedef ptrdiff_t (*gemimg_read_fn)(void* user, void* buffer, size_t count);
#define GEMIMG_READ_WAIT (-2)

/* How the decoder reads, and the rule that no host over-reads a stream:
 *
 *   chunked (flags 0)   reads of up to GEMIMG_READ_CHUNK_BYTES. The last
 *                       read may go past the image's end: once the
 *                       decoder is done, gemimg_decoder_unused hands back
 *                       the bytes it read beyond it, which the host puts
 *                       back (seeks back over them, or gives them to the
 *                       next image's decoder).
 *   GEMIMG_READ_EXACT   never a byte past the image: each read asks for
 *                       no more than any file must still hold for the
 *                       image to be finished from where the decoder
 *                       stands (the rest of a header or a record, and a
 *                       byte for every 255 bytes of a line and every 255
 *                       lines still to come), so there are many small
 *                       reads. For streams that can put nothing back. */
#define GEMIMG_READ_EXACT 0x1u
#define GEMIMG_READ_CHUNK_BYTES 65536u

/* Makes the decoder read its input through read(user, ...), once given
 * bytes are used up. Once a decoder, before its first event or at any
 * time after; GEMIMG_ERR_STATE for a second reader or after the input's
 * end was given. */
GEMIMG_API gemimg_result gemimg_decoder_set_reader(gemimg_decoder* decoder, gemimg_read_fn read, void* user,
                                                   uint32_t flags);

/* These are the input's last bytes. */
#define GEMIMG_INPUT_END 0x1u

/* Gives the decoder the input's next count bytes (none, with
 * GEMIMG_INPUT_END alone, to end the input). The bytes are the caller's,
 * borrowed until gemimg_decoder_next has taken them all (GEMIMG_NEED_INPUT)
 * or stops (GEMIMG_DONE, a failure), or the decoder is freed; the decoder
 * keeps of them only what a record begun in one piece and ended in the
 * next needs. GEMIMG_ERR_STATE while bytes given before are not all taken,
 * or after the end. bytes may be NULL when count is 0. */
GEMIMG_API gemimg_result gemimg_decoder_give(gemimg_decoder* decoder, const void* bytes, size_t count,
                                             uint32_t flags);

/* Decodes up to the next event: GEMIMG_HEADER, GEMIMG_LINE (the line until
 * the next call), GEMIMG_DONE (every line handed out; no byte is taken
 * after it, and every later call answers it again), GEMIMG_NEED_INPUT
 * (every byte given was taken and the reader, if any, has none yet), or a
 * failure, which every later call answers again. A file that ends before
 * its image (the reader's 0, or GEMIMG_INPUT_END) is GEMIMG_ERR_TRUNCATED
 * once the copies still due of a replicated last line are handed out. */
GEMIMG_API gemimg_result gemimg_decoder_next(gemimg_decoder* decoder);

/* The bytes of its input the decoder holds and has not taken: the rest of
 * the piece given last, or of its last chunked read. Once GEMIMG_DONE,
 * they are what followed the image; valid until the next call or free. */
GEMIMG_API gemimg_result gemimg_decoder_unused(const gemimg_decoder* decoder, const uint8_t** bytes,
                                               size_t* count);

/* Where the decoder stands, or where it failed: *line is the line being
 * decoded (counted from 0; the height once done), or
 * GEMIMG_LINE_IN_HEADER before the header is whole; *offset counts the
 * bytes of the file taken, and for a record refused as corrupt gives its
 * first byte. */
#define GEMIMG_LINE_IN_HEADER (-1)
GEMIMG_API gemimg_result gemimg_decoder_place(const gemimg_decoder* decoder, int32_t* line, uint64_t* offset);

/* The decoder's failure in words, placed where it applies: "file is
 * truncated at line 94", "corrupt scan line at line 2", "file is truncated
 * in the header"; the others as gemimg_strerror says them. Writes at most
 * capacity bytes, the last a NUL, and returns the length of the whole text
 * (as snprintf: more than capacity - 1 when it was cut). Before any
 * failure, the text of the last event. */
GEMIMG_API size_t gemimg_decoder_describe(const gemimg_decoder* decoder, char* text, size_t capacity);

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

/* After GEMIMG_LINE: the line (info.line_bytes bytes, until the next call)
 * and its index, 0 for the top line. */
GEMIMG_API gemimg_result gemimg_decoder_line(const gemimg_decoder* decoder, const uint8_t** line,
                                             uint32_t* index);

/* The decoder's first form, kept for programs built against it: push
 * takes bytes up to the next event and says through *taken how many
 * (GEMIMG_NEED_INPUT: all); end says the file has ended (GEMIMG_LINE while
 * lines are still due: copies of a replicated last line, lines the decoder
 * held back while it decided whether the planes are padded; then
 * GEMIMG_DONE or GEMIMG_ERR_TRUNCATED). Neither may be used on a decoder that has a
 * reader or given bytes not yet taken (GEMIMG_ERR_STATE). */
GEMIMG_API gemimg_result gemimg_decoder_push(gemimg_decoder* decoder, const void* bytes, size_t count,
                                             size_t* taken);
GEMIMG_API gemimg_result gemimg_decoder_end(gemimg_decoder* decoder);

/* ---- Expansion: lines as the host's pixels ---------------------------------- */

/* The lines of an image as they come: from a decoder
 * (gemimg_decoder_line_format), or from the filter's LineCallback, whose
 * 24-bit lines are blue first. */
#define GEMIMG_LINES_BLUE_FIRST 0x1u

typedef struct gemimg_line_format {
  uint32_t bits_per_pixel; /* 1, 4, 8 or 24: the layouts in the table at the top */
  uint32_t width;          /* pixels a line, 0 to 65535 */
  uint32_t height;         /* lines, 0 to 65535 */
  uint32_t flags;          /* GEMIMG_LINES_* */
  uint32_t palette_count;  /* 0 to 256 entries of palette; a value past them is black */
  gemimg_rgb palette[256];
} gemimg_line_format;

/* From GEMIMG_HEADER on: the decoder's lines, palette included. */
GEMIMG_API gemimg_result gemimg_decoder_line_format(const gemimg_decoder* decoder,
                                                    gemimg_line_format* format);

typedef enum gemimg_pixel_format GEMIMG_ENUM_BASE {
  GEMIMG_PIXEL_RGB = 0,  /* red, green, blue */
  GEMIMG_PIXEL_RGBA = 1, /* red, green, blue, 255 */
  GEMIMG_PIXEL_BGRA = 2, /* blue, green, red, 255 (a little-endian 0xAARRGGBB word) */
  GEMIMG_PIXEL_GREY = 3, /* (19595 red + 38470 green + 7471 blue + 32768) >> 16 */
  GEMIMG_PIXEL_INDEX = 4 /* the palette index itself (lines of 1, 4 and 8 bits, unscaled) */
} gemimg_pixel_format;

/* Bytes a pixel of the format takes: 3, 4, 4, 1, 1; 0 for a value that is
 * no format. */
GEMIMG_API uint32_t gemimg_pixel_bytes(gemimg_pixel_format format);

typedef struct gemimg_rect {
  uint32_t x;
  uint32_t y;
  uint32_t width;
  uint32_t height;
} gemimg_rect;

/* Every pixel by the plain path, one at a time: the model the tables are
 * held to (slower). */
#define GEMIMG_EXPAND_PLAIN 0x1u

/* The rows an expander makes: of the clip (the whole image when all four
 * of its fields are 0), scaled to width x height (both 0: the clip's
 * size), in the pixel format, written to pixels + row x stride. A stride
 * of 0 writes every row over the one before (a host that passes each on at
 * once); a negative one puts row 0 at the bottom.
 *
 * Scaling: a row's pixel is the mean of the box of the clip's pixels it
 * stands for, channel by channel in the output format, rounded (half up);
 * the boxes split the clip's columns and lines evenly, box i beginning at
 * floor(i x clip / size). Made larger than the clip, a pixel is the one
 * its box begins at. GEMIMG_PIXEL_INDEX is made at the clip's size only. */
typedef struct gemimg_expand_options {
  gemimg_pixel_format format;
  uint32_t flags; /* GEMIMG_EXPAND_* */
  gemimg_rect clip;
  uint32_t width;
  uint32_t height;
  void* pixels;
  ptrdiff_t stride;
  const gemimg_allocator* allocator; /* NULL: malloc and free */
} gemimg_expand_options;

typedef struct gemimg_expander gemimg_expander;

/* GEMIMG_ERR_ARGUMENT for lines of another depth, a clip past the image, a
 * size of 0 beside one that is not, no pixels for rows of any bytes. */
GEMIMG_API gemimg_result gemimg_expander_new(const gemimg_line_format* lines,
                                             const gemimg_expand_options* options,
                                             gemimg_expander** expander);
GEMIMG_API void gemimg_expander_free(gemimg_expander* expander);

/* Takes the image's next line (top first, each line once: a replicated line
 * once for every line it stands for) and writes the rows it finishes:
 * *rows of them (0 while a box is being gathered, or for a line outside
 * the clip; more than 1 only when the rows are taller than the clip),
 * from row *first_row on. GEMIMG_OK, or GEMIMG_DONE once every row is
 * written (later lines are taken and make nothing); GEMIMG_ERR_STATE for a
 * line past the image's last. */
GEMIMG_API gemimg_result gemimg_expander_put_line(gemimg_expander* expander, const void* line,
                                                  uint32_t* first_row, uint32_t* rows);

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
 *   GEMIMG_KIND_XIMG_PALETTE 1 to 8  W bytes, a palette index a pixel,
 *                                    each below 2^planes
 *   GEMIMG_KIND_XIMG_GREY   8        W bytes, a value a pixel (grey 255 -
 *                                    value: 0 is white)
 *   GEMIMG_KIND_XIMG_TRUE_COLOUR 24  3 W bytes, red, green, blue a pixel
 *
 * Any other kind, or planes other than its own, is GEMIMG_ERR_ARGUMENT. A
 * basic file without flags is byte for byte what the filter's fltSave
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
/* The next line, top line first: GEMIMG_OK or a failure.
 * GEMIMG_ERR_ARGUMENT, taking nothing of the line (give it again,
 * mended), when an XIMG palette value is 2^planes or more. */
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
