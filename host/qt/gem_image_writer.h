// SPDX-License-Identifier: MIT
// gem_image_writer.h - a QImage written to a QIODevice as a GEM IMG file
// through libgemimg's encoder, a line at a time.
//
//   QImage                                    file
//   Format_Mono, _MonoLSB, black and white    basic, 1 plane (1 = black ink)
//   Format_Mono, _MonoLSB, other two colours  XIMG, 1 plane, the two colours
//   Format_Indexed8                           XIMG with the colour table, at the
//                                             fewest of 1, 4 and 8 planes that
//                                             hold every index; an all-grey table
//                                             of more than 16 entries as XIMG grey
//   Format_Grayscale8, _Grayscale16           XIMG grey, 8 planes
//   any other format                          XIMG 24-bit colour (alpha dropped,
//                                             as Qt converts to Format_RGB888)
//
// The resolution is the image's dots per metre, stored as whole dots per
// inch (none given: the library's default).
#ifndef HOST_QT_GEM_IMAGE_WRITER_H
#define HOST_QT_GEM_IMAGE_WRITER_H

#include <QIODevice>
#include <QImage>
#include <QString>

namespace gemqt {

// Writes the whole file at the device's position. On failure returns false
// with *error saying why; what was written by then stays on the device.
bool WriteGemImage(const QImage& image, QIODevice* device, QString* error);

}  // namespace gemqt

#endif  // HOST_QT_GEM_IMAGE_WRITER_H
