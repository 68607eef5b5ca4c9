// SPDX-License-Identifier: MIT
// The cases of tests/cases/ through imgtool, as a user runs it: each file
// converted to PNG, the PNG held to the case's pixels; each failure held
// to the tool's message for the case's result and line, with no output
// left behind.
//
// imgtool's words for a case's result (it reads IMG files through the
// filter, whose results tell a file that ends early from one that
// overruns no more than fltLoad does):
//   done         exit 0, the PNG
//   not-gem,     "not a GEM IMG file" (and, for a file shorter than a
//   unsupported  header, "(too short for a header)")
//   corrupt,     "file is corrupt or truncated at line N"; a header cut
//   truncated    short says "not a GEM IMG file (too short for a header)",
//                or "... at line 0" once the probe's bytes are there
//   limit        no case for the tool, whose limit is its memory budget
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cases.h"
#include "tool_helpers.h"

namespace {

using cases::Case;

std::vector<Case> ReadAll() {
  std::vector<cases::Malformed> malformed;
  return cases::AllCases(CASES_DIR, &malformed);
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class ToolCase : public testing::TestWithParam<Case> {};

TEST_P(ToolCase, GivesWhatTheCaseSays) {
  const Case& c = GetParam();
  SCOPED_TRACE(c.about);
  // A case whose limits allow its file is run all the same.
  if (c.result == "limit") GTEST_SKIP() << "imgtool's limit is its memory budget";
  tooltest::TempFolder folder;
  const std::string in = folder / "case.img";
  const std::string out = folder / "case.png";
  tooltest::WriteFile(in, c.Input());
  std::vector<std::string> arguments = {"convert", in, out};
  // imgtool clips solid runs unless told not to.
  arguments.insert(arguments.begin() + 1, c.clipSolidRuns ? "--clip" : "--no-clip");
  tooltest::RunResult run = tooltest::RunImgtool(arguments);
  if (c.result == "done") {
    ASSERT_EQ(run.status, 0) << run.err;
    cases::RgbImage have;
    cases::RgbImage want;
    ASSERT_TRUE(cases::ReadPngAsRgb(out, &have));
    ASSERT_TRUE(cases::ReadPngAsRgb(c.pixels, &want)) << c.pixels;
    EXPECT_EQ(cases::FirstDifference(have, want), "");
    return;
  }
  EXPECT_EQ(run.status, tooltest::STATUS_FAILED);
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"case.img"}) << "no output is left behind";
  const std::string tooShort = "not a GEM IMG file (too short for a header)";
  if (c.result == "not-gem" || c.result == "unsupported") {
    EXPECT_TRUE(Contains(run.err, "not a GEM IMG file")) << run.err;
  } else if (*c.line == cases::IN_HEADER) {
    EXPECT_TRUE(Contains(run.err, tooShort) || Contains(run.err, "file is corrupt or truncated at line 0"))
        << run.err;
  } else {
    EXPECT_TRUE(Contains(run.err, "file is corrupt or truncated at line " + std::to_string(*c.line) + "\n"))
        << run.err;
  }
}

std::string NameOf(const testing::TestParamInfo<Case>& info) { return cases::TestNameOf(info.param.name); }

INSTANTIATE_TEST_SUITE_P(Cases, ToolCase, testing::ValuesIn(ReadAll()), NameOf);

}  // namespace
