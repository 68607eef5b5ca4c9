// img_load.h - the scan-line decoder and the loader behind fltLoad.
#ifndef IMG_LOAD_H
#define IMG_LOAD_H

#include <cstdint>

#include "img.h"

namespace img {

// fltLoad's work.
int32_t LoadImage(LoadRequest* request);

}  // namespace img

#endif  // IMG_LOAD_H
