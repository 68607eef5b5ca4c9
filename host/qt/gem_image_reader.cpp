// SPDX-License-Identifier: MIT
// gem_image_reader.cpp - the decoding loop: bytes read from the device in
// pieces are pushed into libgemimg's decoder, which answers with the header
// (the QImage is allocated then, within QImageReader's allocation limit) and
// with finished lines (copied or unpacked into the image's scan lines).
// Nothing of the file is held but one piece; no temporary file is made.
#include "gem_image_reader.h"

#include <QByteArray>
#include <QImageIOHandler>
#include <QImageReader>
#include <QList>
#include <QSize>
#include <algorithm>
#include <cstring>

namespace gemqt {

namespace {

// Bytes asked of the device at a time.
constexpr qint64 PIECE_BYTES = 64 * 1024;
constexpr uint64_t BYTES_PER_MEGABYTE = 1024 * 1024;
constexpr uint64_t BITS_PER_BYTE = 8;
constexpr uint64_t QT_LEAST_COUNTED_BITS = 32;  // a pixel's bits in QImageReader's allocation limit
constexpr uint32_t TRUE_COLOUR_BITS = 24;
constexpr double MICRONS_PER_METRE = 1e6;
constexpr double METRES_PER_INCH = 0.0254;
constexpr int ENTRIES_PER_BYTE_AT_4_BITS = 2;
constexpr int LOW_NIBBLE_MASK = 0x0F;
constexpr int NIBBLE_BITS = 4;
constexpr size_t MOST_PALETTE_ENTRIES = 256;  // gemimg_decoder_palette's room

QString SizeText(const gemimg_info& info) {
  return QStringLiteral("%1 x %2").arg(info.width).arg(info.height);
}

// QImageReader's limit (0: none) as the decoder's, so that a hostile
// header fails before the decoder allocates anything. Qt counts an image at
// 32 bits a pixel or more, whatever its format (QImageIOHandler::
// allocateImage, which applies the limit again to the image itself).
uint64_t MaxPixelsFor(QImage::Format format) {
  const int megabytes = QImageReader::allocationLimit();
  if (megabytes <= 0) return 0;
  const uint64_t depth =
      std::max<uint64_t>(QT_LEAST_COUNTED_BITS, QImage::toPixelFormat(format).bitsPerPixel());
  return static_cast<uint64_t>(megabytes) * BYTES_PER_MEGABYTE * BITS_PER_BYTE / depth;
}

QString LimitMessage(const gemimg_info& info) {
  return QStringLiteral("the image of %1 pixels is larger than QImageReader's allocation limit of %2 MB")
      .arg(SizeText(info))
      .arg(QImageReader::allocationLimit());
}

// The header's micrometres a pixel as dots a metre; a size of 0 (not
// given) stands for the library's default resolution.
int DotsPerMetre(uint32_t microns, uint32_t dpi) {
  if (microns > 0) return qRound(MICRONS_PER_METRE / microns);
  return qRound(dpi / METRES_PER_INCH);
}

QList<QRgb> ColourTableOf(const gemimg_decoder* decoder) {
  gemimg_rgb entries[MOST_PALETTE_ENTRIES];
  uint32_t count = 0;
  gemimg_decoder_palette(decoder, entries, &count);
  QList<QRgb> table;
  table.reserve(static_cast<qsizetype>(count));
  for (uint32_t i = 0; i < count; ++i) table.append(qRgb(entries[i].red, entries[i].green, entries[i].blue));
  return table;
}

// One image being decoded.
class Decoding {
 public:
  explicit Decoding(const gemimg_info& probed) : probed_(probed) {}
  ~Decoding() { gemimg_decoder_free(decoder_); }
  Decoding(const Decoding&) = delete;
  Decoding& operator=(const Decoding&) = delete;

  bool Start(QString* error);
  bool Run(QIODevice* device, QString* error);
  QImage TakeImage() { return std::move(image_); }

 private:
  bool TakeEvent(gemimg_result event, QString* error);
  bool BeginImage(QString* error);
  bool PutLine(QString* error);
  QString FailureMessage(gemimg_result failure) const;

  const gemimg_info probed_;  // from the first bytes, before the decoder has them
  gemimg_decoder* decoder_ = nullptr;
  gemimg_info info_{};  // the decoder's, from its header event on
  bool headerRead_ = false;
  uint32_t linesDone_ = 0;
  QImage image_;
};

bool Decoding::Start(QString* error) {
  gemimg_decoder_options options{};
  options.limits.max_pixels = MaxPixelsFor(ImageFormatOf(probed_));
  const gemimg_result made = gemimg_decoder_new(&options, &decoder_);
  if (made != GEMIMG_OK) *error = QString::fromUtf8(gemimg_strerror(made));
  return made == GEMIMG_OK;
}

// Pushes the device's bytes a piece at a time until every line is out.
bool Decoding::Run(QIODevice* device, QString* error) {
  QByteArray piece(PIECE_BYTES, Qt::Uninitialized);
  const char* at = piece.constData();
  size_t left = 0;
  bool ended = false;
  gemimg_result result = GEMIMG_NEED_INPUT;
  while (result != GEMIMG_DONE) {
    if (left == 0 && !ended) {
      const qint64 got = device->read(piece.data(), PIECE_BYTES);
      if (got < 0) {
        *error = QStringLiteral("cannot read the file: %1").arg(device->errorString());
        return false;
      }
      ended = got == 0;
      at = piece.constData();
      left = static_cast<size_t>(got);
    }
    if (ended) {
      // Copies of a replicated last line are still handed out, then the end.
      result = gemimg_decoder_end(decoder_);
    } else {
      size_t taken = 0;
      result = gemimg_decoder_push(decoder_, at, left, &taken);
      at += taken;
      left -= taken;
    }
    if (!TakeEvent(result, error)) return false;
  }
  return true;
}

bool Decoding::TakeEvent(gemimg_result event, QString* error) {
  if (event < 0) {
    *error = FailureMessage(event);
    return false;
  }
  if (event == GEMIMG_HEADER) return BeginImage(error);
  if (event == GEMIMG_LINE) return PutLine(error);
  return true;
}

bool Decoding::BeginImage(QString* error) {
  gemimg_decoder_info(decoder_, &info_);
  headerRead_ = true;
  const QImage::Format format = ImageFormatOf(info_);
  const QSize size(static_cast<int>(info_.width), static_cast<int>(info_.height));
  if (!QImageIOHandler::allocateImage(size, format, &image_)) {
    *error = QImageReader::allocationLimit() > 0 ? LimitMessage(info_) : QStringLiteral("out of memory");
    return false;
  }
  if (info_.bits_per_pixel != TRUE_COLOUR_BITS) image_.setColorTable(ColourTableOf(decoder_));
  image_.setDotsPerMeterX(DotsPerMetre(info_.pixel_width, info_.x_dpi));
  image_.setDotsPerMeterY(DotsPerMetre(info_.pixel_height, info_.y_dpi));
  return true;
}

// 4-bit lines become a byte a pixel; the other depths are the image's own
// layout (Format_Mono is most significant bit first, as the lines are).
bool Decoding::PutLine(QString* error) {
  const uint8_t* line = nullptr;
  uint32_t index = 0;
  gemimg_decoder_line(decoder_, &line, &index);
  if (index >= info_.height) {
    *error = QStringLiteral("the decoder handed out line %1 of %2").arg(index).arg(info_.height);
    return false;
  }
  uchar* row = image_.scanLine(static_cast<int>(index));
  if (info_.bits_per_pixel == 4) {
    for (uint32_t x = 0; x < info_.width; ++x) {
      const int shift = x % ENTRIES_PER_BYTE_AT_4_BITS == 0 ? NIBBLE_BITS : 0;
      row[x] = static_cast<uchar>(line[x / ENTRIES_PER_BYTE_AT_4_BITS] >> shift & LOW_NIBBLE_MASK);
    }
  } else {
    std::memcpy(row, line, info_.line_bytes);
  }
  linesDone_ = index + 1;
  return true;
}

// The library's words, and where in the file they apply: the header, or
// the line (counted from 0) that could not be completed.
QString Decoding::FailureMessage(gemimg_result failure) const {
  const QString what = QString::fromUtf8(gemimg_strerror(failure));
  switch (failure) {
    case GEMIMG_ERR_LIMIT:
      return LimitMessage(probed_);
    case GEMIMG_ERR_CORRUPT:
    case GEMIMG_ERR_TRUNCATED:
      if (!headerRead_) return what + QStringLiteral(" inside the header");
      return what + QStringLiteral(" at line %1").arg(linesDone_);
    default:
      return what;
  }
}

}  // namespace

std::optional<gemimg_info> PeekHeader(QIODevice* device) {
  if (device == nullptr || !device->isReadable()) return std::nullopt;
  char first[GEMIMG_PROBE_BYTES];
  // A sequential device's peek stops at its first short read (a pipe's or
  // a socket's piece); each peek after it reads on, until the header's
  // bytes are in or the device has no more.
  qint64 count = 0;
  for (qint64 peeked = device->peek(first, sizeof first); peeked > count && count < qint64{sizeof first};
       peeked = device->peek(first, sizeof first))
    count = peeked;
  if (count <= 0) return std::nullopt;
  gemimg_info info{};
  if (gemimg_probe(first, static_cast<size_t>(count), &info) != GEMIMG_OK) return std::nullopt;
  return info;
}

QImage::Format ImageFormatOf(const gemimg_info& info) {
  switch (info.bits_per_pixel) {
    case 1:
      return QImage::Format_Mono;
    case TRUE_COLOUR_BITS:
      return QImage::Format_RGB888;
    default:
      return QImage::Format_Indexed8;
  }
}

bool ReadGemImage(QIODevice* device, QImage* image, QString* error) {
  *image = QImage();
  const std::optional<gemimg_info> probed = PeekHeader(device);
  if (!probed) {
    *error = QString::fromUtf8(gemimg_strerror(GEMIMG_ERR_NOT_GEM));
    return false;
  }
  if (probed->width == 0 || probed->height == 0) {
    *error = QStringLiteral("the image has no pixels (%1)").arg(SizeText(*probed));
    return false;
  }
  Decoding decoding(*probed);
  if (!decoding.Start(error) || !decoding.Run(device, error)) return false;
  *image = decoding.TakeImage();
  return true;
}

}  // namespace gemqt
