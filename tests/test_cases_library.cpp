// SPDX-License-Identifier: MIT
// The cases of tests/cases/ through libgemimg's C API: each file read by
// the decoder itself (chunked and exact reads), and given whole; each
// decoded file expanded to RGB and held to the case's pixels; each
// failure held to the case's result, line, offset and words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gemimg.h"
#include "support/case_outcome.h"
#include "support/cases.h"
#include "support/gemimg_runs.h"

namespace {

using cases::Case;

std::vector<Case> ReadAll() {
  std::vector<cases::Malformed> malformed;
  return cases::AllCases(CASES_DIR, &malformed);
}

using cases::ResultNamed;
using cases::WordsOf;

// What one way of reading a case came to.
struct Outcome {
  gemimg_result result = GEMIMG_OK;
  int32_t line = 0;
  uint64_t offset = 0;
  std::string words;
  cases::RgbImage image;
};

enum class Input { CHUNKED_READS, EXACT_READS, GIVEN_WHOLE };

// The one loop every host writes: next until done or failed; the header
// makes the image and its expander, every line goes through it.
Outcome Decode(const Case& c, Input input) {
  const gemimgtest::Bytes bytes = c.Input();
  gemimg_decoder_options options{};
  options.limits.max_pixels = c.maxPixels;
  options.limits.max_line_bytes = c.maxLineBytes;
  options.flags = c.clipSolidRuns ? GEMIMG_DECODE_CLIP_SOLID_RUNS : 0u;
  gemimg_decoder* decoder = nullptr;
  Outcome out;
  out.result = gemimg_decoder_new(&options, &decoder);
  if (out.result != GEMIMG_OK) return out;
  gemimgtest::MemoryStream stream;
  stream.bytes = &bytes;
  stream.sizes = gemimgtest::PiecesOf(input == Input::EXACT_READS ? 7 : 4096);
  if (input == Input::GIVEN_WHOLE)
    gemimg_decoder_give(decoder, bytes.data(), bytes.size(), GEMIMG_INPUT_END);
  else
    gemimg_decoder_set_reader(decoder, gemimgtest::ReadMemoryStream, &stream,
                              input == Input::EXACT_READS ? GEMIMG_READ_EXACT : 0u);
  gemimg_expander* expander = nullptr;
  gemimg_result r = GEMIMG_OK;
  while ((r = gemimg_decoder_next(decoder)) == GEMIMG_HEADER || r == GEMIMG_LINE) {
    if (r == GEMIMG_HEADER) {
      gemimg_line_format format;
      gemimg_decoder_line_format(decoder, &format);
      out.image.width = format.width;
      out.image.height = format.height;
      out.image.rgb.assign(size_t{format.width} * 3 * format.height, 0);
      gemimg_expand_options expand{};
      expand.format = GEMIMG_PIXEL_RGB;
      expand.pixels = out.image.rgb.data();
      expand.stride = static_cast<ptrdiff_t>(format.width) * 3;
      EXPECT_EQ(gemimg_expander_new(&format, &expand, &expander), GEMIMG_OK);
    } else {
      gemimgtest::ExpandDecodedLine(decoder, expander);
    }
  }
  out.result = r;
  gemimg_decoder_place(decoder, &out.line, &out.offset);
  char words[128];
  gemimg_decoder_describe(decoder, words, sizeof words);
  out.words = words;
  gemimg_expander_free(expander);
  gemimg_decoder_free(decoder);
  return out;
}

class LibraryCase : public testing::TestWithParam<Case> {};

TEST_P(LibraryCase, GivesWhatTheCaseSays) {
  const Case& c = GetParam();
  SCOPED_TRACE(c.about);
  for (Input input : {Input::CHUNKED_READS, Input::EXACT_READS, Input::GIVEN_WHOLE}) {
    SCOPED_TRACE(input == Input::CHUNKED_READS ? "chunked reads"
                 : input == Input::EXACT_READS ? "exact reads"
                                               : "given whole");
    Outcome outcome = Decode(c, input);
    ASSERT_EQ(outcome.result, ResultNamed(c.result)) << gemimg_strerror(outcome.result);
    if (c.line) {
      EXPECT_EQ(outcome.line, *c.line);
    }
    if (c.offset) {
      EXPECT_EQ(outcome.offset, *c.offset);
    }
    if (c.result != "done") {
      EXPECT_EQ(outcome.words, WordsOf(c));
      continue;
    }
    cases::RgbImage want;
    ASSERT_TRUE(cases::ReadPngAsRgb(c.pixels, &want)) << c.pixels;
    EXPECT_EQ(cases::FirstDifference(outcome.image, want), "");
  }
}

std::string NameOf(const testing::TestParamInfo<Case>& info) { return cases::TestNameOf(info.param.name); }

INSTANTIATE_TEST_SUITE_P(Cases, LibraryCase, testing::ValuesIn(ReadAll()), NameOf);

TEST(LibraryCases, EveryCaseIsWellFormed) {
  std::vector<cases::Malformed> malformed;
  std::vector<Case> all = cases::AllCases(CASES_DIR, &malformed);
  for (const cases::Malformed& bad : malformed) ADD_FAILURE() << bad.file << ": " << bad.why;
  EXPECT_GE(all.size(), 20u);
}

}  // namespace
