// SPDX-License-Identifier: MIT
/* img.h and gemimg.h compiled as C: the records have the layout C++ sees,
 * and the library's API is C. */
#include <stdio.h>

#include "gemimg.h"
#include "img.h"

// Each statement adds 0 or 1 to a count, so one run goes through them all, and a statement joining
// several tests with || adds at most 1 however many fail.
int main(void) {
  FileInfo info = {0};
  LoadRequest load = {0};
  SaveRequest save = {0};
  int failures = 0;
  info.compressionName[0] = u'R';
  load.chunkSize = 32768u;
  save.fileBitsPerPixel = 1;
  failures += sizeof(PaletteEntry) != 4;
  // Adding, resizing or reordering fields ahead of xResolution can move it off byte 64 and fail
  // here.
  failures += offsetof(FileInfo, xResolution) != 64;
  failures += SUCCESS != 1 || ERR_CORRUPT != -52 || IMG_FORMAT_CODE != 52;
  failures += CLIP_SOLID_RUNS != 0x00010000u || save.fileBitsPerPixel != 1;
  failures += info.compressionName[0] != 0x52 || load.chunkSize != 32768u;
  failures += CALLBACK_GO_ON != 1 || IMG_MAX_SIDE != 65535 || DEPTH_24_BITS != 24;
  {
    gemimg_info library = {0};
    gemimg_decoder_options options = {0};
    library.kind = GEMIMG_KIND_BASIC;
    failures += library.kind != GEMIMG_KIND_BASIC || options.flags != 0 || GEMIMG_MAX_SIDE != 65535u;
    // Three bytes means no padding, unlike the four-byte PaletteEntry, so arrays of the two cannot
    // be cast to each other.
    failures += sizeof(gemimg_rgb) != 3 || GEMIMG_ERR_WRITE >= 0 || GEMIMG_DEPTH_24_BITS != 24;
  }
  if (failures != 0) printf("%d layout checks failed\n", failures);
  return failures == 0 ? 0 : 1;
}
