// SPDX-License-Identifier: MIT
// gem_image_handler.h - the QImageIOHandler of GEM IMG files, and the
// plug-in that makes it for QImageReader and QImageWriter ("img", "ximg",
// image/x-gem; gemimg.json).
//
// QImageIOHandler has no error text of its own: on a failed read or write
// QImageReader::errorString() is Qt's "Unable to read image data" (error()
// InvalidDataError) and QImageWriter's "Unable to write image" (or its
// device's error). The handler's own message, which names the file and the
// line where the data failed ("page.img: corrupt scan line at line 812"),
// goes to Qt's log as a warning in the category "gemimg.imageformat",
// where a terminal or the application's message handler shows it.
#ifndef HOST_QT_GEM_IMAGE_HANDLER_H
#define HOST_QT_GEM_IMAGE_HANDLER_H

#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <optional>

#include "gem_image_reader.h"
#include "gemimg.h"

namespace gemqt {

class GemImageHandler : public QImageIOHandler {
 public:
  bool canRead() const override;
  bool read(QImage* image) override;
  bool write(const QImage& image) override;
  // Size and ImageFormat from the header, without decoding; ScaledSize
  // and ClipRect as asked, which read() decodes to directly.
  bool supportsOption(ImageOption option) const override;
  QVariant option(ImageOption option) const override;
  void setOption(ImageOption option, const QVariant& value) override;

  // Whether the device's first bytes are a header the library reads.
  static bool canRead(QIODevice* device);

 private:
  std::optional<gemimg_info> Header() const;
  void Warn(const QString& message) const;

  // The header of the image at the device's position, as first peeked;
  // the device has moved on once it is read.
  mutable std::optional<gemimg_info> header_;
  ReadRequest request_;
};

class GemImagePlugin : public QImageIOPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "gemimg.json")

 public:
  Capabilities capabilities(QIODevice* device, const QByteArray& format) const override;
  QImageIOHandler* create(QIODevice* device, const QByteArray& format = QByteArray()) const override;
};

}  // namespace gemqt

#endif  // HOST_QT_GEM_IMAGE_HANDLER_H
