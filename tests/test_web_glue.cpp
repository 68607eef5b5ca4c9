// SPDX-License-Identifier: MIT
// The page's C layer (web/src/gemimg_web.c and colour_choice.c, which the
// WebAssembly module is made of) compiled natively over libgemimg, where
// the sanitizers watch it: a WebAssembly module's stray write lands in its
// own memory unseen. Every sample whole (its RGBA held to a pixel-at-a-time
// reference of the decoder's lines), cut at every length and with bytes
// changed, each failure in the library's words and place; the limits at
// their edge; clipping; images of every layout encoded and read back. (Its
// pixels against imgtool's and the cases', in the browser, are web/tests'
// business.)
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "gemimg.h"
#include "gemimg_web.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t RGBA_BYTES = 4;

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::filesystem::path> Samples() {
  std::vector<std::filesystem::path> found;
  for (const char* folder : {"", "ximg", "kinds"})
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(SAMPLES_DIR) / folder))
      if (entry.path().extension() == ".img") found.push_back(entry.path());
  return found;
}

struct Decoded {
  int32_t result = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t rows = 0;
  Bytes rgba;
  std::string message;
  int32_t line = 0;  // web_decode_place's
  uint32_t offset = 0;
};

struct DecodeOptions {
  uint32_t maxPixels = 0;
  uint32_t maxLineBytes = 0;
  uint32_t flags = GEMIMG_DECODE_CLIP_SOLID_RUNS;  // as gemimg.js decodes by default
  uint32_t linesPerStep = 97;
};

// A file through the module's decode calls, as gemimg.js makes them.
Decoded Decode(const Bytes& file, const DecodeOptions& options = {}) {
  Decoded decoded;
  auto* input = static_cast<uint8_t*>(web_alloc(static_cast<uint32_t>(file.size())));
  if (!file.empty()) std::memcpy(input, file.data(), file.size());
  web_decode* session = web_decode_new(input, static_cast<uint32_t>(file.size()), options.maxPixels,
                                       options.maxLineBytes, options.flags);
  EXPECT_NE(session, nullptr);
  decoded.result = web_decode_header(session);
  if (decoded.result == GEMIMG_HEADER) {
    const uint32_t* info = web_decode_info(session);
    decoded.width = info[WEB_INFO_WIDTH];
    decoded.height = info[WEB_INFO_HEIGHT];
    do decoded.result = web_decode_run(session, options.linesPerStep);
    while (decoded.result == GEMIMG_LINE);
    decoded.rows = web_decode_rows(session);
    const uint8_t* pixels = web_decode_pixels(session);
    decoded.rgba.assign(pixels, pixels + size_t{decoded.width} * decoded.rows * RGBA_BYTES);
  }
  decoded.message = web_decode_message(session);
  const int32_t* place = web_decode_place(session);
  decoded.line = place[WEB_PLACE_LINE];
  decoded.offset = static_cast<uint32_t>(place[WEB_PLACE_OFFSET]);
  web_decode_free(session);
  return decoded;
}

Decoded DecodeWithLimits(const Bytes& file, uint32_t maxPixels, uint32_t maxLineBytes = 0) {
  DecodeOptions options;
  options.maxPixels = maxPixels;
  options.maxLineBytes = maxLineBytes;
  return Decode(file, options);
}

// ---- decoding ----------------------------------------------------------------

// The library's lines made RGBA by the palette, a pixel at a time: what
// the module's expansion must give.
Bytes ReferenceRgba(const Bytes& file) {
  gemimg_decoder* decoder = nullptr;
  gemimg_decoder_options options{};
  options.flags = GEMIMG_DECODE_CLIP_SOLID_RUNS;
  EXPECT_EQ(gemimg_decoder_new(&options, &decoder), GEMIMG_OK);
  gemimg_info info{};
  gemimg_rgb palette[256] = {};
  Bytes rgba;
  size_t at = 0;
  for (;;) {
    size_t taken = 0;
    gemimg_result result = at < file.size()
                               ? gemimg_decoder_push(decoder, &file[at], file.size() - at, &taken)
                               : gemimg_decoder_end(decoder);
    at += taken;
    if (result == GEMIMG_HEADER) {
      uint32_t count = 0;
      gemimg_decoder_info(decoder, &info);
      gemimg_decoder_palette(decoder, palette, &count);
    } else if (result == GEMIMG_LINE) {
      const uint8_t* line = nullptr;
      uint32_t index = 0;
      gemimg_decoder_line(decoder, &line, &index);
      for (uint32_t x = 0; x < info.width; ++x) {
        gemimg_rgb colour{};
        switch (info.bits_per_pixel) {
          case 1:
            colour = palette[(line[x / 8] >> (7 - x % 8)) & 1];
            break;
          case 4:
            colour = palette[x % 2 == 0 ? line[x / 2] >> 4 : line[x / 2] & 0xF];
            break;
          case 8:
            colour = palette[line[x]];
            break;
          default:
            colour = {line[3 * x], line[3 * x + 1], line[3 * x + 2]};
        }
        rgba.insert(rgba.end(), {colour.red, colour.green, colour.blue, 0xFF});
      }
    } else if (result != GEMIMG_NEED_INPUT) {
      EXPECT_EQ(result, GEMIMG_DONE);
      break;
    }
  }
  gemimg_decoder_free(decoder);
  return rgba;
}

TEST(WebGlue, EverySampleDecodesWholeToItsPaletteColours) {
  for (const auto& path : Samples()) {
    SCOPED_TRACE(path.string());
    const Bytes file = ReadFile(path);
    for (uint32_t step : {1u, 97u, 100000u}) {
      DecodeOptions options;
      options.linesPerStep = step;
      Decoded decoded = Decode(file, options);
      EXPECT_EQ(decoded.result, GEMIMG_DONE);
      EXPECT_EQ(decoded.rows, decoded.height);
      EXPECT_EQ(decoded.rgba, ReferenceRgba(file));
      EXPECT_EQ(decoded.line, static_cast<int32_t>(decoded.height));  // where a decoder stands once done
      EXPECT_EQ(decoded.offset, file.size());
    }
  }
}

// The message a failure placed at a line carries, in the library's words.
std::string FailureAt(int32_t result, uint32_t line) {
  return std::string(gemimg_strerror(static_cast<gemimg_result>(result))) + " at line " +
         std::to_string(line);
}

TEST(WebGlue, EveryCutOfEverySampleFailsAtALineWithTheLinesBefore) {
  for (const auto& path : Samples()) {
    SCOPED_TRACE(path.string());
    const Bytes file = ReadFile(path);
    const Decoded whole = Decode(file);
    for (size_t length = 0; length < file.size(); ++length) {
      const Bytes cut(file.begin(), file.begin() + static_cast<ptrdiff_t>(length));
      const Decoded decoded = Decode(cut);
      ASSERT_EQ(decoded.result, GEMIMG_ERR_TRUNCATED) << length;
      ASSERT_EQ(decoded.offset, length) << "every byte there is was taken";
      if (decoded.line == GEMIMG_LINE_IN_HEADER) {
        ASSERT_EQ(decoded.message, "file is truncated in the header") << length;
        ASSERT_EQ(decoded.width, 0u) << "no header, no pixels";
        continue;
      }
      // Every line before the one it ended in is there, as the whole file's.
      ASSERT_EQ(decoded.rows, static_cast<uint32_t>(decoded.line)) << length;
      ASSERT_LT(decoded.rows, decoded.height) << length;
      ASSERT_EQ(decoded.message, FailureAt(decoded.result, decoded.rows)) << length;
      ASSERT_TRUE(std::equal(decoded.rgba.begin(), decoded.rgba.end(), whole.rgba.begin())) << length;
    }
  }
}

TEST(WebGlue, ChangedBytesGiveAResultAndNeverMoreLinesThanTheHeaderSays) {
  std::mt19937 random(2027);
  for (const auto& path : Samples()) {
    SCOPED_TRACE(path.string());
    const Bytes file = ReadFile(path);
    for (int variant = 0; variant < 300; ++variant) {
      Bytes changed = file;
      for (int change = 0; change < 1 + variant % 4; ++change)
        changed[random() % changed.size()] = static_cast<uint8_t>(random());
      for (uint32_t flags : {0u, unsigned{GEMIMG_DECODE_CLIP_SOLID_RUNS}}) {
        DecodeOptions options;
        options.maxPixels = 1u << 20;
        options.flags = flags;
        const Decoded decoded = Decode(changed, options);
        EXPECT_TRUE(decoded.result == GEMIMG_DONE || decoded.result < 0) << decoded.result;
        EXPECT_LE(decoded.rows, decoded.height);
        EXPECT_FALSE(decoded.message.empty());
        if (decoded.result == GEMIMG_ERR_CORRUPT || decoded.result == GEMIMG_ERR_TRUNCATED) {
          // Placed at the line it broke in, with every line before it shown.
          if (decoded.width > 0) {
            EXPECT_EQ(decoded.line, static_cast<int32_t>(decoded.rows)) << decoded.message;
          }
          EXPECT_LE(decoded.offset, changed.size());
        }
      }
    }
  }
}

TEST(WebGlue, TheLimitsRefuseAHeaderBeforeItsPixelsAreAllocated) {
  const Bytes page = ReadFile(std::filesystem::path(SAMPLES_DIR) / "page.img");
  EXPECT_EQ(DecodeWithLimits(page, 260 * 260).result, GEMIMG_DONE);
  const Decoded refused = DecodeWithLimits(page, 260 * 260 - 1);
  EXPECT_EQ(refused.result, GEMIMG_ERR_LIMIT);
  EXPECT_EQ(refused.message, gemimg_strerror(GEMIMG_ERR_LIMIT));  // no line: no header was taken
  EXPECT_EQ(refused.width, 0u);
  // 260 pixels of 1 plane: lines of 33 bytes.
  EXPECT_EQ(DecodeWithLimits(page, 0, 33).result, GEMIMG_DONE);
  EXPECT_EQ(DecodeWithLimits(page, 0, 32).result, GEMIMG_ERR_LIMIT);
  const Bytes largest = {0, 1, 0, 8, 0, 1, 0, 2, 0, 0x55, 0, 0x55, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(DecodeWithLimits(largest, 1u << 26).result, GEMIMG_ERR_LIMIT);
  // Allowed, but with no lines: the pixels are allocated, none is decoded.
  const Bytes empty = {0, 1, 0, 8, 0, 1, 0, 2, 0, 0x55, 0, 0x55, 0x10, 0x00, 0x10, 0x00};
  const Decoded none = DecodeWithLimits(empty, 1u << 26);
  EXPECT_EQ(none.result, GEMIMG_ERR_TRUNCATED);
  EXPECT_EQ(none.message, FailureAt(GEMIMG_ERR_TRUNCATED, 0));
  EXPECT_EQ(none.rows, 0u);
  const Decoded text = Decode(Bytes{'n', 'o', 't', ' ', 'I', 'M', 'G'});
  EXPECT_EQ(text.result, GEMIMG_ERR_NOT_GEM);
  EXPECT_EQ(text.message, gemimg_strerror(GEMIMG_ERR_NOT_GEM));
}

// A 16 x 2 file of 1 plane whose every line is a solid run of 3 bytes, one
// past its line's 2.
const Bytes SOLID_RUN_PAST_LINE = {0, 1, 0, 8, 0, 1, 0, 1, 0, 0x55, 0, 0x55, 0, 16, 0, 2, 0x83, 0x03};

TEST(WebGlue, SolidRunsPastTheLineAreClippedUnlessTheCallerRefusesThem) {
  const Decoded clipped = Decode(SOLID_RUN_PAST_LINE);
  ASSERT_EQ(clipped.result, GEMIMG_DONE);
  // The first line black ink, the second white paper.
  Bytes expected;
  for (int x = 0; x < 16; ++x) expected.insert(expected.end(), {0, 0, 0, 0xFF});
  for (int x = 0; x < 16; ++x) expected.insert(expected.end(), {0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(clipped.rgba, expected);
  DecodeOptions refusing;
  refusing.flags = 0;
  const Decoded corrupt = Decode(SOLID_RUN_PAST_LINE, refusing);
  EXPECT_EQ(corrupt.result, GEMIMG_ERR_CORRUPT);
  EXPECT_EQ(corrupt.message, "corrupt scan line at line 0");
  EXPECT_EQ(corrupt.line, 0);
  EXPECT_EQ(corrupt.offset, 16u);
  EXPECT_EQ(corrupt.rows, 0u);
}

// ---- encoding ----------------------------------------------------------------

struct Picture {
  const char* name;
  uint32_t colours;  // distinct colours, drawn in turn
  bool grey;
  gemimg_kind kind;
  uint32_t planes;
};

Bytes PictureRgba(const Picture& picture, uint32_t width, uint32_t height) {
  Bytes rgba;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t n = (y * width + x) % picture.colours;
      if (picture.colours == 2 && picture.kind == GEMIMG_KIND_BASIC) {
        const uint8_t value = n == 0 ? 0xFF : 0;
        rgba.insert(rgba.end(), {value, value, value, 0xFF});
      } else if (picture.grey) {
        const auto value = static_cast<uint8_t>(n * 255 / (picture.colours - 1));
        rgba.insert(rgba.end(), {value, value, value, 0xFF});
      } else {
        rgba.insert(rgba.end(), {static_cast<uint8_t>(n), static_cast<uint8_t>(40 + 100 * (n >> 8)),
                                 static_cast<uint8_t>(n * 7), 0xFF});
      }
    }
  return rgba;
}

Bytes Encode(Bytes rgba, uint32_t width, uint32_t height, uint32_t flags) {
  auto* input = static_cast<uint8_t*>(web_alloc(static_cast<uint32_t>(rgba.size())));
  if (!rgba.empty()) std::memcpy(input, rgba.data(), rgba.size());
  web_encoded* file = web_encode(input, width, height, 0, 0, flags);
  web_free(input);
  EXPECT_EQ(web_encoded_result(file), GEMIMG_OK);
  Bytes bytes(web_encoded_bytes(file), web_encoded_bytes(file) + web_encoded_size(file));
  web_encoded_free(file);
  return bytes;
}

TEST(WebGlue, ImagesOfEveryLayoutEncodeToTheirKindAndReadBack) {
  const Picture pictures[] = {
      {"black and white", 2, false, GEMIMG_KIND_BASIC, 1},
      {"two colours", 2, false, GEMIMG_KIND_XIMG_PALETTE, 1},
      {"sixteen colours", 16, false, GEMIMG_KIND_XIMG_PALETTE, 4},
      {"200 greys", 200, true, GEMIMG_KIND_XIMG_PALETTE, 8},
      {"256 colours", 256, false, GEMIMG_KIND_XIMG_PALETTE, 8},
      {"257 colours", 257, false, GEMIMG_KIND_XIMG_TRUE_COLOUR, 24},
  };
  for (const Picture& picture : pictures)
    for (uint32_t width : {1u, 7u, 45u, 300u})
      for (uint32_t flags : {0u, unsigned{GEMIMG_ENCODE_VERTICAL_REPLICATION}}) {
        SCOPED_TRACE(std::string(picture.name) + ", width " + std::to_string(width));
        const uint32_t height = 23;
        const Bytes rgba = PictureRgba(picture, width, height);
        const Bytes file = Encode(rgba, width, height, flags);
        uint32_t words[WEB_INFO_WORDS] = {};
        ASSERT_EQ(web_probe(file.data(), static_cast<uint32_t>(file.size()), words), GEMIMG_OK);
        // A picture narrower than its colours shows fewer of them.
        if (width * height >= picture.colours) {
          EXPECT_EQ(words[WEB_INFO_KIND], static_cast<uint32_t>(picture.kind));
          EXPECT_EQ(words[WEB_INFO_PLANES], picture.planes);
        }
        const Decoded back = Decode(file);
        EXPECT_EQ(back.result, GEMIMG_DONE);
        EXPECT_EQ(back.rgba, rgba);
      }
}

TEST(WebGlue, TransparentPixelsShowWhitePaperAndEmptyImagesAreFiles) {
  // Clear, half-clear black and opaque: white, the grey of half ink, black.
  const Bytes rgba = {0, 0, 0, 0, 0, 0, 0, 128, 0, 0, 0, 255, 9, 9, 9, 0};
  const Decoded back = Decode(Encode(rgba, 4, 1, 0));
  ASSERT_EQ(back.result, GEMIMG_DONE);
  EXPECT_EQ(back.rgba, (Bytes{255, 255, 255, 255, 127, 127, 127, 255, 0, 0, 0, 255, 255, 255, 255, 255}));
  const Decoded empty = Decode(Encode({}, 0, 0, GEMIMG_ENCODE_VERTICAL_REPLICATION));
  EXPECT_EQ(empty.result, GEMIMG_DONE);
  EXPECT_EQ(empty.width, 0u);
}

}  // namespace
