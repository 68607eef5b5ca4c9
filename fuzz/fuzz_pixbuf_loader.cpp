// SPDX-License-Identifier: MIT
// fuzz_pixbuf_loader - the gdk-pixbuf loader (host/pixbuf) in process, as
// gdk-pixbuf drives it: fill_vtable, then begin_load, load_increment in
// pieces, stop_load, and load on a FILE*.
//
// Input: 4 bytes that choose the load, then the file.
//   bytes 0-1  the seed of the piece sizes: mostly 1 to 64 bytes, now and
//              then up to 64 KiB
//   byte 2     the size the application asks for: 0 the file's, 1 none
//              (as gdk_pixbuf_get_file_info asks), else a smaller one
//   byte 3     that smaller size's share of the file's, in 256ths
//
// Checks: the file fed in those pieces and fed whole end alike (the same
// error, or none, and the same pixels, those of a failed load included);
// at the file's size, load(FILE*) ends alike too. prepared comes once,
// before any row; every row is updated once, in order, inside the pixbuf;
// a load that succeeds updated every row. Work is bounded so that only a
// real hang runs long: larger files are asked for no pixels.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gemimg.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_outcome.h"
#include "pixbuf_size.h"

extern "C" void fill_vtable(GdkPixbufModule* module);

namespace {

constexpr size_t CONTROL_BYTES = 4;
constexpr uint8_t SIZE_OF_FILE = 0;
constexpr uint8_t SIZE_NONE = 1;
constexpr uint64_t MAX_PIXELS = uint64_t{1} << 20;           // of a pixbuf made
constexpr uint64_t MAX_DECODED_BYTES = uint64_t{256} << 20;  // of lines, for a smaller size
constexpr uint32_t SMALL_PIECE_BYTES = 64;
constexpr uint32_t LARGE_PIECE_BYTES = 65536;

[[noreturn]] void Fail(const char* what) { fuzzoutcome::Fail("fuzz_pixbuf_loader", what); }

struct Request {
  uint8_t size;
  uint8_t share;
};

// What the callbacks saw.
struct Watch {
  Request request;
  int sizeCalls = 0;
  GdkPixbuf* pixbuf = nullptr;  // ours, from prepared on
  int nextRow = 0;
};

// A smaller size: share / 256 of each side, at least 1.
int Smaller(int side, uint8_t share) { return std::max(1, static_cast<int>(int64_t{side} * share / 256)); }

void OnSize(int* width, int* height, gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  ++watch->sizeCalls;
  if (watch->request.size == SIZE_NONE) {
    *width = 0;
    *height = 0;
  } else if (watch->request.size != SIZE_OF_FILE) {
    *width = Smaller(*width, watch->request.share);
    *height = Smaller(*height, watch->request.share);
  }
}

void OnPrepared(GdkPixbuf* pixbuf, GdkPixbufAnimation*, gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  if (watch->pixbuf != nullptr) Fail("prepared twice");
  if (watch->sizeCalls != 1) Fail("prepared without the size told once");
  watch->pixbuf = static_cast<GdkPixbuf*>(g_object_ref(pixbuf));
}

void OnUpdated(GdkPixbuf* pixbuf, int x, int y, int width, int height, gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  if (watch->pixbuf == nullptr || pixbuf != watch->pixbuf) Fail("updated before prepared");
  if (x != 0 || width != gdk_pixbuf_get_width(pixbuf) || height != 1) Fail("updated more or less than a row");
  if (y != watch->nextRow || y >= gdk_pixbuf_get_height(pixbuf)) Fail("row updated out of order");
  ++watch->nextRow;
}

// How a load ended.
struct Outcome {
  bool done = false;
  int code = -1;
  std::string message;
  int width = 0;
  int height = 0;
  std::string pixels;  // the pixbuf's rows, without their padding
  bool operator==(const Outcome&) const = default;
};

void Take(GdkPixbuf* pixbuf, GError* error, Outcome* outcome) {
  outcome->done = error == nullptr;
  if (error != nullptr) {
    outcome->code = error->code;
    outcome->message = error->message;
    g_error_free(error);
  }
  if (pixbuf == nullptr) return;
  outcome->width = gdk_pixbuf_get_width(pixbuf);
  outcome->height = gdk_pixbuf_get_height(pixbuf);
  // Copied a row at a time (by memcpy, so that the sanitizers see every
  // byte read without a loop of the fuzzer's own to instrument).
  const auto* pixels = reinterpret_cast<const char*>(gdk_pixbuf_read_pixels(pixbuf));
  const size_t stride = static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf));
  const size_t rowBytes = static_cast<size_t>(outcome->width) * 3;
  for (int y = 0; y < outcome->height; ++y)
    outcome->pixels.append(pixels + static_cast<size_t>(y) * stride, rowBytes);
}

// The next piece's size, from a fixed generator seeded by the input.
uint32_t NextPiece(uint32_t* state) {
  *state = *state * 1103515245u + 12345u;
  const uint32_t value = *state >> 8;
  return value % 8 == 0 ? 1 + value / 8 % LARGE_PIECE_BYTES : 1 + value / 8 % SMALL_PIECE_BYTES;
}

// begin_load, the file in pieces (all of it at once when seed is 0),
// stop_load.
Outcome LoadIncrementally(const GdkPixbufModule& module, const uint8_t* file, size_t size, Request request,
                          uint32_t seed) {
  Watch watch;
  watch.request = request;
  GError* error = nullptr;
  gpointer context = module.begin_load(OnSize, OnPrepared, OnUpdated, &watch, &error);
  if (context == nullptr) Fail("begin_load failed");
  bool written = true;
  uint32_t state = seed;
  for (size_t at = 0; written && at < size;) {
    const size_t count = seed == 0 ? size : std::min<size_t>(NextPiece(&state), size - at);
    written = module.load_increment(context, file + at, static_cast<guint>(count), &error);
    at += count;
  }
  // gdk-pixbuf stops the load after a failed increment too, and reports
  // that error alone.
  GError* stopError = nullptr;
  const bool stopped = module.stop_load(context, written ? &error : &stopError);
  if (stopError != nullptr) g_error_free(stopError);
  if (written && stopped != (error == nullptr)) Fail("stop_load's answer and error disagree");
  Outcome outcome;
  Take(watch.pixbuf, error, &outcome);
  if (outcome.done && request.size != SIZE_NONE && watch.pixbuf == nullptr) Fail("done without a pixbuf");
  if (outcome.done && watch.pixbuf != nullptr && watch.nextRow != outcome.height)
    Fail("done with rows missing");
  if (request.size == SIZE_NONE && watch.pixbuf != nullptr) Fail("pixels made when none were asked for");
  if (watch.pixbuf != nullptr) g_object_unref(watch.pixbuf);
  return outcome;
}

Outcome LoadFromFile(const GdkPixbufModule& module, const uint8_t* file, size_t size) {
  FILE* stream = fmemopen(const_cast<uint8_t*>(file), size, "rb");
  if (stream == nullptr) Fail("fmemopen failed");
  GError* error = nullptr;
  GdkPixbuf* pixbuf = module.load(stream, &error);
  std::fclose(stream);
  if ((pixbuf == nullptr) == (error == nullptr)) Fail("load gave both or neither of a pixbuf and an error");
  Outcome outcome;
  Take(pixbuf, error, &outcome);
  if (pixbuf != nullptr) g_object_unref(pixbuf);
  return outcome;
}

// Larger files are asked for no pixels, so that every run stays short:
// a pixbuf of more than MAX_PIXELS (unless past the loader's ceiling,
// which refuses it before any is allocated), or more lines to decode than
// MAX_DECODED_BYTES.
Request Bounded(Request request, const uint8_t* file, size_t size) {
  gemimg_info info{};
  if (request.size == SIZE_NONE || gemimg_probe(file, size, &info) != GEMIMG_OK) return request;
  const bool smaller = request.size != SIZE_OF_FILE;
  const auto width =
      static_cast<uint32_t>(smaller ? Smaller(static_cast<int>(info.width), request.share) : info.width);
  const auto height =
      static_cast<uint32_t>(smaller ? Smaller(static_cast<int>(info.height), request.share) : info.height);
  const bool refused = gemimg::PixbufBytes(width, height) > gemimg::PIXBUF_CEILING_BYTES;
  const uint64_t decoded = uint64_t{info.line_bytes} * info.height;
  if ((!refused && uint64_t{width} * height > MAX_PIXELS) || decoded > MAX_DECODED_BYTES)
    request.size = SIZE_NONE;
  return request;
}

}  // namespace

std::string FuzzOutcome(const uint8_t* data, size_t size) {
  if (size < CONTROL_BYTES) return "too short for the control bytes";
  GdkPixbufModule module{};
  fill_vtable(&module);
  const uint8_t* file = data + CONTROL_BYTES;
  const size_t fileSize = size - CONTROL_BYTES;
  const Request request = Bounded(Request{data[2], data[3]}, file, fileSize);
  const uint32_t seed = (uint32_t{data[0]} << 8 | data[1]) + 1;

  const Outcome inPieces = LoadIncrementally(module, file, fileSize, request, seed);
  const Outcome whole = LoadIncrementally(module, file, fileSize, request, 0);
  if (!(inPieces == whole)) Fail("the pieces change the outcome");
  if (request.size == SIZE_OF_FILE) {
    // load gives no pixbuf when it fails: only the verdict compares.
    Outcome fromFile = LoadFromFile(module, file, fileSize);
    if (fromFile.done != whole.done || fromFile.code != whole.code || fromFile.message != whole.message)
      Fail("load(FILE*) ends otherwise than begin_load");
    if (fromFile.done && !(fromFile == whole)) Fail("load(FILE*) gives other pixels");
  }
  if (whole.done) return "loaded " + fuzzoutcome::Size(whole.width, whole.height);
  return "refused: " + whole.message;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzOutcome(data, size);
  return 0;
}
