// SPDX-License-Identifier: MIT
// io-gemimg.cpp - the gdk-pixbuf loader module libpixbufloader-gemimg.so.
//
// gdk-pixbuf calls fill_info (through gdk-pixbuf-query-loaders, whose cache
// keeps the answer) and fill_vtable. Both ways of loading are libgemimg's
// one loop (gemimg_decoder_next), and each line it hands out goes through
// the library's expander straight into the pixbuf's rows:
//   begin_load ...  (GdkPixbufLoader: viewers, thumbnailers) each increment
//                   given to the decoder as it comes, the end given at
//                   stop_load. Once the header is in, the application is
//                   asked for the size it wants (size_func), the pixbuf is
//                   made at that size and prepared is called; then updated
//                   after every row, so that a slow file is seen growing;
//   load            (gdk_pixbuf_new_from_file) the decoder reads the FILE*
//                   itself, at the file's size.
// Nothing is written anywhere, and nothing of the file is kept but what
// the decoder needs between pieces. A pixbuf past PIXBUF_CEILING_BYTES is
// refused; a smaller size asked for is decoded to directly (the expander
// makes each pixel the mean of its box), so a thumbnail costs its own
// size, whatever the file's. A solid run that passes its line's end is
// cut there, as viewers show such files (some writers end a line so).
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gemimg.h>

#include <algorithm>
#include <cstdio>
#include <new>

#include "pixbuf_errors.h"
#include "pixbuf_signature.h"
#include "pixbuf_size.h"

namespace {

constexpr int BITS_PER_SAMPLE = 8;
constexpr uint64_t BYTES_PER_MB = 1000 * 1000;
constexpr size_t DESCRIPTION_BYTES = 128;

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
  gemimg_expander* expander = nullptr;
  GdkPixbuf* pixbuf = nullptr;  // our reference, from the header on
  bool over = false;            // done, failed, or no pixels wanted: no byte more is taken
  GError* failure = nullptr;    // the first failure; every later call reports it again
};

// ---- failures -------------------------------------------------------------------

void Fail(Load* load, gemimg_result result, const char* message) {
  load->over = true;
  if (load->failure == nullptr)
    load->failure = g_error_new_literal(GDK_PIXBUF_ERROR, gemimg::PixbufErrorOf(result), message);
}

// The decoder's failure in its own words, which place it.
void FailDecoding(Load* load, gemimg_result result) {
  char words[DESCRIPTION_BYTES];
  gemimg_decoder_describe(load->decoder, words, sizeof words);
  Fail(load, result, words);
}

bool Report(const Load& load, GError** error) {
  if (load.failure == nullptr) return true;
  g_propagate_error(error, g_error_copy(load.failure));
  return false;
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
    gchar* message = g_strdup_printf("an image of %u x %u pixels needs %" G_GUINT64_FORMAT
                                     " MB, more than the %" G_GUINT64_FORMAT " MB a GEM IMG image may take",
                                     width, height, (bytes + BYTES_PER_MB - 1) / BYTES_PER_MB,
                                     gemimg::PIXBUF_CEILING_BYTES / BYTES_PER_MB);
    Fail(load, GEMIMG_ERR_LIMIT, message);
    g_free(message);
    return false;
  }
  const size_t rowStride = gemimg::RowStride(width);
  auto* pixels = static_cast<guchar*>(g_try_malloc0_n(height, rowStride));
  if (pixels == nullptr) {
    Fail(load, GEMIMG_ERR_NO_MEMORY, "not enough memory for the image");
    return false;
  }
  load->pixbuf =
      gdk_pixbuf_new_from_data(pixels, GDK_COLORSPACE_RGB, FALSE, BITS_PER_SAMPLE, static_cast<int>(width),
                               static_cast<int>(height), static_cast<int>(rowStride), FreePixels, nullptr);
  SetResolution(load->pixbuf, info);
  return true;
}

// The decoder's lines, any depth and palette, as the pixbuf's RGB rows.
bool StartExpanding(Load* load, uint32_t width, uint32_t height) {
  gemimg_line_format lines;
  gemimg_decoder_line_format(load->decoder, &lines);
  gemimg_expand_options options{};
  options.format = GEMIMG_PIXEL_RGB;
  options.width = width;
  options.height = height;
  options.pixels = gdk_pixbuf_get_pixels(load->pixbuf);
  options.stride = gdk_pixbuf_get_rowstride(load->pixbuf);
  const gemimg_result made = gemimg_expander_new(&lines, &options, &load->expander);
  if (made != GEMIMG_OK) Fail(load, made, gemimg_strerror(made));
  return made == GEMIMG_OK;
}

void BeginImage(Load* load) {
  gemimg_info info;
  gemimg_decoder_info(load->decoder, &info);
  if (info.width == 0 || info.height == 0) {
    gchar* message = g_strdup_printf("the image has no pixels (%u x %u)", info.width, info.height);
    Fail(load, GEMIMG_ERR_CORRUPT, message);
    g_free(message);
    return;
  }
  uint32_t width = 0;
  uint32_t height = 0;
  if (!ChooseSize(load->callbacks, info, &width, &height)) {
    load->over = true;
    return;
  }
  if (!MakePixbuf(load, info, width, height) || !StartExpanding(load, width, height)) return;
  if (load->callbacks.prepared != nullptr)
    load->callbacks.prepared(load->pixbuf, nullptr, load->callbacks.userData);
}

// ---- lines --------------------------------------------------------------------------

void TakeLine(Load* load) {
  const uint8_t* line = nullptr;
  uint32_t index = 0;
  gemimg_decoder_line(load->decoder, &line, &index);
  uint32_t first = 0;
  uint32_t rows = 0;
  const gemimg_result put = gemimg_expander_put_line(load->expander, line, &first, &rows);
  if (put < 0) return Fail(load, put, gemimg_strerror(put));
  if (rows > 0 && load->callbacks.updated != nullptr)
    load->callbacks.updated(load->pixbuf, 0, static_cast<int>(first), gdk_pixbuf_get_width(load->pixbuf),
                            static_cast<int>(rows), load->callbacks.userData);
}

// The one loop: every event up to the next need of input, or the load's
// end. Bytes after the last line are left alone, as the filter leaves them.
void Run(Load* load) {
  while (!load->over) {
    const gemimg_result result = gemimg_decoder_next(load->decoder);
    if (result == GEMIMG_NEED_INPUT) return;
    if (result == GEMIMG_HEADER)
      BeginImage(load);
    else if (result == GEMIMG_LINE)
      TakeLine(load);
    else if (result == GEMIMG_DONE)
      load->over = true;
    else
      FailDecoding(load, result);
  }
}

void Give(Load* load, const guchar* bytes, size_t count, uint32_t flags) {
  if (load->over) return;
  gemimg_decoder_give(load->decoder, bytes, count, flags);
  Run(load);
}

// ---- starting and ending --------------------------------------------------------------

Load* NewLoad(const Callbacks& callbacks, GError** error) {
  gemimg_decoder_options options{};
  options.flags = GEMIMG_DECODE_CLIP_SOLID_RUNS;
  auto* load = new (std::nothrow) Load;
  if (load != nullptr && gemimg_decoder_new(&options, &load->decoder) == GEMIMG_OK) {
    load->callbacks = callbacks;
    return load;
  }
  delete load;
  g_set_error_literal(error, GDK_PIXBUF_ERROR, gemimg::PixbufErrorOf(GEMIMG_ERR_NO_MEMORY),
                      gemimg_strerror(GEMIMG_ERR_NO_MEMORY));
  return nullptr;
}

void FreeLoad(Load* load) {
  gemimg_expander_free(load->expander);
  gemimg_decoder_free(load->decoder);
  if (load->pixbuf != nullptr) g_object_unref(load->pixbuf);
  if (load->failure != nullptr) g_error_free(load->failure);
  delete load;
}

ptrdiff_t ReadFile(void* file, void* buffer, size_t count) {
  const size_t got = fread(buffer, 1, count, static_cast<FILE*>(file));
  return got == 0 && ferror(static_cast<FILE*>(file)) ? -1 : static_cast<ptrdiff_t>(got);
}

GdkPixbuf* LoadFromFile(FILE* file, GError** error) {
  Load* load = NewLoad(Callbacks{}, error);
  if (load == nullptr) return nullptr;
  gemimg_decoder_set_reader(load->decoder, ReadFile, file, 0);
  Run(load);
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
  Give(load, bytes, count, 0);
  return Report(*load, error);
}

// The file has ended: the copies still due of a replicated last line, then
// the decoder's verdict. The application keeps the pixbuf it took at
// prepared, rows decoded before a failure included, as it does with other
// loaders.
gboolean StopLoad(gpointer context, GError** error) {
  auto* load = static_cast<Load*>(context);
  Give(load, nullptr, 0, GEMIMG_INPUT_END);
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
