// SPDX-License-Identifier: MIT
// image.cpp - row layouts and palette tests shared by the readers and writers.
#include "convert/image.h"

#include <array>
#include <cstring>

namespace imgtool {
namespace {

// Turns source rows into the shapes other code needs: red, green, blue bytes, 1-bit ink rows,
// palette indices. A colour source supplies its pixels through ReadRun; ReadRow widens that run
// with ExpandRun, and the source made by MakeInkSource pulls such rows and passes each pixel
// through InkOfColour. Rows are consumed in order, so every read moves the underlying source on by
// one row.
constexpr int DARK_BELOW = 128;  // luminance under half of 255 reads as ink

}  // namespace

// Adding 7 rounds up to whole bytes: 9 pixels at 1 bit give 16 / 8 = 2. The width must not be
// negative, since the cast would make it huge.
size_t RowBytes(int32_t width, int32_t bitsPerPixel) {
  return (static_cast<size_t>(width) * static_cast<size_t>(bitsPerPixel) + 7) / 8;
}

uint32_t PixelValue(const uint8_t* row, int32_t x, int32_t bitsPerPixel) {
  switch (bitsPerPixel) {
    case 1:
      return (row[x / 8] >> (7 - x % 8)) & 1u;
    case 4:
      return x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 0x0Fu;
    default:
      // Every other depth is taken as one byte a pixel, so a 24-bit row, which holds no indices,
      // must not come here.
      return row[x];
  }
}

bool IsGrey(const PaletteEntry& entry) { return entry.red == entry.green && entry.green == entry.blue; }

// The weights add up to 1000, so a grey keeps its value: 255 gives 255500 / 1000 = 255.
int Luminance(int red, int green, int blue) {
  // ITU-R BT.601 weights, rounded to the nearest integer.
  return (299 * red + 587 * green + 114 * blue + 500) / 1000;
}

Ink InkOfColour(int red, int green, int blue, int threshold) {
  constexpr int FULL = 255;
  // A threshold of 0 makes every pixel white, as no luminance is below 0.
  if (threshold != NO_THRESHOLD) return Luminance(red, green, blue) < threshold ? Ink::BLACK : Ink::WHITE;
  if (red == 0 && green == 0 && blue == 0) return Ink::BLACK;
  if (red == FULL && green == FULL && blue == FULL) return Ink::WHITE;
  return Ink::NEITHER;
}

bool IsDark(const PaletteEntry& entry) { return Luminance(entry.red, entry.green, entry.blue) < DARK_BELOW; }

void ClearPadding(uint8_t* row, int32_t width) {
  int32_t usedBits = width % 8;
  // For width 10, two bits are used and the mask's low byte is 0xC0. With a multiple of 8 there is
  // no partial byte, and row[width / 8] would lie past the row.
  if (usedBits != 0) row[width / 8] &= static_cast<uint8_t>(0xFF00 >> usedBits);
}

std::string SizeText(int64_t width, int64_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

std::string EmptyImageText(int64_t width, int64_t height) {
  return "the image is empty (" + SizeText(width, height) + "); there is nothing to write";
}

bool FitsImgHeader(int64_t width, int64_t height, std::string* error) {
  if (width <= 0 || height <= 0) {
    *error = EmptyImageText(width, height);
    return false;
  }
  if (width <= IMG_MAX_SIDE && height <= IMG_MAX_SIDE) return true;
  *error = "too large for a GEM IMG file: " + SizeText(width, height) + " (at most " +
           SizeText(IMG_MAX_SIDE, IMG_MAX_SIDE) + ")";
  return false;
}

namespace {

class InkSource final : public BilevelSource {
 public:
  InkSource(std::unique_ptr<ColourSource> colours, int threshold, std::string notBilevel)
      : colours_(std::move(colours)),
        threshold_(threshold),
        notBilevel_(std::move(notBilevel)),
        rgb_(static_cast<size_t>(colours_->Width()) * RGB_BYTES) {}

  int32_t Width() const override { return colours_->Width(); }
  int32_t Height() const override { return colours_->Height(); }
  Resolution StoredResolution() const override { return colours_->StoredResolution(); }

  bool ReadRow(uint8_t* row, std::string* error) override {
    if (!colours_->ReadRow(rgb_.data(), error)) return false;
    // Only black pixels set bits below, so white pixels and the padding rely on this clearing.
    std::memset(row, 0, RowBytes(Width(), 1));
    const uint8_t* pixel = rgb_.data();
    for (int32_t x = 0; x < Width(); ++x, pixel += RGB_BYTES) {
      const Ink ink = InkOfColour(pixel[0], pixel[1], pixel[2], threshold_);
      if (ink == Ink::NEITHER) {
        *error = notBilevel_;
        return false;
      }
      if (ink == Ink::BLACK) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
    return true;
  }

 private:
  // Must stay declared before rgb_: members are initialised in this order, and rgb_ takes its size
  // from colours_.
  std::unique_ptr<ColourSource> colours_;
  int threshold_;
  std::string notBilevel_;
  std::vector<uint8_t> rgb_;
};

}  // namespace

std::unique_ptr<BilevelSource> MakeInkSource(std::unique_ptr<ColourSource> colours, int threshold,
                                             std::string notBilevel) {
  return std::make_unique<InkSource>(std::move(colours), threshold, std::move(notBilevel));
}

void ExpandRun(const PixelRun& run, uint8_t* rgb) {
  // A row of width 0 has no storage to copy from.
  if (run.count == 0) return;
  if (run.table == nullptr) {
    std::memcpy(rgb, run.bytes, run.count * RGB_BYTES);
    return;
  }
  for (size_t i = 0; i < run.count; ++i, rgb += RGB_BYTES) {
    const uint32_t colour = run.table[run.bytes[i]];
    // An entry 0x123456 becomes the bytes 0x12, 0x34, 0x56.
    rgb[0] = static_cast<uint8_t>(colour >> 16);
    rgb[1] = static_cast<uint8_t>(colour >> 8);
    rgb[2] = static_cast<uint8_t>(colour);
  }
}

const uint32_t* GreyTable() {
  // Static, so the pointer handed out stays valid and the same on every call; a caller can compare
  // it to recognise the table.
  static constexpr std::array<uint32_t, PIXEL_TABLE_ENTRIES> GREYS = [] {
    std::array<uint32_t, PIXEL_TABLE_ENTRIES> greys{};
    for (uint32_t grey = 0; grey < PIXEL_TABLE_ENTRIES; ++grey) greys[grey] = grey * 0x010101u;
    return greys;
  }();
  return GREYS.data();
}

bool ColourSource::ReadRow(uint8_t* row, std::string* error) {
  PixelRun run;
  if (!ReadRun(&run, error)) return false;
  ExpandRun(run, row);
  return true;
}

bool ColourSource::VisitPixels(const PixelVisitor& visit, std::string* error) {
  for (int32_t y = 0; y < Height(); ++y) {
    PixelRun run;
    if (!ReadRun(&run, error)) return false;
    // A visitor that stops early is a success; only a failed ReadRun returns false.
    if (!visit(run)) return true;
  }
  return true;
}

size_t BilevelSource::StoredRowBytes() const { return RowBytes(Width(), 1); }

// Matches the default ReadStoredRow, which already delivers 1-bit rows. A source that stores rows
// in another form has to override this, StoredRowBytes and ReadStoredRow together.
bool BilevelSource::ConvertRow(const uint8_t* stored, uint8_t* row, std::string*) const {
  std::memcpy(row, stored, RowBytes(Width(), 1));
  return true;
}

}  // namespace imgtool
