// SPDX-License-Identifier: MIT
// gem_image_writer.cpp - the image's rows, in the format the file kind
// takes them from, made into the encoder's lines one at a time; the
// encoder's bytes go to the device as its output block fills.
#include "gem_image_writer.h"

#include <QByteArray>
#include <QList>
#include <algorithm>
#include <cstring>

#include "gemimg.h"

namespace gemqt {

namespace {

constexpr int LARGEST_SIDE = 65535;  // the header's width and height words
constexpr uint32_t ONE_PLANE = 1;
constexpr uint32_t FOUR_PLANES = 4;
constexpr uint32_t EIGHT_PLANES = 8;
constexpr uint32_t TRUE_COLOUR_PLANES = 24;
constexpr int MOST_ENTRIES = 256;
// An all-grey table of more entries is written as an XIMG grey file: no
// palette to store, and the kind grey readers look for.
constexpr int MOST_GREY_PALETTE_ENTRIES = 16;
constexpr int WHITE = 255;
constexpr int BITS_PER_BYTE = 8;
constexpr int TOP_BIT = 0x80;
constexpr int BYTE_MASK = 0xFF;
constexpr int RGB_BYTES = 3;
constexpr double METRES_PER_INCH = 0.0254;

// How the image's rows become the encoder's lines.
enum class LineSource {
  MONO_INK_IS_ONE,   // Format_Mono rows as they stand: bit 1 black
  MONO_INK_IS_ZERO,  // Format_Mono rows inverted: bit 0 black
  MONO_INDICES,      // Format_Mono rows as a palette index a byte
  INDICES,           // Format_Indexed8 rows as they stand
  GREY_OF_TABLE,     // Format_Indexed8 rows through the table's greys
  GREY,              // Format_Grayscale8 rows
  RGB,               // Format_RGB888 rows as they stand
};

struct WritePlan {
  QImage source;  // in the format the lines are taken from
  LineSource lines;
  gemimg_kind kind;
  uint32_t planes;
  QList<QRgb> table;  // an XIMG palette file's colours
};

bool IsColour(QRgb entry, int red, int green, int blue) {
  return qRed(entry) == red && qGreen(entry) == green && qBlue(entry) == blue;
}

bool IsBlack(QRgb entry) { return IsColour(entry, 0, 0, 0); }
bool IsWhite(QRgb entry) { return IsColour(entry, WHITE, WHITE, WHITE); }
bool IsGrey(QRgb entry) { return qRed(entry) == qGreen(entry) && qGreen(entry) == qBlue(entry); }

WritePlan PlanForMono(const QImage& mono) {
  const QList<QRgb> table = mono.colorTable();
  if (table.size() == 2 && IsWhite(table[0]) && IsBlack(table[1]))
    return {mono, LineSource::MONO_INK_IS_ONE, GEMIMG_KIND_BASIC, ONE_PLANE, {}};
  if (table.size() == 2 && IsBlack(table[0]) && IsWhite(table[1]))
    return {mono, LineSource::MONO_INK_IS_ZERO, GEMIMG_KIND_BASIC, ONE_PLANE, {}};
  // Two other colours: a basic file would lose them.
  return {mono, LineSource::MONO_INDICES, GEMIMG_KIND_XIMG_PALETTE, ONE_PLANE, table};
}

int HighestIndex(const QImage& indexed) {
  int highest = 0;
  for (int y = 0; y < indexed.height(); ++y) {
    const uchar* row = indexed.constScanLine(y);
    highest = std::max<int>(highest, *std::max_element(row, row + indexed.width()));
  }
  return highest;
}

uint32_t FewestPlanesFor(int entries) {
  if (entries <= 1 << ONE_PLANE) return ONE_PLANE;
  if (entries <= 1 << FOUR_PLANES) return FOUR_PLANES;
  return EIGHT_PLANES;
}

WritePlan PlanForIndexed(const QImage& indexed) {
  const QList<QRgb> table = indexed.colorTable();
  // Indices past the table are kept too (their colour is black).
  const int entries = std::max<int>(static_cast<int>(table.size()), HighestIndex(indexed) + 1);
  if (entries > MOST_GREY_PALETTE_ENTRIES && std::all_of(table.begin(), table.end(), IsGrey))
    return {indexed, LineSource::GREY_OF_TABLE, GEMIMG_KIND_XIMG_GREY, EIGHT_PLANES, {}};
  return {indexed, LineSource::INDICES, GEMIMG_KIND_XIMG_PALETTE, FewestPlanesFor(entries), table};
}

WritePlan PlanFor(const QImage& image) {
  switch (image.format()) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
      return PlanForMono(image.convertToFormat(QImage::Format_Mono));
    case QImage::Format_Indexed8:
      return PlanForIndexed(image);
    case QImage::Format_Grayscale8:
    case QImage::Format_Grayscale16:
      return {image.convertToFormat(QImage::Format_Grayscale8),
              LineSource::GREY,
              GEMIMG_KIND_XIMG_GREY,
              EIGHT_PLANES,
              {}};
    default:
      return {image.convertToFormat(QImage::Format_RGB888),
              LineSource::RGB,
              GEMIMG_KIND_XIMG_TRUE_COLOUR,
              TRUE_COLOUR_PLANES,
              {}};
  }
}

// A 1-bit row as the basic file's line: 1 is black ink, and the bits past
// the last pixel are paper.
void PutMonoLine(const uchar* row, int width, bool invert, uint8_t* line) {
  const int bytes = (width + BITS_PER_BYTE - 1) / BITS_PER_BYTE;
  for (int i = 0; i < bytes; ++i) line[i] = static_cast<uint8_t>(invert ? ~row[i] : row[i]);
  const int usedBits = width % BITS_PER_BYTE;
  if (usedBits != 0) line[bytes - 1] &= static_cast<uint8_t>(BYTE_MASK << (BITS_PER_BYTE - usedBits));
}

// The value of an XIMG grey pixel: 0 is white, 255 black.
uint8_t GreyValue(int grey) { return static_cast<uint8_t>(WHITE - grey); }

void MakeLine(const WritePlan& plan, int y, uint8_t* line) {
  const QImage& source = plan.source;
  const uchar* row = source.constScanLine(y);
  const int width = source.width();
  switch (plan.lines) {
    case LineSource::MONO_INK_IS_ONE:
    case LineSource::MONO_INK_IS_ZERO:
      PutMonoLine(row, width, plan.lines == LineSource::MONO_INK_IS_ZERO, line);
      return;
    case LineSource::MONO_INDICES:
      for (int x = 0; x < width; ++x)
        line[x] = (row[x / BITS_PER_BYTE] & (TOP_BIT >> (x % BITS_PER_BYTE))) != 0 ? 1 : 0;
      return;
    case LineSource::INDICES:
      std::memcpy(line, row, static_cast<size_t>(width));
      return;
    case LineSource::GREY_OF_TABLE: {
      const QList<QRgb>& table = plan.source.colorTable();
      for (int x = 0; x < width; ++x) line[x] = GreyValue(row[x] < table.size() ? qRed(table[row[x]]) : 0);
      return;
    }
    case LineSource::GREY:
      for (int x = 0; x < width; ++x) line[x] = GreyValue(row[x]);
      return;
    case LineSource::RGB:
      std::memcpy(line, row, static_cast<size_t>(width) * RGB_BYTES);
      return;
  }
}

uint32_t DpiOf(int dotsPerMetre) {
  return dotsPerMetre > 0 ? static_cast<uint32_t>(qRound(dotsPerMetre * METRES_PER_INCH)) : 0;
}

int WriteToDevice(void* user, const void* bytes, size_t count) {
  auto* device = static_cast<QIODevice*>(user);
  const qint64 wanted = static_cast<qint64>(count);
  return device->write(static_cast<const char*>(bytes), wanted) == wanted ? 0 : 1;
}

QString FailureMessage(gemimg_result failure, QIODevice* device) {
  if (failure == GEMIMG_ERR_WRITE)
    return QStringLiteral("cannot write the file: %1").arg(device->errorString());
  return QString::fromUtf8(gemimg_strerror(failure));
}

// Frees the encoder on every way out.
struct EncoderHolder {
  gemimg_encoder* encoder = nullptr;
  ~EncoderHolder() { gemimg_encoder_free(encoder); }
};

bool Encode(const WritePlan& plan, uint32_t xDpi, uint32_t yDpi, QIODevice* device, QString* error) {
  gemimg_rgb palette[MOST_ENTRIES] = {};
  const qsizetype entries = std::min<qsizetype>(plan.table.size(), qsizetype{1} << plan.planes);
  for (qsizetype i = 0; i < entries; ++i)
    palette[i] = {static_cast<uint8_t>(qRed(plan.table[i])), static_cast<uint8_t>(qGreen(plan.table[i])),
                  static_cast<uint8_t>(qBlue(plan.table[i]))};
  gemimg_encoder_options options{};
  options.kind = plan.kind;
  options.planes = plan.planes;
  options.width = static_cast<uint32_t>(plan.source.width());
  options.height = static_cast<uint32_t>(plan.source.height());
  options.x_dpi = xDpi;
  options.y_dpi = yDpi;
  options.palette = entries > 0 ? palette : nullptr;
  options.palette_count = static_cast<uint32_t>(entries);
  options.write = WriteToDevice;
  options.write_user = device;
  QByteArray line(static_cast<qsizetype>(gemimg_encoder_line_bytes(&options)), '\0');
  EncoderHolder held;
  gemimg_result result = gemimg_encoder_new(&options, &held.encoder);
  for (int y = 0; result == GEMIMG_OK && y < plan.source.height(); ++y) {
    MakeLine(plan, y, reinterpret_cast<uint8_t*>(line.data()));
    result = gemimg_encoder_write_line(held.encoder, line.constData());
  }
  if (result == GEMIMG_OK) result = gemimg_encoder_finish(held.encoder);
  if (result != GEMIMG_OK) *error = FailureMessage(result, device);
  return result == GEMIMG_OK;
}

}  // namespace

bool WriteGemImage(const QImage& image, QIODevice* device, QString* error) {
  if (image.isNull()) {
    *error = QStringLiteral("there is no image to write");
    return false;
  }
  if (image.width() > LARGEST_SIDE || image.height() > LARGEST_SIDE) {
    *error = QStringLiteral("the image of %1 x %2 pixels is larger than a GEM IMG file holds (%3 x %3)")
                 .arg(image.width())
                 .arg(image.height())
                 .arg(LARGEST_SIDE);
    return false;
  }
  const WritePlan plan = PlanFor(image);
  if (plan.source.isNull()) {
    *error = QStringLiteral("out of memory");
    return false;
  }
  return Encode(plan, DpiOf(image.dotsPerMeterX()), DpiOf(image.dotsPerMeterY()), device, error);
}

}  // namespace gemqt
