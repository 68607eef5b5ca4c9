// img_save.h - the scan-line encoder and the writer behind fltSave.
#ifndef IMG_SAVE_H
#define IMG_SAVE_H

#include <cstdint>

#include "img.h"

namespace img {

// fltSave's work.
int32_t SaveImage(SaveRequest* request);

}  // namespace img

#endif  // IMG_SAVE_H
