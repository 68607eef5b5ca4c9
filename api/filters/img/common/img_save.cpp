// img_save.cpp - the scan-line encoder and the writer behind fltSave.
#include "img_save.h"

namespace img {

int32_t SaveImage(SaveRequest*) { return ERR_BPP; }

}  // namespace img
