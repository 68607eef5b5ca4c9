// SPDX-License-Identifier: MIT
// img_save.h - the writer behind fltSave.
//
// The writer codes every 1-bit line the host hands over into records
// (img_encode.h) and stores them, header first, in one 32768-byte output
// block (img_output.h) that goes to the file through HostWrite whenever it
// fills and once more at the end.
#ifndef IMG_SAVE_H
#define IMG_SAVE_H

#include <cstdint>

#include "img.h"
#include "img_output.h"

namespace img {

// An output block whose writes go to a file opened through the kernel.
OutputBuffer FileOutput(int32_t fileHandle, uint8_t* block, uint32_t fillPosition);

// fltSave's work.
int32_t SaveImage(SaveRequest* request);

}  // namespace img

#endif  // IMG_SAVE_H
