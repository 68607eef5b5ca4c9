// SPDX-License-Identifier: MIT
/* host.c - the smallest complete host of the GEM IMG filter module.
 *
 *   host MODULE IN.img [OUT.img]
 *
 * Loads MODULE (imgflt.so) with the dynamic loader, has the kernel register
 * it, describes IN with fltInfo, loads every line of it into memory with
 * fltLoad and, for a one-plane image, writes those lines to OUT with fltSave.
 * Exit status: 0 done, 1 the module or a file could not be used, 2 usage.
 *
 * The kernel services: the module's calls of HostOpen, HostRead and the
 * rest are bound when it is loaded, to the first definition the process
 * already has, or else to the kernel stand-in libhostkernel.so that lies
 * beside the module. This host brings no kernel of its own, so it takes
 * the two services it calls itself (to open IN for fltInfo) from the
 * module's handle, which sees what the module is bound to.
 */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "img.h"

enum { STATUS_OK = 0, STATUS_FAILED = 1, STATUS_USAGE = 2 };

typedef int32_t(IMG_CALL *HostOpenFunction)(const char *fileName, int32_t flags, int32_t permission);
typedef int32_t(IMG_CALL *HostCloseFunction)(int32_t handle);

typedef struct Filter {
  void *handle;
  FltInfoFunction info;
  FltLoadFunction load;
  FltSaveFunction save;
  HostOpenFunction hostOpen;
  HostCloseFunction hostClose;
} Filter;

/* The image in memory at the file's own depth, top line first. */
typedef struct Image {
  int32_t width;
  int32_t height;
  int32_t bitsPerPixel;
  size_t lineBytes;
  uint8_t *pixels;
  LineFormat saveFormat; /* what SaveStartCallback hands the writer */
} Image;

/* What the module's results mean to a host. A result that is none of
 * these came from one of the host's own callbacks, which ended the call. */
static const char *DescribeResult(int32_t result) {
  switch (result) {
    case SUCCESS:
      return "done";
    case ERR_NOMEM:
      return "the kernel gave no memory";
    case ERR_WRITE:
      return "the output could not be written in full";
    case ERR_READ:
      return "the first 20 bytes could not be read";
    case ERR_FORMAT:
      return "not an IMG file the filter can read";
    case ERR_OPEN:
      return "the file could not be opened";
    case ERR_CREATE:
      return "the output could not be created";
    case ERR_BPP:
      return "the bitmap's depth is not supported";
    case ERR_CORRUPT:
      return "a scan line is damaged or the data ends early";
    default:
      return "stopped by the host's callback";
  }
}

static int Failed(const char *what, int32_t result) {
  fprintf(stderr, "host: %s: %s (%d)\n", what, DescribeResult(result), (int)result);
  return STATUS_FAILED;
}

static void *FindSymbol(void *handle, const char *name) {
  void *symbol = dlsym(handle, name);
  if (symbol == NULL) fprintf(stderr, "host: the module lacks %s\n", name);
  return symbol;
}

static int OpenFilter(const char *path, Filter *filter) {
  filter->handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (filter->handle == NULL) {
    fprintf(stderr, "host: %s\n", dlerror());
    return 0;
  }
  /* POSIX lets dlsym's object pointer stand for a function. */
  filter->info = (FltInfoFunction)FindSymbol(filter->handle, IMG_EXPORT_INFO);
  filter->load = (FltLoadFunction)FindSymbol(filter->handle, IMG_EXPORT_LOAD);
  filter->save = (FltSaveFunction)FindSymbol(filter->handle, IMG_EXPORT_SAVE);
  ModuleLoadFunction moduleLoad = (ModuleLoadFunction)FindSymbol(filter->handle, IMG_EXPORT_MODULE_LOAD);
  filter->hostOpen = (HostOpenFunction)FindSymbol(filter->handle, "HostOpen");
  filter->hostClose = (HostCloseFunction)FindSymbol(filter->handle, "HostClose");
  if (!filter->info || !filter->load || !filter->save || !moduleLoad || !filter->hostOpen ||
      !filter->hostClose)
    return 0;
  /* The kernel answers 1 or more for a module it registered. */
  int32_t answer = moduleLoad();
  if (answer < 1) {
    fprintf(stderr, "host: the kernel did not register the module (%d)\n", (int)answer);
    return 0;
  }
  return 1;
}

/* fltInfo reads the header through a handle the host opened; the handle
 * stays the host's. */
static int32_t DescribeFile(const Filter *filter, const char *path, FileInfo *info) {
  int32_t handle = filter->hostOpen(path, HOST_OPEN_READ, HOST_PERMISSION_READ);
  if (handle == -1) return ERR_OPEN;
  InfoRequest request = {.fileHandle = handle, .fileInfo = info};
  int32_t result = filter->info(&request);
  filter->hostClose(handle);
  return result;
}

/* Called once for every line, top line first; the line is the module's
 * and lives only during the call. */
static int32_t IMG_CALL KeepLine(FileInfo *info, BitmapDesc *bitmap, uint8_t *line, int32_t lineFlags,
                                 int32_t lineIndex, int32_t lineCount, uintptr_t callbackValue) {
  (void)info, (void)bitmap, (void)lineFlags, (void)lineCount;
  Image *image = (Image *)callbackValue;
  memcpy(image->pixels + (size_t)lineIndex * image->lineBytes, line, image->lineBytes);
  return CALLBACK_GO_ON;
}

static int32_t LoadImage(const Filter *filter, const char *path, FileInfo *info, Image *image) {
  image->width = info->width;
  image->height = info->height;
  image->bitsPerPixel = info->bitsPerPixel;
  image->lineBytes = ((size_t)info->width * (size_t)info->bitsPerPixel + 7) / 8;
  image->pixels = malloc(image->lineBytes * (size_t)info->height + 1);
  if (image->pixels == NULL) return ERR_NOMEM;
  /* The bitmap takes lines at the file's depth; fltLoad sets its palette,
   * palette count, line order and colour order. */
  BitmapDesc bitmap = {.width = info->width, .height = info->height, .bitsPerPixel = info->bitsPerPixel};
  LoadOptions options = {.flags = 0};
  LoadRequest request = {.fileName = path,
                         .bitmap = &bitmap,
                         .lineCallback = KeepLine,
                         .callbackValue = (uintptr_t)image,
                         .chunkSize = 32768,
                         .fileInfo = info,
                         .loadOptions = &options};
  return filter->load(&request);
}

/* The writer asks for a line buffer and a LineFormat before the first
 * line; both stay the host's until SaveEndCallback. */
static int32_t IMG_CALL StartSave(BitmapDesc *bitmap, uintptr_t *saveState, int32_t one,
                                  uintptr_t *passValueACopy, uint8_t **lineBuffer, int32_t lineCount,
                                  uintptr_t passValueB, uintptr_t passValueC, LineFormat **lineFormat) {
  (void)bitmap, (void)saveState, (void)one, (void)passValueACopy, (void)lineCount, (void)passValueC;
  Image *image = (Image *)passValueB;
  *lineBuffer = malloc(image->lineBytes + 1);
  if (*lineBuffer == NULL) return ERR_NOMEM;
  image->saveFormat.invert = 0; /* the bits go into the file as they are */
  *lineFormat = &image->saveFormat;
  return CALLBACK_GO_ON;
}

/* Fills the line buffer with the bitmap's line lineIndex, 1 bit a pixel. */
static int32_t IMG_CALL GiveLine(BitmapDesc *bitmap, uintptr_t saveState, uint8_t *lineBuffer,
                                 int32_t lineIndex, int32_t lineCount, uintptr_t passValueA,
                                 uintptr_t passValueB, uintptr_t passValueC, LineFormat *lineFormat) {
  (void)bitmap, (void)saveState, (void)lineCount, (void)passValueA, (void)passValueC, (void)lineFormat;
  const Image *image = (const Image *)passValueB;
  memcpy(lineBuffer, image->pixels + (size_t)lineIndex * image->lineBytes, image->lineBytes);
  return CALLBACK_GO_ON;
}

/* Called exactly once after StartSave, whatever happened. */
static int32_t IMG_CALL EndSave(BitmapDesc *bitmap, uintptr_t *saveState, uintptr_t *passValueACopy,
                                uint8_t **lineBuffer, LineFormat **lineFormat) {
  (void)bitmap, (void)saveState, (void)passValueACopy, (void)lineFormat;
  free(*lineBuffer);
  *lineBuffer = NULL;
  return CALLBACK_GO_ON;
}

/* fltSave opens or creates the file without truncating it, so the host
 * hands it an empty or new one. */
static int32_t SaveImage(const Filter *filter, const char *path, Image *image, int32_t resolution) {
  FILE *emptied = fopen(path, "wb");
  if (emptied == NULL) return ERR_CREATE;
  fclose(emptied);
  BitmapDesc bitmap = {.width = image->width,
                       .height = image->height,
                       .bitsPerPixel = 1,
                       .lineOrder = ORDER_TOP_DOWN,
                       .resolution = resolution};
  SaveRequest request = {.fileName = path,
                         .bitmap = &bitmap,
                         .fileBitsPerPixel = 1,
                         .passValueB = (uintptr_t)image,
                         .startCallback = StartSave,
                         .endCallback = EndSave,
                         .lineCallback = GiveLine};
  return filter->save(&request);
}

int main(int argc, char **argv) {
  if (argc < 3 || argc > 4) {
    fprintf(stderr, "usage: host MODULE IN.img [OUT.img]\n");
    return STATUS_USAGE;
  }
  const char *input = argv[2];
  const char *output = argc == 4 ? argv[3] : NULL;
  Filter filter = {0};
  if (!OpenFilter(argv[1], &filter)) return STATUS_FAILED;

  FileInfo info = {0};
  int32_t result = DescribeFile(&filter, input, &info);
  if (result != SUCCESS) return Failed(input, result);
  printf("%s: %d x %d, %d plane(s), %d x %d dpi\n", input, (int)info.width, (int)info.height,
         (int)info.bitsPerPixel, (int)info.xResolution, (int)info.yResolution);

  Image image = {0};
  int status = STATUS_OK;
  result = LoadImage(&filter, input, &info, &image);
  if (result != SUCCESS) {
    status = Failed(input, result);
  } else {
    printf("%s: loaded %d lines\n", input, (int)image.height);
    if (output != NULL && image.bitsPerPixel != 1) {
      printf("%s: not saved: fltSave writes one-plane images only\n", output);
    } else if (output != NULL) {
      result = SaveImage(&filter, output, &image, info.xResolution);
      if (result == SUCCESS)
        printf("%s: saved\n", output);
      else
        status = Failed(output, result);
    }
  }
  free(image.pixels);
  dlclose(filter.handle);
  return status;
}
