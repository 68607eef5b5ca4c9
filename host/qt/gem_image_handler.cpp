// SPDX-License-Identifier: MIT
// gem_image_handler.cpp - the handler's calls on top of the reader and the
// writer, and the plug-in's capabilities: a device is claimed for reading
// by its first bytes alone, never by its file name's extension.
#include "gem_image_handler.h"

#include <QFile>
#include <QLoggingCategory>
#include <QSize>
#include <QVariant>
#include <new>

#include "gem_image_reader.h"
#include "gem_image_writer.h"

namespace gemqt {

namespace {

Q_LOGGING_CATEGORY(gemImageLog, "gemimg.imageformat", QtWarningMsg)

constexpr char FORMAT_NAME[] = "img";
constexpr char XIMG_FORMAT_NAME[] = "ximg";

// Qt's containers throw when memory runs out; nothing is thrown into the
// application's QImageReader or QImageWriter.
template <typename Body>
bool WithoutThrowing(QString* error, Body body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    *error = QStringLiteral("out of memory");
    return false;
  }
}

}  // namespace

bool GemImageHandler::canRead(QIODevice* device) { return PeekHeader(device).has_value(); }

bool GemImageHandler::canRead() const {
  if (!canRead(device())) return false;
  setFormat(FORMAT_NAME);
  return true;
}

// The header is kept for option(), as the device moves on to what follows
// the image (another image, read next).
bool GemImageHandler::read(QImage* image) {
  header_ = PeekHeader(device());
  QString error;
  if (WithoutThrowing(&error, [&] { return ReadGemImage(device(), request_, image, &error); })) return true;
  Warn(error);
  return false;
}

bool GemImageHandler::write(const QImage& image) {
  QString error;
  if (WithoutThrowing(&error, [&] { return WriteGemImage(image, device(), &error); })) return true;
  Warn(error);
  return false;
}

bool GemImageHandler::supportsOption(ImageOption option) const {
  return option == Size || option == ImageFormat || option == ScaledSize || option == ClipRect;
}

QVariant GemImageHandler::option(ImageOption option) const {
  if (option == ScaledSize) return request_.size;
  if (option == ClipRect) return request_.clip;
  const std::optional<gemimg_info> header = Header();
  if (!header) return {};
  if (option == Size) return QSize(static_cast<int>(header->width), static_cast<int>(header->height));
  if (option == ImageFormat) return ImageFormatOf(*header, request_);
  return {};
}

void GemImageHandler::setOption(ImageOption option, const QVariant& value) {
  if (option == ScaledSize) request_.size = value.toSize();
  if (option == ClipRect) request_.clip = value.toRect();
}

std::optional<gemimg_info> GemImageHandler::Header() const {
  if (!header_) header_ = PeekHeader(device());
  return header_;
}

void GemImageHandler::Warn(const QString& message) const {
  const auto* file = qobject_cast<const QFile*>(device());
  if (file != nullptr && !file->fileName().isEmpty())
    qCWarning(gemImageLog).noquote() << file->fileName() + QStringLiteral(": ") + message;
  else
    qCWarning(gemImageLog).noquote() << message;
}

QImageIOPlugin::Capabilities GemImagePlugin::capabilities(QIODevice* device, const QByteArray& format) const {
  const bool named = format == FORMAT_NAME || format == XIMG_FORMAT_NAME;
  if (!named && !format.isEmpty()) return {};
  // Asked without a device: what the format allows at all.
  if (device == nullptr) return named ? Capabilities(CanRead | CanWrite) : Capabilities();
  if (!device->isOpen()) return {};
  Capabilities capabilities;
  if (device->isReadable() && GemImageHandler::canRead(device)) capabilities |= CanRead;
  if (named && device->isWritable()) capabilities |= CanWrite;
  return capabilities;
}

QImageIOHandler* GemImagePlugin::create(QIODevice* device, const QByteArray& format) const {
  auto* handler = new GemImageHandler;
  handler->setDevice(device);
  handler->setFormat(format.isEmpty() ? QByteArray(FORMAT_NAME) : format);
  return handler;
}

}  // namespace gemqt
