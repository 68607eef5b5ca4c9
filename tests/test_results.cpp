// SPDX-License-Identifier: MIT
// Every outcome of the codec through every face's table, against
// tests/cases/results.table: each outcome stands in it once, each face
// gives it the result of its column, every result of the library stands
// in the library's column and has its own words, and a value that is no
// outcome is told apart by each face.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gemimg.h"
#include "gemimg/gemimg_results.h"
#include "img.h"
#include "img_filter_results.h"
#include "img_result.h"

namespace {

struct Row {
  std::string outcome;  // "-": a result of the library's own
  std::string filter;
  std::string library;
};

std::vector<Row> ReadTable() {
  std::ifstream in(std::string(CASES_DIR) + "/results.table");
  EXPECT_TRUE(in.good()) << "tests/cases/results.table";
  std::vector<Row> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Row row;
    fields >> row.outcome >> row.filter >> row.library;
    rows.push_back(row);
  }
  return rows;
}

const std::map<std::string, int32_t> FILTER_RESULTS = {
    {"SUCCESS", SUCCESS},       {"ERR_NOMEM", ERR_NOMEM},   {"ERR_WRITE", ERR_WRITE},
    {"ERR_READ", ERR_READ},     {"ERR_FORMAT", ERR_FORMAT}, {"ERR_OPEN", ERR_OPEN},
    {"ERR_CREATE", ERR_CREATE}, {"ERR_BPP", ERR_BPP},       {"ERR_CORRUPT", ERR_CORRUPT},
};

const std::map<std::string, gemimg_result> LIBRARY_RESULTS = {
    {"GEMIMG_OK", GEMIMG_OK},
    {"GEMIMG_NEED_INPUT", GEMIMG_NEED_INPUT},
    {"GEMIMG_HEADER", GEMIMG_HEADER},
    {"GEMIMG_LINE", GEMIMG_LINE},
    {"GEMIMG_DONE", GEMIMG_DONE},
    {"GEMIMG_ERR_ARGUMENT", GEMIMG_ERR_ARGUMENT},
    {"GEMIMG_ERR_STATE", GEMIMG_ERR_STATE},
    {"GEMIMG_ERR_NO_MEMORY", GEMIMG_ERR_NO_MEMORY},
    {"GEMIMG_ERR_NOT_GEM", GEMIMG_ERR_NOT_GEM},
    {"GEMIMG_ERR_UNSUPPORTED", GEMIMG_ERR_UNSUPPORTED},
    {"GEMIMG_ERR_LIMIT", GEMIMG_ERR_LIMIT},
    {"GEMIMG_ERR_CORRUPT", GEMIMG_ERR_CORRUPT},
    {"GEMIMG_ERR_TRUNCATED", GEMIMG_ERR_TRUNCATED},
    {"GEMIMG_ERR_WRITE", GEMIMG_ERR_WRITE},
    {"GEMIMG_ERR_READ", GEMIMG_ERR_READ},
    {"GEMIMG_ERR_INTERNAL", GEMIMG_ERR_INTERNAL},
};

// The lowest and highest gemimg_result: every value between is one.
constexpr int FIRST_RESULT = GEMIMG_ERR_INTERNAL;
constexpr int LAST_RESULT = GEMIMG_DONE;

TEST(Results, EveryOutcomeStandsInTheTableOnce) {
  std::multiset<std::string> listed;
  for (const Row& row : ReadTable())
    if (row.outcome != "-") listed.insert(row.outcome);
  std::multiset<std::string> outcomes(std::begin(img::RESULT_NAMES), std::end(img::RESULT_NAMES));
  EXPECT_EQ(listed, outcomes);
}

TEST(Results, EveryFaceGivesEachOutcomeItsColumnsResult) {
  for (const Row& row : ReadTable()) {
    if (row.outcome == "-") continue;
    SCOPED_TRACE(row.outcome);
    int32_t outcome = 0;
    for (size_t i = 0; i < img::RESULT_COUNT; ++i)
      if (row.outcome == img::RESULT_NAMES[i]) outcome = img::ALL_RESULTS[i];
    ASSERT_TRUE(img::IsResult(outcome));
    ASSERT_EQ(FILTER_RESULTS.count(row.filter), 1u) << row.filter;
    ASSERT_EQ(LIBRARY_RESULTS.count(row.library), 1u) << row.library;
    EXPECT_EQ(img::FilterResultOf(outcome), FILTER_RESULTS.at(row.filter));
    EXPECT_EQ(gemimg::LibraryResultOf(outcome), LIBRARY_RESULTS.at(row.library));
  }
}

// Events are no failure, and failures no event, in either face; but for
// the probe's short header, which the library's probe answers with "give
// more" (and then tells from a file that already shows it is none).
TEST(Results, AFailureStaysAFailureInEveryFace) {
  for (img::Result outcome : img::ALL_RESULTS) {
    SCOPED_TRACE(img::ResultName(outcome));
    const bool failure = outcome < 0;
    EXPECT_EQ(img::FilterResultOf(outcome) < 0, failure);
    if (outcome != img::RESULT_HEADER_SHORT) {
      EXPECT_EQ(gemimg::LibraryResultOf(outcome) < 0, failure);
    }
  }
}

TEST(Results, EveryLibraryResultStandsInTheTableWithItsOwnWords) {
  std::set<std::string> listed;
  for (const Row& row : ReadTable()) listed.insert(row.library);
  std::set<std::string> words;
  for (int value = FIRST_RESULT; value <= LAST_RESULT; ++value) {
    const auto result = static_cast<gemimg_result>(value);
    bool named = false;
    for (const auto& [name, known] : LIBRARY_RESULTS)
      named = named || (known == result && listed.count(name) == 1);
    EXPECT_TRUE(named) << "gemimg_result " << value << " is missing from the table";
    const std::string text = gemimg_strerror(result);
    EXPECT_NE(text, "unknown result") << value;
    EXPECT_TRUE(words.insert(text).second) << "two results say \"" << text << "\"";
  }
  EXPECT_EQ(LIBRARY_RESULTS.size(), static_cast<size_t>(LAST_RESULT - FIRST_RESULT + 1));
}

// A value that is no outcome (a fault of the codec's own) is not taken
// for one: the filter passes it on as it is, which its host reports as a
// result it does not know, and the library calls it its own fault.
TEST(Results, AValueThatIsNoOutcomeIsToldApart) {
  for (int32_t stray : {0, 6, -1, -53, 12345}) {
    ASSERT_FALSE(img::IsResult(stray));
    EXPECT_EQ(img::FilterResultOf(stray), stray);
    EXPECT_EQ(gemimg::LibraryResultOf(stray), GEMIMG_ERR_INTERNAL);
  }
  for (int value : {LAST_RESULT + 1, FIRST_RESULT - 1, 77})
    EXPECT_STREQ(gemimg_strerror(static_cast<gemimg_result>(value)), "unknown result");
}

}  // namespace
