/* img.h compiled as C: the records have the layout C++ sees. */
#include <stdio.h>

#include "img.h"

int main(void) {
  FileInfo info = {0};
  LoadRequest load = {0};
  SaveRequest save = {0};
  int failures = 0;
  info.compressionName[0] = u'R';
  load.chunkSize = 32768u;
  save.fileBitsPerPixel = 1;
  failures += sizeof(PaletteEntry) != 4;
  failures += offsetof(FileInfo, xResolution) != 64;
  failures += SUCCESS != 1 || ERR_CORRUPT != -52 || IMG_FORMAT_CODE != 52;
  failures += CLIP_SOLID_RUNS != 0x00010000u || save.fileBitsPerPixel != 1;
  failures += info.compressionName[0] != 0x52 || load.chunkSize != 32768u;
  if (failures != 0) printf("%d layout checks failed\n", failures);
  return failures == 0 ? 0 : 1;
}
