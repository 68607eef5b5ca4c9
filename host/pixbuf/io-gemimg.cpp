// SPDX-License-Identifier: MIT
// io-gemimg.cpp - the gdk-pixbuf loader module libpixbufloader-gemimg.so.
//
// gdk-pixbuf calls fill_info (through gdk-pixbuf-query-loaders, whose cache
// keeps the answer) and fill_vtable. Both ways of loading are one path over
// libgemimg's decoder, linked in: bytes are pushed to the decoder as they
// come, and each line it hands out goes straight into the pixbuf.
//   begin_load ...  (GdkPixbufLoader: viewers, thumbnailers) once the header
//                   is in, asks the application for the size it wants
//                   (size_func), makes the pixbuf at that size and calls
//                   prepared; then updated after every row, so that a slow
//                   file is seen growing;
//   load            (gdk_pixbuf_new_from_file) pushes the FILE*'s blocks
//                   through the same path, at the file's size.
// Nothing is written anywhere, and nothing of the file is kept but what
// the decoder needs between pieces. A pixbuf past PIXBUF_CEILING_BYTES is
// refused; a smaller size asked for is decoded to directly (pixbuf_rows.h),
// so a thumbnail costs its own size, whatever the file's.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gemimg.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <new>

#include "pixbuf_rows.h"
#include "pixbuf_signature.h"

namespace {

constexpr size_t READ_BLOCK_BYTES = 65536;
constexpr int BITS_PER_SAMPLE = 8;
constexpr uint64_t BYTES_PER_MB = 1000 * 1000;

struct Callbacks {
  GdkPixbufModuleSizeFunc size = nullptr;
  GdkPixbufModulePreparedFunc prepared = nullptr;
  GdkPixbufModuleUpdatedFunc updated = nullptr;
  gpointer userData = nullptr;
};

// One load, from its first byte to its end.
struct Load {
  Callbacks callbacks;
  gemimg_decoder* decoder = nullptr;
  GdkPixbuf* pixbuf = nullptr;  // our reference, from the header on
  gemimg::RowMaker rows;
  uint32_t linesDecoded = 0;
  bool headerRead = false;
  bool sizeOnly = false;      // the application wants no pixels
  bool finished = false;      // the decoder handed out every line
  GError* failure = nullptr;  // the first failure; every later call reports it again
};

// ---- failures -------------------------------------------------------------------

void Fail(Load* load, GdkPixbufError code, const char* format, ...) G_GNUC_PRINTF(3, 4);

void Fail(Load* load, GdkPixbufError code, const char* format, ...) {
  if (load->failure != nullptr) return;
  va_list arguments;
  va_start(arguments, format);
  load->failure = g_error_new_valist(GDK_PIXBUF_ERROR, code, format, arguments);
  va_end(arguments);
}

bool Report(const Load& load, GError** error) {
  if (load.failure == nullptr) return true;
  g_propagate_error(error, g_error_copy(load.failure));
  return false;
}

// The decoder's failure in words that place it: the line it was in.
void FailDecoding(Load* load, gemimg_result result) {
  switch (result) {
    case GEMIMG_ERR_CORRUPT:
      return Fail(load, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "corrupt scan line at line %u", load->linesDecoded);
    case GEMIMG_ERR_TRUNCATED:
      if (!load->headerRead)
        return Fail(load, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "file truncated in its header");
      return Fail(load, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "file truncated at line %u", load->linesDecoded);
    case GEMIMG_ERR_NOT_GEM:
    case GEMIMG_ERR_UNSUPPORTED:
      return Fail(load, GDK_PIXBUF_ERROR_UNKNOWN_TYPE, "%s", gemimg_strerror(result));
    case GEMIMG_ERR_NO_MEMORY:
    case GEMIMG_ERR_LIMIT:
      return Fail(load, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "out of memory");
    default:
      return Fail(load, GDK_PIXBUF_ERROR_FAILED, "the GEM IMG decoder failed: %s", gemimg_strerror(result));
  }
}

// ---- the header: the pixbuf -------------------------------------------------------

// The size the application asks for (the file's when it does not ask),
// taken no larger than the file's: gdk-pixbuf scales up what it wants
// larger. False when it wants no pixels (gdk_pixbuf_get_file_info).
bool ChooseSize(const Callbacks& callbacks, const gemimg_info& info, uint32_t* width, uint32_t* height) {
  int wantedWidth = static_cast<int>(info.width);
  int wantedHeight = static_cast<int>(info.height);
  if (callbacks.size != nullptr) callbacks.size(&wantedWidth, &wantedHeight, callbacks.userData);
  if (wantedWidth <= 0 || wantedHeight <= 0) return false;
  *width = std::min(static_cast<uint32_t>(wantedWidth), info.width);
  *height = std::min(static_cast<uint32_t>(wantedHeight), info.height);
  return true;
}

void FreePixels(guchar* pixels, gpointer) { g_free(pixels); }

void SetResolution(GdkPixbuf* pixbuf, const gemimg_info& info) {
  gchar* xDpi = g_strdup_printf("%u", info.x_dpi);
  gchar* yDpi = g_strdup_printf("%u", info.y_dpi);
  gdk_pixbuf_set_option(pixbuf, "x-dpi", xDpi);
  gdk_pixbuf_set_option(pixbuf, "y-dpi", yDpi);
  g_free(xDpi);
  g_free(yDpi);
}

// The pixels are cleared without being touched (calloc), so rows the load
// has not reached show black, and a large header costs no page until its
// rows arrive.
bool MakePixbuf(Load* load, const gemimg_info& info, uint32_t width, uint32_t height) {
  const uint64_t bytes = gemimg::PixbufBytes(width, height);
  if (bytes > gemimg::PIXBUF_CEILING_BYTES) {
    Fail(load, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
         "an image of %u x %u pixels needs %" G_GUINT64_FORMAT " MB, more than the %" G_GUINT64_FORMAT
         " MB a GEM IMG image may take",
         width, height, (bytes + BYTES_PER_MB - 1) / BYTES_PER_MB,
         gemimg::PIXBUF_CEILING_BYTES / BYTES_PER_MB);
    return false;
  }
  const size_t rowStride = gemimg::RowStride(width);
  auto* pixels = static_cast<guchar*>(g_try_malloc0_n(height, rowStride));
  if (pixels == nullptr) {
    Fail(load, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "not enough memory for an image of %u x %u pixels",
         width, height);
    return false;
  }
  load->pixbuf =
      gdk_pixbuf_new_from_data(pixels, GDK_COLORSPACE_RGB, FALSE, BITS_PER_SAMPLE, static_cast<int>(width),
                               static_cast<int>(height), static_cast<int>(rowStride), FreePixels, nullptr);
  SetResolution(load->pixbuf, info);
  return true;
}

bool StartRows(Load* load, const gemimg_info& info, uint32_t width, uint32_t height) {
  gemimg::LineLayout layout;
  layout.width = info.width;
  layout.height = info.height;
  layout.bitsPerPixel = info.bits_per_pixel;
  uint32_t paletteCount = 0;
  gemimg_decoder_palette(load->decoder, layout.palette, &paletteCount);
  const gemimg::RgbImage image{gdk_pixbuf_get_pixels(load->pixbuf), gemimg::RowStride(width), width, height};
  if (gemimg::StartRowMaker(&load->rows, layout, image)) return true;
  Fail(load, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "out of memory");
  return false;
}

void BeginImage(Load* load) {
  load->headerRead = true;
  gemimg_info info;
  gemimg_decoder_info(load->decoder, &info);
  if (info.width == 0 || info.height == 0)
    return Fail(load, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "the image has no pixels (%u x %u)", info.width,
                info.height);
  uint32_t width = 0;
  uint32_t height = 0;
  if (!ChooseSize(load->callbacks, info, &width, &height)) {
    load->sizeOnly = true;
    return;
  }
  if (!MakePixbuf(load, info, width, height) || !StartRows(load, info, width, height)) return;
  if (load->callbacks.prepared != nullptr)
    load->callbacks.prepared(load->pixbuf, nullptr, load->callbacks.userData);
}

// ---- lines --------------------------------------------------------------------------

void TakeLine(Load* load) {
  const uint8_t* line = nullptr;
  uint32_t index = 0;
  gemimg_decoder_line(load->decoder, &line, &index);
  ++load->linesDecoded;
  uint32_t row = 0;
  if (!gemimg::TakeLine(&load->rows, line, index, &row) || load->callbacks.updated == nullptr) return;
  load->callbacks.updated(load->pixbuf, 0, static_cast<int>(row), static_cast<int>(load->rows.image.width), 1,
                          load->callbacks.userData);
}

// One answer of the decoder; false when the load stops taking bytes.
bool Handle(Load* load, gemimg_result result) {
  switch (result) {
    case GEMIMG_NEED_INPUT:
      break;
    case GEMIMG_HEADER:
      BeginImage(load);
      break;
    case GEMIMG_LINE:
      TakeLine(load);
      break;
    case GEMIMG_DONE:
      load->finished = true;
      break;
    default:
      FailDecoding(load, result);
      break;
  }
  return load->failure == nullptr && !load->sizeOnly && !load->finished;
}

// Bytes after the last line are left alone, as the filter leaves them.
void Feed(Load* load, const guchar* bytes, size_t count) {
  bool going = load->failure == nullptr && !load->sizeOnly && !load->finished;
  while (going && count > 0) {
    size_t taken = 0;
    const gemimg_result result = gemimg_decoder_push(load->decoder, bytes, count, &taken);
    bytes += taken;
    count -= taken;
    going = Handle(load, result);
  }
}

// The file has ended: the copies still due of a replicated last line, then
// the decoder's verdict.
void Finish(Load* load) {
  while (load->failure == nullptr && !load->sizeOnly && !load->finished)
    Handle(load, gemimg_decoder_end(load->decoder));
}

// ---- starting and ending --------------------------------------------------------------

Load* NewLoad(const Callbacks& callbacks, GError** error) {
  auto* load = new (std::nothrow) Load;
  if (load != nullptr && gemimg_decoder_new(nullptr, &load->decoder) == GEMIMG_OK) {
    load->callbacks = callbacks;
    return load;
  }
  delete load;
  g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "out of memory");
  return nullptr;
}

void FreeLoad(Load* load) {
  gemimg::FreeRowMaker(&load->rows);
  gemimg_decoder_free(load->decoder);
  if (load->pixbuf != nullptr) g_object_unref(load->pixbuf);
  if (load->failure != nullptr) g_error_free(load->failure);
  delete load;
}

GdkPixbuf* LoadFromFile(FILE* file, GError** error) {
  Load* load = NewLoad(Callbacks{}, error);
  if (load == nullptr) return nullptr;
  guchar block[READ_BLOCK_BYTES];
  size_t count = 0;
  while (load->failure == nullptr && !load->sizeOnly && !load->finished &&
         (count = fread(block, 1, sizeof block, file)) > 0)
    Feed(load, block, count);
  if (ferror(file)) Fail(load, GDK_PIXBUF_ERROR_FAILED, "cannot read the image file");
  Finish(load);
  GdkPixbuf* pixbuf = Report(*load, error) ? static_cast<GdkPixbuf*>(g_object_ref(load->pixbuf)) : nullptr;
  FreeLoad(load);
  return pixbuf;
}

gpointer BeginLoad(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
                   GdkPixbufModuleUpdatedFunc updatedFunc, gpointer userData, GError** error) {
  return NewLoad(Callbacks{sizeFunc, preparedFunc, updatedFunc, userData}, error);
}

gboolean LoadIncrement(gpointer context, const guchar* bytes, guint count, GError** error) {
  auto* load = static_cast<Load*>(context);
  Feed(load, bytes, count);
  return Report(*load, error);
}

// The application keeps the pixbuf it took at prepared, rows decoded
// before a failure included, as it does with other loaders.
gboolean StopLoad(gpointer context, GError** error) {
  auto* load = static_cast<Load*>(context);
  Finish(load);
  const gboolean done = Report(*load, error);
  FreeLoad(load);
  return done;
}

// ---- what the module says about itself ------------------------------------------------

constexpr int BASIC_RELEVANCE = 80;    // six bytes, three of them chosen from sets
constexpr int MARKED_RELEVANCE = 100;  // those six bytes and a marker or ninth word after them
constexpr size_t BASIC_HEADER_BYTES = 16;

// A pattern byte: the prefix cannot hold a zero (it is a C string), so a
// zero byte is the mask's 'z' over a placeholder, and a free byte 'x'.
void SetPatternBytes(const gemimg::HeaderPattern& pattern, char* prefix, char* mask) {
  for (size_t at = 0; at < pattern.length; ++at) {
    const bool zero = pattern.fixed[at] && pattern.bytes[at] == 0;
    prefix[at] = pattern.fixed[at] && !zero ? static_cast<char>(pattern.bytes[at]) : 'x';
    mask[at] = !pattern.fixed[at] ? 'x' : zero ? 'z' : ' ';
  }
  prefix[pattern.length] = '\0';
  mask[pattern.length] = '\0';
}

// gdk-pixbuf keeps the signature for as long as it runs, so it is never
// freed; fill_info is called once a process, by gdk-pixbuf-query-loaders.
GdkPixbufModulePattern* MakeSignature() {
  const size_t capacity = gemimg::FindHeaderPatterns(nullptr, 0);
  auto* patterns = g_new0(gemimg::HeaderPattern, capacity);
  const size_t count = std::min(gemimg::FindHeaderPatterns(patterns, capacity), capacity);
  auto* signature = g_new0(GdkPixbufModulePattern, count + 1);
  for (size_t index = 0; index < count; ++index) {
    const gemimg::HeaderPattern& pattern = patterns[index];
    signature[index].prefix = g_new(char, pattern.length + 1);
    signature[index].mask = g_new(char, pattern.length + 1);
    signature[index].relevance = pattern.length > BASIC_HEADER_BYTES ? MARKED_RELEVANCE : BASIC_RELEVANCE;
    SetPatternBytes(pattern, signature[index].prefix, signature[index].mask);
  }
  g_free(patterns);
  return signature;
}

}  // namespace

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module) {
  module->load = LoadFromFile;
  module->begin_load = BeginLoad;
  module->stop_load = StopLoad;
  module->load_increment = LoadIncrement;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info) {
  static gchar name[] = "gemimg";
  static gchar description[] = "GEM IMG bit image";
  static gchar license[] = "Other";
  static gchar mimeType[] = "image/x-gem";
  static gchar* mimeTypes[] = {mimeType, nullptr};
  static gchar extensionImg[] = "img";
  static gchar extensionXimg[] = "ximg";
  static gchar* extensions[] = {extensionImg, extensionXimg, nullptr};
  info->name = name;
  info->signature = MakeSignature();
  info->description = description;
  info->mime_types = mimeTypes;
  info->extensions = extensions;
  info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
  info->license = license;
}

}  // extern "C"
