// SPDX-License-Identifier: MIT
// make_tool_seeds - writes the seed inputs of the tool's reader targets:
// PNGs of every colour type and bit depth, interlaced and not, with
// palettes, transparency and text chunks, chunks that declare far more
// than the file holds, and truncations, each behind fuzz_png_reader's
// control bytes; and raw and plain PBMs with comments, odd widths, width 0
// and early ends for fuzz_pbm_reader (and PGM and PPM, which it reads too).
//
//   make_tool_seeds DIR   writes DIR/fuzz_png_reader/* and DIR/fuzz_pbm_reader/*
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "png_chunks.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Binary mode keeps bytes such as 0x0A as they are on platforms that translate line ends. An
// existing file is replaced.
void Write(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Copies by the string's length, not up to a zero byte, so zero samples inside an image survive.
Bytes FromText(const std::string& text) { return Bytes(text.begin(), text.end()); }

// ---- PNG through libpng ---------------------------------------------------

struct PngSeed {
  const char* name;
  int width;
  int height;
  int colourType;
  int bitDepth;
  bool interlaced;
  // Takes effect for palette and plain grey images only; EncodePng ignores it for the other colour
  // types.
  bool transparency;
  bool text;
};

// libpng calls this many times for one image, with a piece of the file each time. The io pointer
// is the out vector that EncodePng registered, so the pieces gather there in order.
void AppendToBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// There is nothing to flush, but a function must be given: with a null pointer libpng would fall
// back on its own flush, which treats the io pointer as a FILE.
void NoFlush(png_structp) {}

// Samples per pixel. Grey and palette images both fall to the default of 1.
int Channels(int colourType) {
  switch (colourType) {
    case PNG_COLOR_TYPE_RGB:
      return 3;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return 2;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      return 4;
    default:
      return 1;
  }
}

// One bit can index 2 entries only; the deeper palette seeds use all 4 that EncodePng defines.
int PaletteCount(int bitDepth) { return bitDepth == 1 ? 2 : 4; }

// Pixels of a pattern: black, white and (where the depth allows) grey;
// palette indices stay inside the palette.
Bytes Row(const PngSeed& seed, int y) {
  // Rounded up to whole bytes: 13 grey pixels of 1 bit need 2 bytes, and 3 RGB pixels of 16 bits
  // need 144 bits, or 18 bytes.
  const size_t bits = static_cast<size_t>(seed.width) * Channels(seed.colourType) * seed.bitDepth;
  Bytes row((bits + 7) / 8);
  if (seed.colourType == PNG_COLOR_TYPE_PALETTE) {
    for (int x = 0; x < seed.width; ++x) {
      const int index = (x + y) % PaletteCount(seed.bitDepth);
      const int bit = x * seed.bitDepth;
      // Packs from the high bits down, as PNG does. At 4 bits, pixel 0 is shifted by 4 and pixel 1
      // by 0, both into byte 0. The OR relies on the row starting out as zeros and on the bit
      // depth dividing 8.
      row[bit / 8] |= static_cast<uint8_t>(index << (8 - seed.bitDepth - bit % 8));
    }
    return row;
  }
  // Works on bytes, not pixels. Row 0 begins 0xFF, 37, 74, 0xFF, and adding y moves the 0xFF bytes
  // along from row to row.
  for (size_t i = 0; i < row.size(); ++i)
    row[i] = static_cast<uint8_t>((i + y) % 3 == 0 ? 0xFF : (i * 37 + y));
  return row;
}

// No object with a destructor here: libpng's errors jump out of it.
bool EncodePng(png_structp png, png_infop info, const PngSeed& seed, Bytes* out, png_bytep* rows) {
  // Must come before the other libpng calls here, since an error in any of them jumps back to this
  // line and returns false. The vectors belong to MakePng, where the jump does not skip their
  // destructors.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, AppendToBytes, NoFlush);
  png_set_IHDR(png, info, seed.width, seed.height, seed.bitDepth, seed.colourType,
               seed.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_color palette[4] = {{0, 0, 0}, {255, 255, 255}, {128, 128, 128}, {255, 0, 0}};
  if (seed.colourType == PNG_COLOR_TYPE_PALETTE)
    png_set_PLTE(png, info, palette, PaletteCount(seed.bitDepth));
  // Opaque, transparent, half and opaque, matched by position to the palette. A 1-bit image uses
  // the first two, so its white is transparent.
  png_byte alpha[4] = {255, 0, 128, 255};
  // Left at zero, the key makes the grey sample 0, black, the transparent one.
  png_color_16 key{};
  if (seed.transparency && seed.colourType == PNG_COLOR_TYPE_PALETTE)
    png_set_tRNS(png, info, alpha, PaletteCount(seed.bitDepth), nullptr);
  if (seed.transparency && seed.colourType == PNG_COLOR_TYPE_GRAY) png_set_tRNS(png, info, nullptr, 0, &key);
  png_text text[2] = {};
  // One plain and one compressed entry, so that a reader meets both a tEXt and a zTXt chunk.
  text[0].compression = PNG_TEXT_COMPRESSION_NONE;
  text[0].key = const_cast<char*>("Comment");
  text[0].text = const_cast<char*>("a seed");
  text[1].compression = PNG_TEXT_COMPRESSION_zTXt;
  text[1].key = const_cast<char*>("Description");
  text[1].text = const_cast<char*>("compressed text, compressed text, compressed text");
  if (seed.text) png_set_text(png, info, text, 2);
  png_write_info(png, info);
  // Takes whole rows even for an interlaced image; libpng picks the pixels of each pass itself.
  png_write_image(png, rows);
  png_write_end(png, info);
  return true;
}

Bytes MakePng(const PngSeed& seed) {
  std::vector<Bytes> rows;
  for (int y = 0; y < seed.height; ++y) rows.push_back(Row(seed, y));
  std::vector<png_bytep> pointers;
  // These point into the buffers of rows, which must therefore stay alive and unchanged until
  // EncodePng returns.
  for (Bytes& row : rows) pointers.push_back(row.data());
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  Bytes out;
  // After an error out may hold the start of a file; it is dropped, so a failed image comes back
  // empty.
  if (!EncodePng(png, info, seed, &out, pointers.data())) out.clear();
  png_destroy_write_struct(&png, &info);
  return out;
}

// ---- PNG by hand: chunks that lie about their length ----------------------

using pngchunks::Chunk;
using pngchunks::Deflated;
using pngchunks::Ihdr;
using pngchunks::LyingChunk;
using pngchunks::Png;

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

std::vector<std::pair<std::string, Bytes>> HandMadePngs() {
  std::vector<std::pair<std::string, Bytes>> seeds;
  // The declared length, 0x7FFFFFFF, is the largest that PNG allows. The list mixes standard chunk
  // types with abCd, which is not one.
  for (const char* type : {"tEXt", "zTXt", "iTXt", "sPLT", "iCCP", "eXIf", "PLTE", "tRNS", "IDAT", "abCd"})
    seeds.push_back({std::string("lying_") + type, Png({Ihdr(8, 1, 1, 0, 0), LyingChunk(type, 0x7FFFFFFF)})});
  // At 1 bit a pixel this size means 8192 bytes a row and about 512 MB in all, set against 100
  // bytes of image data.
  seeds.push_back({"interlaced_huge", Png({Ihdr(65535, 65535, 1, 0, 1), Chunk("IDAT", Deflated(Bytes(100))),
                                           Chunk("IEND", {})})});
  seeds.push_back({"wide", Png({Ihdr(70000, 1, 1, 0, 0), Chunk("IEND", {})})});
  // Each row starts with a filter byte, here 0 for none, followed by 2 bytes for its 9 pixels.
  seeds.push_back(
      {"plain_small",
       Png({Ihdr(9, 2, 1, 0, 0), Chunk("IDAT", Deflated({0, 0xAA, 0x80, 0, 0x55, 0})), Chunk("IEND", {})})});
  return seeds;
}

void WritePngSeeds(const std::filesystem::path& folder) {
  const PngSeed seeds[] = {
      {"grey1", 13, 5, PNG_COLOR_TYPE_GRAY, 1, false, false, false},
      {"grey1_interlaced", 13, 11, PNG_COLOR_TYPE_GRAY, 1, true, false, true},
      {"grey2", 7, 3, PNG_COLOR_TYPE_GRAY, 2, false, true, false},
      {"grey8", 5, 4, PNG_COLOR_TYPE_GRAY, 8, true, false, false},
      {"grey16", 3, 3, PNG_COLOR_TYPE_GRAY, 16, false, false, true},
      {"palette1", 17, 2, PNG_COLOR_TYPE_PALETTE, 1, false, true, false},
      {"palette4_interlaced", 9, 9, PNG_COLOR_TYPE_PALETTE, 4, true, true, false},
      {"palette8", 4, 4, PNG_COLOR_TYPE_PALETTE, 8, false, false, true},
      {"rgb8", 6, 2, PNG_COLOR_TYPE_RGB, 8, false, false, false},
      {"rgb16_interlaced", 3, 5, PNG_COLOR_TYPE_RGB, 16, true, false, false},
      {"grey_alpha8", 4, 3, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false, false},
      {"rgba8", 5, 2, PNG_COLOR_TYPE_RGB_ALPHA, 8, true, false, true},
      {"rgba16", 2, 2, PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false, false},
  };
  std::filesystem::create_directories(folder);
  for (const PngSeed& seed : seeds) {
    Bytes png = MakePng(seed);
    // As the first control byte, 0 means no threshold, so the colour readings run too, and 128 is
    // a threshold. The 0 after it has the chunk CRCs rewritten.
    for (uint8_t control : {0, 128}) {
      Bytes input = Join({{control, 0}, png});
      Write(folder / (std::string(seed.name) + "_" + std::to_string(control)), input);
    }
    // Cut inside the image data.
    Bytes cut =
        Join({{128, 0}, Bytes(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() * 3 / 4))});
    Write(folder / (std::string(seed.name) + "_truncated"), cut);
  }
  // Written with a threshold only. The CRC rewriting in fuzz_png_reader stops at a chunk longer
  // than the rest of the file, so a lying chunk reaches libpng unchanged.
  for (const auto& [name, png] : HandMadePngs()) Write(folder / name, Join({{128, 0}, png}));
}

// ---- PBM ------------------------------------------------------------------

void WritePbmSeeds(const std::filesystem::path& folder) {
  // A literal turned into a string without a length ends at its first zero byte, which is why
  // images with zero samples pass one. Several seeds promise more than they hold: raw_short needs
  // 100 rows of 13 bytes and has 2 bytes. ppm_above_maxval has a sample of 8 where the maximum is
  // 7, and the width in number_overflow does not fit in 64 bits.
  const std::pair<const char*, std::string> seeds[] = {
      {"raw", std::string("P4\n9 2\n\xAA\x80\x55\x00", 12)},
      {"raw_comments", std::string("P4 # width next\n16\n# height\n2\n\x01\x02\x03\x04", 31)},
      {"raw_short", "P4\n100 100\n\xFF\xFF"},
      {"raw_width0", "P4\n0 5\n"},
      {"raw_huge", "P4\n65535 65535\nabc"},
      {"raw_too_large", "P4\n70000 1\n"},
      {"plain", "P1\n3 2\n1 0 1\n0 1 0\n"},
      {"plain_packed", "P1 4 2 10100101"},
      {"plain_bad_pixel", "P1\n2 2\n1 2\n0 0\n"},
      {"plain_comment_in_data", "P1\n2 2\n1 # a comment\n0\n1 1\n"},
      {"header_corrupt", "P4\nwide 3\n"},
      {"number_overflow", "P4\n99999999999999999999 1\n"},
      // PGM and PPM, plain and raw, of 1 and 2 bytes a sample.
      {"pgm_plain", "P2\n3 2\n15\n0 7 15\n15 7 0\n"},
      {"pgm_raw", std::string("P5\n3 2\n255\n\x00\x80\xFF\xFF\x80\x00", 17)},
      {"pgm_raw_16", std::string("P5 2 1 65535\n\x12\x34\xFF\xFF", 17)},
      {"pgm_maxval_1", "P2 4 1 1 0 1 1 0"},
      {"ppm_plain", "P3\n2 1\n255\n255 0 0 0 0 255\n"},
      {"ppm_raw", std::string("P6\n2 1\n255\n\xFF\x00\x00\x00\x00\xFF", 17)},
      {"ppm_above_maxval", "P3 1 1 7 1 8 3"},
      {"ppm_short", "P6\n100 100\n255\nabc"},
  };
  // An output stream does not create missing folders, so this has to precede the writes.
  std::filesystem::create_directories(folder);
  for (const auto& [name, text] : seeds) Write(folder / name, FromText(text));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_tool_seeds DIR\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  WritePngSeeds(folder / "fuzz_png_reader");
  WritePbmSeeds(folder / "fuzz_pbm_reader");
  return 0;
}
