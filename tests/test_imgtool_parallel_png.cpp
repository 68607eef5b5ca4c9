// SPDX-License-Identifier: MIT
// The parallel deflate and the PNG writer built on it, in process, held to
// zlib's inflate and to the serial libpng writer: the same pixels, the
// same filtered rows, files at most 1 % larger, and files that pngcheck
// accepts.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "formats/png_files.h"
#include "formats/png_filters.h"
#include "parallel/parallel_deflate.h"
#include "parallel/parallel_png.h"
#include "parallel/work_pool.h"
#include "tool_helpers.h"

namespace {

using tooltest::Bytes;
using tooltest::TempFolder;

constexpr size_t BAND = imgtool::SMALLEST_BAND_BYTES;

// ---- the deflate stream alone -----------------------------------------------

Bytes Inflate(const Bytes& stream, size_t expected, int* result) {
  Bytes out(expected + 1);
  uLongf length = static_cast<uLongf>(out.size());
  *result = uncompress(out.data(), &length, stream.data(), static_cast<uLong>(stream.size()));
  out.resize(length);
  return out;
}

// Bytes that compress somewhat, like image rows: runs and repeats with
// some noise.
Bytes ImageLikeBytes(size_t count, unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes(count);
  for (size_t i = 0; i < count; ++i)
    bytes[i] = (random() % 8 == 0) ? static_cast<uint8_t>(random()) : static_cast<uint8_t>(i / 97 % 5);
  return bytes;
}

// Bands of data by letter: H deflates heavily (image-like bytes), L to
// almost nothing (blank: its symbols are made, not deflated), l to little
// (a few marks on blank); the light ones are written from their symbols,
// neighbours in one block.
Bytes BandsShaped(const std::string& shape) {
  Bytes bytes;
  for (size_t i = 0; i < shape.size(); ++i) {
    Bytes band = shape[i] == 'H' ? ImageLikeBytes(BAND, static_cast<unsigned>(i)) : Bytes(BAND, 0);
    if (shape[i] == 'l')
      for (size_t at = i * 131; at < BAND; at += 997) band[at] = static_cast<uint8_t>(at);
    bytes.insert(bytes.end(), band.begin(), band.end());
  }
  return bytes;
}

struct DeflateCase {
  const char* name;
  size_t bytes;
  int level;
  int threads;             // of the pool, beside the caller's thread
  size_t bandsHeld;        // 1: every band written before the next one starts
  size_t pieceBytes;       // the data arrives in pieces of this size
  std::string shape = "";  // if set, the data is BandsShaped(shape), then bytes of image-like data
};

Bytes DataOf(const DeflateCase& c) {
  if (c.shape.empty()) return ImageLikeBytes(c.bytes, 7);
  Bytes data = BandsShaped(c.shape);
  const Bytes tail = ImageLikeBytes(c.bytes, 8);
  data.insert(data.end(), tail.begin(), tail.end());
  return data;
}

Bytes DeflateInBands(imgtool::WorkPool* pool, int level, size_t bandsHeld, const Bytes& data,
                     size_t pieceBytes) {
  Bytes stream;
  std::string error;
  imgtool::ParallelDeflate deflate(pool, level, BAND, bandsHeld,
                                   [&](const uint8_t* bytes, size_t count, std::string*) {
                                     stream.insert(stream.end(), bytes, bytes + count);
                                     return true;
                                   });
  for (size_t at = 0; at < data.size(); at += pieceBytes)
    EXPECT_TRUE(deflate.Add(data.data() + at, std::min(pieceBytes, data.size() - at), &error)) << error;
  EXPECT_TRUE(deflate.Finish(&error)) << error;
  return stream;
}

void PrintTo(const DeflateCase& c, std::ostream* out) { *out << c.name; }

class ParallelDeflateStream : public testing::TestWithParam<DeflateCase> {};

TEST_P(ParallelDeflateStream, InflatesToTheData) {
  const DeflateCase& c = GetParam();
  const Bytes data = DataOf(c);
  imgtool::WorkPool pool(c.threads);
  const Bytes stream = DeflateInBands(&pool, c.level, c.bandsHeld, data, c.pieceBytes);
  int result = Z_DATA_ERROR;
  Bytes back = Inflate(stream, data.size(), &result);
  ASSERT_EQ(result, Z_OK) << "zlib says the stream is broken";
  EXPECT_TRUE(back == data) << "have " << back.size() << " bytes, want " << data.size();
  // zlib's own header for the level, so that tools reading it see the level.
  uint8_t header[2];
  imgtool::ZlibHeader(c.level, header);
  Bytes serial(compressBound(static_cast<uLong>(data.size())));
  uLongf serialLength = static_cast<uLongf>(serial.size());
  ASSERT_EQ(compress2(serial.data(), &serialLength, data.data(), static_cast<uLong>(data.size()), c.level),
            Z_OK);
  EXPECT_EQ(stream[0], serial[0]);
  EXPECT_EQ(stream[1], serial[1]);
  EXPECT_EQ(stream[0], header[0]);
  EXPECT_EQ(stream[1], header[1]);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ParallelDeflateStream,
    testing::Values(
        DeflateCase{.name = "empty", .bytes = 0, .level = 6, .threads = 2, .bandsHeld = 4, .pieceBytes = 1},
        DeflateCase{.name = "oneByte", .bytes = 1, .level = 6, .threads = 2, .bandsHeld = 4, .pieceBytes = 1},
        DeflateCase{.name = "justUnderABand",
                    .bytes = BAND - 1,
                    .level = 6,
                    .threads = 2,
                    .bandsHeld = 4,
                    .pieceBytes = 4096},
        DeflateCase{.name = "exactlyOneBand",
                    .bytes = BAND,
                    .level = 6,
                    .threads = 2,
                    .bandsHeld = 4,
                    .pieceBytes = 4096},
        DeflateCase{.name = "justOverABand",
                    .bytes = BAND + 1,
                    .level = 6,
                    .threads = 2,
                    .bandsHeld = 4,
                    .pieceBytes = 4096},
        DeflateCase{.name = "exactlyTwoBands",
                    .bytes = 2 * BAND,
                    .level = 6,
                    .threads = 2,
                    .bandsHeld = 4,
                    .pieceBytes = 4096},
        DeflateCase{.name = "manyBandsFewHeld",
                    .bytes = 9 * BAND + 333,
                    .level = 6,
                    .threads = 3,
                    .bandsHeld = 2,
                    .pieceBytes = 1000},
        DeflateCase{.name = "oneHeldAtATime",
                    .bytes = 5 * BAND + 5,
                    .level = 6,
                    .threads = 3,
                    .bandsHeld = 1,
                    .pieceBytes = 777},
        DeflateCase{.name = "noPoolThreads",
                    .bytes = 4 * BAND + 9,
                    .level = 6,
                    .threads = 0,
                    .bandsHeld = 3,
                    .pieceBytes = 4096},
        DeflateCase{.name = "level0Stored",
                    .bytes = 3 * BAND + 1,
                    .level = 0,
                    .threads = 2,
                    .bandsHeld = 4,
                    .pieceBytes = 4096},
        DeflateCase{.name = "level1",
                    .bytes = 3 * BAND + 1,
                    .level = 1,
                    .threads = 2,
                    .bandsHeld = 4,
                    .pieceBytes = 4096},
        DeflateCase{.name = "level9",
                    .bytes = 3 * BAND + 1,
                    .level = 9,
                    .threads = 2,
                    .bandsHeld = 4,
                    .pieceBytes = 4096},
        DeflateCase{.name = "onePieceBiggerThanBands",
                    .bytes = 5 * BAND,
                    .level = 6,
                    .threads = 2,
                    .bandsHeld = 2,
                    .pieceBytes = 5 * BAND},
        // Light bands: blocks of them ended by a heavy band, by the symbols
        // they hold (40 blank bands hold more than a block of zlib's), by
        // the stream's end; a block of one; a part band at the end.
        DeflateCase{.name = "lightRuns",
                    .bytes = 777,
                    .level = 6,
                    .threads = 3,
                    .bandsHeld = 4,
                    .pieceBytes = 4096,
                    .shape = "LLlHLHHH" + std::string(40, 'L') + "HHHHHHHHlLLl"},
        DeflateCase{.name = "lightRunsOneHeld",
                    .bytes = 0,
                    .level = 6,
                    .threads = 2,
                    .bandsHeld = 1,
                    .pieceBytes = 1000,
                    .shape = "lLLLLHLLlL"},
        DeflateCase{.name = "lightRunsNoPoolThreads",
                    .bytes = 1,
                    .level = 6,
                    .threads = 0,
                    .bandsHeld = 2,
                    .pieceBytes = 4096,
                    .shape = "HLLLHLl"},
        DeflateCase{.name = "blankLastBandAlone",
                    .bytes = 0,
                    .level = 6,
                    .threads = 3,
                    .bandsHeld = 4,
                    .pieceBytes = 4096,
                    .shape = "HHHHHHHHHHL"},
        DeflateCase{.name = "blankLevel0",
                    .bytes = 0,
                    .level = 0,
                    .threads = 2,
                    .bandsHeld = 4,
                    .pieceBytes = 4096,
                    .shape = "LLLLL"},
        DeflateCase{.name = "blankLevel1",
                    .bytes = 0,
                    .level = 1,
                    .threads = 2,
                    .bandsHeld = 4,
                    .pieceBytes = 4096,
                    .shape = "LLLLLHL"}),
    [](const testing::TestParamInfo<DeflateCase>& info) { return std::string(info.param.name); });

// Which bands a run holds depends on the data alone: the stream is the
// same for every number of threads and of bands held.
TEST(ParallelDeflate, TheStreamDependsOnTheDataAlone) {
  const Bytes data = BandsShaped("LlLHLLLLHHlLHHHHHHHHHHLLLLLLLLLLLLLLLLLLLLLLLlL");
  imgtool::WorkPool none(0), few(2), many(7);
  const Bytes first = DeflateInBands(&none, 6, 1, data, 4096);
  EXPECT_TRUE(DeflateInBands(&few, 6, 3, data, 4096) == first);
  EXPECT_TRUE(DeflateInBands(&many, 6, 64, data, 4096) == first);
  int result = Z_DATA_ERROR;
  EXPECT_TRUE(Inflate(first, data.size(), &result) == data);
  EXPECT_EQ(result, Z_OK);
}

TEST(ParallelDeflate, ASinkFailureStopsTheStream) {
  imgtool::WorkPool pool(2);
  int calls = 0;
  imgtool::ParallelDeflate deflate(&pool, 6, BAND, 1, [&](const uint8_t*, size_t, std::string* error) {
    *error = "disk full";
    ++calls;
    return false;
  });
  const Bytes data = ImageLikeBytes(3 * BAND, 3);
  std::string error;
  bool added = deflate.Add(data.data(), BAND, &error) && deflate.Add(data.data() + BAND, BAND, &error) &&
               deflate.Add(data.data() + 2 * BAND, BAND, &error) && deflate.Finish(&error);
  EXPECT_FALSE(added);
  EXPECT_EQ(error, "disk full");
  EXPECT_EQ(calls, 1);
}

// ---- the symbols of deflate data ---------------------------------------------

// Raw deflate data (no zlib header) of the data, primed with a dictionary.
Bytes RawDeflate(const Bytes& data, int level, int strategy, const Bytes& dictionary = {}) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
  if (!dictionary.empty())
    deflateSetDictionary(&stream, dictionary.data(), static_cast<uInt>(dictionary.size()));
  Bytes out(deflateBound(&stream, static_cast<uLong>(data.size())) + 16);
  stream.next_in = const_cast<Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Raw deflate data inflated, after the dictionary; empty and *ended false
// when zlib finds it broken or unfinished.
Bytes RawInflate(const Bytes& stream, size_t expected, const Bytes& dictionary = {}, bool* ended = nullptr) {
  z_stream inflater{};
  EXPECT_EQ(inflateInit2(&inflater, -15), Z_OK);
  if (!dictionary.empty())
    inflateSetDictionary(&inflater, dictionary.data(), static_cast<uInt>(dictionary.size()));
  Bytes out(expected + 1);
  inflater.next_in = const_cast<Bytef*>(stream.data());
  inflater.avail_in = static_cast<uInt>(stream.size());
  inflater.next_out = out.data();
  inflater.avail_out = static_cast<uInt>(out.size());
  const int result = inflate(&inflater, Z_FINISH);
  out.resize(inflater.total_out);
  inflateEnd(&inflater);
  if (ended != nullptr) *ended = result == Z_STREAM_END;
  return result == Z_STREAM_END ? out : Bytes{};
}

struct SymbolsCase {
  const char* name;
  Bytes data;
  bool incompressible = false;  // zlib stores it
};

void PrintTo(const SymbolsCase& c, std::ostream* out) { *out << c.name; }

std::vector<SymbolsCase> SymbolsCases() {
  std::mt19937 random(21);
  Bytes noise(200000);
  for (uint8_t& byte : noise) byte = static_cast<uint8_t>(random());
  Bytes text;
  for (int i = 0; text.size() < 300000; ++i) {
    const std::string word = "band" + std::to_string(i * 7919 % 1000) + (i % 9 == 0 ? "\n" : " ");
    text.insert(text.end(), word.begin(), word.end());
  }
  // Literals of frequencies like Fibonacci's: a Huffman code of them is
  // deeper than deflate's 15 bits.
  Bytes skewed;
  uint64_t a = 1, b = 1;
  for (int symbol = 0; symbol < 26; ++symbol, std::swap(a, b), b += a)
    for (uint64_t n = 0; n < a; ++n) skewed.push_back(static_cast<uint8_t>(symbol * 9));
  std::shuffle(skewed.begin(), skewed.end(), random);
  return {{"empty", {}},
          {"oneByte", {42}},
          {"imageLike", ImageLikeBytes(2 * BAND, 3)},
          {"blank", Bytes(3 * BAND, 0)},
          {"noise", noise, true},
          {"text", text},
          {"skewedLiterals", skewed}};
}

class DeflateSymbolsOf : public testing::TestWithParam<SymbolsCase> {};

// zlib's blocks of every kind (stored, fixed, dynamic; several of them)
// read into symbols and written as one block inflate to the same data.
TEST_P(DeflateSymbolsOf, ZlibsBlocksReadBackAndWrittenAgainInflateToTheData) {
  const Bytes& data = GetParam().data;
  const std::pair<int, int> settings[] = {{1, Z_DEFAULT_STRATEGY},
                                          {6, Z_DEFAULT_STRATEGY},
                                          {9, Z_DEFAULT_STRATEGY},
                                          {6, Z_FILTERED},
                                          {6, Z_RLE},
                                          {6, Z_HUFFMAN_ONLY},
                                          {6, Z_FIXED},
                                          {0, Z_DEFAULT_STRATEGY}};
  for (const auto& [level, strategy] : settings) {
    const Bytes stream = RawDeflate(data, level, strategy);
    imgtool::DeflateSymbols symbols;
    ASSERT_TRUE(imgtool::ReadDeflateSymbols(stream.data(), stream.size(), &symbols))
        << "level " << level << ", strategy " << strategy;
    Bytes block;
    imgtool::WriteDeflateBlock(symbols, true, &block);
    EXPECT_TRUE(RawInflate(block, data.size()) == data) << "level " << level << ", strategy " << strategy;
    // One block of codes made for the symbols is no larger than zlib's,
    // but for its stored blocks, whose bytes become literals.
    if (level != 0 && !GetParam().incompressible) {
      EXPECT_LE(block.size(), stream.size() + 8) << "level " << level << ", strategy " << strategy;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Data, DeflateSymbolsOf, testing::ValuesIn(SymbolsCases()),
                         [](const testing::TestParamInfo<SymbolsCase>& info) {
                           return std::string(info.param.name);
                         });

// A block that is not the last ends on a byte boundary, whatever it leaves
// in its last byte, so that zlib's next band can follow it as it is.
TEST(DeflateSymbols, ABlockNotLastEndsOnAByteAndTheNextBandFollows) {
  const Bytes tail = ImageLikeBytes(3000, 4);
  for (size_t literals = 0; literals < 24; ++literals) {
    imgtool::DeflateSymbols symbols;
    Bytes head;
    for (size_t i = 0; i < literals; ++i) {
      head.push_back(static_cast<uint8_t>('a' + i % 5));
      symbols.AddLiteral(head.back());
    }
    Bytes stream;
    imgtool::WriteDeflateBlock(symbols, false, &stream);
    const Bytes rest = RawDeflate(tail, 6, Z_DEFAULT_STRATEGY, head);
    stream.insert(stream.end(), rest.begin(), rest.end());
    Bytes whole = head;
    whole.insert(whole.end(), tail.begin(), tail.end());
    EXPECT_TRUE(RawInflate(stream, whole.size()) == whole) << literals << " literals";
  }
}

// A run of one byte as symbols, after no byte, the same byte or another.
TEST(DeflateSymbols, ARepeatedByteInflatesToItsCopies) {
  for (size_t count : {0, 1, 2, 3, 4, 258, 259, 260, 261, 262, 516, 517, 100000}) {
    for (int previous : {-1, 7, 200}) {
      imgtool::DeflateSymbols symbols;
      imgtool::AddRepeatedByte(7, count, previous, &symbols);
      Bytes block;
      imgtool::WriteDeflateBlock(symbols, true, &block);
      const Bytes dictionary = previous < 0 ? Bytes{} : Bytes{static_cast<uint8_t>(previous)};
      EXPECT_TRUE(RawInflate(block, count, dictionary) == Bytes(count, 7))
          << count << " copies after " << previous;
    }
  }
}

// What is not whole blocks of deflate data is refused, without a read
// past its end; nothing hangs on noise.
TEST(DeflateSymbols, DataCutShortOrNotDeflateIsRefused) {
  const Bytes stream = RawDeflate(ImageLikeBytes(BAND, 5), 6, Z_DEFAULT_STRATEGY);
  for (size_t cut : {size_t{1}, size_t{2}, stream.size() / 2, stream.size() - 1}) {
    const Bytes part(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
    imgtool::DeflateSymbols symbols;
    EXPECT_FALSE(imgtool::ReadDeflateSymbols(part.data(), part.size(), &symbols)) << "cut at " << cut;
  }
  std::mt19937 random(3);
  for (int trial = 0; trial < 200; ++trial) {
    Bytes noise(1 + random() % 300);
    for (uint8_t& byte : noise) byte = static_cast<uint8_t>(random());
    imgtool::DeflateSymbols symbols;
    imgtool::ReadDeflateSymbols(noise.data(), noise.size(), &symbols);
  }
}

// ---- true-colour rows' filters -----------------------------------------------

// The adaptive choice against each filter applied plainly, a byte at a
// time: the least sum of magnitudes wins, the first filter on a tie. Rows
// of noise, of flat colour, of ramps across and down, so that every filter
// wins some.
TEST(PngFilters, TheAdaptiveChoiceIsTheFilterOfLeastMagnitudes) {
  std::mt19937 random(8);
  std::array<int, 5> wins{};
  for (size_t pixelBytes : {size_t{1}, size_t{3}, size_t{4}}) {
    for (size_t count : {size_t{0}, size_t{1}, size_t{2}, size_t{7}, size_t{300}}) {
      for (int kind = 0; kind < 40; ++kind) {
        Bytes above(count), row(count);
        for (size_t i = 0; i < count; ++i) {
          const int base = static_cast<int>(random() % 256);
          switch (kind % 5) {
            case 0:  // noise
              above[i] = static_cast<uint8_t>(random()), row[i] = static_cast<uint8_t>(random());
              break;
            case 1:  // flat
              above[i] = row[i] = static_cast<uint8_t>(kind * 7);
              break;
            case 2:  // the row above again, with noise
              above[i] = static_cast<uint8_t>(base), row[i] = static_cast<uint8_t>(base + random() % 3);
              break;
            case 3:  // a ramp across
              above[i] = static_cast<uint8_t>(random()), row[i] = static_cast<uint8_t>(i / pixelBytes * 5);
              break;
            default:  // ramps both ways
              above[i] = static_cast<uint8_t>(i / pixelBytes * 3 + kind);
              row[i] = static_cast<uint8_t>(i / pixelBytes * 3 + kind + 3 + random() % 2);
              break;
          }
        }
        uint32_t least = UINT32_MAX;
        Bytes expected;
        for (uint8_t filter = imgtool::PNG_NONE; filter <= imgtool::PNG_PAETH; ++filter) {
          Bytes plain(count + 1);
          imgtool::FilterRowPlainly(static_cast<imgtool::PngFilter>(filter), above.data(), row.data(), count,
                                    pixelBytes, plain.data());
          uint32_t sum = 0;
          for (size_t i = 1; i < plain.size(); ++i) sum += plain[i] < 128 ? plain[i] : 256 - plain[i];
          if (sum < least) least = sum, expected = plain;
        }
        Bytes adaptive(count + 1);
        imgtool::FilterRowAdaptively(above.data(), row.data(), count, pixelBytes, adaptive.data());
        EXPECT_TRUE(adaptive == expected)
            << "kind " << kind << ", " << count << " bytes, " << pixelBytes << " a pixel: filter "
            << int{adaptive[0]} << ", want " << int{expected[0]};
        ++wins[expected[0]];
      }
    }
  }
  for (size_t filter = 0; filter < wins.size(); ++filter) EXPECT_GT(wins[filter], 0) << "filter " << filter;
}

// ---- the PNG writers ----------------------------------------------------------

struct Picture {
  imgtool::ImageLayout layout;
  std::vector<Bytes> rows;
};

imgtool::ImageLayout LayoutOf(int32_t width, int32_t height, int32_t bitsPerPixel) {
  imgtool::ImageLayout layout;
  layout.width = width;
  layout.height = height;
  layout.bitsPerPixel = bitsPerPixel;
  layout.xResolution = 300;
  layout.yResolution = 300;
  for (int i = 0; i < (1 << bitsPerPixel); ++i) {
    auto level = static_cast<uint8_t>(255 - i * 255 / ((1 << bitsPerPixel) - 1));
    layout.palette.push_back(PaletteEntry{level, static_cast<uint8_t>(level / 2 + i), level, 0});
  }
  return layout;
}

// Lines of glyph-like blots on white, with blank lines between: what a
// scanned page of text compresses like.
Picture TextPage(int32_t width, int32_t height) {
  Picture picture{LayoutOf(width, height, 1), {}};
  std::mt19937 random(11);
  const size_t rowBytes = imgtool::RowBytes(width, 1);
  std::vector<Bytes> glyphs(64, Bytes(24));
  for (Bytes& glyph : glyphs)
    for (uint8_t& line : glyph) line = static_cast<uint8_t>(random() & random() & 0x7E);
  std::vector<int> text(rowBytes * 64);
  for (int& glyph : text) glyph = random() % 80 < 64 ? static_cast<int>(random() % 64) : -1;
  for (int32_t y = 0; y < height; ++y) {
    Bytes row(rowBytes, 0);
    int32_t lineOfText = y / 40, inLine = y % 40;
    if (inLine < 24 && y > 100 && y < height - 100)
      for (size_t x = 8; x + 8 < rowBytes; ++x) {
        int glyph = text[(static_cast<size_t>(lineOfText) * 131 + x) % text.size()];
        if (glyph >= 0) row[x] = glyphs[static_cast<size_t>(glyph)][static_cast<size_t>(inLine)];
      }
    picture.rows.push_back(row);
  }
  return picture;
}

// The text page with one line of text in oneLineIn, the rest white, as
// a form or a listing with wide gaps. At 2040 x 24000 and one line in 100
// it deflates about 230 : 1.
Picture SparseTextPage(int32_t width, int32_t height, int32_t oneLineIn) {
  Picture picture = TextPage(width, height);
  for (int32_t y = 0; y < height; ++y)
    if (y / 40 % oneLineIn != 0)
      std::fill(picture.rows[static_cast<size_t>(y)].begin(), picture.rows[static_cast<size_t>(y)].end(), 0);
  return picture;
}

Picture BlankPage(int32_t width, int32_t height) {
  Picture picture{LayoutOf(width, height, 1), {}};
  picture.rows.assign(static_cast<size_t>(height), Bytes(imgtool::RowBytes(width, 1), 0));
  return picture;
}

Picture NoisePage(int32_t width, int32_t height) {
  Picture picture{LayoutOf(width, height, 1), {}};
  std::mt19937 random(5);
  for (int32_t y = 0; y < height; ++y) {
    Bytes row(imgtool::RowBytes(width, 1));
    for (uint8_t& byte : row) byte = static_cast<uint8_t>(random());
    imgtool::ClearPadding(row.data(), width);
    picture.rows.push_back(row);
  }
  return picture;
}

// Smooth areas of a few colours with soft edges, as planar pictures are.
Picture PlanarPicture(int32_t bitsPerPixel, int32_t width, int32_t height) {
  Picture picture{LayoutOf(width, height, bitsPerPixel), {}};
  const uint32_t colours = 1u << bitsPerPixel;
  std::mt19937 random(9);
  for (int32_t y = 0; y < height; ++y) {
    Bytes row(imgtool::RowBytes(width, bitsPerPixel), 0);
    for (int32_t x = 0; x < width; ++x) {
      uint32_t value = (static_cast<uint32_t>(x / 37 + y / 29) + (random() % 16 == 0 ? 1 : 0)) % colours;
      if (bitsPerPixel == 8)
        row[static_cast<size_t>(x)] = static_cast<uint8_t>(value);
      else
        row[static_cast<size_t>(x / 2)] |= static_cast<uint8_t>(x % 2 == 0 ? value << 4 : value);
    }
    picture.rows.push_back(row);
  }
  return picture;
}

// A 24-bit picture as the filter delivers it (blue, green, red a pixel):
// smooth shading, with a grain of a few levels if grained, as photographs
// have; or white with a few marks, whose bands deflate to little.
enum class Shading { SMOOTH, GRAINED, MOSTLY_WHITE };

Picture ColourPicture(int32_t width, int32_t height, Shading shading) {
  imgtool::ImageLayout layout;
  layout.width = width;
  layout.height = height;
  layout.bitsPerPixel = imgtool::TRUE_COLOUR_BITS;
  Picture picture{layout, {}};
  std::mt19937 random(17);
  for (int32_t y = 0; y < height; ++y) {
    Bytes row(imgtool::RowBytes(width, imgtool::TRUE_COLOUR_BITS), 255);
    for (int32_t x = 0; x < width && shading != Shading::MOSTLY_WHITE; ++x)
      for (int channel = 0; channel < 3; ++channel) {
        const double wave = std::sin((x * (channel + 1) + y * (3 - channel)) / 97.0);
        const int grain = shading == Shading::GRAINED ? static_cast<int>(random() % 5) - 2 : 0;
        row[static_cast<size_t>(3 * x + channel)] =
            static_cast<uint8_t>(std::clamp(static_cast<int>(128 + 100 * wave) + grain, 0, 255));
      }
    if (shading == Shading::MOSTLY_WHITE && y % 300 == 7)
      for (size_t at = static_cast<size_t>(y) % 97; at < row.size(); at += 1001) row[at] = 0;
    picture.rows.push_back(row);
  }
  return picture;
}

// The rows as a PNG reader gives them back: red first in true colour.
std::vector<Bytes> StoredRows(const Picture& picture) {
  std::vector<Bytes> rows = picture.rows;
  if (picture.layout.bitsPerPixel == imgtool::TRUE_COLOUR_BITS)
    for (Bytes& row : rows)
      for (size_t at = 0; at + 2 < row.size(); at += 3) std::swap(row[at], row[at + 2]);
  return rows;
}

bool WriteWith(imgtool::ImageWriter* writer, const Picture& picture, std::string* error) {
  if (!writer->Begin(picture.layout, error)) return false;
  for (const Bytes& row : picture.rows)
    if (!writer->WriteRow(row.data(), error)) return false;
  return writer->Finish(error);
}

// Writes the picture serially (pool null) or on the pool; returns the path.
std::string WritePicture(const TempFolder& folder, const std::string& name, const Picture& picture,
                         imgtool::WorkPool* pool, int level) {
  const std::string path = folder / name;
  FILE* stream = std::fopen(path.c_str(), "wb");
  EXPECT_NE(stream, nullptr);
  std::unique_ptr<imgtool::ImageWriter> writer = pool == nullptr
                                                     ? imgtool::MakePngWriter(stream, level)
                                                     : imgtool::MakeParallelPngWriter(stream, pool, level);
  std::string error;
  EXPECT_TRUE(WriteWith(writer.get(), picture, &error)) << error;
  writer.reset();
  EXPECT_EQ(std::fclose(stream), 0);
  return path;
}

// The zlib stream of the IDAT chunks, inflated: the filtered rows.
Bytes FilteredRows(const std::string& path, size_t expected) {
  const Bytes file = tooltest::ReadBytes(path);
  Bytes stream;
  for (size_t at = 8; at + 12 <= file.size();) {
    uint32_t length =
        static_cast<uint32_t>(file[at] << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3]);
    if (std::string(file.begin() + static_cast<std::ptrdiff_t>(at) + 4,
                    file.begin() + static_cast<std::ptrdiff_t>(at) + 8) == "IDAT")
      stream.insert(stream.end(), file.begin() + static_cast<std::ptrdiff_t>(at) + 8,
                    file.begin() + static_cast<std::ptrdiff_t>(at) + 8 + length);
    at += 12 + length;
  }
  int result = Z_DATA_ERROR;
  Bytes rows = Inflate(stream, expected, &result);
  EXPECT_EQ(result, Z_OK);
  return rows;
}

constexpr char PNGCHECK[] = "/usr/bin/pngcheck";  // scripts/install-deps installs it

std::string Pngcheck(const std::string& path) {
  tooltest::RunResult run = tooltest::Run({PNGCHECK, "-q", path});
  return run.status == 0 ? "" : "pngcheck: " + run.out + run.err;
}

struct WriterCase {
  const char* name;
  std::function<Picture()> make;
  int level;
  double largestGrowth;  // the band file against libpng's, 1.01: 1 % larger
  int threads = 3;       // of the pool; many threads make the smallest bands
};

void PrintTo(const WriterCase& c, std::ostream* out) { *out << c.name; }

class ParallelPngWriter : public testing::TestWithParam<WriterCase> {
 protected:
  TempFolder folder;
};

TEST_P(ParallelPngWriter, WritesWhatLibpngWrites) {
  const WriterCase& c = GetParam();
  const Picture picture = c.make();
  imgtool::WorkPool pool(c.threads);
  const std::string serial = WritePicture(folder, "serial.png", picture, nullptr, c.level);
  const std::string banded = WritePicture(folder, "banded.png", picture, &pool, c.level);

  tooltest::Png serialPng, bandedPng;
  ASSERT_TRUE(tooltest::ReadPng(serial, &serialPng));
  ASSERT_TRUE(tooltest::ReadPng(banded, &bandedPng)) << "libpng cannot read the band file";
  EXPECT_EQ(bandedPng.width, serialPng.width);
  EXPECT_EQ(bandedPng.height, serialPng.height);
  EXPECT_EQ(bandedPng.bitDepth, serialPng.bitDepth);
  EXPECT_EQ(bandedPng.colourType, serialPng.colourType);
  EXPECT_EQ(bandedPng.palette.size(), serialPng.palette.size());
  EXPECT_EQ(bandedPng.xPixelsPerMetre, serialPng.xPixelsPerMetre);
  EXPECT_TRUE(bandedPng.rows == serialPng.rows) << "the decoded pixels differ";
  EXPECT_TRUE(bandedPng.rows == StoredRows(picture)) << "the decoded pixels are not the picture's";

  // Not only the pixels: the same filter for every row (None for palette
  // images, libpng's adaptive choice for true colour), the same bytes.
  const size_t filteredBytes = (imgtool::RowBytes(picture.layout.width, picture.layout.bitsPerPixel) + 1) *
                               static_cast<size_t>(picture.layout.height);
  EXPECT_TRUE(FilteredRows(banded, filteredBytes) == FilteredRows(serial, filteredBytes));

  const double serialSize = static_cast<double>(tooltest::ReadBytes(serial).size());
  const double bandedSize = static_cast<double>(tooltest::ReadBytes(banded).size());
  EXPECT_LE(bandedSize, serialSize * c.largestGrowth)
      << "have " << bandedSize << " bytes, libpng " << serialSize;
  std::printf("%s: %.0f bytes, libpng's %.0f (%.4f)\n", c.name, bandedSize, serialSize,
              bandedSize / serialSize);
  EXPECT_EQ(Pngcheck(banded), "");
}

// The band path begins above half a megabyte of filtered rows; pages are
// above it, the small picture below it.
INSTANTIATE_TEST_SUITE_P(
    Pictures, ParallelPngWriter,
    testing::Values(
        WriterCase{.name = "textPage",
                   .make = [] { return TextPage(2480, 3508); },
                   .level = 6,
                   .largestGrowth = 1.01},
        WriterCase{.name = "textPageOddWidth",
                   .make = [] { return TextPage(2041, 3001); },
                   .level = 6,
                   .largestGrowth = 1.01},
        WriterCase{.name = "textPageSmallestBands",
                   .make = [] { return TextPage(2480, 3508); },
                   .level = 6,
                   .largestGrowth = 1.01,
                   .threads = 14},
        // Pages that deflate to little, where each seam shows: every band
        // light, or light bands after heavy ones.
        WriterCase{.name = "blankLongPage",
                   .make = [] { return BlankPage(2040, 24000); },
                   .level = 6,
                   .largestGrowth = 1.01},
        WriterCase{.name = "blankPage",
                   .make = [] { return BlankPage(2480, 3508); },
                   .level = 6,
                   .largestGrowth = 1.01,
                   .threads = 14},
        WriterCase{.name = "sparseTextLongPage",
                   .make = [] { return SparseTextPage(2040, 24000, 100); },
                   .level = 6,
                   .largestGrowth = 1.01},
        WriterCase{.name = "textOverBlank",
                   .make =
                       [] {
                         Picture page = TextPage(2040, 12000);
                         std::fill(page.rows.begin() + 3000, page.rows.end(), Bytes(page.rows[0].size(), 0));
                         return page;
                       },
                   .level = 6,
                   .largestGrowth = 1.01},
        WriterCase{.name = "noisePage",
                   .make = [] { return NoisePage(2040, 3000); },
                   .level = 6,
                   .largestGrowth = 1.01},
        WriterCase{.name = "planes4",
                   .make = [] { return PlanarPicture(4, 1277, 1200); },
                   .level = 6,
                   .largestGrowth = 1.01},
        WriterCase{.name = "planes8",
                   .make = [] { return PlanarPicture(8, 1001, 1100); },
                   .level = 6,
                   .largestGrowth = 1.01},
        // One pool thread: a writer holds 8 bands, fewer than the picture's,
        // so band buffers and the threads' streams serve again.
        WriterCase{.name = "planes8BandsReused",
                   .make = [] { return PlanarPicture(8, 1001, 2300); },
                   .level = 6,
                   .largestGrowth = 1.01,
                   .threads = 1},
        WriterCase{
            .name = "level0", .make = [] { return TextPage(2480, 3508); }, .level = 0, .largestGrowth = 1.01},
        WriterCase{
            .name = "level1", .make = [] { return TextPage(2480, 3508); }, .level = 1, .largestGrowth = 1.02},
        WriterCase{.name = "level9",
                   .make = [] { return PlanarPicture(8, 1001, 1100); },
                   .level = 9,
                   .largestGrowth = 1.01},
        // True colour: rows filtered on the pool as libpng filters them;
        // an odd width; white bands that deflate to little; rows wider
        // than a band, whose dictionary comes from the bands before.
        WriterCase{.name = "trueColour",
                   .make = [] { return ColourPicture(1000, 700, Shading::SMOOTH); },
                   .level = 6,
                   .largestGrowth = 1.01},
        WriterCase{.name = "trueColourGrained",
                   .make = [] { return ColourPicture(1000, 700, Shading::GRAINED); },
                   .level = 6,
                   .largestGrowth = 1.01,
                   .threads = 14},
        WriterCase{.name = "trueColourOddWidth",
                   .make = [] { return ColourPicture(977, 601, Shading::SMOOTH); },
                   .level = 6,
                   .largestGrowth = 1.01},
        WriterCase{.name = "trueColourMostlyWhite",
                   .make = [] { return ColourPicture(1500, 2000, Shading::MOSTLY_WHITE); },
                   .level = 6,
                   .largestGrowth = 1.01},
        WriterCase{.name = "trueColourWidestRows",
                   .make = [] { return ColourPicture(65535, 9, Shading::SMOOTH); },
                   .level = 6,
                   .largestGrowth = 1.01},
        WriterCase{.name = "trueColourLevel0",
                   .make = [] { return ColourPicture(600, 400, Shading::GRAINED); },
                   .level = 0,
                   .largestGrowth = 1.01},
        WriterCase{.name = "trueColourLevel9",
                   .make = [] { return ColourPicture(600, 400, Shading::GRAINED); },
                   .level = 9,
                   .largestGrowth = 1.01},
        WriterCase{.name = "smallStaysSerial",
                   .make = [] { return PlanarPicture(8, 300, 200); },
                   .level = 6,
                   .largestGrowth = 1.0}),
    [](const testing::TestParamInfo<WriterCase>& info) { return std::string(info.param.name); });

// A small picture goes to libpng whole: the very same file.
TEST(ParallelPngWriterSmall, IsLibpngsFileByteForByte) {
  TempFolder folder;
  const Picture picture = PlanarPicture(4, 640, 480);
  imgtool::WorkPool pool(2);
  EXPECT_TRUE(tooltest::ReadBytes(WritePicture(folder, "a.png", picture, nullptr, 6)) ==
              tooltest::ReadBytes(WritePicture(folder, "b.png", picture, &pool, 6)));
}

// ---- through imgtool ----------------------------------------------------------

// A 1-bit picture as an IMG file, made by imgtool from a PBM.
std::string PageImg(const TempFolder& folder, const Picture& page) {
  tooltest::Bitmap bitmap(page.layout.width, page.layout.height);
  for (size_t y = 0; y < page.rows.size(); ++y)
    std::copy(page.rows[y].begin(), page.rows[y].end(),
              bitmap.bits.begin() + static_cast<std::ptrdiff_t>(y * bitmap.RowBytes()));
  tooltest::WriteFile(folder / "page.pbm", tooltest::RawPbm(bitmap));
  tooltest::RunResult run = tooltest::RunImgtool({"convert", folder / "page.pbm", folder / "page.img"});
  EXPECT_EQ(run.status, 0) << run.err;
  return folder / "page.img";
}

std::string TextPageImg(const TempFolder& folder) { return PageImg(folder, TextPage(2480, 3508)); }

struct Converted {
  tooltest::Png png;
  size_t bytes = 0;
};

Converted ConvertToPng(const TempFolder& folder, const std::string& img,
                       const std::vector<std::string>& options) {
  std::vector<std::string> arguments = {"convert"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  const std::string png = folder / "page.png";
  arguments.insert(arguments.end(), {img, png});
  tooltest::RunResult run = tooltest::RunImgtool(arguments);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Pngcheck(png), "");
  Converted converted;
  EXPECT_TRUE(tooltest::ReadPng(png, &converted.png));
  converted.bytes = tooltest::ReadBytes(png).size();
  return converted;
}

// -j 1 is libpng's file; more jobs make the same pixels in a file at most
// 1 % larger, at every level, and one file whatever their number.
TEST(ImgtoolParallelPng, JobsAndLevelsKeepThePixels) {
  TempFolder folder;
  const std::string img = TextPageImg(folder);
  const Converted serial = ConvertToPng(folder, img, {"-j", "1"});
  const Bytes serialFile = tooltest::ReadBytes(folder / "page.png");
  ConvertToPng(folder, img, {"-j", "1", "--compression", "6"});
  EXPECT_TRUE(tooltest::ReadBytes(folder / "page.png") == serialFile) << "the default level is 6";
  Bytes firstParallelFile;
  for (const char* jobs : {"2", "4", "15"}) {
    const Converted parallel = ConvertToPng(folder, img, {"--jobs", jobs});
    // The bands do not depend on the number of threads, nor the file.
    const Bytes file = tooltest::ReadBytes(folder / "page.png");
    if (firstParallelFile.empty()) firstParallelFile = file;
    EXPECT_TRUE(file == firstParallelFile) << "-j " << jobs << " wrote another file than -j 2";
    EXPECT_TRUE(parallel.png.rows == serial.png.rows) << "-j " << jobs;
    EXPECT_LE(static_cast<double>(parallel.bytes), 1.01 * static_cast<double>(serial.bytes)) << "-j " << jobs;
  }
  const Converted stored = ConvertToPng(folder, img, {"-j", "4", "--compression", "0"});
  const Converted smallest = ConvertToPng(folder, img, {"-j", "4", "--compression=9"});
  const Converted smallestSerial = ConvertToPng(folder, img, {"-j", "1", "--compression=9"});
  EXPECT_TRUE(stored.png.rows == serial.png.rows);
  EXPECT_TRUE(smallest.png.rows == serial.png.rows);
  EXPECT_GT(stored.bytes, serial.bytes * 5);
  EXPECT_LE(smallestSerial.bytes, serial.bytes);
  EXPECT_LE(static_cast<double>(smallest.bytes), 1.01 * static_cast<double>(smallestSerial.bytes));
}

// A 24-bit IMG file (made by imgtool of an RGB PNG) to PNG: -j 1 is
// libpng's file; more jobs filter and deflate the rows in bands, to the
// same pixels in one file whatever their number, at most 1 % larger.
// Smooth shading takes zlib's filtered search, grain runs alone.
TEST(ImgtoolParallelPng, TrueColourJobsKeepThePixelsInOneFile) {
  TempFolder folder;
  for (Shading shading : {Shading::SMOOTH, Shading::GRAINED}) {
    SCOPED_TRACE(shading == Shading::SMOOTH ? "smooth" : "grained");
    const Picture picture = ColourPicture(640, 480, shading);
    tooltest::PngInput input;
    input.width = 640;
    input.height = 480;
    input.colourType = PNG_COLOR_TYPE_RGB;
    input.rows = StoredRows(picture);
    ASSERT_TRUE(tooltest::WritePng(folder / "in.png", input));
    tooltest::RunResult run = tooltest::RunImgtool({"convert", folder / "in.png", folder / "in.img"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Converted serial = ConvertToPng(folder, folder / "in.img", {"-j", "1"});
    EXPECT_TRUE(serial.png.rows == input.rows);
    Bytes firstParallelFile;
    for (const char* jobs : {"2", "4", "15"}) {
      const Converted parallel = ConvertToPng(folder, folder / "in.img", {"--jobs", jobs});
      const Bytes file = tooltest::ReadBytes(folder / "page.png");
      if (firstParallelFile.empty()) firstParallelFile = file;
      EXPECT_TRUE(file == firstParallelFile) << "-j " << jobs << " wrote another file than -j 2";
      EXPECT_TRUE(parallel.png.rows == input.rows) << "-j " << jobs;
      EXPECT_LE(static_cast<double>(parallel.bytes), 1.01 * static_cast<double>(serial.bytes))
          << "-j " << jobs;
    }
  }
}

// The pages that deflate best, where every band is light or few are
// heavy: the band file stays within 1 % of libpng's.
TEST(ImgtoolParallelPng, PagesThatDeflateToLittleStayWithinAPercent) {
  TempFolder folder;
  for (const Picture& page : {BlankPage(2040, 24000), SparseTextPage(2040, 24000, 100)}) {
    const std::string img = PageImg(folder, page);
    const Converted serial = ConvertToPng(folder, img, {"-j", "1"});
    const Converted parallel = ConvertToPng(folder, img, {"-j", "4"});
    EXPECT_TRUE(parallel.png.rows == serial.png.rows);
    EXPECT_LE(static_cast<double>(parallel.bytes), 1.01 * static_cast<double>(serial.bytes))
        << "libpng's file has " << serial.bytes << " bytes";
  }
}

}  // namespace
