// SPDX-License-Identifier: MIT
// pnm_files.cpp - the netpbm formats.
//
//   P4 W H\n  then rows of ceil(W / 8) bytes, 1 bit = black
//   P5 W H 255\n  then one grey byte a pixel
//   P6 W H 255\n  then red, green, blue a pixel
//   P1 W H  then one character 0 or 1 a pixel, white space between allowed
//   P2 W H M and P3 W H M  then decimal samples (grey; red, green, blue) of
//                          0 to M, white space between
//   P5 W H M and P6 W H M  then binary samples, 1 byte each for M up to
//                          255, else 2 (the high byte first)
//
// Header fields are separated by white space, and a # starts a comment that
// runs to the end of its line (a line feed or a carriage return). One
// character ends the last field before the raster: a white space, or a
// comment with the end of its line, as netpbm reads it.
#include "formats/pnm_files.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "convert/memory_budget.h"
#include "gemimg.h"

namespace imgtool {
namespace {

constexpr int MAX_GREY = 255;  // the largest sample value of P5 and P6 files written, and of a byte
constexpr int64_t LARGEST_FIELD = INT32_MAX;

// ---- writing --------------------------------------------------------------

class PnmWriter final : public ImageWriter {
 public:
  PnmWriter(FILE* stream, PnmKind kind) : stream_(stream), kind_(kind) {}

  bool Holds(const ImageLayout& layout, std::string* error) const override {
    if (kind_ == PnmKind::PBM && layout.bitsPerPixel != 1) {
      *error = "PBM holds 1-plane images only";
      return false;
    }
    // Only a palette tells, before the first row, that every pixel is grey.
    if (kind_ == PnmKind::PGM && layout.bitsPerPixel == TRUE_COLOUR_BITS) {
      *error = "a 24-bit image has no palette to be all grey; write .ppm or .png instead";
      return false;
    }
    if (kind_ == PnmKind::PGM && !std::all_of(layout.palette.begin(), layout.palette.end(), IsGrey)) {
      *error = "the image's palette is not all grey; write .ppm or .png instead";
      return false;
    }
    return true;
  }

  bool Begin(const ImageLayout& layout, std::string* error) override {
    if (!Holds(layout, error)) return false;
    layout_ = layout;
    if (kind_ == PnmKind::BY_CONTENT) kind_ = KindFor(layout);
    const std::string size = std::to_string(layout.width) + " " + std::to_string(layout.height);
    const std::string maximum = std::to_string(MAX_GREY);
    std::string header;
    switch (kind_) {
      case PnmKind::PBM:
        header = "P4\n" + size + "\n";
        rowBytes_ = RowBytes(layout.width, 1);
        // PBM's 1 is black, whatever the palette makes of the file's 1.
        zeroShows_ = IsDark(layout.palette.front()) ? 0xFF : 0x00;
        oneShows_ = IsDark(layout.palette.back()) ? 0xFF : 0x00;
        break;
      case PnmKind::PGM:
        header = "P5\n" + size + "\n" + maximum + "\n";
        rowBytes_ = static_cast<size_t>(layout.width);
        break;
      case PnmKind::PPM:
      case PnmKind::BY_CONTENT:  // chosen above
        header = "P6\n" + size + "\n" + maximum + "\n";
        rowBytes_ = static_cast<size_t>(layout.width) * 3;
        break;
    }
    // At least a byte, so that a row of width 0 has an address.
    out_.resize(std::max<size_t>(rowBytes_, 1));
    if (kind_ != PnmKind::PBM && !StartSamples(layout, error)) return false;
    return Put(header.data(), header.size(), error);
  }

  bool WriteRow(const uint8_t* row, std::string* error) override {
    switch (kind_) {
      case PnmKind::PBM:
        MakeBitRow(row);
        break;
      case PnmKind::PGM:
      case PnmKind::PPM:
      case PnmKind::BY_CONTENT: {
        uint32_t first = 0;
        uint32_t rows = 0;
        if (gemimg_expander_put_line(samples_.get(), row, &first, &rows) < 0) {
          *error = "more rows than the image's height";
          return false;
        }
        break;
      }
    }
    return Put(out_.data(), rowBytes_, error);
  }

  bool Finish(std::string* error) override {
    if (std::fflush(stream_) == 0) return true;
    *error = "cannot write: " + std::string(std::strerror(errno));
    return false;
  }

 private:
  // What netpbm's own converters write for an image: PBM for black and
  // white, PGM for grey, PPM for colour; told by the palette, which holds
  // every colour a pixel can have before the first row is read.
  static PnmKind KindFor(const ImageLayout& layout) {
    if (layout.bitsPerPixel == TRUE_COLOUR_BITS) return PnmKind::PPM;
    auto blackOrWhite = [](const PaletteEntry& entry) {
      return InkOfColour(entry.red, entry.green, entry.blue, NO_THRESHOLD) != Ink::NEITHER;
    };
    const std::vector<PaletteEntry>& palette = layout.palette;
    if (layout.bitsPerPixel == 1 && std::all_of(palette.begin(), palette.end(), blackOrWhite))
      return PnmKind::PBM;
    if (std::all_of(palette.begin(), palette.end(), IsGrey)) return PnmKind::PGM;
    return PnmKind::PPM;
  }

  // The library's expander makes each row's samples (grey, which is red
  // in an all-grey palette; or red, green, blue) straight into out_, the
  // filter's 24-bit rows being blue first. A value past the palette shows
  // its last entry.
  static constexpr size_t BYTE_VALUES = 256;

  bool StartSamples(const ImageLayout& layout, std::string* error) {
    gemimg_line_format lines{};
    lines.bits_per_pixel = static_cast<uint32_t>(layout.bitsPerPixel);
    lines.width = static_cast<uint32_t>(layout.width);
    lines.height = static_cast<uint32_t>(layout.height);
    lines.flags = GEMIMG_LINES_BLUE_FIRST;
    if (!layout.palette.empty()) {
      lines.palette_count = BYTE_VALUES;
      for (size_t value = 0; value < BYTE_VALUES; ++value) {
        const PaletteEntry& entry = layout.palette[std::min(value, layout.palette.size() - 1)];
        lines.palette[value] = {entry.red, entry.green, entry.blue};
      }
    }
    gemimg_expand_options options{};
    options.format = kind_ == PnmKind::PGM ? GEMIMG_PIXEL_GREY : GEMIMG_PIXEL_RGB;
    options.pixels = out_.data();  // stride 0: every row over the one before
    gemimg_expander* made = nullptr;
    if (gemimg_expander_new(&lines, &options, &made) != GEMIMG_OK) {
      *error = OutOfMemoryText(0);
      return false;
    }
    samples_.reset(made);
    return true;
  }

  // Each bit as PBM shows it: the byte each of the file's 0 and 1 bits
  // stands for, spread over all eight bits.
  void MakeBitRow(const uint8_t* __restrict row) {
    uint8_t* __restrict out = out_.data();
    const uint8_t oneShows = oneShows_;
    const uint8_t zeroShows = zeroShows_;
    const size_t count = rowBytes_;
    for (size_t i = 0; i < count; ++i)
      out[i] = static_cast<uint8_t>((row[i] & oneShows) | (~row[i] & zeroShows));
    if (count != 0) ClearPadding(out, layout_.width);
  }

  bool Put(const void* bytes, size_t count, std::string* error) {
    if (std::fwrite(bytes, 1, count, stream_) == count) return true;
    *error = "cannot write: " + std::string(std::strerror(errno));
    return false;
  }

  FILE* stream_;
  PnmKind kind_;
  ImageLayout layout_;
  size_t rowBytes_ = 0;
  uint8_t zeroShows_ = 0;  // PBM only: 0xFF where the file's 0 bit shows black
  uint8_t oneShows_ = 0;   // and where its 1 bit does
  std::vector<uint8_t> out_;
  struct ExpanderFree {
    void operator()(gemimg_expander* expander) const { gemimg_expander_free(expander); }
  };
  std::unique_ptr<gemimg_expander, ExpanderFree> samples_;
};

// ---- reading --------------------------------------------------------------

// After a '#': the rest of the comment and the line end that ends it.
void SkipComment(FILE* stream) {
  int c = std::fgetc(stream);
  while (c != '\n' && c != '\r' && c != EOF) c = std::fgetc(stream);
}

// Skips white space and comments; false at the end of the data.
bool SkipSeparators(FILE* stream) {
  for (;;) {
    int c = std::fgetc(stream);
    if (c == EOF) return false;
    if (c == '#') {
      SkipComment(stream);
      continue;
    }
    if (!std::isspace(c)) {
      std::ungetc(c, stream);
      return true;
    }
  }
}

bool ReadField(FILE* stream, int64_t* value) {
  if (!SkipSeparators(stream)) return false;
  int c = std::fgetc(stream);
  if (!std::isdigit(c)) return false;
  int64_t number = 0;
  while (std::isdigit(c)) {
    number = number * 10 + (c - '0');
    if (number > LARGEST_FIELD) return false;
    c = std::fgetc(stream);
  }
  // Exactly one white space character, or one comment, ends the last
  // field of a raw header; in a plain file what follows is parsed as
  // separators anyway.
  if (c == '#')
    SkipComment(stream);
  else if (c != EOF && !std::isspace(c))
    std::ungetc(c, stream);
  *value = number;
  return true;
}

class PbmSource final : public BilevelSource {
 public:
  PbmSource(FILE* stream, bool plain, int32_t width, int32_t height)
      : stream_(stream), plain_(plain), width_(width), height_(height) {}
  ~PbmSource() override { std::fclose(stream_); }

  int32_t Width() const override { return width_; }
  int32_t Height() const override { return height_; }

  bool ReadRow(uint8_t* row, std::string* error) override {
    bool read = plain_ ? ReadPlainRow(row, error) : ReadRawRow(row, error);
    if (read) ++nextRow_;
    return read;
  }

 private:
  bool EndsEarly(std::string* error) const {
    *error = "PBM data ends early at line " + std::to_string(nextRow_);
    return false;
  }

  // Raw rows come out of large reads of the file: a row at a time from
  // the stream would be one read of the file for every few rows.
  bool ReadRawRow(uint8_t* row, std::string* error) {
    const size_t rowBytes = RowBytes(width_, 1);
    size_t copied = 0;
    while (copied < rowBytes) {
      if (readAt_ == readFilled_ && !FillReadBuffer()) return EndsEarly(error);
      size_t part = std::min(rowBytes - copied, readFilled_ - readAt_);
      std::memcpy(row + copied, readBuffer_.get() + readAt_, part);
      readAt_ += part;
      copied += part;
    }
    if (rowBytes != 0) ClearPadding(row, width_);
    return true;
  }

  bool FillReadBuffer() {
    // Left uninitialised: only the bytes read are ever looked at.
    if (readBuffer_ == nullptr) readBuffer_ = std::make_unique_for_overwrite<uint8_t[]>(RAW_READ_BYTES);
    readFilled_ = std::fread(readBuffer_.get(), 1, RAW_READ_BYTES, stream_);
    readAt_ = 0;
    return readFilled_ != 0;
  }

  bool ReadPlainRow(uint8_t* row, std::string* error) {
    std::memset(row, 0, RowBytes(width_, 1));
    for (int32_t x = 0; x < width_; ++x) {
      if (!SkipSeparators(stream_)) return EndsEarly(error);
      int c = std::fgetc(stream_);
      if (c != '0' && c != '1') {
        *error = "PBM data is not 0 or 1 at line " + std::to_string(nextRow_);
        return false;
      }
      if (c == '1') row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
    return true;
  }

  static constexpr size_t RAW_READ_BYTES = size_t{1} << 18;

  FILE* stream_;
  bool plain_;
  int32_t width_;
  int32_t height_;
  std::unique_ptr<uint8_t[]> readBuffer_;  // raw rows read ahead
  size_t readAt_ = 0;
  size_t readFilled_ = 0;
  int32_t nextRow_ = 0;
};

// PGM and PPM, plain (P2, P3) and raw (P5, P6), of any largest sample
// value from 1 to 65535: samples of 1 byte up to 255, of 2 (the high one
// first) above.
class PnmColourSource final : public ColourSource {
 public:
  PnmColourSource(FILE* stream, bool plain, size_t channels, int32_t width, int32_t height, int64_t maxval)
      : stream_(stream),
        plain_(plain),
        channels_(channels),
        width_(width),
        height_(height),
        maxval_(maxval),
        sampleBytes_(maxval > MAX_GREY ? 2 : 1),
        raw_(plain ? 0 : static_cast<size_t>(width) * channels * sampleBytes_),
        samples_(static_cast<size_t>(width) * channels) {}
  ~PnmColourSource() override { std::fclose(stream_); }

  int32_t Width() const override { return width_; }
  int32_t Height() const override { return height_; }
  // A PGM of largest value 1 holds black (0) and white (1) alone.
  bool KnownBilevel() const override { return channels_ == 1 && maxval_ == 1; }

  // A PGM's row is its greys, a byte each, with the grey table; a PPM's
  // red, green, blue.
  bool ReadRun(PixelRun* run, std::string* error) override {
    const uint8_t* samples = samples_.data();
    if (!(plain_ ? ReadPlainRow(error) : ReadRawRow(&samples, error))) return false;
    *run = {samples, static_cast<size_t>(width_), channels_ == 1 ? GreyTable() : nullptr};
    ++nextRow_;
    return true;
  }

 private:
  const char* Kind() const { return channels_ == 1 ? "PGM" : "PPM"; }

  bool AboveLargest(std::string* error) const {
    *error = std::string(Kind()) + " data holds a value above its largest, " + std::to_string(maxval_) +
             ", at line " + std::to_string(nextRow_);
    return false;
  }

  // A sample at a time, parsed and scaled as it comes: the plain files'
  // way, and the reference the raw rows below are held to.
  bool ReadPlainRow(std::string* error) {
    for (size_t i = 0; i < samples_.size(); ++i) {
      int64_t value = 0;
      if (!ReadPlainSample(&value, error)) return false;
      if (value > maxval_) return AboveLargest(error);
      samples_[i] = Scaled(value);
    }
    return true;
  }

  // A raw row read whole. Samples of a byte up to 255 are the row as
  // read; others are scaled through a table of every value up to the
  // largest, each tested against it.
  bool ReadRawRow(const uint8_t** samples, std::string* error) {
    if (std::fread(raw_.data(), 1, raw_.size(), stream_) != raw_.size()) return EndsEarly(error);
    if (sampleBytes_ == 1 && maxval_ == MAX_GREY) {
      *samples = raw_.data();
      return true;
    }
    if (scale_.empty()) {
      scale_.resize(static_cast<size_t>(maxval_) + 1);
      for (int64_t value = 0; value <= maxval_; ++value) scale_[static_cast<size_t>(value)] = Scaled(value);
    }
    const uint32_t largest = static_cast<uint32_t>(maxval_);
    const uint8_t* __restrict in = raw_.data();
    uint8_t* __restrict out = samples_.data();
    const size_t count = samples_.size();
    bool within = true;
    for (size_t i = 0; i < count; ++i) {
      const uint32_t value = sampleBytes_ == 1 ? in[i] : (uint32_t{in[2 * i]} << 8 | in[2 * i + 1]);
      within &= value <= largest;
      out[i] = scale_[std::min(value, largest)];
    }
    if (!within) return AboveLargest(error);
    *samples = out;
    return true;
  }

  bool EndsEarly(std::string* error) const {
    *error = std::string(Kind()) + " data ends early at line " + std::to_string(nextRow_);
    return false;
  }

  bool ReadPlainSample(int64_t* value, std::string* error) {
    if (!SkipSeparators(stream_)) return EndsEarly(error);
    if (ReadField(stream_, value)) return true;
    *error = std::string(Kind()) + " data is not a number at line " + std::to_string(nextRow_);
    return false;
  }

  // To 8 bits, rounded, as netpbm's pnmdepth scales.
  uint8_t Scaled(int64_t value) const {
    return static_cast<uint8_t>((value * MAX_GREY + maxval_ / 2) / maxval_);
  }

  FILE* stream_;
  bool plain_;
  size_t channels_;  // 1 grey, 3 red, green, blue
  int32_t width_;
  int32_t height_;
  int64_t maxval_;
  size_t sampleBytes_;
  std::vector<uint8_t> raw_;      // a raw row as read
  std::vector<uint8_t> samples_;  // a row's samples at 8 bits
  std::vector<uint8_t> scale_;    // raw rows: every value's sample at 8 bits
  int32_t nextRow_ = 0;
};

// The kind by the second byte of "P2"; 0 for one that is not PGM or PPM.
struct ColourMagic {
  char digit;
  bool plain;
  size_t channels;
};

constexpr ColourMagic COLOUR_MAGICS[] = {
    {.digit = '2', .plain = true, .channels = 1},
    {.digit = '3', .plain = true, .channels = 3},
    {.digit = '5', .plain = false, .channels = 1},
    {.digit = '6', .plain = false, .channels = 3},
};

const ColourMagic* FindColourMagic(char digit) {
  for (const ColourMagic& magic : COLOUR_MAGICS)
    if (magic.digit == digit) return &magic;
  return nullptr;
}

constexpr int64_t LARGEST_MAXVAL = 65535;

}  // namespace

std::unique_ptr<ImageWriter> MakePnmWriter(FILE* stream, PnmKind kind) {
  return std::make_unique<PnmWriter>(stream, kind);
}

bool IsPbmSignature(const uint8_t* bytes, size_t count) {
  return count >= 2 && bytes[0] == 'P' && (bytes[1] == '1' || bytes[1] == '4');
}

bool OpenPbmSource(FILE* stream, std::unique_ptr<BilevelSource>* source, std::string* error) {
  char magic[2];
  int64_t width = 0;
  int64_t height = 0;
  bool fields =
      std::fread(magic, 1, 2, stream) == 2 && ReadField(stream, &width) && ReadField(stream, &height);
  if (!fields || magic[0] != 'P' || (magic[1] != '1' && magic[1] != '4')) {
    std::fclose(stream);
    *error = "PBM header is corrupt";
    return false;
  }
  if (!FitsImgHeader(width, height, error)) {
    std::fclose(stream);
    return false;
  }
  *source = std::make_unique<PbmSource>(stream, magic[1] == '1', static_cast<int32_t>(width),
                                        static_cast<int32_t>(height));
  return true;
}

bool IsPnmSignature(const uint8_t* bytes, size_t count) {
  return IsPbmSignature(bytes, count) ||
         (count >= 2 && bytes[0] == 'P' && FindColourMagic(static_cast<char>(bytes[1])) != nullptr);
}

bool OpenPnmColourSource(FILE* stream, std::unique_ptr<ColourSource>* source, std::string* error) {
  char magic[2];
  int64_t width = 0;
  int64_t height = 0;
  int64_t maxval = 0;
  const ColourMagic* kind = nullptr;
  bool fields = std::fread(magic, 1, 2, stream) == 2 && magic[0] == 'P' &&
                (kind = FindColourMagic(magic[1])) != nullptr && ReadField(stream, &width) &&
                ReadField(stream, &height) && ReadField(stream, &maxval);
  if (!fields || maxval < 1 || maxval > LARGEST_MAXVAL) {
    std::fclose(stream);
    *error = kind == nullptr ? "not a PGM or PPM file"
                             : std::string(kind->channels == 1 ? "PGM" : "PPM") + " header is corrupt";
    return false;
  }
  if (!FitsImgHeader(width, height, error)) {
    std::fclose(stream);
    return false;
  }
  *source = std::make_unique<PnmColourSource>(
      stream, kind->plain, kind->channels, static_cast<int32_t>(width), static_cast<int32_t>(height), maxval);
  return true;
}

}  // namespace imgtool
