// img_load.cpp - the scan-line decoder and the loader behind fltLoad.
#include "img_load.h"

namespace img {

int32_t LoadImage(LoadRequest*) { return ERR_FORMAT; }

}  // namespace img
