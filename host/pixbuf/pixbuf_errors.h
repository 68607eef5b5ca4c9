// SPDX-License-Identifier: MIT
// pixbuf_errors.h - the loader's one table of failures: each result of
// libgemimg as the GdkPixbufError code a load fails with. Its words are
// the library's (gemimg_decoder_describe: "file is truncated at line 94").
// The loader's own refusals take the code of the result they stand for:
// its ceiling on a pixbuf's bytes GEMIMG_ERR_LIMIT, memory g_try_malloc
// could not find GEMIMG_ERR_NO_MEMORY.
//
// tests/cases/results.table holds the same table in its `pixbuf` column,
// and tests/pixbuf/test_pixbuf_cases.cpp walks every row of it.
#ifndef PIXBUF_ERRORS_H
#define PIXBUF_ERRORS_H

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gemimg.h>

namespace gemimg {

// What a result that is no failure gives: no error.
constexpr int NO_PIXBUF_ERROR = -1;

// The switch names every result and has no default, so that a new one
// cannot compile before it is given its code here.
constexpr int PixbufErrorOf(gemimg_result result) {
  switch (result) {
    case GEMIMG_OK:
    case GEMIMG_NEED_INPUT:
    case GEMIMG_HEADER:
    case GEMIMG_LINE:
    case GEMIMG_DONE:
      return NO_PIXBUF_ERROR;
    case GEMIMG_ERR_NOT_GEM:
    case GEMIMG_ERR_UNSUPPORTED:
      return GDK_PIXBUF_ERROR_UNKNOWN_TYPE;
    case GEMIMG_ERR_CORRUPT:
    case GEMIMG_ERR_TRUNCATED:
      return GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
    case GEMIMG_ERR_NO_MEMORY:
    case GEMIMG_ERR_LIMIT:
      return GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
    case GEMIMG_ERR_ARGUMENT:
    case GEMIMG_ERR_STATE:
    case GEMIMG_ERR_WRITE:
    case GEMIMG_ERR_READ:
    case GEMIMG_ERR_INTERNAL:
      return GDK_PIXBUF_ERROR_FAILED;
  }
  return GDK_PIXBUF_ERROR_FAILED;
}

}  // namespace gemimg

#endif  // PIXBUF_ERRORS_H
