// pnm_files.cpp - the netpbm formats.
//
//   P4 W H\n  then rows of ceil(W / 8) bytes, 1 bit = black
//   P5 W H 255\n  then one grey byte a pixel
//   P6 W H 255\n  then red, green, blue a pixel
//   P1 W H  then one character 0 or 1 a pixel, white space between allowed
//
// Header fields are separated by white space, and a # starts a comment that
// runs to the end of its line.
#include "pnm_files.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace imgtool {
namespace {

constexpr int MAX_GREY = 255;  // the largest sample value of P5 and P6 files written
constexpr int64_t LARGEST_FIELD = INT32_MAX;

// ---- writing --------------------------------------------------------------

class PnmWriter final : public ImageWriter {
 public:
  PnmWriter(FILE* stream, PnmKind kind) : stream_(stream), kind_(kind) {}

  bool Begin(const ImageLayout& layout, std::string* error) override {
    layout_ = layout;
    if (kind_ == PnmKind::PBM && layout.bitsPerPixel != 1) {
      *error = "PBM holds 1-plane images only";
      return false;
    }
    if (kind_ == PnmKind::PGM)
      for (const PaletteEntry& entry : layout.palette)
        if (!IsGrey(entry)) {
          *error = "the image's palette is not all grey; write .ppm or .png instead";
          return false;
        }
    const std::string size = std::to_string(layout.width) + " " + std::to_string(layout.height);
    const std::string maximum = std::to_string(MAX_GREY);
    std::string header;
    switch (kind_) {
      case PnmKind::PBM:
        header = "P4\n" + size + "\n";
        out_.resize(RowBytes(layout.width, 1));
        break;
      case PnmKind::PGM:
        header = "P5\n" + size + "\n" + maximum + "\n";
        out_.resize(static_cast<size_t>(layout.width));
        break;
      case PnmKind::PPM:
        header = "P6\n" + size + "\n" + maximum + "\n";
        out_.resize(static_cast<size_t>(layout.width) * 3);
        break;
    }
    return Put(header.data(), header.size(), error);
  }

  bool WriteRow(const uint8_t* row, std::string* error) override {
    switch (kind_) {
      case PnmKind::PBM:
        MakeBitRow(row);
        break;
      case PnmKind::PGM:
        for (int32_t x = 0; x < layout_.width; ++x) out_[x] = Entry(row, x).red;
        break;
      case PnmKind::PPM:
        for (int32_t x = 0; x < layout_.width; ++x) {
          const PaletteEntry& entry = Entry(row, x);
          out_[3 * x] = entry.red;
          out_[3 * x + 1] = entry.green;
          out_[3 * x + 2] = entry.blue;
        }
        break;
    }
    return Put(out_.data(), out_.size(), error);
  }

  bool Finish(std::string* error) override {
    if (std::fflush(stream_) == 0) return true;
    *error = "cannot write: " + std::string(std::strerror(errno));
    return false;
  }

 private:
  const PaletteEntry& Entry(const uint8_t* row, int32_t x) const {
    uint32_t value = PixelValue(row, x, layout_.bitsPerPixel);
    // A value beyond the palette shows its last entry.
    if (value >= layout_.palette.size()) value = static_cast<uint32_t>(layout_.palette.size() - 1);
    return layout_.palette[value];
  }

  // PBM's 1 is black, whatever the palette makes of the file's 1.
  void MakeBitRow(const uint8_t* row) {
    const uint8_t zeroShows = IsDark(layout_.palette.front()) ? 0xFF : 0x00;
    const uint8_t oneShows = IsDark(layout_.palette.back()) ? 0xFF : 0x00;
    for (size_t i = 0; i < out_.size(); ++i)
      out_[i] = static_cast<uint8_t>((row[i] & oneShows) | (~row[i] & zeroShows));
    if (!out_.empty()) ClearPadding(out_.data(), layout_.width);
  }

  bool Put(const void* bytes, size_t count, std::string* error) {
    if (std::fwrite(bytes, 1, count, stream_) == count) return true;
    *error = "cannot write: " + std::string(std::strerror(errno));
    return false;
  }

  FILE* stream_;
  PnmKind kind_;
  ImageLayout layout_;
  std::vector<uint8_t> out_;
};

// ---- reading --------------------------------------------------------------

// Skips white space and comments; false at the end of the data.
bool SkipSeparators(FILE* stream) {
  for (;;) {
    int c = std::fgetc(stream);
    if (c == EOF) return false;
    if (c == '#') {
      while (c != '\n' && c != EOF) c = std::fgetc(stream);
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
  // Exactly one white space character ends the last field of a raw header;
  // in a plain file what follows is parsed as separators anyway.
  if (c != EOF && !std::isspace(c)) std::ungetc(c, stream);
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

  bool ReadRawRow(uint8_t* row, std::string* error) {
    const size_t rowBytes = RowBytes(width_, 1);
    if (std::fread(row, 1, rowBytes, stream_) != rowBytes) return EndsEarly(error);
    if (rowBytes != 0) ClearPadding(row, width_);
    return true;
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

  FILE* stream_;
  bool plain_;
  int32_t width_;
  int32_t height_;
  int32_t nextRow_ = 0;
};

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

}  // namespace imgtool
