// io-gemimg.cpp - the gdk-pixbuf loader module libpixbufloader-gemimg.so.
//
// gdk-pixbuf calls fill_info (through gdk-pixbuf-query-loaders, whose cache
// keeps the answer) and fill_vtable. Both ways of loading end in one path:
// the file's bytes lie in a file that the filter can open by name, fltInfo
// identifies it, and fltLoad's lines become the rows of an RGB GdkPixbuf.
//   load            (gdk_pixbuf_new_from_file) copies the FILE* to a
//                   temporary file first;
//   begin_load ...  (GdkPixbufLoader, thumbnailers, viewers) spools the bytes
//                   to a temporary file as they come, announces the size as
//                   soon as the header is in, and loads at stop_load, calling
//                   prepared at line 0 and updated after every row.
// Every temporary file is removed on every exit.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "gemimg_filter.h"
#include "gemimg_lines.h"

namespace {

using gemimg::Failure;
using gemimg::FailureKind;

constexpr size_t HEADER_PROBE_BYTES = 20;  // fltInfo reads this much
constexpr int BITS_PER_SAMPLE = 8;
constexpr size_t ROW_ALIGNMENT = 4;  // gdk-pixbuf's own rows are 4-byte aligned
constexpr size_t COPY_BLOCK_SIZE = 65536;
constexpr char SPOOL_TEMPLATE[] = "gemimg-XXXXXX.img";

// ---- errors ------------------------------------------------------------------

GdkPixbufError PixbufErrorCode(FailureKind kind) {
  switch (kind) {
    case FailureKind::NOT_GEM_IMG:
      return GDK_PIXBUF_ERROR_UNKNOWN_TYPE;
    case FailureKind::CORRUPT:
      return GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
    case FailureKind::NO_MEMORY:
      return GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
    case FailureKind::FAILED:
      break;
  }
  return GDK_PIXBUF_ERROR_FAILED;
}

void SetError(GError** error, const Failure& failure) {
  g_set_error_literal(error, GDK_PIXBUF_ERROR, PixbufErrorCode(failure.kind), failure.message.c_str());
}

// gdk-pixbuf is C: nothing may be thrown into it. The only thing that can
// throw here is the C++ heap, so whatever the body throws is a failure of
// memory.
template <typename Result, typename Body>
Result WithoutThrowing(GError** error, Result onFailure, Body body) noexcept {
  try {
    return body();
  } catch (...) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "out of memory");
    return onFailure;
  }
}

Failure SpoolFailure(const char* what, int systemError) {
  return {FailureKind::FAILED,
          std::string(what) + " the image's temporary file: " + std::strerror(systemError)};
}

// ---- the temporary file the filter reads -------------------------------------

struct Spool {
  gchar* path = nullptr;
  int fd = -1;
};

bool CreateSpool(Spool* spool, Failure* failure) {
  GError* error = nullptr;
  spool->fd = g_file_open_tmp(SPOOL_TEMPLATE, &spool->path, &error);
  if (spool->fd >= 0) return true;
  *failure = {FailureKind::FAILED,
              std::string("cannot create the image's temporary file: ") + error->message};
  g_error_free(error);
  return false;
}

bool WriteSpool(Spool* spool, const guchar* bytes, size_t count, Failure* failure) {
  while (count > 0) {
    ssize_t written = write(spool->fd, bytes, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      *failure = SpoolFailure("cannot write", written < 0 ? errno : ENOSPC);
      return false;
    }
    bytes += written;
    count -= static_cast<size_t>(written);
  }
  return true;
}

bool FinishSpool(Spool* spool, Failure* failure) {
  const int fd = spool->fd;
  spool->fd = -1;
  if (close(fd) == 0) return true;
  *failure = SpoolFailure("cannot write", errno);
  return false;
}

void RemoveSpool(Spool* spool) {
  if (spool->fd >= 0) close(spool->fd);
  if (spool->path != nullptr) g_unlink(spool->path);
  g_free(spool->path);
  *spool = Spool{};
}

bool CopyToSpool(FILE* file, Spool* spool, Failure* failure) {
  guchar block[COPY_BLOCK_SIZE];
  for (;;) {
    size_t count = fread(block, 1, sizeof block, file);
    if (count > 0 && !WriteSpool(spool, block, count, failure)) return false;
    if (count < sizeof block) break;
  }
  if (ferror(file)) {
    *failure = {FailureKind::FAILED, "cannot read the image file"};
    return false;
  }
  return FinishSpool(spool, failure);
}

// ---- the pixbuf the rows go into ---------------------------------------------

struct Progress {
  GdkPixbufModuleSizeFunc size = nullptr;
  GdkPixbufModulePreparedFunc prepared = nullptr;
  GdkPixbufModuleUpdatedFunc updated = nullptr;
  gpointer userData = nullptr;
};

struct PixbufTarget {
  Progress progress;
  GdkPixbuf* pixbuf = nullptr;  // our reference, from line 0 on
};

void FreePixels(guchar* pixels, gpointer) { g_free(pixels); }

void SetResolution(GdkPixbuf* pixbuf, const FileInfo& info) {
  gdk_pixbuf_set_option(pixbuf, "x-dpi", std::to_string(info.xResolution).c_str());
  gdk_pixbuf_set_option(pixbuf, "y-dpi", std::to_string(info.yResolution).c_str());
}

// The pixels are cleared without being touched (calloc), so rows the load
// has not reached show black, and a huge header costs no page until its
// rows arrive.
bool BeginPixbuf(void* context, const FileInfo& info, gemimg::RgbImage* image, Failure* failure) {
  auto* target = static_cast<PixbufTarget*>(context);
  const size_t rowBytes = static_cast<size_t>(info.width) * gemimg::RGB_BYTES_PER_PIXEL;
  const size_t rowStride = (rowBytes + ROW_ALIGNMENT - 1) / ROW_ALIGNMENT * ROW_ALIGNMENT;
  auto* pixels = static_cast<guchar*>(g_try_malloc0_n(static_cast<gsize>(info.height), rowStride));
  if (pixels == nullptr) {
    *failure = {FailureKind::NO_MEMORY, "not enough memory for an image of " + std::to_string(info.width) +
                                            " x " + std::to_string(info.height) + " pixels"};
    return false;
  }
  target->pixbuf = gdk_pixbuf_new_from_data(pixels, GDK_COLORSPACE_RGB, FALSE, BITS_PER_SAMPLE, info.width,
                                            info.height, static_cast<int>(rowStride), FreePixels, nullptr);
  SetResolution(target->pixbuf, info);
  *image = {pixels, rowStride};
  if (target->progress.prepared != nullptr)
    target->progress.prepared(target->pixbuf, nullptr, target->progress.userData);
  return true;
}

void RowWritten(void* context, int32_t row) {
  auto* target = static_cast<PixbufTarget*>(context);
  if (target->progress.updated != nullptr)
    target->progress.updated(target->pixbuf, 0, row, gdk_pixbuf_get_width(target->pixbuf), 1,
                             target->progress.userData);
}

bool CheckHasPixels(const FileInfo& info, Failure* failure) {
  if (info.width > 0 && info.height > 0) return true;
  *failure = {FailureKind::CORRUPT, "the image has no pixels (" + std::to_string(info.width) + " x " +
                                        std::to_string(info.height) + ")"};
  return false;
}

// Tells the application the size; false when it answers that it wants no
// pixels (gdk_pixbuf_get_file_info asks for the size only).
bool AnnounceSize(const Progress& progress, const FileInfo& info) {
  if (progress.size == nullptr) return true;
  int width = info.width;
  int height = info.height;
  progress.size(&width, &height, progress.userData);
  return width > 0 && height > 0;
}

// Loads a probed file; the pixbuf (a new reference) on success.
GdkPixbuf* LoadIntoPixbuf(const imgtool::FilterModule& module, const std::string& path, const FileInfo& info,
                          const Progress& progress, Failure* failure) {
  PixbufTarget target{progress, nullptr};
  gemimg::RowReceiver receiver{&target, BeginPixbuf, RowWritten};
  const bool loaded = gemimg::LoadGemFile(module, path, info, receiver, failure);
  if (!loaded && target.pixbuf != nullptr) {
    g_object_unref(target.pixbuf);
    target.pixbuf = nullptr;
  }
  return target.pixbuf;
}

// ---- load: a whole file ------------------------------------------------------

// The filter, closed when the load is over however it ends.
struct OpenedFilter {
  imgtool::FilterModule module;
  ~OpenedFilter() { imgtool::CloseFilterModule(&module); }
};

GdkPixbuf* LoadSpooledFile(const std::string& path, Failure* failure) {
  OpenedFilter filter;
  if (!gemimg::OpenFilter(&filter.module, failure)) return nullptr;
  FileInfo info{};
  if (!gemimg::ProbeGemFile(filter.module, path, &info, failure) || !CheckHasPixels(info, failure))
    return nullptr;
  return LoadIntoPixbuf(filter.module, path, info, Progress{}, failure);
}

GdkPixbuf* LoadFromFile(FILE* file, GError** error) noexcept {
  Spool spool;
  GdkPixbuf* pixbuf = WithoutThrowing(error, static_cast<GdkPixbuf*>(nullptr), [&] {
    Failure failure;
    GdkPixbuf* loaded = nullptr;
    if (CreateSpool(&spool, &failure) && CopyToSpool(file, &spool, &failure))
      loaded = LoadSpooledFile(spool.path, &failure);
    if (loaded == nullptr) SetError(error, failure);
    return loaded;
  });
  RemoveSpool(&spool);
  return pixbuf;
}

// ---- begin_load / load_increment / stop_load ----------------------------------

struct Incremental {
  Progress progress;
  Spool spool;
  size_t bytesSpooled = 0;
  imgtool::FilterModule module;
  bool probed = false;    // info holds what fltInfo found
  bool sizeOnly = false;  // the application wants no pixels
  FileInfo info{};
  bool failed = false;  // an increment failed; stop_load reports it again
  Failure failure;
};

void FreeIncremental(Incremental* load) {
  RemoveSpool(&load->spool);
  imgtool::CloseFilterModule(&load->module);
  delete load;
}

// Once the header is in: identify the file, so that another file fails at
// once, and tell the application the size before the rest arrives.
bool ProbeHeader(Incremental* load, Failure* failure) {
  load->probed = true;
  if (!gemimg::ProbeGemFile(load->module, load->spool.path, &load->info, failure) ||
      !CheckHasPixels(load->info, failure))
    return false;
  load->sizeOnly = !AnnounceSize(load->progress, load->info);
  return true;
}

gpointer BeginLoad(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
                   GdkPixbufModuleUpdatedFunc updatedFunc, gpointer userData, GError** error) noexcept {
  Incremental* load = nullptr;
  gpointer started = WithoutThrowing(error, gpointer{nullptr}, [&]() -> gpointer {
    load = new Incremental;
    load->progress = {sizeFunc, preparedFunc, updatedFunc, userData};
    Failure failure;
    if (!CreateSpool(&load->spool, &failure) || !gemimg::OpenFilter(&load->module, &failure)) {
      SetError(error, failure);
      return nullptr;
    }
    return std::exchange(load, nullptr);
  });
  if (load != nullptr) FreeIncremental(load);
  return started;
}

bool SpoolIncrement(Incremental* load, const guchar* bytes, guint count) {
  if (!WriteSpool(&load->spool, bytes, count, &load->failure)) return false;
  load->bytesSpooled += count;
  return load->probed || load->bytesSpooled < HEADER_PROBE_BYTES || ProbeHeader(load, &load->failure);
}

gboolean LoadIncrement(gpointer context, const guchar* bytes, guint count, GError** error) noexcept {
  auto* load = static_cast<Incremental*>(context);
  return WithoutThrowing(error, FALSE, [&]() -> gboolean {
    if (!load->failed && !load->sizeOnly) load->failed = !SpoolIncrement(load, bytes, count);
    if (load->failed) SetError(error, load->failure);
    return !load->failed;
  });
}

bool FinishIncremental(Incremental* load, Failure* failure) {
  if (load->failed) {
    *failure = load->failure;
    return false;
  }
  if (!FinishSpool(&load->spool, failure)) return false;
  if (!load->probed && !ProbeHeader(load, failure)) return false;
  if (load->sizeOnly) return true;
  GdkPixbuf* pixbuf = LoadIntoPixbuf(load->module, load->spool.path, load->info, load->progress, failure);
  if (pixbuf == nullptr) return false;
  g_object_unref(pixbuf);  // the application took its reference when it was prepared
  return true;
}

gboolean StopLoad(gpointer context, GError** error) noexcept {
  auto* load = static_cast<Incremental*>(context);
  const gboolean done = WithoutThrowing(error, FALSE, [&]() -> gboolean {
    Failure failure;
    if (FinishIncremental(load, &failure)) return TRUE;
    SetError(error, failure);
    return FALSE;
  });
  FreeIncremental(load);
  return done;
}

// ---- what the module says about itself ----------------------------------------

// The headers the filter's probe accepts: version word 00 01, a header
// length and a planes word that belong together, and for XIMG files the
// marker at bytes 16 to 19. The same headers are in gemimg.xml.
struct HeaderKind {
  uint16_t headerLength;
  uint16_t planes;
  bool ximg;
  int relevance;
};

constexpr int BASIC_RELEVANCE = 80;  // six bytes, two of them chosen from sets
constexpr int XIMG_RELEVANCE = 100;  // those six bytes and the marker

constexpr HeaderKind HEADER_KINDS[] = {
    {8, 1, false, BASIC_RELEVANCE}, {8, 2, false, BASIC_RELEVANCE}, {8, 3, false, BASIC_RELEVANCE},
    {8, 4, false, BASIC_RELEVANCE}, {8, 8, false, BASIC_RELEVANCE}, {9, 1, false, BASIC_RELEVANCE},
    {9, 2, false, BASIC_RELEVANCE}, {9, 3, false, BASIC_RELEVANCE}, {9, 4, false, BASIC_RELEVANCE},
    {9, 8, false, BASIC_RELEVANCE}, {17, 1, true, XIMG_RELEVANCE},  {23, 2, true, XIMG_RELEVANCE},
    {35, 3, true, XIMG_RELEVANCE},  {59, 4, true, XIMG_RELEVANCE},  {107, 5, true, XIMG_RELEVANCE},
    {203, 6, true, XIMG_RELEVANCE}, {395, 7, true, XIMG_RELEVANCE}, {779, 8, true, XIMG_RELEVANCE},
    {11, 8, true, XIMG_RELEVANCE},  {11, 24, true, XIMG_RELEVANCE}, {11, 16, true, XIMG_RELEVANCE},
};
constexpr size_t HEADER_KIND_COUNT = sizeof HEADER_KINDS / sizeof HEADER_KINDS[0];
constexpr char XIMG_MARKER[] = "XIMG";
constexpr size_t XIMG_MARKER_OFFSET = 16;
constexpr size_t BASIC_PATTERN_BYTES = 6;
constexpr size_t XIMG_PATTERN_BYTES = XIMG_MARKER_OFFSET + 4;

// A pattern byte: the prefix cannot hold a zero (it is a C string), so a
// zero byte is the mask's 'z' over a placeholder.
void SetPatternByte(char* prefix, char* mask, size_t at, uint8_t value) {
  prefix[at] = value == 0 ? 'x' : static_cast<char>(value);
  mask[at] = value == 0 ? 'z' : ' ';
}

void MakePattern(const HeaderKind& kind, char* prefix, char* mask) {
  const size_t length = kind.ximg ? XIMG_PATTERN_BYTES : BASIC_PATTERN_BYTES;
  std::memset(prefix, 'x', length);
  std::memset(mask, 'x', length);
  const uint8_t words[] = {0x00,
                           0x01,
                           static_cast<uint8_t>(kind.headerLength >> 8),
                           static_cast<uint8_t>(kind.headerLength & 0xFF),
                           static_cast<uint8_t>(kind.planes >> 8),
                           static_cast<uint8_t>(kind.planes & 0xFF)};
  for (size_t at = 0; at < sizeof words; ++at) SetPatternByte(prefix, mask, at, words[at]);
  if (kind.ximg)
    for (size_t at = 0; at < 4; ++at) SetPatternByte(prefix, mask, XIMG_MARKER_OFFSET + at, XIMG_MARKER[at]);
  prefix[length] = '\0';
  mask[length] = '\0';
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
  // gdk-pixbuf keeps pointers to all of these for as long as it runs.
  static char prefixes[HEADER_KIND_COUNT][XIMG_PATTERN_BYTES + 1];
  static char masks[HEADER_KIND_COUNT][XIMG_PATTERN_BYTES + 1];
  static GdkPixbufModulePattern signature[HEADER_KIND_COUNT + 1];
  for (size_t kind = 0; kind < HEADER_KIND_COUNT; ++kind) {
    MakePattern(HEADER_KINDS[kind], prefixes[kind], masks[kind]);
    signature[kind] = {prefixes[kind], masks[kind], HEADER_KINDS[kind].relevance};
  }
  signature[HEADER_KIND_COUNT] = {nullptr, nullptr, 0};
  static gchar name[] = "gemimg";
  static gchar description[] = "GEM IMG bit image";
  static gchar license[] = "Other";
  static gchar mimeType[] = "image/x-gem";
  static gchar* mimeTypes[] = {mimeType, nullptr};
  static gchar extensionImg[] = "img";
  static gchar extensionXimg[] = "ximg";
  static gchar* extensions[] = {extensionImg, extensionXimg, nullptr};
  info->name = name;
  info->signature = signature;
  info->description = description;
  info->mime_types = mimeTypes;
  info->extensions = extensions;
  info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
  info->license = license;
}

}  // extern "C"
