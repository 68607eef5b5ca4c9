// SPDX-License-Identifier: MIT
// image.h - how images move through imgtool: decoded IMG lines go to an
// ImageWriter one row at a time; 1-bit rows for a save come from a
// BilevelSource one row at a time. A writer never holds a whole image; a
// source holds one only where its file's order leaves no choice: an
// interlaced PNG, whose passes come in any order of rows, is gathered whole
// at one bit per pixel before its first row is handed over.
#ifndef IMGTOOL_IMAGE_H
#define IMGTOOL_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "img.h"

namespace imgtool {

// The largest width and height an IMG header can hold.
constexpr int32_t IMG_MAX_SIDE = 65535;
// Above this resolution the header's pixel size rounds to 0 microns, which
// reads back as 150 dpi.
constexpr int32_t IMG_LARGEST_DPI = 50800;

// Dots per inch across and down, as an input file records them; 0 where
// it records none.
struct Resolution {
  int32_t across = 0;
  int32_t down = 0;
};

// An image as the filter delivers it: rows at the file's depth (1 bit per
// pixel most significant bit first, 4 bits the left pixel in the high
// nibble, or 8 bits), every value an index into the palette; or 24 bits,
// blue, green, red a pixel, with no palette.
struct ImageLayout {
  int32_t width = 0;
  int32_t height = 0;
  int32_t bitsPerPixel = 0;
  std::vector<PaletteEntry> palette;
  int32_t xResolution = 0;  // dots per inch
  int32_t yResolution = 0;
};

// The depth of rows that carry their colour themselves, with no palette.
constexpr int32_t TRUE_COLOUR_BITS = 24;

// Bytes of one row of `width` pixels at `bitsPerPixel` (1, 4, 8 or 24).
size_t RowBytes(int32_t width, int32_t bitsPerPixel);

// Palette index of pixel x of a row laid out as above.
uint32_t PixelValue(const uint8_t* row, int32_t x, int32_t bitsPerPixel);

bool IsGrey(const PaletteEntry& entry);

// True for an entry that reads as black ink rather than white paper.
bool IsDark(const PaletteEntry& entry);

// Luminance 0 to 255 of an 8-bit red, green, blue.
int Luminance(int red, int green, int blue);

// What a pixel is on a 1-bit page.
enum class Ink { BLACK, WHITE, NEITHER };

// --threshold not given: only black and white pixels make a 1-bit page.
constexpr int NO_THRESHOLD = -1;

// The one rule for a pixel's ink (over white paper already, where it was
// transparent): with a threshold (0 to 255) black when its luminance is
// below it, else white; without one black for 0, 0, 0, white for 255,
// 255, 255, and neither for any other colour.
Ink InkOfColour(int red, int green, int blue, int threshold);

// Writes an image file row by row, top row first. Begin comes once before
// the first row; Finish once after the last. A false result says why in
// *error, and no further call follows.
class ImageWriter {
 public:
  virtual ~ImageWriter() = default;
  // Whether the writer's type can hold the image at all, asked before
  // Begin: a refusal is about the input ("its palette is not all grey"),
  // where a failed Begin is the output's.
  virtual bool Holds(const ImageLayout&, std::string*) const { return true; }
  virtual bool Begin(const ImageLayout& layout, std::string* error) = 0;
  virtual bool WriteRow(const uint8_t* row, std::string* error) = 0;
  virtual bool Finish(std::string* error) = 0;
};

// A 1-bit image read row by row, top row first: ceil(width / 8) bytes a
// row, pixel 0 in the most significant bit, 1 = black, padding bits 0.
class BilevelSource {
 public:
  virtual ~BilevelSource() = default;
  virtual int32_t Width() const = 0;
  virtual int32_t Height() const = 0;
  virtual Resolution StoredResolution() const { return {}; }
  virtual bool ReadRow(uint8_t* row, std::string* error) = 0;

  // ReadRow in two steps, for a reader on another thread: the next row as
  // the source decodes it (StoredRowBytes() bytes), then that row made a
  // 1-bit row. ConvertRow may run while ReadStoredRow reads a later row,
  // so it reads only what is fixed once the source is open. By default a
  // stored row is the 1-bit row.
  virtual size_t StoredRowBytes() const;
  virtual bool ReadStoredRow(uint8_t* stored, std::string* error) { return ReadRow(stored, error); }
  virtual bool ConvertRow(const uint8_t* stored, uint8_t* row, std::string* error) const;
};

// The bytes of a pixel of a colour row.
constexpr size_t RGB_BYTES = 3;

// The colours a table run's bytes index: 0xRRGGBB each.
constexpr size_t PIXEL_TABLE_ENTRIES = 256;

// Pixels as a colour source holds them: RGB_BYTES each (red, green,
// blue), or, where the source has a table, one byte each, an index into
// the table (a PNG's palette, the greys of a grey image). The bytes stay
// valid until the source's next call.
struct PixelRun {
  const uint8_t* bytes = nullptr;
  size_t count = 0;
  const uint32_t* table = nullptr;  // PIXEL_TABLE_ENTRIES entries, or none
};

// An image read row by row, top row first, whatever its file holds: red,
// green, blue of 8 bits each, over white paper where the file is
// transparent.
class ColourSource {
 public:
  // Takes pixels; false to stop.
  using PixelVisitor = std::function<bool(const PixelRun& run)>;

  virtual ~ColourSource() = default;
  virtual int32_t Width() const = 0;
  virtual int32_t Height() const = 0;
  virtual Resolution StoredResolution() const { return {}; }
  // The next row as the source holds it: a run of Width() pixels.
  virtual bool ReadRun(PixelRun* run, std::string* error) = 0;
  // The next row as 3 x width bytes of red, green, blue: ReadRun, a
  // table's indices looked up.
  bool ReadRow(uint8_t* row, std::string* error);
  // Instead of reading rows: every pixel once, in the order the file
  // stores them (an interlaced PNG's passes need not be gathered), until
  // visit says stop. By default the rows in order.
  virtual bool VisitPixels(const PixelVisitor& visit, std::string* error);
  // True when the file's header alone shows every pixel black or white
  // (a 1-bit grey PNG), so that no pixel need be looked at to know it.
  virtual bool KnownBilevel() const { return false; }
};

// The run's pixels as red, green, blue: 3 x run.count bytes.
void ExpandRun(const PixelRun& run, uint8_t* rgb);

// The table of a grey image: entry v is grey v.
const uint32_t* GreyTable();

// The 1-bit rows of a colour source by InkOfColour at the threshold given;
// a pixel that is neither fails its row with notBilevel as the error.
// Takes ownership of the source.
std::unique_ptr<BilevelSource> MakeInkSource(std::unique_ptr<ColourSource> colours, int threshold,
                                             std::string notBilevel);

// Clears the bits after the last pixel of a 1-bit row.
void ClearPadding(uint8_t* row, int32_t width);

// "W x H"
std::string SizeText(int64_t width, int64_t height);

// "the image is empty (W x H); there is nothing to write"
std::string EmptyImageText(int64_t width, int64_t height);

// Refuses sizes an IMG header cannot hold, and images of no pixels.
bool FitsImgHeader(int64_t width, int64_t height, std::string* error);

}  // namespace imgtool

#endif  // IMGTOOL_IMAGE_H
