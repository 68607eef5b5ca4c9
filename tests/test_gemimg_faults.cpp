// SPDX-License-Identifier: MIT
// Faults of libgemimg's C API that hostile use found, each through the
// API as a program of the library's first version calls it (nothing here
// needs a later call): kinds, results and palette values outside their
// ranges; the encoder called from inside its own write callback; an
// allocator given half; a line limit equal to the line itself.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "gemimg.h"
#include "support/gemimg_runs.h"

using gemimgtest::Bytes;
using gemimgtest::Decoded;
using gemimgtest::DecodeWhole;

namespace {

int WriteNowhere(void*, const void*, size_t) { return 0; }

gemimg_encoder_options BasicOptions(uint32_t width, uint32_t height) {
  gemimg_encoder_options options{};
  options.kind = GEMIMG_KIND_BASIC;
  options.planes = 1;
  options.width = width;
  options.height = height;
  options.write = WriteNowhere;
  return options;
}

// ---- values outside their enums ----------------------------------------------

TEST(GemimgFaults, AKindOutsideTheEnumIsRefused) {
  for (int kind : {5, 77, -1, INT_MAX, INT_MIN}) {
    SCOPED_TRACE("kind " + std::to_string(kind));
    gemimg_encoder_options options = BasicOptions(8, 1);
    options.kind = static_cast<gemimg_kind>(kind);
    gemimg_encoder* encoder = nullptr;
    EXPECT_EQ(gemimg_encoder_new(&options, &encoder), GEMIMG_ERR_ARGUMENT);
    EXPECT_EQ(encoder, nullptr);
    EXPECT_EQ(gemimg_encoder_line_bytes(&options), 0u);
  }
}

TEST(GemimgFaults, AResultOutsideTheEnumHasItsOwnText) {
  for (int result : {77, 5, -12, INT_MAX, INT_MIN})
    EXPECT_STREQ(gemimg_strerror(static_cast<gemimg_result>(result)), "unknown result") << result;
}

// ---- palette values past the planes ------------------------------------------------

TEST(GemimgFaults, APaletteValuePastThePlanesRefusesItsLine) {
  gemimg_encoder_options options{};
  options.kind = GEMIMG_KIND_XIMG_PALETTE;
  options.planes = 4;
  options.width = 8;
  options.height = 1;
  Bytes file;
  options.write = gemimgtest::WriteToBytes;
  options.write_user = &file;
  gemimg_encoder* encoder = nullptr;
  ASSERT_EQ(gemimg_encoder_new(&options, &encoder), GEMIMG_OK);
  Bytes past = {1, 2, 3, 200, 5, 6, 7, 15};
  EXPECT_EQ(gemimg_encoder_write_line(encoder, past.data()), GEMIMG_ERR_ARGUMENT);
  past[3] = 16;  // the smallest value past 4 planes
  EXPECT_EQ(gemimg_encoder_write_line(encoder, past.data()), GEMIMG_ERR_ARGUMENT);
  // The line is not taken: given again, mended, it is the file's only one.
  past[3] = 8;
  EXPECT_EQ(gemimg_encoder_write_line(encoder, past.data()), GEMIMG_OK);
  EXPECT_EQ(gemimg_encoder_finish(encoder), GEMIMG_OK);
  gemimg_encoder_free(encoder);
  Decoded decoded = DecodeWhole(file);
  ASSERT_EQ(decoded.result, GEMIMG_DONE);
  ASSERT_EQ(decoded.lines.size(), 1u);
  EXPECT_EQ(decoded.lines[0], (Bytes{0x12, 0x38, 0x56, 0x7F}));
}

// Every value of the planes is taken, at every depth; 8 planes take all.
TEST(GemimgFaults, EveryValueOfThePlanesIsTaken) {
  for (uint32_t planes = 1; planes <= 8; ++planes) {
    SCOPED_TRACE("planes " + std::to_string(planes));
    gemimg_encoder_options options{};
    options.kind = GEMIMG_KIND_XIMG_PALETTE;
    options.planes = planes;
    options.width = 256;
    options.height = 1;
    options.write = WriteNowhere;
    gemimg_encoder* encoder = nullptr;
    ASSERT_EQ(gemimg_encoder_new(&options, &encoder), GEMIMG_OK);
    Bytes line(256);
    for (uint32_t x = 0; x < 256; ++x) line[x] = static_cast<uint8_t>(x % (1u << planes));
    EXPECT_EQ(gemimg_encoder_write_line(encoder, line.data()), GEMIMG_OK);
    gemimg_encoder_free(encoder);
  }
}

// ---- the encoder called from inside its write callback -------------------------------

struct Reentering {
  gemimg_encoder* encoder = nullptr;
  Bytes line;
  Bytes file;
  std::vector<gemimg_result> answers;  // of the calls made from inside
  bool freeInside = false;
};

int WriteAndReenter(void* user, const void* bytes, size_t count) {
  auto* state = static_cast<Reentering*>(user);
  const auto* from = static_cast<const uint8_t*>(bytes);
  state->file.insert(state->file.end(), from, from + count);
  if (state->freeInside) {
    gemimg_encoder_free(state->encoder);
    return 0;
  }
  state->answers.push_back(gemimg_encoder_write_line(state->encoder, state->line.data()));
  state->answers.push_back(gemimg_encoder_finish(state->encoder));
  return 0;
}

// Lines of noise fill the 32 KiB block within a few lines, so that
// writing a line runs the callback.
Bytes NoiseLine(std::mt19937& random, size_t bytes) {
  Bytes line(bytes);
  for (uint8_t& byte : line) byte = static_cast<uint8_t>(random());
  return line;
}

TEST(GemimgFaults, TheEncoderCalledFromItsWriteCallbackRefuses) {
  std::mt19937 random(5);
  Reentering state;
  gemimg_encoder_options options = BasicOptions(16000, 20);
  options.write = WriteAndReenter;
  options.write_user = &state;
  std::vector<Bytes> lines;
  for (uint32_t y = 0; y < options.height; ++y) lines.push_back(NoiseLine(random, 2000));
  state.line = lines[0];
  ASSERT_EQ(gemimg_encoder_new(&options, &state.encoder), GEMIMG_OK);
  for (const Bytes& line : lines) ASSERT_EQ(gemimg_encoder_write_line(state.encoder, line.data()), GEMIMG_OK);
  ASSERT_EQ(gemimg_encoder_finish(state.encoder), GEMIMG_OK);
  gemimg_encoder_free(state.encoder);
  ASSERT_GE(state.answers.size(), 4u) << "the callback ran during the lines and at the end";
  for (gemimg_result answer : state.answers) EXPECT_EQ(answer, GEMIMG_ERR_STATE);
  // The calls from inside changed nothing: the file is the lines.
  Decoded decoded = DecodeWhole(state.file);
  ASSERT_EQ(decoded.result, GEMIMG_DONE);
  EXPECT_EQ(decoded.lines, lines);
}

// Freed from inside its callback, the encoder goes once the callback has
// returned; the call that wrote says so, and nothing is touched after.
TEST(GemimgFaults, TheEncoderFreedFromItsWriteCallbackGoesAfterIt) {
  std::mt19937 random(6);
  for (bool atFinish : {false, true}) {
    SCOPED_TRACE(atFinish ? "freed at the final write" : "freed at a full block");
    Reentering state;
    state.freeInside = true;
    gemimg_encoder_options options = BasicOptions(16000, atFinish ? 1 : 20);
    options.write = WriteAndReenter;
    options.write_user = &state;
    ASSERT_EQ(gemimg_encoder_new(&options, &state.encoder), GEMIMG_OK);
    gemimg_result result = GEMIMG_OK;
    for (uint32_t y = 0; y < options.height && result == GEMIMG_OK; ++y)
      result = gemimg_encoder_write_line(state.encoder, NoiseLine(random, 2000).data());
    if (result == GEMIMG_OK) result = gemimg_encoder_finish(state.encoder);
    EXPECT_EQ(result, GEMIMG_ERR_STATE);
  }
}

// ---- an allocator given half -------------------------------------------------------

int allocations = 0;
void* CountedAlloc(void*, size_t size) {
  ++allocations;
  return std::malloc(size);
}
void PlainFree(void*, void* block) { std::free(block); }

TEST(GemimgFaults, AnAllocatorOfOneFunctionIsRefused) {
  const gemimg_allocator halves[] = {{CountedAlloc, nullptr, nullptr}, {nullptr, PlainFree, nullptr}};
  for (const gemimg_allocator& half : halves) {
    allocations = 0;
    gemimg_decoder_options decoding{};
    decoding.allocator = &half;
    gemimg_decoder* decoder = nullptr;
    EXPECT_EQ(gemimg_decoder_new(&decoding, &decoder), GEMIMG_ERR_ARGUMENT);
    EXPECT_EQ(decoder, nullptr);
    gemimg_encoder_options encoding = BasicOptions(8, 1);
    encoding.allocator = &half;
    gemimg_encoder* encoder = nullptr;
    EXPECT_EQ(gemimg_encoder_new(&encoding, &encoder), GEMIMG_ERR_ARGUMENT);
    EXPECT_EQ(encoder, nullptr);
    EXPECT_EQ(allocations, 0) << "nothing is taken from a half allocator";
  }
  // Neither function is the default allocator.
  const gemimg_allocator neither{nullptr, nullptr, nullptr};
  gemimg_decoder_options decoding{};
  decoding.allocator = &neither;
  gemimg_decoder* decoder = nullptr;
  EXPECT_EQ(gemimg_decoder_new(&decoding, &decoder), GEMIMG_OK);
  gemimg_decoder_free(decoder);
}

// ---- a line limit equal to the line -----------------------------------------------

struct LimitCase {
  const char* name;
  gemimg_kind kind;
  uint32_t planes;
  uint32_t width;
  uint32_t lineBytes;  // as the file stores a line: planes x ceil(W / 8)
};

TEST(GemimgFaults, ALineLimitOfTheLinesOwnBytesIsEnough) {
  const LimitCase cases[] = {
      {"1 plane of 100", GEMIMG_KIND_BASIC, 1, 100, 13},
      {"4 planes of 100", GEMIMG_KIND_XIMG_PALETTE, 4, 100, 52},
      {"8 planes of 99", GEMIMG_KIND_XIMG_GREY, 8, 99, 104},
      {"24-bit of 10", GEMIMG_KIND_XIMG_TRUE_COLOUR, 24, 10, 48},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    gemimg_encoder_options options = BasicOptions(c.width, 3);
    options.kind = c.kind;
    options.planes = c.planes;
    Bytes file;
    std::vector<Bytes> lines(3, Bytes(gemimg_encoder_line_bytes(&options), 0));
    ASSERT_EQ(gemimgtest::Encode(options, lines, &file), GEMIMG_OK);
    gemimg_decoder_options limited{};
    limited.limits.max_line_bytes = c.lineBytes;
    EXPECT_EQ(DecodeWhole(file, &limited).result, GEMIMG_DONE);
    limited.limits.max_line_bytes = c.lineBytes - 1;
    EXPECT_EQ(DecodeWhole(file, &limited).result, GEMIMG_ERR_LIMIT);
  }
}

}  // namespace
