// SPDX-License-Identifier: MIT
// gem_image_reader.h - a GEM IMG file read from a QIODevice into a QImage
// through libgemimg: its decoder reads the device itself, and its
// expander makes the lines the image's rows.
//
//   lines delivered at   QImage format       colour table
//   1 bit                Format_Mono         the file's 2 colours
//   4 bits (2-4 planes)  Format_Indexed8     the file's 16 colours (lines unpacked)
//   8 bits (5-8 planes)  Format_Indexed8     the file's 256 colours (XIMG grey: its greys)
//   24 bits (16, 24)     Format_RGB888       none
//
// A clip (QImageReader::setClipRect) is read at its own size, 1-bit files
// then as Format_Indexed8; a size asked for (setScaledSize) is decoded
// straight to that size as Format_RGB888, each pixel the mean of its box
// of the file's (or the clip's) pixels.
#ifndef HOST_QT_GEM_IMAGE_READER_H
#define HOST_QT_GEM_IMAGE_READER_H

#include <QIODevice>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <optional>

#include "gemimg.h"

namespace gemqt {

// What the application asked QImageReader for: a part of the image (null:
// all of it) and a size (invalid: the part's own).
struct ReadRequest {
  QRect clip;
  QSize size;
};

// What the first bytes of the device say, read with peek() so that nothing
// is taken from it (sequential devices included); nothing when they are not
// a header the library reads.
std::optional<gemimg_info> PeekHeader(QIODevice* device);

// The QImage format a file of this header is read into, as asked.
QImage::Format ImageFormatOf(const gemimg_info& info, const ReadRequest& request = {});

// Decodes the image from the device's current position and leaves the
// device at the image's end, so that what follows (another image) reads
// next. On failure returns false with *error saying why, naming the line
// where the data failed; the image is then left null.
bool ReadGemImage(QIODevice* device, const ReadRequest& request, QImage* image, QString* error);

}  // namespace gemqt

#endif  // HOST_QT_GEM_IMAGE_READER_H
