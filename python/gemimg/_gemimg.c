// SPDX-License-Identifier: MIT
/* _gemimg.c - the gemimg package's extension: libgemimg's probe, decoder
 * and encoder for Python, through the library's plain C API (gemimg.h).
 *
 * The Python side (gemimg/__init__.py) checks what the arguments mean and
 * makes the results friendly; here are the calls into the library:
 *
 *   probe(data)                         -> dict of the header's facts, or None
 *   decode(source, reading=, max_pixels=, max_line_bytes=, clip_solid_runs=,
 *          allow_truncated=, header_only=, begin=)
 *                                       -> (dict, palette bytes, pixels bytes or None)
 *   encode(pixels, kind, planes, width, height, x_dpi, y_dpi, palette,
 *          flags, file)                 -> bytes, or None when written to file
 *   encoder_line_bytes(kind, planes, width) -> int
 *   header_shapes()                     -> tuple of (kind, words, planes, marked)
 *   failure_class(result)               -> the class a result raises, or None
 *   strerror(result)                    -> str
 *
 * Decoding is the library's one loop, gemimg_decoder_next, over bytes
 * given whole or over a file object, which is never left past the
 * image's end: read in chunks and sought back over what followed the
 * image (READ_SEEKING), its read-ahead buffer peeked at and only what the
 * decoder took consumed (READ_PEEKING), or read exactly (READ_EXACTLY).
 * The lines go into one bytes object of them all or, when begin is given,
 * in bands of about BAND_BYTES to the host's own memory: begin(facts,
 * palette), once the header is in, answers put, and put(first_row, rows,
 * lines) takes each band in turn.
 *
 * The library works without the GIL: lines are decoded into the pixel
 * buffer, and lines are encoded from the caller's buffer, while other
 * threads run. It takes the GIL back only to read from a file object or
 * write to one, to hand a band on, and to make the pixel buffer once the
 * header is in. Every allocation of the library goes through PyMem_Raw*,
 * which needs no GIL and which tracemalloc sees. The module keeps its
 * exception classes in its own state: no global state.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "gemimg.h"

#define PALETTE_ENTRIES 256
#define RGB_BYTES 3
/* A band of lines handed to a host's memory: small enough to stay in a
 * core's cache from the decoder to the host. */
#define BAND_BYTES (256 * 1024)
/* The encoder's file in memory starts at this size and doubles. */
#define FIRST_OUTPUT_BYTES (64 * 1024)
/* Room for gemimg_decoder_describe's words. */
#define DESCRIPTION_BYTES 128
/* The module's own classes are named so in FAILURE_CLASSES. */
#define MODULE_PREFIX "gemimg."

/* How a file object is read; the Python side chooses by what it can do. */
enum Reading { READ_SEEKING = 0, READ_PEEKING = 1, READ_EXACTLY = 2 };

/* ---- failures: one class for every result of the library ------------------ */

/* The class each failure of the library raises: Python's own, or one of
 * the module's. tests/cases/results.table's python column says the same,
 * and a test holds this table to it row by row. A result of 0 or more
 * raises nothing; a value the library does not know is its own fault. */
static const struct {
  gemimg_result result;
  const char* class_name; /* a builtin, or MODULE_PREFIX and the module's class */
} FAILURE_CLASSES[] = {
    {GEMIMG_ERR_ARGUMENT, "ValueError"},
    {GEMIMG_ERR_STATE, "RuntimeError"},
    {GEMIMG_ERR_NO_MEMORY, "MemoryError"},
    {GEMIMG_ERR_NOT_GEM, "gemimg.NotGemError"},
    {GEMIMG_ERR_UNSUPPORTED, "gemimg.UnsupportedError"},
    {GEMIMG_ERR_LIMIT, "gemimg.LimitError"},
    {GEMIMG_ERR_CORRUPT, "gemimg.CorruptError"},
    {GEMIMG_ERR_TRUNCATED, "gemimg.TruncatedError"},
    {GEMIMG_ERR_WRITE, "OSError"},
    {GEMIMG_ERR_READ, "OSError"},
    {GEMIMG_ERR_INTERNAL, "RuntimeError"},
};
#define FAILURE_COUNT (sizeof FAILURE_CLASSES / sizeof FAILURE_CLASSES[0])

typedef struct ModuleState {
  PyObject* error;                        /* gemimg.Error, an OSError and a ValueError */
  PyObject* failure_class[FAILURE_COUNT]; /* FAILURE_CLASSES' classes, row by row */
} ModuleState;

static ModuleState* StateOf(PyObject* module) { return (ModuleState*)PyModule_GetState(module); }

static PyObject* FailureClassOf(const ModuleState* state, gemimg_result result) {
  if (result >= 0) return NULL;
  for (size_t i = 0; i < FAILURE_COUNT; ++i)
    if (FAILURE_CLASSES[i].result == result) return state->failure_class[i];
  return FailureClassOf(state, GEMIMG_ERR_INTERNAL);
}

/* Sets the attribute to the new reference value; -1 when either failed. */
static int SetAttribute(PyObject* error, const char* name, PyObject* value) {
  int failed = value == NULL || PyObject_SetAttrString(error, name, value) < 0;
  Py_XDECREF(value);
  return failed ? -1 : 0;
}

static PyObject* NumberOrNone(long long value) {
  if (value >= 0) return PyLong_FromLongLong(value);
  Py_INCREF(Py_None);
  return Py_None;
}

/* Raises the failure's class with the message; the module's classes carry
 * the result as .code, the line (from 0) as .line and the file's byte
 * offset as .offset, each None where there is none (< 0). A result that
 * is no failure is raised as the library's own fault. Returns NULL. */
static PyObject* RaiseResult(const ModuleState* state, gemimg_result result, const char* message, long line,
                             long long offset) {
  PyObject* error_class = FailureClassOf(state, result < 0 ? result : GEMIMG_ERR_INTERNAL);
  if (!PyType_IsSubtype((PyTypeObject*)error_class, (PyTypeObject*)state->error)) {
    PyErr_SetString(error_class, message);
    return NULL;
  }
  PyObject* error = PyObject_CallFunction(error_class, "s", message);
  if (error != NULL && SetAttribute(error, "code", PyLong_FromLong(result)) == 0 &&
      SetAttribute(error, "line", NumberOrNone(line)) == 0 &&
      SetAttribute(error, "offset", NumberOrNone(offset)) == 0)
    PyErr_SetObject(error_class, error);
  Py_XDECREF(error);
  return NULL;
}

/* A failure of a call, in the library's words for its result. */
static PyObject* RaiseCallFailure(const ModuleState* state, gemimg_result result) {
  return RaiseResult(state, result, gemimg_strerror(result), -1, -1);
}

/* The decoder's failure as the library says it, with its place. */
static PyObject* RaiseDecoderFailure(const ModuleState* state, const gemimg_decoder* decoder,
                                     gemimg_result result) {
  char words[DESCRIPTION_BYTES];
  int32_t line = GEMIMG_LINE_IN_HEADER;
  uint64_t offset = 0;
  gemimg_decoder_describe(decoder, words, sizeof words);
  gemimg_decoder_place(decoder, &line, &offset);
  return RaiseResult(state, result, words, line, (long long)offset);
}

/* ---- integer arguments, range-checked ------------------------------------------- */

/* "O&" converters: an int that fits the library's type; OverflowError for
 * one that does not, TypeError for what is no int. */
static int ToUint64(PyObject* number, void* out) {
  unsigned long long value = PyLong_AsUnsignedLongLong(number);
  if (value == (unsigned long long)-1 && PyErr_Occurred()) return 0;
  *(uint64_t*)out = (uint64_t)value;
  return 1;
}

static int ToUint32(PyObject* number, void* out) {
  uint64_t value;
  if (!ToUint64(number, &value)) return 0;
  if (value > UINT32_MAX) {
    PyErr_Format(PyExc_OverflowError, "%llu is more than %lu", (unsigned long long)value,
                 (unsigned long)UINT32_MAX);
    return 0;
  }
  *(uint32_t*)out = (uint32_t)value;
  return 1;
}

static int ToInt(PyObject* number, void* out) {
  int overflow = 0;
  long value = PyLong_AsLongAndOverflow(number, &overflow);
  if (value == -1 && PyErr_Occurred()) return 0;
  if (overflow != 0 || value < INT_MIN || value > INT_MAX) {
    PyErr_SetString(PyExc_OverflowError, "the number does not fit a C int");
    return 0;
  }
  *(int*)out = (int)value;
  return 1;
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

static PyObject* PaletteBytes(const gemimg_rgb* entries, uint32_t count) {
  PyObject* palette = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)count * RGB_BYTES);
  if (palette == NULL) return NULL;
  uint8_t* at = (uint8_t*)PyBytes_AS_STRING(palette);
  for (uint32_t i = 0; i < count; ++i, at += RGB_BYTES) {
    at[0] = entries[i].red;
    at[1] = entries[i].green;
    at[2] = entries[i].blue;
  }
  return palette;
}

/* ---- probe -------------------------------------------------------------------- */

static PyObject* Probe(PyObject* module, PyObject* data) {
  Py_buffer view;
  if (PyObject_GetBuffer(data, &view, PyBUF_SIMPLE) < 0) return NULL;
  gemimg_info info;
  gemimg_result result = gemimg_probe(view.buf, (size_t)view.len, &info);
  PyBuffer_Release(&view);
  if (result == GEMIMG_NEED_INPUT) Py_RETURN_NONE;
  if (result != GEMIMG_OK) return RaiseCallFailure(StateOf(module), result);
  return InfoFields(&info);
}

/* ---- decoding: the input ------------------------------------------------------- */

typedef struct Decoding {
  const ModuleState* state;
  gemimg_decoder* decoder;
  PyThreadState* saved; /* the thread's state while the library runs without the GIL */
  /* The input: a bytes-like source given whole, or a file object. */
  PyObject* file;     /* NULL for a bytes-like source */
  PyObject* read;     /* file.read */
  PyObject* readinto; /* file.readinto, or NULL: read into the decoder's own buffer */
  int reading;        /* enum Reading */
  Py_buffer piece;    /* the bytes given: the source's, or what the file's peek gave */
  int holds_piece;
  /* The output. */
  int header_only;
  int allow_truncated;
  PyObject* begin; /* bands to the host's memory: begin(facts, palette) -> put */
  PyObject* put;
  PyObject* lines_out; /* every line, or the band being filled (bytes) */
  uint8_t* out;        /* its bytes */
  uint32_t band_first; /* the band's first row */
  uint32_t band_rows;  /* its rows */
  uint32_t rows_a_band;
  gemimg_info info;
  int header_read;
  uint32_t lines; /* lines kept so far: the next line's index */
} Decoding;

/* The bytes a file object's method gave; a TypeError that says why for
 * anything else (a file opened as text). */
static int BytesOf(PyObject* piece, Py_buffer* view) {
  if (PyObject_GetBuffer(piece, view, PyBUF_SIMPLE) == 0) return 0;
  if (PyErr_ExceptionMatches(PyExc_TypeError))
    PyErr_Format(PyExc_TypeError, "read() must give bytes, not '%.100s' (is the file opened in binary mode?)",
                 Py_TYPE(piece)->tp_name);
  return -1;
}

/* file.read(count) into buffer, with the GIL: the bytes placed, 0 at the
 * file's end, GEMIMG_READ_WAIT for None (a non-blocking file that has
 * none yet), -1 with a Python exception set. */
static ptrdiff_t ReadFromFile(Decoding* decoding, void* buffer, size_t count) {
  PyObject* piece = PyObject_CallFunction(decoding->read, "n", (Py_ssize_t)count);
  if (piece == NULL) return -1;
  ptrdiff_t got = GEMIMG_READ_WAIT;
  Py_buffer view;
  if (piece != Py_None) {
    got = -1;
    if (BytesOf(piece, &view) == 0) {
      if ((size_t)view.len <= count) {
        memcpy(buffer, view.buf, (size_t)view.len);
        got = view.len;
      } else {
        PyErr_Format(PyExc_OSError, "read(%zu) gave %zd bytes", count, view.len);
      }
      PyBuffer_Release(&view);
    }
  }
  Py_DECREF(piece);
  return got;
}

/* file.readinto(a view of buffer), with the GIL: as ReadFromFile. The
 * view is released once the call returns, so that the file object keeps
 * no hold on the decoder's buffer (as the io module's own buffered files
 * hand their buffers to a raw file). */
static ptrdiff_t ReadIntoFromFile(Decoding* decoding, void* buffer, size_t count) {
  PyObject* view = PyMemoryView_FromMemory((char*)buffer, (Py_ssize_t)count, PyBUF_WRITE);
  if (view == NULL) return -1;
  PyObject* answer = PyObject_CallOneArg(decoding->readinto, view);
  PyObject* released = PyObject_CallMethod(view, "release", NULL);
  Py_DECREF(view);
  Py_XDECREF(released);
  ptrdiff_t got = -1;
  if (answer == Py_None) {
    got = GEMIMG_READ_WAIT;
  } else if (answer != NULL && released != NULL) {
    Py_ssize_t placed = PyLong_Check(answer) ? PyLong_AsSsize_t(answer) : -1;
    if (placed >= 0 && (size_t)placed <= count)
      got = placed;
    else if (!PyErr_Occurred())
      PyErr_Format(PyExc_OSError, "readinto() of %zu bytes answered %R", count, answer);
  }
  Py_XDECREF(answer);
  return released == NULL ? -1 : got;
}

/* The library's read callback: called without the GIL, from inside
 * gemimg_decoder_next. A Python exception stays set for the caller. */
static ptrdiff_t ReadCallback(void* user, void* buffer, size_t count) {
  Decoding* decoding = (Decoding*)user;
  PyEval_RestoreThread(decoding->saved);
  ptrdiff_t got = decoding->readinto != NULL ? ReadIntoFromFile(decoding, buffer, count)
                                             : ReadFromFile(decoding, buffer, count);
  decoding->saved = PyEval_SaveThread();
  return got;
}

static int CheckCall(const Decoding* decoding, gemimg_result result) {
  if (result == GEMIMG_OK) return 0;
  RaiseCallFailure(decoding->state, result);
  return -1;
}

static void ReleasePiece(Decoding* decoding) {
  if (!decoding->holds_piece) return;
  PyBuffer_Release(&decoding->piece);
  decoding->holds_piece = 0;
}

static int StartInput(Decoding* decoding, PyObject* source) {
  if (decoding->file == NULL) {
    if (PyObject_GetBuffer(source, &decoding->piece, PyBUF_SIMPLE) < 0) return -1;
    decoding->holds_piece = 1;
    return CheckCall(decoding, gemimg_decoder_give(decoding->decoder, decoding->piece.buf,
                                                   (size_t)decoding->piece.len, GEMIMG_INPUT_END));
  }
  if (decoding->reading == READ_PEEKING) return 0; /* the first piece comes at the first GEMIMG_NEED_INPUT */
  uint32_t flags = decoding->reading == READ_EXACTLY ? GEMIMG_READ_EXACT : 0;
  return CheckCall(decoding, gemimg_decoder_set_reader(decoding->decoder, ReadCallback, decoding, flags));
}

/* Moves the file on over count bytes of the piece it let the decoder
 * peek at (they are in its buffer), and lets the piece go. */
static int ConsumePeeked(Decoding* decoding, size_t count) {
  ReleasePiece(decoding);
  if (count == 0) return 0;
  PyObject* taken = PyObject_CallFunction(decoding->read, "n", (Py_ssize_t)count);
  if (taken == NULL) return -1;
  Py_ssize_t got = PyObject_Length(taken);
  Py_DECREF(taken);
  if (got < 0) return -1;
  if ((size_t)got == count) return 0;
  PyErr_Format(PyExc_OSError, "read(%zu) of bytes that peek() had given answered %zd", count, got);
  return -1;
}

/* Every byte of the last piece was taken: the next one, from the file's
 * buffer (b"" at its end). */
static int GivePeekedPiece(Decoding* decoding) {
  if (ConsumePeeked(decoding, decoding->holds_piece ? (size_t)decoding->piece.len : 0) < 0) return -1;
  PyObject* peeked = PyObject_CallMethod(decoding->file, "peek", "n", (Py_ssize_t)GEMIMG_READ_CHUNK_BYTES);
  if (peeked == NULL) return -1;
  int got = BytesOf(peeked, &decoding->piece); /* the view keeps the bytes alive */
  Py_DECREF(peeked);
  if (got < 0) return -1;
  decoding->holds_piece = 1;
  size_t count = (size_t)decoding->piece.len;
  return CheckCall(decoding, gemimg_decoder_give(decoding->decoder, decoding->piece.buf, count,
                                                 count == 0 ? GEMIMG_INPUT_END : 0));
}

/* The decoder took every byte it had and wants more. */
static int GiveMore(Decoding* decoding) {
  if (decoding->file != NULL && decoding->reading == READ_PEEKING) return GivePeekedPiece(decoding);
  if (decoding->file != NULL) {
    PyErr_SetString(
        PyExc_BlockingIOError,
        "read() answered None: the file (non-blocking) has no bytes yet, and decoding cannot wait");
    return -1;
  }
  RaiseCallFailure(decoding->state, GEMIMG_ERR_INTERNAL); /* the whole source was given, with its end */
  return -1;
}

/* The decoder has stopped: the bytes it holds past what it took go back,
 * so that the file stands at the image's end. */
static int PutBackUnused(Decoding* decoding) {
  const uint8_t* bytes;
  size_t count = 0;
  gemimg_decoder_unused(decoding->decoder, &bytes, &count);
  if (decoding->file == NULL || decoding->reading == READ_EXACTLY) return 0;
  if (decoding->reading == READ_PEEKING)
    return ConsumePeeked(decoding, decoding->holds_piece ? (size_t)decoding->piece.len - count : 0);
  if (count == 0) return 0;
  PyObject* at = PyObject_CallMethod(decoding->file, "seek", "Li", -(long long)count, SEEK_CUR);
  Py_XDECREF(at);
  return at == NULL ? -1 : 0;
}

/* ---- decoding: the output ------------------------------------------------------ */

static size_t LineBytes(const Decoding* decoding) { return decoding->info.line_bytes; }

/* The next band, from row first: a bytes object of its rows (none past
 * the last row). */
static int StartBand(Decoding* decoding, uint32_t first) {
  Py_CLEAR(decoding->lines_out);
  decoding->out = NULL;
  decoding->band_first = first;
  uint32_t left = decoding->info.height - first;
  decoding->band_rows = left < decoding->rows_a_band ? left : decoding->rows_a_band;
  if (decoding->band_rows == 0) return 0;
  decoding->lines_out =
      PyBytes_FromStringAndSize(NULL, (Py_ssize_t)(decoding->band_rows * LineBytes(decoding)));
  if (decoding->lines_out == NULL) return -1;
  decoding->out = (uint8_t*)PyBytes_AS_STRING(decoding->lines_out);
  return 0;
}

/* The band is full: put(first_row, rows, lines), then the next one. */
static int PutBand(Decoding* decoding) {
  PyObject* answer = PyObject_CallFunction(decoding->put, "IIO", decoding->band_first, decoding->band_rows,
                                           decoding->lines_out);
  if (answer == NULL) return -1;
  Py_DECREF(answer);
  return StartBand(decoding, decoding->band_first + decoding->band_rows);
}

/* Bands of the host: begin(facts, palette) answers what takes them. */
static int BeginBands(Decoding* decoding, const gemimg_rgb* palette, uint32_t palette_count) {
  PyObject* facts = InfoFields(&decoding->info);
  PyObject* entries = PaletteBytes(palette, palette_count);
  if (facts != NULL && entries != NULL)
    decoding->put = PyObject_CallFunctionObjArgs(decoding->begin, facts, entries, NULL);
  Py_XDECREF(facts);
  Py_XDECREF(entries);
  if (decoding->put == NULL) return -1;
  if (!PyCallable_Check(decoding->put)) {
    PyErr_SetString(PyExc_TypeError, "begin() must answer what takes the bands: put(first_row, rows, lines)");
    return -1;
  }
  size_t line_bytes = LineBytes(decoding);
  size_t rows = line_bytes == 0 ? decoding->info.height : BAND_BYTES / line_bytes;
  decoding->rows_a_band = rows == 0 ? 1 : rows > UINT32_MAX ? UINT32_MAX : (uint32_t)rows;
  return StartBand(decoding, 0);
}

/* The header is in: the bytes object of every line, or the first band. */
static int AcceptHeader(Decoding* decoding, PyObject** palette) {
  gemimg_rgb entries[PALETTE_ENTRIES];
  uint32_t count = 0;
  gemimg_decoder_info(decoding->decoder, &decoding->info);
  gemimg_decoder_palette(decoding->decoder, entries, &count);
  decoding->header_read = 1;
  *palette = PaletteBytes(entries, count);
  if (*palette == NULL) return -1;
  if (decoding->header_only) return 0;
  if (decoding->begin != NULL) return BeginBands(decoding, entries, count);
  uint64_t size = (uint64_t)decoding->info.height * LineBytes(decoding);
  if (size > (uint64_t)PY_SSIZE_T_MAX) {
    PyErr_NoMemory();
    return -1;
  }
  decoding->lines_out = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)size);
  if (decoding->lines_out == NULL) return -1;
  decoding->out = (uint8_t*)PyBytes_AS_STRING(decoding->lines_out);
  return 0;
}

/* The line just handed out, into its place (no GIL): 1 when it fills the
 * band. */
static int KeepLine(Decoding* decoding) {
  const uint8_t* line;
  uint32_t index;
  if (gemimg_decoder_line(decoding->decoder, &line, &index) != GEMIMG_OK || index >= decoding->info.height ||
      decoding->out == NULL)
    return 0;
  size_t row = decoding->put != NULL ? index - decoding->band_first : index;
  memcpy(decoding->out + row * LineBytes(decoding), line, LineBytes(decoding));
  decoding->lines = index + 1;
  return decoding->put != NULL && decoding->lines == decoding->band_first + decoding->band_rows;
}

/* Lines a truncated file did not give, when the caller takes what there
 * is: zero, as a decoder that stopped early leaves them. */
static int ClearMissingLines(Decoding* decoding) {
  size_t line_bytes = LineBytes(decoding);
  if (decoding->put == NULL) {
    size_t from = (size_t)decoding->lines * line_bytes;
    memset(decoding->out + from, 0, (size_t)decoding->info.height * line_bytes - from);
    return 0;
  }
  while (decoding->out != NULL) {
    uint32_t band_end = decoding->band_first + decoding->band_rows;
    memset(decoding->out + (size_t)(decoding->lines - decoding->band_first) * line_bytes, 0,
           (size_t)(band_end - decoding->lines) * line_bytes);
    decoding->lines = band_end;
    if (PutBand(decoding) < 0) return -1;
  }
  return 0;
}

/* ---- decoding: the loop ------------------------------------------------------------ */

/* Decodes up to the next event Python must see, keeping the lines on the
 * way, without the GIL; a band that is full comes as GEMIMG_LINE. */
static gemimg_result RunDecoder(Decoding* decoding) {
  gemimg_result result;
  decoding->saved = PyEval_SaveThread();
  do {
    result = gemimg_decoder_next(decoding->decoder);
  } while (result == GEMIMG_LINE && !KeepLine(decoding));
  PyEval_RestoreThread(decoding->saved);
  return result;
}

/* The decoder stopped on a failure: the lines there are, or the failure. */
static int Failed(Decoding* decoding, gemimg_result result) {
  if (result >= 0) {
    RaiseCallFailure(decoding->state, GEMIMG_ERR_INTERNAL);
    return -1;
  }
  if (PutBackUnused(decoding) < 0) return -1;
  if (result == GEMIMG_ERR_TRUNCATED && decoding->allow_truncated && decoding->header_read &&
      !decoding->header_only)
    return ClearMissingLines(decoding);
  RaiseDecoderFailure(decoding->state, decoding->decoder, result);
  return -1;
}

/* Every event up to the end, or up to the header when only it is wanted. */
static int DecodeAll(Decoding* decoding, PyObject** palette) {
  for (;;) {
    gemimg_result result = RunDecoder(decoding);
    if (PyErr_Occurred()) return -1; /* a read of the file raised */
    switch (result) {
      case GEMIMG_HEADER:
        if (AcceptHeader(decoding, palette) < 0) return -1;
        if (decoding->header_only) return PutBackUnused(decoding);
        break;
      case GEMIMG_LINE: /* a band is full */
        if (PutBand(decoding) < 0) return -1;
        break;
      case GEMIMG_NEED_INPUT:
        if (GiveMore(decoding) < 0) return -1;
        break;
      case GEMIMG_DONE:
        return PutBackUnused(decoding);
      default:
        return Failed(decoding, result);
    }
  }
}

/* A source that is no bytes-like object must be a file object: its read
 * method, and its readinto where it has one. */
static int ReadMethodsOf(PyObject* source, PyObject** read, PyObject** readinto) {
  *read = PyObject_GetAttrString(source, "read");
  if (*read == NULL) {
    if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
      PyErr_Format(PyExc_TypeError, "a bytes-like object or a binary file object is required, not '%.100s'",
                   Py_TYPE(source)->tp_name);
    }
    return -1;
  }
  *readinto = PyObject_GetAttrString(source, "readinto");
  if (*readinto != NULL || !PyErr_ExceptionMatches(PyExc_AttributeError)) return *readinto != NULL ? 0 : -1;
  PyErr_Clear();
  return 0;
}

/* (facts, palette, pixels): pixels is None when only the header was read
 * or the bands went to the host. */
static PyObject* DecodedResult(const Decoding* decoding, PyObject* palette) {
  if (palette == NULL || (!decoding->header_only && decoding->put == NULL && decoding->lines_out == NULL))
    return RaiseCallFailure(decoding->state, GEMIMG_ERR_INTERNAL); /* no header, or no lines for it */
  PyObject* fields = InfoFields(&decoding->info);
  PyObject* pixels = decoding->header_only || decoding->put != NULL ? Py_None : decoding->lines_out;
  PyObject* result = fields == NULL ? NULL : PyTuple_Pack(3, fields, palette, pixels);
  Py_XDECREF(fields);
  return result;
}

static int CheckDecodeArguments(const Decoding* decoding) {
  if (decoding->reading < READ_SEEKING || decoding->reading > READ_EXACTLY) {
    PyErr_Format(PyExc_ValueError, "no way of reading %d", decoding->reading);
    return -1;
  }
  if (decoding->begin != NULL && !PyCallable_Check(decoding->begin)) {
    PyErr_SetString(PyExc_TypeError, "begin must be callable, or None");
    return -1;
  }
  return 0;
}

static PyObject* Decode(PyObject* module, PyObject* args, PyObject* kwargs) {
  static char* keywords[] = {"source",         "reading",         "max_pixels",
                             "max_line_bytes", "clip_solid_runs", "allow_truncated",
                             "header_only",    "begin",           NULL};
  PyObject* source;
  PyObject* begin = Py_None;
  Decoding decoding;
  memset(&decoding, 0, sizeof decoding);
  gemimg_decoder_options options;
  memset(&options, 0, sizeof options);
  int clip_solid_runs = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$iO&O&pppO:decode", keywords, &source, &decoding.reading,
                                   ToUint64, &options.limits.max_pixels, ToUint32,
                                   &options.limits.max_line_bytes, &clip_solid_runs,
                                   &decoding.allow_truncated, &decoding.header_only, &begin))
    return NULL;
  decoding.state = StateOf(module);
  decoding.begin = begin == Py_None ? NULL : begin;
  if (CheckDecodeArguments(&decoding) < 0) return NULL;
  if (!PyObject_CheckBuffer(source)) {
    if (ReadMethodsOf(source, &decoding.read, &decoding.readinto) < 0) {
      Py_XDECREF(decoding.read);
      return NULL;
    }
    decoding.file = source;
  }
  options.allocator = &PYTHON_ALLOCATOR;
  options.flags = clip_solid_runs ? GEMIMG_DECODE_CLIP_SOLID_RUNS : 0;
  PyObject* palette = NULL;
  PyObject* result = NULL;
  gemimg_result made = gemimg_decoder_new(&options, &decoding.decoder);
  if (made != GEMIMG_OK) {
    RaiseCallFailure(decoding.state, made);
  } else if (StartInput(&decoding, source) == 0 && DecodeAll(&decoding, &palette) == 0) {
    result = DecodedResult(&decoding, palette);
  }
  ReleasePiece(&decoding);
  gemimg_decoder_free(decoding.decoder);
  Py_XDECREF(palette);
  Py_XDECREF(decoding.lines_out);
  Py_XDECREF(decoding.put);
  Py_XDECREF(decoding.read);
  Py_XDECREF(decoding.readinto);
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
    size_t size = encoding->size == 0 ? FIRST_OUTPUT_BYTES : encoding->size;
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

/* What one call of write() says it wrote: a count of 1 to count, else -1
 * with an exception set. None (a non-blocking raw file that took
 * nothing) and 0 are failures: the file would not be whole. */
static Py_ssize_t WrittenCount(PyObject* answer, size_t count) {
  if (answer == Py_None) {
    PyErr_SetString(
        PyExc_BlockingIOError,
        "write() answered None: the file (non-blocking) took none of the bytes, so it is not whole");
    return -1;
  }
  if (!PyLong_Check(answer)) {
    PyErr_Format(PyExc_TypeError, "write() must answer the number of bytes it wrote, not '%.100s'",
                 Py_TYPE(answer)->tp_name);
    return -1;
  }
  Py_ssize_t written = PyLong_AsSsize_t(answer);
  if (written == -1 && PyErr_Occurred()) return -1;
  if (written == 0) {
    PyErr_SetString(PyExc_OSError, "write() wrote nothing");
    return -1;
  }
  if (written < 0 || (size_t)written > count) {
    PyErr_Format(PyExc_OSError, "write() answered %zd for %zu bytes: a count it cannot have written", written,
                 count);
    return -1;
  }
  return written;
}

/* file.write(block), again with what is left while it says it wrote less
 * (a raw file); with the GIL. */
static int CallWrite(PyObject* write, const char* bytes, size_t count) {
  while (count > 0) {
    PyObject* answer = PyObject_CallFunction(write, "y#", bytes, (Py_ssize_t)count);
    if (answer == NULL) return -1;
    Py_ssize_t written = WrittenCount(answer, count);
    Py_DECREF(answer);
    if (written < 0) return -1;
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
  if (result != GEMIMG_OK) return RaiseCallFailure(state, result);
  encoding->saved = PyEval_SaveThread();
  result = EncodeLines(encoder, (const uint8_t*)pixels->buf, options->height, line_bytes);
  PyEval_RestoreThread(encoding->saved);
  gemimg_encoder_free(encoder);
  if (PyErr_Occurred()) return NULL;
  if (result == GEMIMG_ERR_WRITE && encoding->write == NULL) return PyErr_NoMemory();
  if (result != GEMIMG_OK) return RaiseCallFailure(state, result);
  if (encoding->write != NULL) Py_RETURN_NONE;
  return PyBytes_FromStringAndSize((const char*)encoding->out, (Py_ssize_t)encoding->used);
}

static PyObject* Encode(PyObject* module, PyObject* args, PyObject* kwargs) {
  static char* keywords[] = {"pixels", "kind",    "planes", "width", "height", "x_dpi",
                             "y_dpi",  "palette", "flags",  "file",  NULL};
  Py_buffer pixels, palette = {0};
  gemimg_encoder_options options;
  memset(&options, 0, sizeof options);
  int kind;
  PyObject* file = Py_None;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*O&O&O&O&O&O&|z*O&O:encode", keywords, &pixels, ToInt,
                                   &kind, ToUint32, &options.planes, ToUint32, &options.width, ToUint32,
                                   &options.height, ToUint32, &options.x_dpi, ToUint32, &options.y_dpi,
                                   &palette, ToUint32, &options.flags, &file))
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
  int kind;
  if (!PyArg_ParseTuple(args, "O&O&O&:encoder_line_bytes", ToInt, &kind, ToUint32, &options.planes, ToUint32,
                        &options.width))
    return NULL;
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

static PyObject* FailureClass(PyObject* module, PyObject* code) {
  int result;
  if (!ToInt(code, &result)) return NULL;
  PyObject* error_class = FailureClassOf(StateOf(module), (gemimg_result)result);
  if (error_class == NULL) Py_RETURN_NONE;
  Py_INCREF(error_class);
  return error_class;
}

static PyObject* StrError(PyObject* module, PyObject* code) {
  (void)module;
  int result;
  if (!ToInt(code, &result)) return NULL;
  return PyUnicode_FromString(gemimg_strerror((gemimg_result)result));
}

/* ---- the module ---------------------------------------------------------------------- */

static PyMethodDef METHODS[] = {
    {"probe", Probe, METH_O, "probe(data) -> dict of the header's facts, or None when more bytes are needed"},
    {"decode", (PyCFunction)(void (*)(void))Decode, METH_VARARGS | METH_KEYWORDS,
     "decode(source, *, reading=READ_SEEKING, max_pixels=0, max_line_bytes=0, clip_solid_runs=False, "
     "allow_truncated=False, header_only=False, begin=None) -> (facts, palette, pixels or None)"},
    {"encode", (PyCFunction)(void (*)(void))Encode, METH_VARARGS | METH_KEYWORDS,
     "encode(pixels, kind, planes, width, height, x_dpi, y_dpi, palette=None, flags=0, file=None)"},
    {"encoder_line_bytes", EncoderLineBytes, METH_VARARGS,
     "encoder_line_bytes(kind, planes, width) -> bytes of a line as the encoder takes it (0: no such file)"},
    {"header_shapes", HeaderShapes, METH_NOARGS,
     "header_shapes() -> ((kind, header_words, planes, marked), ...)"},
    {"failure_class", FailureClass, METH_O,
     "failure_class(result) -> the exception class the result raises, or None for one that is no failure"},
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
      {"READ_SEEKING", READ_SEEKING},
      {"READ_PEEKING", READ_PEEKING},
      {"READ_EXACTLY", READ_EXACTLY},
      {"OK", GEMIMG_OK},
      {"NEED_INPUT", GEMIMG_NEED_INPUT},
      {"HEADER", GEMIMG_HEADER},
      {"LINE", GEMIMG_LINE},
      {"DONE", GEMIMG_DONE},
      {"ERR_ARGUMENT", GEMIMG_ERR_ARGUMENT},
      {"ERR_STATE", GEMIMG_ERR_STATE},
      {"ERR_NO_MEMORY", GEMIMG_ERR_NO_MEMORY},
      {"ERR_NOT_GEM", GEMIMG_ERR_NOT_GEM},
      {"ERR_UNSUPPORTED", GEMIMG_ERR_UNSUPPORTED},
      {"ERR_LIMIT", GEMIMG_ERR_LIMIT},
      {"ERR_CORRUPT", GEMIMG_ERR_CORRUPT},
      {"ERR_TRUNCATED", GEMIMG_ERR_TRUNCATED},
      {"ERR_WRITE", GEMIMG_ERR_WRITE},
      {"ERR_READ", GEMIMG_ERR_READ},
      {"ERR_INTERNAL", GEMIMG_ERR_INTERNAL},
      {"VERSION_MAJOR", GEMIMG_VERSION_MAJOR},
      {"VERSION_MINOR", GEMIMG_VERSION_MINOR},
  };
  for (size_t i = 0; i < sizeof constants / sizeof constants[0]; ++i)
    if (PyModule_AddIntConstant(module, constants[i].name, constants[i].value) < 0) return -1;
  return 0;
}

/* Adds the class under its short name (the module holds it). */
static PyObject* AddErrorClass(PyObject* module, const char* name, const char* doc, PyObject* bases) {
  PyObject* error_class = PyErr_NewExceptionWithDoc(name, doc, bases, NULL);
  if (error_class == NULL) return NULL;
  if (PyModule_AddObject(module, strrchr(name, '.') + 1, error_class) == 0) return error_class;
  Py_DECREF(error_class);
  return NULL;
}

static int AddErrors(PyObject* module) {
  ModuleState* state = StateOf(module);
  PyObject* bases = PyTuple_Pack(2, PyExc_OSError, PyExc_ValueError);
  if (bases == NULL) return -1;
  state->error = AddErrorClass(module, "gemimg.Error",
                               "A GEM IMG file the library cannot read: the library's message, its result as "
                               ".code, the line (from 0) as .line and the byte offset in the file as .offset "
                               "(None where there is none).",
                               bases);
  Py_DECREF(bases);
  if (state->error == NULL) return -1;
  Py_INCREF(state->error);
  const struct {
    const char* name;
    const char* doc;
  } errors[] = {
      {"gemimg.NotGemError", "Not a GEM IMG file."},
      {"gemimg.UnsupportedError", "A GEM IMG file of a colour model other than RGB."},
      {"gemimg.LimitError", "The image is larger than the limits allow."},
      {"gemimg.CorruptError", "A line's records run past its end."},
      {"gemimg.TruncatedError", "The file ends before the image does."},
  };
  for (size_t i = 0; i < sizeof errors / sizeof errors[0]; ++i)
    if (AddErrorClass(module, errors[i].name, errors[i].doc, state->error) == NULL) return -1;
  return 0;
}

/* FAILURE_CLASSES' names as classes: Python's own, or the module's. */
static int FindFailureClasses(PyObject* module) {
  ModuleState* state = StateOf(module);
  PyObject* builtins = PyImport_ImportModule("builtins");
  if (builtins == NULL) return -1;
  const size_t prefix = strlen(MODULE_PREFIX);
  for (size_t i = 0; i < FAILURE_COUNT; ++i) {
    const char* name = FAILURE_CLASSES[i].class_name;
    int own = strncmp(name, MODULE_PREFIX, prefix) == 0;
    state->failure_class[i] = PyObject_GetAttrString(own ? module : builtins, own ? name + prefix : name);
    if (state->failure_class[i] == NULL) break;
  }
  Py_DECREF(builtins);
  return PyErr_Occurred() ? -1 : 0;
}

static int ExecModule(PyObject* module) {
  if (AddErrors(module) < 0 || FindFailureClasses(module) < 0 || AddConstants(module) < 0) return -1;
  return 0;
}

static int Traverse(PyObject* module, visitproc visit, void* arg) {
  ModuleState* state = StateOf(module);
  Py_VISIT(state->error);
  for (size_t i = 0; i < FAILURE_COUNT; ++i) Py_VISIT(state->failure_class[i]);
  return 0;
}

static int Clear(PyObject* module) {
  ModuleState* state = StateOf(module);
  Py_CLEAR(state->error);
  for (size_t i = 0; i < FAILURE_COUNT; ++i) Py_CLEAR(state->failure_class[i]);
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
