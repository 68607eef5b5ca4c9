// SPDX-License-Identifier: MIT
// make_seeds - writes the seed inputs of the fuzz targets: small IMG files
// that use every record kind, vertical replication, 4 and 8 planes, long
// headers and truncations, XIMG files of every kind (their own palettes
// at 1 to 8 planes, grey, 24- and 32-bit; one cut inside its palette, one
// of another colour model), the other kinds (ST palettes, STTT, TIMG,
// 3-byte pixels), version 3's records, padded planes the first line does
// not tell, each behind the control bytes of fuzz_load; and a few images
// for fuzz_roundtrip.
//
//   make_seeds DIR   writes DIR/fuzz_load/* and DIR/fuzz_roundtrip/*
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "files.h"
#include "img_writer.h"

namespace {

using testkernel::Bytes;

// Header passes this word on every call. Of the seeds built through Header, only long_header asks
// for a ninth word. three_byte_pixels also has nine words, but goes through KindHeader and sets
// its own value, 3.
constexpr int NINTH_WORD = 0xBEEF;

// The defaults let most seeds give only planes, width and height. The pattern length is not
// checked here, so pattern_p0 can pass 0 and pattern_p2 can pass 2.
Bytes Header(int planes, int width, int height, int patternLength = 1,
             int words = testkernel::BASIC_HEADER_WORDS) {
  // Designated initialisers must follow the order in which HeaderFields declares its members.
  // Members not named here keep the defaults of that type.
  return testkernel::MakeHeader(testkernel::HeaderFields{.planes = planes,
                                                         .width = width,
                                                         .height = height,
                                                         .patternLength = patternLength,
                                                         .headerWords = words,
                                                         .ninthWord = NINTH_WORD});
}

// An XIMG header: the basic eight words (pattern length 1, or 3 for 24
// bits), "XIMG", the colour model, and a palette of 2^planes entries of
// 0..1000 when withPalette.
Bytes XimgHeader(int planes, int width, int height, bool withPalette, int colourModel = 0) {
  // The palette size follows from the planes: 1 plane gives 2 entries, 4 give 16 and 8 give 256.
  // The 24-bit seeds pass withPalette as false, so the shift is not taken for them and the palette
  // stays empty.
  const int entries = withPalette ? 1 << planes : 0;
  std::vector<std::array<int, 3>> palette(static_cast<size_t>(entries));
  // The remainder by 1001 keeps each channel within 0..1000, and the two multipliers make
  // neighbouring entries and channels differ. Entry 0 is 0, 331, 662 and entry 1 is 97, 428, 759;
  // the red of entry 11 wraps from 1067 to 66. The result is the same on every run, so the seeds
  // are reproducible.
  for (int i = 0; i < entries; ++i)
    for (int channel = 0; channel < 3; ++channel) palette[i][channel] = (i * 97 + channel * 331) % 1001;
  return testkernel::MakeHeader(testkernel::HeaderFields{.planes = planes,
                                                         .width = width,
                                                         .height = height,
                                                         .patternLength = planes == 24 ? 3 : 1,
                                                         .ximg = true,
                                                         .colourModel = colourModel,
                                                         .palette = palette});
}

// A header of another kind, or version: fields as given, 8 x 3 pixels
// unless said.
Bytes KindHeader(testkernel::HeaderFields fields) { return testkernel::MakeHeader(fields); }

// The first argument is taken by value, so appending to it leaves the caller's bytes alone. That
// also lets a shared control block such as anyChunk stand before many files.
Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The header's version word changed.
Bytes WithVersion(Bytes header, int version) {
  // Only the second byte of the header is written. The first stays as MakeHeader left it, so the
  // version must fit in one byte and the header must hold at least two.
  header[1] = static_cast<uint8_t>(version);
  return header;
}

// The bytes without their last `count`.
Bytes Cut(Bytes bytes, size_t count) {
  // The count must not exceed the size, or the unsigned subtraction wraps and resize is asked for
  // a huge length. ximg_cut_in_palette takes 7 bytes off a 16-entry palette; being odd, that also
  // splits a two-byte word.
  bytes.resize(bytes.size() - count);
  return bytes;
}

// One seed input. The name becomes the file name after "seed_", so names must differ within a
// target, or the later seed overwrites the earlier one.
struct Seed {
  std::string name;
  // Empty for fuzz_roundtrip. LoadSeeds puts these bytes in front of the file, and main never
  // writes them by themselves.
  Bytes control;  // chunk selector, option bits, bitmap depth, width
  // At first the IMG file alone; when LoadSeeds returns, the whole input with the control bytes in
  // front. main writes just this field.
  Bytes file;
};

std::vector<Seed> LoadSeeds() {
  // The three shared blocks leave depth and width at 0. A seed that needs others spells out its
  // four bytes, as wide_bitmap does with 5 and 0x40.
  const Bytes anyChunk = {200, 0, 0, 0};
  const Bytes tinyChunk = {0, 0, 0, 0};   // chunk size 1
  // The selector is one less than the chunk size, here 19 for 20 and above 0 for 1. The second
  // byte sets the clip option.
  const Bytes clipChunk = {19, 1, 0, 0};  // chunk size 20, clip
  // In padded_first_line_exact each of the 4 planes takes 2 bytes instead of 1, so a line is 8
  // bytes and the records add up to 4 + 4 + 6 + 2 + 8 = 24, three lines. The first record ends
  // after 4 bytes, just where an unpadded line would, so it does not give the padding away.
  // padded_24_bit needs 24 x 2 = 48 bytes a line: 5 and 11 patterns of 3 bytes fill the first, 16
  // the second.
  std::vector<Seed> seeds = {
      {.name = "solid_runs", .control = anyChunk, .file = Concat(Header(1, 80, 2), {0x05, 0x85, 0x7F, 0x0A})},
      {.name = "bit_string",
       .control = tinyChunk,
       .file = Concat(Header(1, 24, 1), {0x80, 0x03, 0xAA, 0xBB, 0xCC})},
      {.name = "pattern_p2",
       .control = anyChunk,
       .file = Concat(Header(1, 48, 1, 2), {0x00, 0x03, 0x12, 0x34})},
      {.name = "pattern_p0", .control = anyChunk, .file = Concat(Header(1, 8, 1, 0), {0x00, 0x04, 0x01})},
      {.name = "vertical_rep",
       .control = anyChunk,
       .file = Concat(Header(1, 16, 6), {0x00, 0x00, 0xFF, 0x04, 0x80, 0x02, 0xF0, 0x0F, 0x82, 0x02})},
      {.name = "vertical_midline",
       .control = anyChunk,
       .file = Concat(Header(1, 16, 1), {0x01, 0x00, 0x00, 0xFF, 0x03, 0x81})},
      {.name = "clip_overrun", .control = clipChunk, .file = Concat(Header(1, 80, 1), {0x05, 0x8A, 0x05})},
      {.name = "four_planes_w9",
       .control = anyChunk,
       .file = Concat(Header(4, 9, 2), {0x80, 0x08, 1, 2, 3, 4, 5, 6, 7, 8, 0x88})},
      {.name = "eight_planes_w3",
       .control = {7, 0, 3, 0},
       .file = Concat(Header(8, 3, 1), {0x80, 0x08, 0x80, 0x40, 0x20, 0, 0, 0, 0, 0xE0})},
      {.name = "long_header",
       .control = anyChunk,
       .file = Concat(Header(1, 8, 2, 1, 9), {0x80, 0x01, 0x55, 0x81})},
      {.name = "truncated", .control = anyChunk, .file = Concat(Header(1, 64, 3), {0x08, 0x80, 0x08, 1, 2})},
      {.name = "empty_image", .control = anyChunk, .file = Header(1, 0, 0)},
      {.name = "wide_bitmap", .control = {200, 0, 5, 0x40}, .file = Concat(Header(1, 8, 1), {0x81})},
      {.name = "ximg_one_plane",
       .control = anyChunk,
       .file = Concat(XimgHeader(1, 9, 2, true), {0x80, 0x02, 0xA5, 0x5A, 0x82})},
      {.name = "ximg_two_planes",
       .control = tinyChunk,
       .file = Concat(XimgHeader(2, 9, 1, true), {0x80, 0x04, 1, 2, 3, 4})},
      {.name = "ximg_four_planes",
       .control = {7, 0, 2, 0},
       .file = Concat(XimgHeader(4, 8, 2, true), {0x80, 0x04, 1, 2, 4, 8, 0x00, 0x04, 0x55})},
      {.name = "ximg_six_planes",
       .control = anyChunk,
       .file = Concat(XimgHeader(6, 16, 1, true), {0x80, 0x0C, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})},
      {.name = "ximg_eight_planes",
       .control = {40, 0, 1, 0},
       .file = Concat(XimgHeader(8, 8, 2, true), {0x80, 0x08, 1, 2, 3, 4, 5, 6, 7, 8, 0x88})},
      {.name = "ximg_grey", .control = anyChunk, .file = Concat(XimgHeader(8, 8, 1, false), {0x84, 0x04})},
      {.name = "ximg_24_bit",
       .control = {2, 0, 4, 0},
       .file = Concat(XimgHeader(24, 9, 3, false), {0x00, 0x00, 0xFF, 0x02, 0x00, 9, 10, 20, 30, 0x95, 0x80,
                                                    0x06, 1, 2, 3, 4, 5, 6, 0x2A})},
      {.name = "ximg_cut_in_palette", .control = anyChunk, .file = Cut(XimgHeader(4, 8, 1, true), 7)},
      {.name = "ximg_colour_model_1",
       .control = anyChunk,
       .file = Concat(XimgHeader(1, 8, 1, true, 1), {0x81})},
      {.name = "ximg_32_bit",
       .control = anyChunk,
       .file = Concat(KindHeader({.planes = 32, .width = 8, .height = 2, .patternLength = 4, .ximg = true}),
                      {0x00, 0x04, 0xFF, 0x10, 0x20, 0x30, 0x80, 0x10, 1,    2,   3,  4,
                       5,    6,    7,    8,    9,    10,   11,   12,   13,   14,  15, 16,
                       0x00, 0x00, 0xFF, 0x02, 0x00, 0x08, 0x00, 0x40, 0x50, 0x60})},
      {.name = "st_palette_two_planes",
       .control = tinyChunk,
       .file = Concat(KindHeader({.planes = 2,
                                  .width = 8,
                                  .height = 2,
                                  .extension = testkernel::Extension::ST_PALETTE,
                                  .stPalette = {0x0777, 0x0700, 0x0070, 0x0007}}),
                      {0x80, 0x02, 0x55, 0x33, 0x81, 0x01})},
      {.name = "sttt_four_planes",
       .control = anyChunk,
       .file = Concat(KindHeader({.planes = 4,
                                  .width = 16,
                                  .height = 1,
                                  .extension = testkernel::Extension::STTT,
                                  .stPalette = {0x0123, 0x0456, 0x0701, 0x0777},
                                  .stttCount = 4}),
                      {0x80, 0x08, 1, 2, 3, 4, 5, 6, 7, 8})},
      {.name = "timg_version_3",
       .control = {3, 0, 0, 0},
       .file = Concat(KindHeader({.planes = 15,
                                  .width = 8,
                                  .height = 3,
                                  .version = 3,
                                  .extension = testkernel::Extension::TIMG}),
                      {0xFF, 0x98, 0x80, 0x05, 1, 2, 3, 4, 5, 0x00, 0x00, 0x0D, 0x00, 0x10, 0x3C})},
      {.name = "snapshot_version_3",
       .control = anyChunk,
       .file = Concat(
           KindHeader({.planes = 4, .width = 16, .height = 6, .version = 3}),
           {0x89, 0x80, 0x03, 0x12, 0x34, 0x56, 0x00, 0x00, 0x06, 0x00, 0x00, 0xFF, 0x02, 0x80, 0x08, 9, 8,
            7,    6,    5,    4,    3,    2,    0x00, 0x00, 0x00, 0x00, 0x02, 0xAA, 0x80, 0x00, 1,    2, 3,
            4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14,   15,   16,   17,   18})},
      {.name = "three_byte_pixels",
       .control = anyChunk,
       .file = Concat(
           KindHeader(
               {.planes = 1, .width = 8, .height = 2, .patternLength = 3, .headerWords = 9, .ninthWord = 3}),
           {0x00, 0x01, 10, 20, 30, 0x82, 0x80, 0x03, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x88})},
      {.name = "padded_first_line_exact",
       .control = tinyChunk,
       .file =
           Concat(Header(4, 8, 3), {0x80, 0x04, 0x11, 0x00, 0x22, 0x00, 0x80, 0x04, 0x33, 0x00, 0x44, 0x00,
                                    0x80, 0x06, 0x55, 0x00, 0x66, 0x00, 0x77, 0x00, 0x80, 0x02, 0x88, 0x00,
                                    0x80, 0x08, 0x99, 0x00, 0xAA, 0x00, 0xBB, 0x00, 0xCC, 0x00})},
      {.name = "padded_24_bit",
       .control = anyChunk,
       .file = Concat(XimgHeader(24, 5, 2, false),
                      {0x00, 0x05, 1, 2, 3, 0x00, 0x0B, 4, 5, 6, 0x00, 0x10, 7, 8, 9})},
      {.name = "version_2_ximg",
       .control = anyChunk,
       .file = Concat(WithVersion(XimgHeader(4, 8, 1, true), 2), {0x80, 0x04, 1, 2, 3, 4})},
  };
  // Done once, after the list, so that the entries above can show plain IMG files. Running it
  // twice would put the control bytes in front twice. Concat finishes its own copy before the
  // assignment replaces seed.file, which it reads from.
  for (Seed& seed : seeds) seed.file = Concat(seed.control, seed.file);
  return seeds;
}

// These inputs have no IMG header and no control bytes, and nothing is added later: file is the
// complete input, 13 bytes for noise.
std::vector<Seed> RoundtripSeeds() {
  return {
      {.name = "blank", .control = {}, .file = {0x00, 0x40, 0x04, 0x00, 0x00}},
      {.name = "noise",
       .control = {},
       .file = {0x01, 0x00, 0x10, 0x00, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11}},
      {.name = "inverted_runs",
       .control = {},
       .file = {0x04, 0x10, 0x03, 0x01, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xAA, 0xAA, 0xAA, 0x55}},
      {.name = "odd_width", .control = {}, .file = {0x00, 0x0B, 0x07, 0x00, 0xE0, 0x01, 0xFF}},
  };
}

}  // namespace

int main(int argc, char** argv) {
  // Exactly one argument is accepted. A wrong call ends with 2, which keeps it apart from 1, a
  // seed that could not be written.
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds DIR\n");
    return 2;
  }
  std::filesystem::path root(argv[1]);
  // The first member is both the target's name and its folder under DIR. Both lists are built
  // before anything is written.
  const std::pair<const char*, std::vector<Seed>> targets[] = {{"fuzz_load", LoadSeeds()},
                                                               {"fuzz_roundtrip", RoundtripSeeds()}};
  bool ok = true;
  for (const auto& [target, seeds] : targets) {
    // Missing parents are created too, and a folder that already exists is no error, so the
    // program can be run again on the same DIR. A real failure throws, which ends the program
    // without reaching the return below.
    std::filesystem::create_directories(root / target);
    // The write stands on the left of &&, so every seed is still tried after one has failed, while
    // ok stays false once it is false. With the operands swapped, the first failure would skip all
    // later writes.
    for (const Seed& seed : seeds)
      ok = testkernel::WriteFileBytes("make_seeds", (root / target / ("seed_" + seed.name)).string(),
                                      seed.file) &&
           ok;
  }
  return ok ? 0 : 1;
}
