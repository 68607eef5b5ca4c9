// SPDX-License-Identifier: MIT
// img.cpp - the module's exports. Each one hands its request to the part
// of the module that does the work; none keeps anything between calls.
#include "img.h"

#include "img_filter_results.h"
#include "img_format.h"
#include "img_load.h"
#include "img_save.h"

namespace {

// fltInfo's work: rewind the host's handle, read the header's bytes, probe.
int32_t ProbeFile(InfoRequest* request) {
  uint8_t header[img::PROBE_READ_BYTES] = {};
  HostSeek(request->fileHandle, 0, 0, 0);
  int32_t placed = HostRead(request->fileHandle, header, img::PROBE_READ_BYTES);
  uint32_t count = placed > 0 ? static_cast<uint32_t>(placed) : 0;
  if (count > img::PROBE_READ_BYTES) count = img::PROBE_READ_BYTES;
  return img::FilterResultOf(img::ProbeHeader(header, count, request->fileInfo));
}

}  // namespace

extern "C" {

IMG_EXPORT int32_t IMG_CALL fltInfo(InfoRequest* request) { return ProbeFile(request); }

IMG_EXPORT int32_t IMG_CALL fltLoad(LoadRequest* request) { return img::LoadImage(request); }

IMG_EXPORT int32_t IMG_CALL fltSave(SaveRequest* request) { return img::SaveImage(request); }

IMG_EXPORT int32_t IMG_CALL VORNA_Load(void) {
  // The kernel finds the module from any address inside it; the export's
  // own address is the one that is certain to be there.
  return HostModuleLoad(reinterpret_cast<const void*>(&VORNA_Load));
}

#ifdef _WIN32
// The DLL's entry point (the link names it so; no C runtime start-up code
// runs around it). The loader calls it on process and thread attach and
// detach; the module keeps no state, so every reason is simply a success.
constexpr int DLL_ENTRY_SUCCESS = 1;  // TRUE

int __stdcall DllMain(void* /*module*/, unsigned long /*reason*/, void* /*reserved*/) {
  return DLL_ENTRY_SUCCESS;
}
#endif

}  // extern "C"
