// SPDX-License-Identifier: MIT
// gem_image_reader.cpp - libgemimg's one loop over a QIODevice: the
// decoder reads the device itself (a read callback over peek() and
// skip()), answers with the header (the QImage is allocated then, within
// QImageReader's allocation limit) and with finished lines, which its
// expander writes into the image's scan lines. Nothing of the file is held
// but one piece; no temporary file is made.
#include "gem_image_reader.h"

#include <QImageIOHandler>
#include <QImageReader>
#include <QList>
#include <algorithm>
#include <cstring>

namespace gemqt {

namespace {

constexpr uint64_t BYTES_PER_MEGABYTE = 1024 * 1024;
constexpr uint64_t BITS_PER_BYTE = 8;
constexpr uint64_t QT_LEAST_COUNTED_BITS = 32;  // a pixel's bits in QImageReader's allocation limit
constexpr uint32_t ONE_BIT = 1;
constexpr uint32_t EIGHT_BITS = 8;
constexpr uint32_t TRUE_COLOUR_BITS = 24;
constexpr double MICRONS_PER_METRE = 1e6;
constexpr double METRES_PER_INCH = 0.0254;
constexpr size_t MOST_PALETTE_ENTRIES = 256;  // gemimg_decoder_palette's room
constexpr size_t DESCRIPTION_BYTES = 128;
// How long a pipe or a socket that is still open may keep the next bytes
// waiting: as long as Qt's own waitFor... calls wait by default.
constexpr int WAIT_FOR_BYTES_MS = 30000;

QString SizeText(uint64_t width, uint64_t height) { return QStringLiteral("%1 x %2").arg(width).arg(height); }

// QImageReader's limit (0: none) as pixels of the format. Qt counts an
// image at 32 bits a pixel or more, whatever its format (QImageIOHandler::
// allocateImage, which applies the limit again to the image itself).
uint64_t MaxPixelsFor(QImage::Format format) {
  const int megabytes = QImageReader::allocationLimit();
  if (megabytes <= 0) return 0;
  const uint64_t depth =
      std::max<uint64_t>(QT_LEAST_COUNTED_BITS, QImage::toPixelFormat(format).bitsPerPixel());
  return static_cast<uint64_t>(megabytes) * BYTES_PER_MEGABYTE * BITS_PER_BYTE / depth;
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

// How a file's lines become the image asked for.
struct Shape {
  QRect part;  // of the file
  QSize size;  // of the image
  QImage::Format format;
  bool linesAsRows;  // the decoder's lines are the rows as they stand (a whole image of 1, 8 or 24 bits)
};

// Nothing when the part asked for holds none of the image.
std::optional<Shape> ShapeOf(const gemimg_info& info, const ReadRequest& request) {
  const QRect whole(0, 0, static_cast<int>(info.width), static_cast<int>(info.height));
  const QRect part = request.clip.isNull() ? whole : request.clip.intersected(whole);
  if (part.isEmpty()) return std::nullopt;
  const QSize size = request.size.isValid() && !request.size.isEmpty() ? request.size : part.size();
  const bool asStored = size == whole.size() && part == whole;
  if (size != part.size() || info.bits_per_pixel == TRUE_COLOUR_BITS)
    return Shape{part, size, QImage::Format_RGB888, asStored};
  if (info.bits_per_pixel == ONE_BIT && asStored) return Shape{part, size, QImage::Format_Mono, true};
  return Shape{part, size, QImage::Format_Indexed8, asStored && info.bits_per_pixel == EIGHT_BITS};
}

// One image being decoded from the device.
class Decoding {
 public:
  Decoding(QIODevice* device, const ReadRequest& request) : device_(device), request_(request) {}
  ~Decoding() {
    gemimg_expander_free(expander_);
    gemimg_decoder_free(decoder_);
  }
  Decoding(const Decoding&) = delete;
  Decoding& operator=(const Decoding&) = delete;

  bool Run(QString* error);
  QImage TakeImage() { return std::move(image_); }

 private:
  static ptrdiff_t Read(void* decoding, void* buffer, size_t count);
  bool Next(QString* error, bool* done);
  bool BeginImage(QString* error);
  bool StartExpanding(QString* error);
  bool PutLine(QString* error);
  QString FailureMessage(gemimg_result failure) const;
  void LeaveDeviceAtImageEnd();

  QIODevice* device_;
  const ReadRequest request_;
  qint64 peeked_ = 0;  // bytes of the device the decoder was handed last, still on the device
  gemimg_decoder* decoder_ = nullptr;
  gemimg_expander* expander_ = nullptr;
  Shape shape_{};
  QImage image_;
  uchar* rows_ = nullptr;
  qsizetype rowBytes_ = 0;
  size_t lineBytes_ = 0;  // of a line handed out, no more than a row's
};

// The decoder asks again only once it has taken every byte of the piece
// before, which then leaves the device. A pipe's or a socket's end comes
// as -1 once it is closed (a finished QProcess, a socket its peer closed),
// or as 0 from one still open that may have more to come.
ptrdiff_t Decoding::Read(void* decoding, void* buffer, size_t count) {
  auto* self = static_cast<Decoding*>(decoding);
  QIODevice* device = self->device_;
  if (self->peeked_ > 0) device->skip(self->peeked_);
  self->peeked_ = 0;
  for (;;) {
    const qint64 got = device->peek(static_cast<char*>(buffer), static_cast<qint64>(count));
    if (got > 0) {
      self->peeked_ = got;
      return static_cast<ptrdiff_t>(got);
    }
    if (device->isSequential()) {
      if (got == 0 && device->waitForReadyRead(WAIT_FOR_BYTES_MS)) continue;
      return 0;
    }
    return got == 0 || device->atEnd() ? 0 : -1;
  }
}

// What follows the image stays on the device: the decoder's last piece
// less the bytes it did not take.
void Decoding::LeaveDeviceAtImageEnd() {
  const uint8_t* bytes = nullptr;
  size_t unused = 0;
  if (decoder_ != nullptr) gemimg_decoder_unused(decoder_, &bytes, &unused);
  const qint64 taken = peeked_ - std::min(static_cast<qint64>(unused), peeked_);
  if (taken > 0) device_->skip(taken);
  peeked_ = 0;
}

bool Decoding::Run(QString* error) {
  gemimg_decoder_options options{};
  options.flags = GEMIMG_DECODE_CLIP_SOLID_RUNS;
  gemimg_result made = gemimg_decoder_new(&options, &decoder_);
  if (made == GEMIMG_OK) made = gemimg_decoder_set_reader(decoder_, Read, this, 0);
  if (made != GEMIMG_OK) {
    *error = QString::fromUtf8(gemimg_strerror(made));
    return false;
  }
  bool done = false;
  bool going = true;
  while (going && !done) going = Next(error, &done);
  LeaveDeviceAtImageEnd();
  return done;
}

bool Decoding::Next(QString* error, bool* done) {
  const gemimg_result event = gemimg_decoder_next(decoder_);
  switch (event) {
    case GEMIMG_HEADER:
      return BeginImage(error);
    case GEMIMG_LINE:
      return PutLine(error);
    case GEMIMG_DONE:
      *done = true;
      return true;
    default:
      // The reader waits for the device's bytes, so there is no
      // GEMIMG_NEED_INPUT: the failures.
      *error = FailureMessage(event);
      return false;
  }
}

bool Decoding::BeginImage(QString* error) {
  gemimg_info info{};
  gemimg_decoder_info(decoder_, &info);
  const std::optional<Shape> shape = ShapeOf(info, request_);
  if (!shape) {
    *error = QStringLiteral("the clip rectangle holds none of the image of %1")
                 .arg(SizeText(info.width, info.height));
    return false;
  }
  shape_ = *shape;
  const uint64_t most = MaxPixelsFor(shape_.format);
  const uint64_t pixels = uint64_t(shape_.size.width()) * uint64_t(shape_.size.height());
  if (most > 0 && pixels > most) {
    *error = QStringLiteral("the image of %1 pixels is larger than QImageReader's allocation limit of %2 MB")
                 .arg(SizeText(shape_.size.width(), shape_.size.height()))
                 .arg(QImageReader::allocationLimit());
    return false;
  }
  if (!QImageIOHandler::allocateImage(shape_.size, shape_.format, &image_)) {
    *error = QStringLiteral("out of memory");
    return false;
  }
  if (shape_.format != QImage::Format_RGB888) image_.setColorTable(ColourTableOf(decoder_));
  image_.setDotsPerMeterX(DotsPerMetre(info.pixel_width, info.x_dpi));
  image_.setDotsPerMeterY(DotsPerMetre(info.pixel_height, info.y_dpi));
  rows_ = image_.bits();
  rowBytes_ = image_.bytesPerLine();
  lineBytes_ = info.line_bytes;
  return shape_.linesAsRows || StartExpanding(error);
}

// Lines of any depth as palette indices (Format_Indexed8) or RGB pixels
// (Format_RGB888), of the part asked for, at the size asked for.
bool Decoding::StartExpanding(QString* error) {
  gemimg_line_format lines;
  gemimg_decoder_line_format(decoder_, &lines);
  gemimg_expand_options options{};
  options.format = shape_.format == QImage::Format_RGB888 ? GEMIMG_PIXEL_RGB : GEMIMG_PIXEL_INDEX;
  options.clip =
      gemimg_rect{static_cast<uint32_t>(shape_.part.x()), static_cast<uint32_t>(shape_.part.y()),
                  static_cast<uint32_t>(shape_.part.width()), static_cast<uint32_t>(shape_.part.height())};
  options.width = static_cast<uint32_t>(shape_.size.width());
  options.height = static_cast<uint32_t>(shape_.size.height());
  options.pixels = rows_;
  options.stride = rowBytes_;
  const gemimg_result made = gemimg_expander_new(&lines, &options, &expander_);
  if (made != GEMIMG_OK) *error = QString::fromUtf8(gemimg_strerror(made));
  return made == GEMIMG_OK;
}

// A whole image's rows are its lines where the image's format is theirs:
// Format_Mono (most significant bit first, as the lines are),
// Format_Indexed8 of 8-bit lines, Format_RGB888 of 24-bit lines.
bool Decoding::PutLine(QString* error) {
  const uint8_t* line = nullptr;
  uint32_t index = 0;
  gemimg_decoder_line(decoder_, &line, &index);
  if (shape_.linesAsRows) {
    std::memcpy(rows_ + static_cast<qsizetype>(index) * rowBytes_, line, lineBytes_);
    return true;
  }
  uint32_t first = 0;
  uint32_t rows = 0;
  const gemimg_result put = gemimg_expander_put_line(expander_, line, &first, &rows);
  if (put < 0) *error = QString::fromUtf8(gemimg_strerror(put));
  return put >= 0;
}

// The library's words, which place the failure: "file is truncated at
// line 94"; a device that failed, in its own.
QString Decoding::FailureMessage(gemimg_result failure) const {
  if (failure == GEMIMG_ERR_READ)
    return QStringLiteral("cannot read the file: %1").arg(device_->errorString());
  char words[DESCRIPTION_BYTES];
  gemimg_decoder_describe(decoder_, words, sizeof words);
  return QString::fromUtf8(words);
}

}  // namespace

std::optional<gemimg_info> PeekHeader(QIODevice* device) {
  if (device == nullptr || !device->isReadable()) return std::nullopt;
  char first[GEMIMG_PROBE_BYTES];
  // A sequential device's peek stops at its first short read (a pipe's or
  // a socket's piece); each peek after it reads on, and one still open is
  // waited for, until the header's bytes are in or the device has no more.
  qint64 count = 0;
  for (;;) {
    const qint64 peeked = device->peek(first, sizeof first);
    if (peeked >= qint64{sizeof first}) {
      count = peeked;
      break;
    }
    if (peeked > count) {
      count = peeked;
      continue;
    }
    if (!device->isSequential() || !device->waitForReadyRead(WAIT_FOR_BYTES_MS)) break;
  }
  if (count <= 0) return std::nullopt;
  gemimg_info info{};
  if (gemimg_probe(first, static_cast<size_t>(count), &info) != GEMIMG_OK) return std::nullopt;
  return info;
}

QImage::Format ImageFormatOf(const gemimg_info& info, const ReadRequest& request) {
  const std::optional<Shape> shape = ShapeOf(info, request);
  if (shape) return shape->format;
  // An image of no pixels, or a part outside it: the format of the depth.
  if (info.bits_per_pixel == ONE_BIT) return QImage::Format_Mono;
  return info.bits_per_pixel == TRUE_COLOUR_BITS ? QImage::Format_RGB888 : QImage::Format_Indexed8;
}

bool ReadGemImage(QIODevice* device, const ReadRequest& request, QImage* image, QString* error) {
  *image = QImage();
  const std::optional<gemimg_info> probed = PeekHeader(device);
  if (!probed) {
    *error = QString::fromUtf8(gemimg_strerror(GEMIMG_ERR_NOT_GEM));
    return false;
  }
  if (probed->width == 0 || probed->height == 0) {
    *error = QStringLiteral("the image has no pixels (%1)").arg(SizeText(probed->width, probed->height));
    return false;
  }
  Decoding decoding(device, request);
  if (!decoding.Run(error)) return false;
  *image = decoding.TakeImage();
  return true;
}

}  // namespace gemqt
