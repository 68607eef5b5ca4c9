// SPDX-License-Identifier: MIT
/* _gemimg.c - the gemimg package's extension: libgemimg's probe, decoder
 * and encoder for Python, through the library's plain C API (gemimg.h).
 *
 * The Python side (gemimg/__init__.py) checks arguments and makes the
 * results friendly; here are only the calls into the library:
 *
 *   probe(data)                         -> dict of the header's facts, or None
 *   decode(source, max_pixels, header_only, allow_truncated)
 *                                       -> (dict, palette bytes, pixels bytes)
 *   encode(pixels, kind, planes, width, height, x_dpi, y_dpi, palette,
 *          flags, file)                 -> bytes, or None when written to file
 *   encoder_line_bytes(kind, planes, width) -> int
 *   header_shapes()                     -> tuple of (kind, words, planes, marked)
 *   strerror(result)                    -> str
 *
 * The library works without the GIL: lines are decoded into the pixel
 * buffer, and lines are encoded from the caller's buffer, while other
 * threads run. It takes the GIL back only to read the next piece of a file
 * object, to write a block to one, and to make the pixel buffer once the
 * header is in. Every allocation of the library goes through PyMem_Raw*,
 * which needs no GIL and which tracemalloc sees. The module keeps its
 * exception classes in its own state: no global state.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <string.h>

#include "gemimg.h"

/* What is read from a file object at a time. */
#define READ_PIECE_BYTES (64 * 1024)
#define PALETTE_ENTRIES 256
#define RGB_BYTES 3

/* ---- the module's state: its exception classes --------------------------- */

typedef struct ModuleState {
  PyObject* error;       /* gemimg.Error, an OSError and a ValueError */
  PyObject* not_gem;     /* gemimg.NotGemError */
  PyObject* unsupported; /* gemimg.UnsupportedError */
  PyObject* limit;       /* gemimg.LimitError */
  PyObject* corrupt;     /* gemimg.CorruptError */
  PyObject* truncated;   /* gemimg.TruncatedError */
} ModuleState;

static ModuleState* StateOf(PyObject* module) { return (ModuleState*)PyModule_GetState(module); }

/* The class a failure of the library is raised as; NULL for failures that
 * are Python's own (memory, arguments, writes). */
static PyObject* ErrorClassOf(const ModuleState* state, gemimg_result result) {
  switch (result) {
    case GEMIMG_ERR_NOT_GEM:
      return state->not_gem;
    case GEMIMG_ERR_UNSUPPORTED:
      return state->unsupported;
    case GEMIMG_ERR_LIMIT:
      return state->limit;
    case GEMIMG_ERR_CORRUPT:
      return state->corrupt;
    case GEMIMG_ERR_TRUNCATED:
      return state->truncated;
    default:
      return NULL;
  }
}

/* Whether the failure is one of a place in the file: the header, or a line. */
static int HasPlace(gemimg_result result) {
  return result == GEMIMG_ERR_CORRUPT || result == GEMIMG_ERR_TRUNCATED;
}

/* Raises the library's failure with its message. A file that ends early
 * or whose records run past a line says where: "in the header" when the
 * header was not whole (line < 0), else "at line N" (lines count from 0).
 * The exception carries the result as .code and the line as .line (None
 * when there is none). Returns NULL. */
static PyObject* RaiseFailure(const ModuleState* state, gemimg_result result, long line) {
  const char* text = gemimg_strerror(result);
  PyObject* error_class = ErrorClassOf(state, result);
  if (result == GEMIMG_ERR_NO_MEMORY) return PyErr_NoMemory();
  if (error_class == NULL) {
    PyErr_SetString(result == GEMIMG_ERR_WRITE ? PyExc_OSError : PyExc_ValueError, text);
    return NULL;
  }
  if (!HasPlace(result)) line = -1;
  PyObject* message = !HasPlace(result) ? PyUnicode_FromString(text)
                      : line < 0        ? PyUnicode_FromFormat("%s in the header", text)
                                        : PyUnicode_FromFormat("%s at line %ld", text, line);
  PyObject* error = message == NULL ? NULL : PyObject_CallOneArg(error_class, message);
  Py_XDECREF(message);
  if (error == NULL) return NULL;
  PyObject* code = PyLong_FromLong(result);
  PyObject* at_line = line >= 0 ? PyLong_FromLong(line) : (Py_INCREF(Py_None), Py_None);
  if (code != NULL && at_line != NULL && PyObject_SetAttrString(error, "code", code) == 0 &&
      PyObject_SetAttrString(error, "line", at_line) == 0)
    PyErr_SetObject(error_class, error);
  Py_XDECREF(code);
  Py_XDECREF(at_line);
  Py_DECREF(error);
  return NULL;
}

/* ---- allocation ------------------------------------------------------------- */

static void* RawAlloc(void* user, size_t size) {
  (void)user;
  return PyMem_RawMalloc(size);
}

static void RawFree(void* user, void* block) {
  (void)user;
  PyMem_RawFree(block);
}

static const gemimg_allocator PYTHON_ALLOCATOR = {RawAlloc, RawFree, NULL};

/* ---- what a header says, for Python ------------------------------------------ */

static int SetField(PyObject* fields, const char* name, uint32_t value) {
  PyObject* number = PyLong_FromUnsignedLong(value);
  int failed = number == NULL || PyDict_SetItemString(fields, name, number) < 0;
  Py_XDECREF(number);
  return failed ? -1 : 0;
}

/* The header's facts as a dict of the gemimg_info field names. */
static PyObject* InfoFields(const gemimg_info* info) {
  PyObject* fields = PyDict_New();
  if (fields == NULL) return NULL;
  const struct {
    const char* name;
    uint32_t value;
  } items[] = {
      {"kind", (uint32_t)info->kind},
      {"planes", info->planes},
      {"bits_per_pixel", info->bits_per_pixel},
      {"width", info->width},
      {"height", info->height},
      {"pixel_width", info->pixel_width},
      {"pixel_height", info->pixel_height},
      {"x_dpi", info->x_dpi},
      {"y_dpi", info->y_dpi},
      {"pattern_length", info->pattern_length},
      {"header_words", info->header_words},
      {"palette_count", info->palette_count},
      {"line_bytes", info->line_bytes},
  };
  for (size_t i = 0; i < sizeof items / sizeof items[0]; ++i) {
    if (SetField(fields, items[i].name, items[i].value) < 0) {
      Py_DECREF(fields);
      return NULL;
    }
  }
  return fields;
}

/* ---- probe -------------------------------------------------------------------- */

static PyObject* Probe(PyObject* module, PyObject* data) {
  Py_buffer view;
  if (PyObject_GetBuffer(data, &view, PyBUF_SIMPLE) < 0) return NULL;
  gemimg_info info;
  gemimg_result result = gemimg_probe(view.buf, (size_t)view.len, &info);
  PyBuffer_Release(&view);
  if (result == GEMIMG_NEED_INPUT) Py_RETURN_NONE;
  if (result != GEMIMG_OK) return RaiseFailure(StateOf(module), result, -1);
  return InfoFields(&info);
}

/* ---- decoding --------------------------------------------------------------------- */

typedef struct Decoding {
  gemimg_decoder* decoder;
  gemimg_info info;
  gemimg_rgb palette[PALETTE_ENTRIES];
  uint32_t palette_count;
  PyObject* pixels; /* bytes of height x line_bytes, made once the header is in */
  uint8_t* out;     /* the pixels' bytes */
  uint32_t lines;   /* lines handed out so far: the next line's index */
  int header_read;
  int header_only; /* stop once the header is in */
} Decoding;

/* The line just handed out, into its place in the pixels (no GIL). */
static void KeepLine(Decoding* decoding) {
  const uint8_t* line;
  uint32_t index;
  if (gemimg_decoder_line(decoding->decoder, &line, &index) != GEMIMG_OK || index >= decoding->info.height)
    return;
  memcpy(decoding->out + (size_t)index * decoding->info.line_bytes, line, decoding->info.line_bytes);
  decoding->lines = index + 1;
}

/* Pushes bytes, keeping every line, until they are used up or an event
 * needs Python (the header, the end, a failure); runs without the GIL. */
static gemimg_result PushUntilEvent(Decoding* decoding, const uint8_t** at, size_t* left) {
  for (;;) {
    size_t taken = 0;
    gemimg_result result = gemimg_decoder_push(decoding->decoder, *at, *left, &taken);
    *at += taken;
    *left -= taken;
    if (result != GEMIMG_LINE) return result;
    KeepLine(decoding);
  }
}

/* The file has ended: the copies still due of a replicated last line, then
 * GEMIMG_DONE or a failure; runs without the GIL. */
static gemimg_result EndUntilEvent(Decoding* decoding) {
  for (;;) {
    gemimg_result result = gemimg_decoder_end(decoding->decoder);
    if (result != GEMIMG_LINE) return result;
    KeepLine(decoding);
  }
}

static gemimg_result Push(Decoding* decoding, const uint8_t** at, size_t* left) {
  gemimg_result result;
  Py_BEGIN_ALLOW_THREADS;
  result = PushUntilEvent(decoding, at, left);
  Py_END_ALLOW_THREADS;
  return result;
}

static gemimg_result End(Decoding* decoding) {
  gemimg_result result;
  Py_BEGIN_ALLOW_THREADS;
  result = EndUntilEvent(decoding);
  Py_END_ALLOW_THREADS;
  return result;
}

/* The header is in: its facts, its palette and, unless only the header is
 * wanted, the pixels' buffer. */
static int AcceptHeader(Decoding* decoding) {
  gemimg_decoder_info(decoding->decoder, &decoding->info);
  gemimg_decoder_palette(decoding->decoder, decoding->palette, &decoding->palette_count);
  decoding->header_read = 1;
  if (decoding->header_only) return 0;
  uint64_t size = (uint64_t)decoding->info.height * decoding->info.line_bytes;
  if (size > (uint64_t)PY_SSIZE_T_MAX) {
    PyErr_NoMemory();
    return -1;
  }
  decoding->pixels = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)size);
  if (decoding->pixels == NULL) return -1;
  decoding->out = (uint8_t*)PyBytes_AS_STRING(decoding->pixels);
  return 0;
}

/* What a push or the end answered, once Python has seen to the header:
 * 1 to go on, 0 when decoding is over, -1 on failure. */
typedef enum Step { STEP_FAILED = -1, STEP_OVER = 0, STEP_ON = 1 } Step;

/* Lines a truncated file did not give, when the caller takes what there is:
 * zero, as a decoder that stopped early leaves them. */
static void ClearMissingLines(Decoding* decoding) {
  size_t from = (size_t)decoding->lines * decoding->info.line_bytes;
  size_t size = (size_t)decoding->info.height * decoding->info.line_bytes;
  memset(decoding->out + from, 0, size - from);
}

static Step Follow(const ModuleState* state, Decoding* decoding, gemimg_result result, int allow_truncated) {
  switch (result) {
    case GEMIMG_NEED_INPUT:
      return STEP_ON;
    case GEMIMG_HEADER:
      if (AcceptHeader(decoding) < 0) return STEP_FAILED;
      return decoding->header_only ? STEP_OVER : STEP_ON;
    case GEMIMG_DONE:
      return STEP_OVER;
    default:
      break;
  }
  if (result == GEMIMG_ERR_TRUNCATED && allow_truncated && decoding->pixels != NULL) {
    ClearMissingLines(decoding);
    return STEP_OVER;
  }
  RaiseFailure(state, result, decoding->header_read ? (long)decoding->lines : -1);
  return STEP_FAILED;
}

/* Every byte of one piece, through the header's event; STEP_OVER once the
 * decoder wants no more. */
static Step PushPiece(const ModuleState* state, Decoding* decoding, const uint8_t* at, size_t left,
                      int allow_truncated) {
  for (;;) {
    Step step = Follow(state, decoding, Push(decoding, &at, &left), allow_truncated);
    if (step != STEP_ON || left == 0) return step;
  }
}

/* At the end of the input only the last line's copies, the end or a
 * failure can come: anything else would leave lines unwritten. */
static Step FinishInput(const ModuleState* state, Decoding* decoding, int allow_truncated) {
  gemimg_result result = End(decoding);
  if (result >= 0 && result != GEMIMG_DONE) result = GEMIMG_ERR_TRUNCATED;
  return Follow(state, decoding, result, allow_truncated);
}

static int DecodeBuffer(const ModuleState* state, Decoding* decoding, PyObject* source, int allow_truncated) {
  Py_buffer view;
  if (PyObject_GetBuffer(source, &view, PyBUF_SIMPLE) < 0) return -1;
  Step step = PushPiece(state, decoding, (const uint8_t*)view.buf, (size_t)view.len, allow_truncated);
  if (step == STEP_ON) step = FinishInput(state, decoding, allow_truncated);
  PyBuffer_Release(&view);
  return step == STEP_FAILED ? -1 : 0;
}

/* The next piece of a file object: its bytes in *view (released by the
 * caller); 0 bytes at its end. */
static int ReadPiece(PyObject* read, Py_buffer* view) {
  PyObject* piece = PyObject_CallFunction(read, "n", (Py_ssize_t)READ_PIECE_BYTES);
  if (piece == NULL) return -1;
  int got = PyObject_GetBuffer(piece, view, PyBUF_SIMPLE);
  Py_DECREF(piece);
  if (got < 0 && PyErr_ExceptionMatches(PyExc_TypeError)) {
    PyErr_Format(PyExc_TypeError, "read() must give bytes (is the file opened in binary mode?)");
  }
  return got;
}

/* Reads the file object piece after piece up to the image's end; what is
 * read of the piece after that end stays read. */
static int DecodeStream(const ModuleState* state, Decoding* decoding, PyObject* read, int allow_truncated) {
  for (;;) {
    Py_buffer view;
    if (ReadPiece(read, &view) < 0) return -1;
    Step step = view.len == 0
                    ? FinishInput(state, decoding, allow_truncated)
                    : PushPiece(state, decoding, (const uint8_t*)view.buf, (size_t)view.len, allow_truncated);
    int ended = view.len == 0;
    PyBuffer_Release(&view);
    if (step == STEP_FAILED) return -1;
    if (step == STEP_OVER) return 0;
    if (ended) return 0;
  }
}

static PyObject* PaletteBytes(const Decoding* decoding) {
  PyObject* palette = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)decoding->palette_count * RGB_BYTES);
  if (palette == NULL) return NULL;
  uint8_t* at = (uint8_t*)PyBytes_AS_STRING(palette);
  for (uint32_t i = 0; i < decoding->palette_count; ++i, at += RGB_BYTES) {
    at[0] = decoding->palette[i].red;
    at[1] = decoding->palette[i].green;
    at[2] = decoding->palette[i].blue;
  }
  return palette;
}

/* (facts, palette, pixels): pixels is None when only the header was read. */
static PyObject* DecodedResult(const Decoding* decoding) {
  PyObject* fields = InfoFields(&decoding->info);
  PyObject* palette = PaletteBytes(decoding);
  PyObject* result = NULL;
  if (fields != NULL && palette != NULL)
    result = PyTuple_Pack(3, fields, palette, decoding->pixels != NULL ? decoding->pixels : Py_None);
  Py_XDECREF(fields);
  Py_XDECREF(palette);
  return result;
}

/* A source that is no bytes-like object must be a file object: its read
 * method. */
static int ReadMethodOf(PyObject* source, PyObject** read) {
  *read = PyObject_GetAttrString(source, "read");
  if (*read != NULL) return 0;
  if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
    PyErr_Format(PyExc_TypeError, "a bytes-like object or a binary file object is required, not '%.100s'",
                 Py_TYPE(source)->tp_name);
  }
  return -1;
}

static PyObject* Decode(PyObject* module, PyObject* args, PyObject* kwargs) {
  static char* keywords[] = {"source", "max_pixels", "header_only", "allow_truncated", NULL};
  PyObject* source;
  unsigned long long max_pixels = 0;
  int header_only = 0, allow_truncated = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|Kpp:decode", keywords, &source, &max_pixels, &header_only,
                                   &allow_truncated))
    return NULL;
  const ModuleState* state = StateOf(module);
  PyObject* read = NULL;
  if (!PyObject_CheckBuffer(source) && ReadMethodOf(source, &read) < 0) return NULL;
  Decoding decoding;
  memset(&decoding, 0, sizeof decoding);
  decoding.header_only = header_only;
  gemimg_decoder_options options;
  memset(&options, 0, sizeof options);
  options.allocator = &PYTHON_ALLOCATOR;
  options.limits.max_pixels = max_pixels;
  PyObject* result = NULL;
  gemimg_result made = gemimg_decoder_new(&options, &decoding.decoder);
  if (made != GEMIMG_OK) {
    RaiseFailure(state, made, -1);
  } else {
    int decoded = read != NULL ? DecodeStream(state, &decoding, read, allow_truncated)
                               : DecodeBuffer(state, &decoding, source, allow_truncated);
    if (decoded == 0) result = DecodedResult(&decoding);
  }
  gemimg_decoder_free(decoding.decoder);
  Py_XDECREF(decoding.pixels);
  Py_XDECREF(read);
  return result;
}

/* ---- encoding -------------------------------------------------------------------- */

typedef struct Encoding {
  PyObject* write;      /* the file object's write, or NULL: into out */
  PyThreadState* saved; /* while the library works without the GIL */
  uint8_t* out;         /* the file's bytes so far (PyMem_Raw) */
  size_t used;
  size_t size;
} Encoding;

/* Appends the block to out, doubling it as needed (no GIL). */
static int AppendBytes(Encoding* encoding, const void* bytes, size_t count) {
  if (count > encoding->size - encoding->used) {
    size_t size = encoding->size == 0 ? READ_PIECE_BYTES : encoding->size;
    while (count > size - encoding->used) {
      if (size > ((size_t)-1) / 2) return -1;
      size *= 2;
    }
    uint8_t* grown = (uint8_t*)PyMem_RawRealloc(encoding->out, size);
    if (grown == NULL) return -1;
    encoding->out = grown;
    encoding->size = size;
  }
  memcpy(encoding->out + encoding->used, bytes, count);
  encoding->used += count;
  return 0;
}

/* file.write(block), again with what is left when it says it wrote less
 * (a raw file); with the GIL. A write that answers None wrote it all. */
static int CallWrite(PyObject* write, const char* bytes, size_t count) {
  while (count > 0) {
    PyObject* answer = PyObject_CallFunction(write, "y#", bytes, (Py_ssize_t)count);
    if (answer == NULL) return -1;
    Py_ssize_t written = (Py_ssize_t)count;
    if (PyLong_Check(answer)) written = PyLong_AsSsize_t(answer);
    Py_DECREF(answer);
    if (written < 0 || (size_t)written > count) {
      if (!PyErr_Occurred())
        PyErr_SetString(PyExc_OSError, "write() answered a count it cannot have written");
      return -1;
    }
    if (written == 0) {
      PyErr_SetString(PyExc_OSError, "write() wrote nothing");
      return -1;
    }
    bytes += written;
    count -= (size_t)written;
  }
  return 0;
}

/* The library's write callback: to the file object with the GIL taken back
 * for the call, or into out. A Python exception raised by write stays set
 * for the caller; the library then stops writing. */
static int WriteBlock(void* user, const void* bytes, size_t count) {
  Encoding* encoding = (Encoding*)user;
  if (encoding->write == NULL) return AppendBytes(encoding, bytes, count);
  PyEval_RestoreThread(encoding->saved);
  int failed = CallWrite(encoding->write, (const char*)bytes, count);
  encoding->saved = PyEval_SaveThread();
  return failed;
}

/* Every line, then the end of the file; without the GIL. */
static gemimg_result EncodeLines(gemimg_encoder* encoder, const uint8_t* pixels, uint32_t height,
                                 size_t line_bytes) {
  for (uint32_t y = 0; y < height; ++y) {
    gemimg_result result = gemimg_encoder_write_line(encoder, pixels + (size_t)y * line_bytes);
    if (result != GEMIMG_OK) return result;
  }
  return gemimg_encoder_finish(encoder);
}

static int PaletteEntries(Py_buffer* palette, gemimg_rgb* entries, uint32_t* count) {
  *count = 0;
  if (palette->buf == NULL) return 0;
  if (palette->len % RGB_BYTES != 0 || palette->len / RGB_BYTES > PALETTE_ENTRIES) {
    PyErr_SetString(PyExc_ValueError, "a palette is up to 256 entries of red, green and blue bytes");
    return -1;
  }
  const uint8_t* at = (const uint8_t*)palette->buf;
  *count = (uint32_t)(palette->len / RGB_BYTES);
  for (uint32_t i = 0; i < *count; ++i, at += RGB_BYTES) {
    entries[i].red = at[0];
    entries[i].green = at[1];
    entries[i].blue = at[2];
  }
  return 0;
}

/* The pixels must be the image's lines exactly. gemimg_encoder_line_bytes
 * answers 0 both for options no encoder takes and for lines of no pixels. */
static int CheckPixels(const Py_buffer* pixels, uint32_t width, uint32_t height, size_t line_bytes) {
  if (line_bytes == 0 && width > 0) {
    PyErr_SetString(PyExc_ValueError, "the encoder writes no file of this kind, planes and width");
    return -1;
  }
  if ((uint64_t)pixels->len != (uint64_t)height * line_bytes) {
    PyErr_Format(PyExc_ValueError, "%zd bytes of pixels given; %u lines of %zu bytes expected", pixels->len,
                 height, line_bytes);
    return -1;
  }
  return 0;
}

/* Encodes with the GIL released; the Python exception of a failed write,
 * or the library's failure, is raised. */
static PyObject* RunEncoder(const ModuleState* state, gemimg_encoder_options* options,
                            const Py_buffer* pixels, Encoding* encoding) {
  size_t line_bytes = gemimg_encoder_line_bytes(options);
  if (CheckPixels(pixels, options->width, options->height, line_bytes) < 0) return NULL;
  gemimg_encoder* encoder;
  gemimg_result result = gemimg_encoder_new(options, &encoder);
  if (result != GEMIMG_OK) return RaiseFailure(state, result, -1);
  encoding->saved = PyEval_SaveThread();
  result = EncodeLines(encoder, (const uint8_t*)pixels->buf, options->height, line_bytes);
  PyEval_RestoreThread(encoding->saved);
  gemimg_encoder_free(encoder);
  if (PyErr_Occurred()) return NULL;
  if (result == GEMIMG_ERR_WRITE && encoding->write == NULL) return PyErr_NoMemory();
  if (result != GEMIMG_OK) return RaiseFailure(state, result, -1);
  if (encoding->write != NULL) Py_RETURN_NONE;
  return PyBytes_FromStringAndSize((const char*)encoding->out, (Py_ssize_t)encoding->used);
}

static PyObject* Encode(PyObject* module, PyObject* args, PyObject* kwargs) {
  static char* keywords[] = {"pixels", "kind",    "planes", "width", "height", "x_dpi",
                             "y_dpi",  "palette", "flags",  "file",  NULL};
  Py_buffer pixels, palette = {0};
  gemimg_encoder_options options;
  memset(&options, 0, sizeof options);
  unsigned int kind;
  PyObject* file = Py_None;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*IIIIII|z*IO:encode", keywords, &pixels, &kind,
                                   &options.planes, &options.width, &options.height, &options.x_dpi,
                                   &options.y_dpi, &palette, &options.flags, &file))
    return NULL;
  gemimg_rgb entries[PALETTE_ENTRIES];
  Encoding encoding = {0};
  PyObject* result = NULL;
  if (PaletteEntries(&palette, entries, &options.palette_count) == 0 &&
      (file == Py_None || (encoding.write = PyObject_GetAttrString(file, "write")) != NULL)) {
    options.kind = (gemimg_kind)kind;
    options.palette = options.palette_count > 0 ? entries : NULL;
    options.write = WriteBlock;
    options.write_user = &encoding;
    options.allocator = &PYTHON_ALLOCATOR;
    result = RunEncoder(StateOf(module), &options, &pixels, &encoding);
  }
  Py_XDECREF(encoding.write);
  PyMem_RawFree(encoding.out);
  PyBuffer_Release(&pixels);
  if (palette.buf != NULL) PyBuffer_Release(&palette);
  return result;
}

static PyObject* EncoderLineBytes(PyObject* module, PyObject* args) {
  (void)module;
  gemimg_encoder_options options;
  memset(&options, 0, sizeof options);
  unsigned int kind;
  if (!PyArg_ParseTuple(args, "III:encoder_line_bytes", &kind, &options.planes, &options.width)) return NULL;
  options.kind = (gemimg_kind)kind;
  return PyLong_FromSize_t(gemimg_encoder_line_bytes(&options));
}

/* ---- the library's tables and texts ------------------------------------------------ */

static PyObject* HeaderShapes(PyObject* module, PyObject* unused) {
  (void)module;
  (void)unused;
  size_t count = gemimg_header_shape_count();
  PyObject* shapes = PyTuple_New((Py_ssize_t)count);
  for (size_t i = 0; shapes != NULL && i < count; ++i) {
    const gemimg_header_shape* shape = gemimg_header_shape_at(i);
    PyObject* entry = Py_BuildValue("(IIIO)", (unsigned int)shape->kind, (unsigned int)shape->header_words,
                                    (unsigned int)shape->planes, shape->marked ? Py_True : Py_False);
    if (entry == NULL)
      Py_CLEAR(shapes);
    else
      PyTuple_SET_ITEM(shapes, (Py_ssize_t)i, entry);
  }
  return shapes;
}

static PyObject* StrError(PyObject* module, PyObject* code) {
  (void)module;
  long result = PyLong_AsLong(code);
  if (result == -1 && PyErr_Occurred()) return NULL;
  return PyUnicode_FromString(gemimg_strerror((gemimg_result)result));
}

/* ---- the module ---------------------------------------------------------------------- */

static PyMethodDef METHODS[] = {
    {"probe", Probe, METH_O, "probe(data) -> dict of the header's facts, or None when more bytes are needed"},
    {"decode", (PyCFunction)(void (*)(void))Decode, METH_VARARGS | METH_KEYWORDS,
     "decode(source, max_pixels=0, header_only=False, allow_truncated=False) -> (facts, palette, pixels)"},
    {"encode", (PyCFunction)(void (*)(void))Encode, METH_VARARGS | METH_KEYWORDS,
     "encode(pixels, kind, planes, width, height, x_dpi, y_dpi, palette=None, flags=0, file=None)"},
    {"encoder_line_bytes", EncoderLineBytes, METH_VARARGS,
     "encoder_line_bytes(kind, planes, width) -> bytes of a line as the encoder takes it (0: no such file)"},
    {"header_shapes", HeaderShapes, METH_NOARGS,
     "header_shapes() -> ((kind, header_words, planes, marked), ...)"},
    {"strerror", StrError, METH_O, "strerror(result) -> the library's text for a result"},
    {NULL, NULL, 0, NULL},
};

static int AddConstants(PyObject* module) {
  const struct {
    const char* name;
    long value;
  } constants[] = {
      {"KIND_BASIC", GEMIMG_KIND_BASIC},
      {"KIND_XIMG_PALETTE", GEMIMG_KIND_XIMG_PALETTE},
      {"KIND_XIMG_GREY", GEMIMG_KIND_XIMG_GREY},
      {"KIND_XIMG_TRUE_COLOUR", GEMIMG_KIND_XIMG_TRUE_COLOUR},
      {"KIND_XIMG_HIGH_COLOUR", GEMIMG_KIND_XIMG_HIGH_COLOUR},
      {"KIND_XIMG_XRGB", GEMIMG_KIND_XIMG_XRGB},
      {"KIND_TIMG", GEMIMG_KIND_TIMG},
      {"KIND_ST_PALETTE", GEMIMG_KIND_ST_PALETTE},
      {"KIND_STTT_PALETTE", GEMIMG_KIND_STTT_PALETTE},
      {"KIND_BGR_PIXELS", GEMIMG_KIND_BGR_PIXELS},
      {"ENCODE_VERTICAL_REPLICATION", GEMIMG_ENCODE_VERTICAL_REPLICATION},
      {"PROBE_BYTES", GEMIMG_PROBE_BYTES},
      {"ERR_NOT_GEM", GEMIMG_ERR_NOT_GEM},
      {"ERR_UNSUPPORTED", GEMIMG_ERR_UNSUPPORTED},
      {"ERR_LIMIT", GEMIMG_ERR_LIMIT},
      {"ERR_CORRUPT", GEMIMG_ERR_CORRUPT},
      {"ERR_TRUNCATED", GEMIMG_ERR_TRUNCATED},
      {"VERSION_MAJOR", GEMIMG_VERSION_MAJOR},
      {"VERSION_MINOR", GEMIMG_VERSION_MINOR},
  };
  for (size_t i = 0; i < sizeof constants / sizeof constants[0]; ++i)
    if (PyModule_AddIntConstant(module, constants[i].name, constants[i].value) < 0) return -1;
  return 0;
}

/* Adds the class under its short name; the module's state keeps a
 * reference too. */
static int AddErrorClass(PyObject* module, PyObject** slot, const char* name, const char* doc,
                         PyObject* bases) {
  *slot = PyErr_NewExceptionWithDoc(name, doc, bases, NULL);
  if (*slot == NULL) return -1;
  Py_INCREF(*slot);
  if (PyModule_AddObject(module, strrchr(name, '.') + 1, *slot) == 0) return 0;
  Py_DECREF(*slot);
  return -1;
}

static int AddErrors(PyObject* module) {
  ModuleState* state = StateOf(module);
  PyObject* bases = PyTuple_Pack(2, PyExc_OSError, PyExc_ValueError);
  if (bases == NULL) return -1;
  int failed = AddErrorClass(module, &state->error, "gemimg.Error",
                             "A GEM IMG file the library cannot read: the library's message, its result as "
                             ".code and the line (from 0) as .line.",
                             bases);
  Py_DECREF(bases);
  if (failed < 0) return -1;
  const struct {
    PyObject** slot;
    const char* name;
    const char* doc;
  } errors[] = {
      {&state->not_gem, "gemimg.NotGemError", "Not a GEM IMG file."},
      {&state->unsupported, "gemimg.UnsupportedError", "A GEM IMG file of a colour model other than RGB."},
      {&state->limit, "gemimg.LimitError", "The image is larger than the limits allow."},
      {&state->corrupt, "gemimg.CorruptError", "A line's records run past its end."},
      {&state->truncated, "gemimg.TruncatedError", "The file ends before the image does."},
  };
  for (size_t i = 0; i < sizeof errors / sizeof errors[0]; ++i)
    if (AddErrorClass(module, errors[i].slot, errors[i].name, errors[i].doc, state->error) < 0) return -1;
  return 0;
}

static int ExecModule(PyObject* module) {
  if (AddErrors(module) < 0 || AddConstants(module) < 0) return -1;
  return 0;
}

static int Traverse(PyObject* module, visitproc visit, void* arg) {
  ModuleState* state = StateOf(module);
  Py_VISIT(state->error);
  Py_VISIT(state->not_gem);
  Py_VISIT(state->unsupported);
  Py_VISIT(state->limit);
  Py_VISIT(state->corrupt);
  Py_VISIT(state->truncated);
  return 0;
}

static int Clear(PyObject* module) {
  ModuleState* state = StateOf(module);
  Py_CLEAR(state->error);
  Py_CLEAR(state->not_gem);
  Py_CLEAR(state->unsupported);
  Py_CLEAR(state->limit);
  Py_CLEAR(state->corrupt);
  Py_CLEAR(state->truncated);
  return 0;
}

static void Free(void* module) { Clear((PyObject*)module); }

static PyModuleDef_Slot SLOTS[] = {
    {Py_mod_exec, ExecModule},
    {0, NULL},
};

static struct PyModuleDef MODULE = {
    PyModuleDef_HEAD_INIT,
    .m_name = "gemimg._gemimg",
    .m_doc = "libgemimg, the GEM IMG codec, for Python (use the gemimg package)",
    .m_size = sizeof(ModuleState),
    .m_methods = METHODS,
    .m_slots = SLOTS,
    .m_traverse = Traverse,
    .m_clear = Clear,
    .m_free = Free,
};

PyMODINIT_FUNC PyInit__gemimg(void) { return PyModuleDef_Init(&MODULE); }
