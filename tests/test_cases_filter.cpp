// SPDX-License-Identifier: MIT
// The cases of tests/cases/ through the filter: the built module loaded
// with the dynamic loader, its kernel services the recording kernel's;
// fltInfo, then fltLoad in chunks of 4096 and of 7 bytes; each decoded
// file's lines and palette rendered here as RGB and held to the case's
// pixels; each failure held to the filter's result for the case's, after
// the lines before it; every block freed and every handle closed.
//
// The filter's results for a case's (tests/cases/README.md):
//   done         fltInfo SUCCESS, fltLoad SUCCESS
//   not-gem      fltInfo ERR_FORMAT (ERR_READ for a file shorter than a header)
//   unsupported  fltInfo SUCCESS, fltLoad ERR_FORMAT
//   corrupt,     fltInfo SUCCESS, fltLoad ERR_CORRUPT after the case's line's
//   truncated    lines; a header cut short: fltInfo ERR_READ, or ERR_CORRUPT
//                before line 0 when the probe's bytes are there
//   limit        no case for the filter, which takes no limits
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "img.h"
#include "load_helpers.h"
#include "recording_kernel.h"
#include "support/cases.h"

namespace {

using cases::Case;

std::vector<Case> ReadAll() {
  std::vector<cases::Malformed> malformed;
  return cases::AllCases(CASES_DIR, &malformed);
}

cases::RgbImage Rendered(const loadtest::LoadOutcome& load, const FileInfo& info) {
  std::vector<cases::Colour> palette;
  for (int32_t i = 0; i < load.bitmap.paletteCount; ++i)
    palette.push_back(
        {load.bitmap.palette[i].red, load.bitmap.palette[i].green, load.bitmap.palette[i].blue});
  cases::RgbImage image;
  image.width = static_cast<uint32_t>(info.width);
  image.height = static_cast<uint32_t>(load.delivered.lines.size());
  for (const testkernel::Bytes& line : load.delivered.lines)
    cases::AppendRgb(line.data(), image.width, static_cast<uint32_t>(info.bitsPerPixel), palette, true,
                     &image.rgb);
  return image;
}

class FilterCase : public testing::TestWithParam<Case> {};

TEST_P(FilterCase, GivesWhatTheCaseSays) {
  const Case& c = GetParam();
  SCOPED_TRACE(c.about);
  // A case whose limits allow its file is run all the same.
  if (c.result == "limit") GTEST_SKIP() << "the filter takes no limits";
  const testkernel::Bytes bytes = c.Input();
  for (uint32_t chunk : {4096u, 7u}) {
    SCOPED_TRACE("chunks of " + std::to_string(chunk));
    testkernel::RecordingKernel kernel;
    kernel.SetRecording(false);
    kernel.AddFile("case.img", bytes);
    int32_t probed = 0;
    FileInfo info = loadtest::Probe(kernel, "case.img", &probed);
    const bool headerCut = c.result == "truncated" && c.line == cases::IN_HEADER;
    if (probed != SUCCESS) {
      if (c.result == "not-gem")
        EXPECT_TRUE(probed == ERR_FORMAT || probed == ERR_READ) << probed;
      else
        EXPECT_TRUE(headerCut && probed == ERR_READ) << "fltInfo gave " << probed;
      EXPECT_EQ(kernel.Problems(), "");
      continue;
    }
    ASSERT_NE(c.result, "not-gem");
    loadtest::LoadSetup setup;
    setup.chunkSize = chunk;
    setup.optionFlags = c.clipSolidRuns ? CLIP_SOLID_RUNS : 0u;
    loadtest::LoadOutcome load = loadtest::Load(kernel, "case.img", info, setup);
    EXPECT_EQ(kernel.Problems(), "");
    if (c.result == "done") {
      ASSERT_EQ(load.result, SUCCESS);
      cases::RgbImage want;
      ASSERT_TRUE(cases::ReadPngAsRgb(c.pixels, &want)) << c.pixels;
      EXPECT_EQ(cases::FirstDifference(Rendered(load, info), want), "");
    } else if (c.result == "unsupported") {
      EXPECT_EQ(load.result, ERR_FORMAT);
    } else {
      EXPECT_EQ(load.result, ERR_CORRUPT);
      const int32_t linesBefore = *c.line == cases::IN_HEADER ? 0 : *c.line;
      EXPECT_EQ(load.delivered.lines.size(), static_cast<size_t>(linesBefore));
    }
  }
}

std::string NameOf(const testing::TestParamInfo<Case>& info) { return cases::TestNameOf(info.param.name); }

INSTANTIATE_TEST_SUITE_P(Cases, FilterCase, testing::ValuesIn(ReadAll()), NameOf);

}  // namespace
