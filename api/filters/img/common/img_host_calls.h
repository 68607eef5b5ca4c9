// SPDX-License-Identifier: MIT
// img_host_calls.h - the answers the loader and the writer rely on when they
// call the kernel's services and the host's callbacks (a callback's "go
// on" is img.h's CALLBACK_GO_ON).
#ifndef IMG_HOST_CALLS_H
#define IMG_HOST_CALLS_H

#include <cstdint>

namespace img {

constexpr int32_t OPEN_FAILED = -1;    // HostOpen's handle for a file it could not open
constexpr int32_t ONE_LINE = 1;        // the one line each callback call carries

}  // namespace img

#endif  // IMG_HOST_CALLS_H
