// SPDX-License-Identifier: MIT
// gem_image_reader.h - a GEM IMG file read from a QIODevice into a QImage
// through libgemimg's decoder, in pieces as the device gives them.
//
//   lines delivered at   QImage format       colour table
//   1 bit                Format_Mono         the file's 2 colours
//   4 bits (2-4 planes)  Format_Indexed8     the file's 16 colours (lines unpacked)
//   8 bits (5-8 planes)  Format_Indexed8     the file's 256 colours (XIMG grey: its greys)
//   24 bits (16, 24)     Format_RGB888       none
#ifndef HOST_QT_GEM_IMAGE_READER_H
#define HOST_QT_GEM_IMAGE_READER_H

#include <QIODevice>
#include <QImage>
#include <QString>
#include <optional>

#include "gemimg.h"

namespace gemqt {

// What the first bytes of the device say, read with peek() so that nothing
// is taken from it (sequential devices included); nothing when they are not
// a header the library reads.
std::optional<gemimg_info> PeekHeader(QIODevice* device);

// The QImage format a file of this header is read into.
QImage::Format ImageFormatOf(const gemimg_info& info);

// Decodes the image from the device's current position. On failure returns
// false with *error saying why, naming the line where the data failed; the
// image is then left null.
bool ReadGemImage(QIODevice* device, QImage* image, QString* error);

}  // namespace gemqt

#endif  // HOST_QT_GEM_IMAGE_READER_H
