// SPDX-License-Identifier: MIT
// png_files.cpp - libpng behind ImageWriter and BilevelSource.
//
// libpng reports errors by longjmp. Every libpng call is made from a small
// function of its own that sets the jump point and holds no object with a
// destructor, so that a jump never crosses C++ frames, nor the filter's.
#include "formats/png_files.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <vector>

#include "convert/colour_survey.h"
#include "convert/memory_budget.h"
#include "formats/png_limits.h"
#include "formats/png_rows.h"
#include "tool.h"

namespace imgtool {
namespace {

constexpr size_t SIGNATURE_BYTES = 8;
constexpr size_t MESSAGE_BYTES = 200;
constexpr int RGBA_CHANNELS = 4;
constexpr int RGB_CHANNEL_BITS = 8;
constexpr int MAX_CHANNEL = 255;
constexpr double INCHES_PER_METRE = 100.0 / 2.54;

struct PngMessage {
  char text[MESSAGE_BYTES] = "";
  bool sizeOverLimit = false;  // a side of the image is larger than an IMG file's
  int systemError = 0;         // errno when the error was raised: a failed write's reason
};

void OnPngError(png_structp png, png_const_charp text) {
  auto* message = static_cast<PngMessage*>(png_get_error_ptr(png));
  message->systemError = errno;
  std::snprintf(message->text, sizeof message->text, "%s", text);
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp png, png_const_charp text) {
  auto* message = static_cast<PngMessage*>(png_get_error_ptr(png));
  if (message != nullptr && IsSizeLimitWarning(text)) message->sizeOverLimit = true;
}

// ---- writing --------------------------------------------------------------

struct PngHeader {
  png_uint_32 width;
  png_uint_32 height;
  int bitDepth;
  bool trueColour;  // rows of blue, green, red bytes; no palette
  png_color palette[256];
  int paletteCount;
  png_uint_32 xPixelsPerMetre;  // 0: no resolution known
  png_uint_32 yPixelsPerMetre;
  int compressionLevel;  // zlib's 0 to 9
};

bool WritePngHeader(png_structp png, png_infop info, FILE* stream, const PngHeader* header) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, stream);
  png_set_compression_level(png, header->compressionLevel);
  // The band writer (parallel_png.cpp) writes the same rows: palette
  // images unfiltered (libpng's default for them), true colour with
  // libpng's adaptive filters and zlib's search for filtered data (its
  // default for them, asked for by name here), which png_filters.cpp
  // chooses as libpng does. A filter chosen here must be chosen there too.
  if (header->trueColour) {
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_set_compression_strategy(png, Z_FILTERED);
  }
  int colourType = header->trueColour ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_PALETTE;
  png_set_IHDR(png, info, header->width, header->height, header->bitDepth, colourType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!header->trueColour) png_set_PLTE(png, info, header->palette, header->paletteCount);
  if (header->xPixelsPerMetre != 0 && header->yPixelsPerMetre != 0)
    png_set_pHYs(png, info, header->xPixelsPerMetre, header->yPixelsPerMetre, PNG_RESOLUTION_METER);
  png_write_info(png, info);
  // The filter's colour rows hold blue first, as its palette entries do.
  if (header->trueColour) png_set_bgr(png);
  return true;
}

bool WritePngRow(png_structp png, const uint8_t* row) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_write_row(png, row);
  return true;
}

bool WritePngEnd(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_write_end(png, info);
  return true;
}

png_uint_32 PixelsPerMetre(int32_t dotsPerInch) {
  return dotsPerInch > 0 ? static_cast<png_uint_32>(dotsPerInch * INCHES_PER_METRE + 0.5) : 0;
}

// The inverse, rounded, within what an IMG header can store; 0 (unknown)
// for less than half a dot an inch.
int32_t DotsPerInch(png_uint_32 pixelsPerMetre) {
  const double dots = pixelsPerMetre / INCHES_PER_METRE + 0.5;
  return dots >= IMG_LARGEST_DPI ? IMG_LARGEST_DPI : static_cast<int32_t>(dots);
}

class PngWriter final : public ImageWriter {
 public:
  PngWriter(FILE* stream, int compressionLevel) : stream_(stream), compressionLevel_(compressionLevel) {}
  ~PngWriter() override {
    if (png_ != nullptr) png_destroy_write_struct(&png_, &info_);
  }

  bool Begin(const ImageLayout& layout, std::string* error) override {
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message_, OnPngError, OnPngWarning);
    if (png_ != nullptr) info_ = png_create_info_struct(png_);
    if (info_ == nullptr) {
      *error = "out of memory";
      return false;
    }
    PngHeader header{};
    header.width = static_cast<png_uint_32>(layout.width);
    header.height = static_cast<png_uint_32>(layout.height);
    header.trueColour = layout.bitsPerPixel == TRUE_COLOUR_BITS;
    header.bitDepth = header.trueColour ? RGB_CHANNEL_BITS : layout.bitsPerPixel;
    header.paletteCount = static_cast<int>(layout.palette.size());
    for (size_t i = 0; i < layout.palette.size(); ++i)
      header.palette[i] = {layout.palette[i].red, layout.palette[i].green, layout.palette[i].blue};
    header.xPixelsPerMetre = PixelsPerMetre(layout.xResolution);
    header.yPixelsPerMetre = PixelsPerMetre(layout.yResolution);
    header.compressionLevel = compressionLevel_;
    return Check(WritePngHeader(png_, info_, stream_, &header), error);
  }

  bool WriteRow(const uint8_t* row, std::string* error) override {
    return Check(WritePngRow(png_, row), error);
  }

  bool Finish(std::string* error) override { return Check(WritePngEnd(png_, info_), error); }

 private:
  // libpng says "Write Error" where its write to the stream failed; the
  // stream's error and errno say why.
  bool Check(bool done, std::string* error) {
    if (done) return true;
    if (std::ferror(stream_) && message_.systemError != 0)
      *error = "cannot write the PNG: " + SystemErrorText(message_.systemError);
    else
      *error = std::string("cannot write the PNG: ") + message_.text;
    return false;
  }

  FILE* stream_;
  int compressionLevel_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  PngMessage message_;
};

// ---- reading --------------------------------------------------------------

struct PngShape {
  png_uint_32 width;
  png_uint_32 height;
  bool interlaced;
  int colourType;
  int bitDepth;
  bool transparency;  // a tRNS chunk
  int paletteCount;
  png_color palette[PNG_MAX_PALETTE_LENGTH];
  Resolution resolution;  // a pHYs chunk's in dots per inch; 0 without one
};

bool ReadPngShape(png_structp png, png_infop info, FILE* stream, PngShape* shape) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, stream);
  png_set_sig_bytes(png, 0);
  png_read_info(png, info);
  shape->width = png_get_image_width(png, info);
  shape->height = png_get_image_height(png, info);
  shape->interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
  shape->colourType = png_get_color_type(png, info);
  shape->bitDepth = png_get_bit_depth(png, info);
  shape->transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  png_colorp palette = nullptr;
  shape->paletteCount = 0;
  if (png_get_PLTE(png, info, &palette, &shape->paletteCount) == 0) shape->paletteCount = 0;
  for (int i = 0; i < shape->paletteCount && i < PNG_MAX_PALETTE_LENGTH; ++i) shape->palette[i] = palette[i];
  png_uint_32 across = 0;
  png_uint_32 down = 0;
  int unit = PNG_RESOLUTION_UNKNOWN;
  // A pHYs chunk without its unit gives the pixels' aspect alone.
  if (png_get_pHYs(png, info, &across, &down, &unit) != 0 && unit == PNG_RESOLUTION_METER)
    shape->resolution = {DotsPerInch(across), DotsPerInch(down)};
  return true;
}

// How rows come from libpng. RGBA is the reference that takes any PNG;
// the other two skip the expansion for black-and-white-able kinds.
enum class RowForm {
  RGBA,
  PACKED_BITS,  // 1-bit grey, or a palette of 2 entries at 1 bit: as stored
  GREY_BYTES,   // grey of 2 to 16 bits: one 8-bit grey value a pixel
};

RowForm ChooseRowForm(const PngShape& shape) {
  // Interlaced passes and transparency stay on the reference path.
  if (shape.interlaced || shape.transparency) return RowForm::RGBA;
  if (shape.colourType == PNG_COLOR_TYPE_GRAY)
    return shape.bitDepth == 1 ? RowForm::PACKED_BITS : RowForm::GREY_BYTES;
  if (shape.colourType == PNG_COLOR_TYPE_PALETTE && shape.bitDepth == 1 && shape.paletteCount == 2)
    return RowForm::PACKED_BITS;
  return RowForm::RGBA;
}

// What becomes of 1-bit grey: the packed rows as stored, or a byte a pixel
// as every other depth.
enum class OneBitGrey { PACKED, BYTES };

// Grey of 2 and 4 bits is scaled to 8 as png_set_expand scales it, and 16
// bits as png_set_scale_16 does on the RGBA path, so that a threshold or a
// table sees the same values on both paths.
bool SetGreyTransforms(png_structp png, png_infop info, OneBitGrey oneBit, size_t* rowBytes) {
  if (setjmp(png_jmpbuf(png))) return false;
  const int depth = png_get_bit_depth(png, info);
  if (depth < 8 && (depth > 1 || oneBit == OneBitGrey::BYTES)) png_set_expand_gray_1_2_4_to_8(png);
  png_set_scale_16(png);
  png_read_update_info(png, info);
  *rowBytes = png_get_rowbytes(png, info);
  return true;
}

// How wide the samples of RGBA rows are: 8 bits, or 16 where the file's
// 16-bit samples carry transparency, so that they are composed over the
// paper before they are rounded to 8 bits.
enum class RgbaSamples { NARROW, WIDE };

constexpr int WIDE_RGBA_BYTES = 8;
constexpr uint32_t MAX_WIDE_CHANNEL = 65535;

// Every pixel becomes red, green, blue and alpha. Interlaced images are
// read pass by pass (no de-interlacing), so no whole image is held by
// libpng.
bool SetRgbaTransforms(png_structp png, png_infop info, RgbaSamples samples, size_t* rowBytes) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_expand(png);
  if (samples == RgbaSamples::NARROW) png_set_scale_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, samples == RgbaSamples::NARROW ? MAX_CHANNEL : MAX_WIDE_CHANNEL, PNG_FILLER_AFTER);
  png_read_update_info(png, info);
  *rowBytes = png_get_rowbytes(png, info);
  return true;
}

// A 16-bit channel over white paper at 8 bits: composed at 16 bits and
// rounded once, to the 8-bit value nearest to what netpbm's pngtopam -mix
// and pamdepth 255 make of it.
uint8_t WideOverWhite(uint32_t channel, uint32_t alpha) {
  constexpr uint64_t FULL = MAX_WIDE_CHANNEL;
  constexpr uint64_t OPAQUE = FULL * FULL;
  const uint64_t composed = uint64_t{channel} * alpha + FULL * (FULL - alpha);
  return static_cast<uint8_t>((composed * MAX_CHANNEL + OPAQUE / 2) / OPAQUE);
}

// A row of 16-bit RGBA (high bytes first) as 8-bit RGBA already over
// white, so opaque: what the 8-bit path makes of the rest.
void ComposeWideRow(const uint8_t* wide, size_t pixels, uint8_t* rgba) {
  const auto sample = [](const uint8_t* at) { return uint32_t{at[0]} << 8 | at[1]; };
  for (size_t x = 0; x < pixels; ++x, wide += WIDE_RGBA_BYTES, rgba += RGBA_CHANNELS) {
    const uint32_t alpha = sample(wide + 6);
    for (int channel = 0; channel < 3; ++channel)
      rgba[channel] = WideOverWhite(sample(wide + 2 * channel), alpha);
    rgba[3] = MAX_CHANNEL;
  }
}

bool ReadPngRow(png_structp png, uint8_t* row) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_row(png, row, nullptr);
  return true;
}

// Over white paper: a transparent pixel shows the paper.
int OverWhite(int channel, int alpha) {
  return (channel * alpha + MAX_CHANNEL * (MAX_CHANNEL - alpha) + MAX_CHANNEL / 2) / MAX_CHANNEL;
}

// The reference test of a pixel. The packed and grey rows (png_rows.cpp)
// take the ink of each of their values from it.
Ink InkOf(const uint8_t* rgba, int threshold) {
  return InkOfColour(OverWhite(rgba[0], rgba[3]), OverWhite(rgba[1], rgba[3]), OverWhite(rgba[2], rgba[3]),
                     threshold);
}

const char NOT_BILEVEL[] =
    "the PNG is not black and white; give --threshold 0..255 to choose which pixels become black";

// What both readers share: libpng over the stream, reading from the
// input's own budget, with its messages and the image's shape once the
// header is read. The reader owns the stream.
class PngReader {
 public:
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;

 protected:
  PngReader(FILE* stream, uint64_t memoryLimitBytes) : stream_(stream), budget_(memoryLimitBytes) {
    memory_.budget = &budget_;
  }
  ~PngReader() {
    if (png_ != nullptr) png_destroy_read_struct(&png_, &info_, nullptr);
    std::fclose(stream_);
  }

  // Reads the header, and refuses sizes an IMG file cannot hold.
  bool OpenReader(std::string* error) {
    png_ = CreateLimitedPngReader(&memory_, &message_, OnPngError, OnPngWarning);
    if (png_ != nullptr) info_ = png_create_info_struct(png_);
    if (info_ == nullptr) {
      if (!DescribePngMemoryFailure(memory_, error)) *error = OutOfMemoryText(0);
      return false;
    }
    if (!ReadPngShape(png_, info_, stream_, &shape_)) {
      if (!message_.sizeOverLimit) return Check(false, error);
      // libpng stores the declared size before it checks it against the
      // limits, so the message can name it.
      FitsImgHeader(png_get_image_width(png_, info_), png_get_image_height(png_, info_), error);
      return false;
    }
    return FitsImgHeader(shape_.width, shape_.height, error);
  }

  bool Check(bool done, std::string* error) {
    if (!done && !DescribePngMemoryFailure(memory_, error))
      *error = std::string("PNG data is corrupt or truncated (") + message_.text + ")";
    return done;
  }

  // Rows of 8-bit RGBA from here on, through 16-bit rows composed over the
  // paper where the file's 16-bit samples carry transparency.
  bool SetRgba(std::string* error) {
    const bool transparent = (shape_.colourType & PNG_COLOR_MASK_ALPHA) != 0 || shape_.transparency;
    const RgbaSamples samples =
        shape_.bitDepth == 16 && transparent ? RgbaSamples::WIDE : RgbaSamples::NARROW;
    size_t rowBytes = 0;
    if (!Check(SetRgbaTransforms(png_, info_, samples, &rowBytes), error)) return false;
    const size_t pixelBytes = samples == RgbaSamples::WIDE ? WIDE_RGBA_BYTES : RGBA_CHANNELS;
    if (rowBytes != static_cast<size_t>(shape_.width) * pixelBytes) {
      *error = "PNG layout not supported";
      return false;
    }
    if (samples == RgbaSamples::WIDE) wide_.assign(rowBytes, 0);
    return true;
  }

  // The next row of the image, or of a pass, as 8-bit RGBA, after SetRgba.
  bool ReadRgbaRow(uint8_t* rgba, std::string* error) {
    if (wide_.empty()) return Check(ReadPngRow(png_, rgba), error);
    if (!Check(ReadPngRow(png_, wide_.data()), error)) return false;
    ComposeWideRow(wide_.data(), shape_.width, rgba);
    return true;
  }

  FILE* stream_;
  MemoryBudget budget_;  // this input's, declared before what is taken from it
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  PngMessage message_;
  PngMemory memory_;  // outlives png_, whose allocations it records
  PngShape shape_{};
  std::vector<uint8_t> wide_;  // one 16-bit RGBA row, where samples are composed at 16 bits
};

class PngSource final : public BilevelSource, private PngReader {
 public:
  PngSource(FILE* stream, int threshold, uint64_t memoryLimitBytes)
      : PngReader(stream, memoryLimitBytes), threshold_(threshold) {}

  bool Open(std::string* error) {
    if (!OpenReader(error)) return false;
    form_ = ChooseRowForm(shape_);
    if (form_ != RowForm::RGBA) return OpenWithoutRgba(error);
    if (!SetRgba(error)) return false;
    rgba_.assign(static_cast<size_t>(shape_.width) * RGBA_CHANNELS, 0);
    // Passes come in any order of rows, so an interlaced image is gathered
    // whole (at one bit per pixel) before the first row is handed over.
    return !shape_.interlaced || ReadInterlaced(error);
  }

  int32_t Width() const override { return static_cast<int32_t>(shape_.width); }
  int32_t Height() const override { return static_cast<int32_t>(shape_.height); }
  Resolution StoredResolution() const override { return shape_.resolution; }

  bool ReadRow(uint8_t* row, std::string* error) override {
    const size_t rowBytes = RowBytes(Width(), 1);
    if (shape_.interlaced) {
      std::memcpy(row, gathered_.Data() + nextRow_ * rowBytes, rowBytes);
    } else if (form_ != RowForm::RGBA) {
      if (!ReadStoredRow(rgba_.data(), error) || !ConvertRow(rgba_.data(), row, error)) return false;
    } else {
      if (!ReadRgbaRow(rgba_.data(), error)) return false;
      std::memset(row, 0, rowBytes);
      for (png_uint_32 x = 0; x < shape_.width; ++x)
        if (!PlacePixel(&rgba_[x * RGBA_CHANNELS], row, x, error)) return false;
    }
    ++nextRow_;
    return true;
  }

  // Packed and grey rows are stored as libpng delivers them, so that a
  // reader on another thread runs libpng alone and the caller's thread
  // tests the pixels; the other forms are converted as they are read.
  size_t StoredRowBytes() const override { return StoredAsDecoded() ? rgba_.size() : RowBytes(Width(), 1); }

  bool ReadStoredRow(uint8_t* stored, std::string* error) override {
    if (!StoredAsDecoded()) return ReadRow(stored, error);
    return Check(ReadPngRow(png_, stored), error);
  }

  bool ConvertRow(const uint8_t* stored, uint8_t* row, std::string* error) const override {
    if (!StoredAsDecoded()) return BilevelSource::ConvertRow(stored, row, error);
    const bool bilevel = form_ == RowForm::PACKED_BITS ? PackedRowToBilevel(stored, Width(), bitInks_, row)
                                                       : GreyRowToBilevel(stored, Width(), greyInks_, row);
    if (!bilevel) *error = NOT_BILEVEL;
    return bilevel;
  }

 private:
  bool StoredAsDecoded() const { return !shape_.interlaced && form_ != RowForm::RGBA; }

  // The inks of the packed or grey values come from the reference test of
  // an RGBA pixel, so that both paths call the same pixels black.
  bool OpenWithoutRgba(std::string* error) {
    size_t rowBytes = 0;
    if (!Check(SetGreyTransforms(png_, info_, OneBitGrey::PACKED, &rowBytes), error)) return false;
    const size_t expected = form_ == RowForm::PACKED_BITS ? RowBytes(Width(), 1) : shape_.width;
    if (rowBytes != expected) {
      *error = "PNG layout not supported";
      return false;
    }
    rgba_.assign(rowBytes, 0);
    if (form_ == RowForm::GREY_BYTES) {
      for (int value = 0; value <= MAX_CHANNEL; ++value) {
        const uint8_t grey = static_cast<uint8_t>(value);
        const uint8_t pixel[RGBA_CHANNELS] = {grey, grey, grey, MAX_CHANNEL};
        greyInks_[static_cast<size_t>(value)] = InkOf(pixel, threshold_);
      }
    } else if (shape_.colourType == PNG_COLOR_TYPE_PALETTE) {
      bitInks_ = {InkOfEntry(shape_.palette[0]), InkOfEntry(shape_.palette[1])};
    } else {
      bitInks_ = {InkOfEntry({0, 0, 0}), InkOfEntry({MAX_CHANNEL, MAX_CHANNEL, MAX_CHANNEL})};
    }
    return true;
  }

  Ink InkOfEntry(png_color colour) const {
    const uint8_t pixel[RGBA_CHANNELS] = {colour.red, colour.green, colour.blue, MAX_CHANNEL};
    return InkOf(pixel, threshold_);
  }

  bool PlacePixel(const uint8_t* rgba, uint8_t* row, png_uint_32 x, std::string* error) {
    Ink ink = InkOf(rgba, threshold_);
    if (ink == Ink::NEITHER) {
      *error = NOT_BILEVEL;
      return false;
    }
    if (ink == Ink::BLACK) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    return true;
  }

  bool ReadInterlaced(std::string* error) {
    const size_t rowBytes = RowBytes(Width(), 1);
    if (!gathered_.Allocate(&budget_, uint64_t{rowBytes} * shape_.height, error)) return false;
    for (int pass = 0; pass < PNG_INTERLACE_ADAM7_PASSES; ++pass) {
      png_uint_32 columns = PNG_PASS_COLS(shape_.width, pass);
      png_uint_32 rows = PNG_PASS_ROWS(shape_.height, pass);
      if (columns == 0 || rows == 0) continue;  // libpng skips empty passes
      for (png_uint_32 passRow = 0; passRow < rows; ++passRow) {
        if (!ReadRgbaRow(rgba_.data(), error)) return false;
        uint8_t* row = gathered_.Data() + PNG_ROW_FROM_PASS_ROW(passRow, pass) * rowBytes;
        for (png_uint_32 column = 0; column < columns; ++column)
          if (!PlacePixel(&rgba_[column * RGBA_CHANNELS], row, PNG_COL_FROM_PASS_COL(column, pass), error))
            return false;
      }
    }
    return true;
  }

  int threshold_;
  RowForm form_ = RowForm::RGBA;
  BitInks bitInks_{};
  GreyInks greyInks_{};
  std::vector<uint8_t> rgba_;  // one row of the image or of a pass, as libpng delivers it
  BudgetedBuffer gathered_;    // interlaced images only
  size_t nextRow_ = 0;
};

bool IsBlackOrWhite(png_color colour) {
  return InkOfColour(colour.red, colour.green, colour.blue, NO_THRESHOLD) != Ink::NEITHER;
}

bool IsBlackOrWhitePixel(uint32_t colour) { return colour == 0 || colour == 0xFFFFFFu; }

// Every pixel of the run black or white, as the colour survey would find.
bool IsBlackAndWhite(const PixelRun& run) {
  for (size_t x = 0; x < run.count; ++x) {
    const uint32_t colour =
        run.table != nullptr ? run.table[run.bytes[x]] : PackedColour(run.bytes + x * RGB_BYTES);
    if (!IsBlackOrWhitePixel(colour)) return false;
  }
  return true;
}

// How colour rows come from libpng. RGBA is the reference that takes any
// PNG, composed over white; a grey or palette image with nothing
// transparent comes as one byte a pixel instead, with a table.
enum class ColourForm {
  RGBA,
  GREY,     // grey of 1 to 16 bits, scaled to 8 as on the RGBA path
  INDICES,  // a palette's indices, one a byte
};

ColourForm ChooseColourForm(const PngShape& shape, ColourReading reading) {
  if (reading == ColourReading::REFERENCE_RGBA || shape.transparency) return ColourForm::RGBA;
  if (shape.colourType == PNG_COLOR_TYPE_GRAY) return ColourForm::GREY;
  if (shape.colourType == PNG_COLOR_TYPE_PALETTE) return ColourForm::INDICES;
  return ColourForm::RGBA;
}

// Indices of 1, 2 and 4 bits a byte each; nothing else changes.
bool SetIndexTransforms(png_structp png, png_infop info, size_t* rowBytes) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_packing(png);
  png_read_update_info(png, info);
  *rowBytes = png_get_rowbytes(png, info);
  return true;
}

// Any PNG as 8-bit red, green, blue over white paper.
class PngColourSource final : public ColourSource, private PngReader {
 public:
  PngColourSource(FILE* stream, uint64_t memoryLimitBytes, ColourReading reading)
      : PngReader(stream, memoryLimitBytes), reading_(reading) {}

  bool Open(std::string* error) {
    if (!OpenReader(error)) return false;
    // An interlaced image is gathered whole for its conversion, at a bit
    // a pixel at the least: one whose least does not fit is refused from
    // its header, before any of it is decoded.
    const uint64_t leastGathered = uint64_t{RowBytes(Width(), 1)} * shape_.height;
    if (shape_.interlaced && !budget_.Fits(leastGathered)) {
      *error = budget_.OverBudgetText(leastGathered);
      return false;
    }
    form_ = ChooseColourForm(shape_, reading_);
    size_t rowBytes = 0;
    size_t pixelBytes = 1;
    bool set = false;
    switch (form_) {
      case ColourForm::RGBA:
        if (!SetRgba(error)) return false;
        set = true;
        rowBytes = static_cast<size_t>(shape_.width) * RGBA_CHANNELS;
        pixelBytes = RGBA_CHANNELS;
        break;
      case ColourForm::GREY:
        set = SetGreyTransforms(png_, info_, OneBitGrey::BYTES, &rowBytes);
        table_ = GreyTable();
        break;
      case ColourForm::INDICES:
        set = SetIndexTransforms(png_, info_, &rowBytes);
        MakePaletteTable();
        break;
    }
    if (!Check(set, error)) return false;
    if (rowBytes != static_cast<size_t>(shape_.width) * pixelBytes) {
      *error = "PNG layout not supported";
      return false;
    }
    decoded_.assign(rowBytes, 0);
    if (form_ == ColourForm::RGBA) rgb_.assign(static_cast<size_t>(shape_.width) * RGB_BYTES, 0);
    return true;
  }

  int32_t Width() const override { return static_cast<int32_t>(shape_.width); }
  int32_t Height() const override { return static_cast<int32_t>(shape_.height); }
  Resolution StoredResolution() const override { return shape_.resolution; }

  // Passes come in any order of rows, so an interlaced image is gathered
  // whole before the first row is handed over (at a byte a pixel with a
  // table, else 3), but not for VisitPixels.
  bool ReadRun(PixelRun* run, std::string* error) override {
    const size_t rowBytes = static_cast<size_t>(shape_.width) * RunPixelBytes();
    if (shape_.interlaced) {
      if (nextRow_ == 0 && !ReadInterlaced(error)) return false;
      *run = {gathered_.Data() + nextRow_ * rowBytes, shape_.width, table_};
    } else {
      if (!ReadDecodedRow(error)) return false;
      *run = CurrentRun(shape_.width);
    }
    ++nextRow_;
    return true;
  }

  // An interlaced image that fits the budget at a bit a pixel but not in
  // colour can be converted only if it is black and white: its first
  // pixel of another colour ends the visit with the budget's message.
  bool VisitPixels(const PixelVisitor& visit, std::string* error) override {
    if (!shape_.interlaced) return ColourSource::VisitPixels(visit, error);
    const uint64_t gathered = uint64_t{shape_.width} * RunPixelBytes() * shape_.height;
    const bool bilevelOnly = !budget_.Fits(gathered);
    for (int pass = 0; pass < PNG_INTERLACE_ADAM7_PASSES; ++pass) {
      png_uint_32 columns = PNG_PASS_COLS(shape_.width, pass);
      png_uint_32 rows = PNG_PASS_ROWS(shape_.height, pass);
      if (columns == 0 || rows == 0) continue;  // libpng skips empty passes
      for (png_uint_32 passRow = 0; passRow < rows; ++passRow) {
        if (!ReadDecodedRow(error, columns)) return false;
        const PixelRun run = CurrentRun(columns);
        if (bilevelOnly && !IsBlackAndWhite(run)) {
          *error = budget_.OverBudgetText(gathered);
          return false;
        }
        if (!visit(run)) return true;
      }
    }
    return true;
  }

  // 1-bit grey, or a palette of nothing but black and white, with nothing
  // transparent that could show grey.
  bool KnownBilevel() const override {
    if (shape_.transparency) return false;
    if (shape_.colourType == PNG_COLOR_TYPE_GRAY) return shape_.bitDepth == 1;
    if (shape_.colourType != PNG_COLOR_TYPE_PALETTE) return false;
    return std::all_of(shape_.palette, shape_.palette + shape_.paletteCount, IsBlackOrWhite);
  }

 private:
  size_t RunPixelBytes() const { return table_ != nullptr ? 1 : RGB_BYTES; }

  // An index past the palette shows black, as libpng's expansion to RGBA
  // shows it.
  void MakePaletteTable() {
    paletteTable_.fill(0);
    for (int i = 0; i < shape_.paletteCount; ++i)
      paletteTable_[static_cast<size_t>(i)] = uint32_t{shape_.palette[i].red} << 16 |
                                              uint32_t{shape_.palette[i].green} << 8 | shape_.palette[i].blue;
    table_ = paletteTable_.data();
  }

  // The next row of the image, or of a pass of columns pixels, decoded into
  // decoded_; RGBA composed over white into rgb_.
  bool ReadDecodedRow(std::string* error, png_uint_32 columns = 0) {
    if (columns == 0) columns = shape_.width;
    const bool read = form_ == ColourForm::RGBA ? ReadRgbaRow(decoded_.data(), error)
                                                : Check(ReadPngRow(png_, decoded_.data()), error);
    if (!read) return false;
    if (form_ == ColourForm::RGBA)
      for (png_uint_32 x = 0; x < columns; ++x)
        PlacePixel(&decoded_[x * RGBA_CHANNELS], &rgb_[x * RGB_BYTES]);
    return true;
  }

  PixelRun CurrentRun(png_uint_32 columns) const {
    if (form_ == ColourForm::RGBA) return {rgb_.data(), columns, nullptr};
    return {decoded_.data(), columns, table_};
  }

  static void PlacePixel(const uint8_t* rgba, uint8_t* rgb) {
    const int alpha = rgba[3];
    if (alpha == MAX_CHANNEL) {
      std::memcpy(rgb, rgba, RGB_BYTES);
      return;
    }
    for (size_t channel = 0; channel < RGB_BYTES; ++channel)
      rgb[channel] = static_cast<uint8_t>(OverWhite(rgba[channel], alpha));
  }

  bool ReadInterlaced(std::string* error) {
    const size_t pixelBytes = RunPixelBytes();
    const size_t rowBytes = static_cast<size_t>(shape_.width) * pixelBytes;
    if (!gathered_.Allocate(&budget_, uint64_t{rowBytes} * shape_.height, error)) return false;
    for (int pass = 0; pass < PNG_INTERLACE_ADAM7_PASSES; ++pass) {
      png_uint_32 columns = PNG_PASS_COLS(shape_.width, pass);
      png_uint_32 rows = PNG_PASS_ROWS(shape_.height, pass);
      if (columns == 0 || rows == 0) continue;  // libpng skips empty passes
      for (png_uint_32 passRow = 0; passRow < rows; ++passRow) {
        if (!ReadDecodedRow(error, columns)) return false;
        const PixelRun run = CurrentRun(columns);
        uint8_t* row = gathered_.Data() + PNG_ROW_FROM_PASS_ROW(passRow, pass) * rowBytes;
        for (png_uint_32 column = 0; column < columns; ++column)
          std::memcpy(row + PNG_COL_FROM_PASS_COL(column, pass) * pixelBytes, run.bytes + column * pixelBytes,
                      pixelBytes);
      }
    }
    return true;
  }

  ColourReading reading_;
  ColourForm form_ = ColourForm::RGBA;
  const uint32_t* table_ = nullptr;  // GREY and INDICES
  std::array<uint32_t, PIXEL_TABLE_ENTRIES> paletteTable_{};
  std::vector<uint8_t> decoded_;  // one row of the image or of a pass, as libpng delivers it
  std::vector<uint8_t> rgb_;      // RGBA: that row composed over white
  BudgetedBuffer gathered_;       // interlaced images only
  size_t nextRow_ = 0;
};

}  // namespace

std::unique_ptr<ImageWriter> MakePngWriter(FILE* stream, int compressionLevel) {
  return std::make_unique<PngWriter>(stream, compressionLevel);
}

bool IsPngSignature(const uint8_t* bytes, size_t count) {
  return count >= SIGNATURE_BYTES && png_sig_cmp(bytes, 0, SIGNATURE_BYTES) == 0;
}

bool OpenPngSource(FILE* stream, int threshold, uint64_t memoryLimitBytes,
                   std::unique_ptr<BilevelSource>* source, std::string* error) {
  auto png = std::make_unique<PngSource>(stream, threshold, memoryLimitBytes);
  if (!png->Open(error)) return false;
  *source = std::move(png);
  return true;
}

bool OpenPngColourSource(FILE* stream, uint64_t memoryLimitBytes, std::unique_ptr<ColourSource>* source,
                         std::string* error, ColourReading reading) {
  auto png = std::make_unique<PngColourSource>(stream, memoryLimitBytes, reading);
  if (!png->Open(error)) return false;
  *source = std::move(png);
  return true;
}

}  // namespace imgtool
