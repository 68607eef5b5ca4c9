// broken_filter.cpp - a filter module that breaks its contract on purpose,
// so that imgtool's tests can see the tool catch it: fltInfo keeps a block
// it never frees, fltLoad delivers its lines out of order, and fltSave
// starts a save it never ends. Built for the tests only.
#include "img.h"

namespace {

constexpr char16_t SOURCE_FILE[] = u"broken_filter.cpp";
constexpr uint32_t KEPT_BLOCK_BYTES = 64;
constexpr int32_t IMAGE_WIDTH = 8;
constexpr int32_t IMAGE_HEIGHT = 2;

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t fltInfo(InfoRequest* request) {
  HostAlloc(KEPT_BLOCK_BYTES, HOST_ALLOC_DEFAULT, __LINE__, SOURCE_FILE);
  FileInfo* info = request->fileInfo;
  info->formatCode = IMG_FORMAT_CODE;
  info->width = IMAGE_WIDTH;
  info->height = IMAGE_HEIGHT;
  info->bitsPerPixel = 1;
  info->imageSize = 4 * IMAGE_HEIGHT;
  info->xResolution = 150;
  info->yResolution = 150;
  return SUCCESS;
}

__attribute__((visibility("default"))) int32_t fltLoad(LoadRequest* request) {
  static const PaletteEntry palette[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
  HostSetPalette(request->bitmap, palette, 2);
  request->bitmap->paletteCount = 2;
  uint8_t line[4] = {0xAA};
  // Line 1 before line 0.
  return request->lineCallback(request->fileInfo, request->bitmap, line, LINE_FLAGS_EVERY | LINE_LAST, 1, 1,
                               request->callbackValue);
}

__attribute__((visibility("default"))) int32_t fltSave(SaveRequest* request) {
  uintptr_t state = 0;
  uintptr_t passValueA = request->passValueA;
  uint8_t* lineBuffer = nullptr;
  LineFormat* lineFormat = nullptr;
  // No SaveEndCallback follows.
  request->startCallback(request->bitmap, &state, 1, &passValueA, &lineBuffer, 1, request->passValueB,
                         request->passValueC, &lineFormat);
  return SUCCESS;
}

__attribute__((visibility("default"))) int32_t VORNA_Load(void) {
  return HostModuleLoad(reinterpret_cast<const void*>(&VORNA_Load));
}

}  // extern "C"
