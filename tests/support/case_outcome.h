// SPDX-License-Identifier: MIT
// case_outcome.h - for the runners of hosts that clip solid runs and
// cannot be asked to read strictly (the viewers' plug-ins): the library's
// own verdict on a case, read strictly and with clipping, to tell the
// cases whose outcome depends on it; the result a case names, and the
// words every host shows for it; results.table's columns by name.
#ifndef TESTS_SUPPORT_CASE_OUTCOME_H
#define TESTS_SUPPORT_CASE_OUTCOME_H

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gemimg.h"
#include "support/cases.h"

namespace cases {

inline gemimg_result ResultNamed(const std::string& name) {
  if (name == "done") return GEMIMG_DONE;
  if (name == "not-gem") return GEMIMG_ERR_NOT_GEM;
  if (name == "unsupported") return GEMIMG_ERR_UNSUPPORTED;
  if (name == "corrupt") return GEMIMG_ERR_CORRUPT;
  if (name == "truncated") return GEMIMG_ERR_TRUNCATED;
  return GEMIMG_ERR_LIMIT;
}

// The library's words for the case's failure, placed at its line.
inline std::string WordsOf(const Case& c) {
  std::string words = gemimg_strerror(ResultNamed(c.result));
  if (!c.line) return words;
  return words + (*c.line == IN_HEADER ? " in the header" : " at line " + std::to_string(*c.line));
}

// The decoder's last answer on the case's bytes, and where it stood.
struct Verdict {
  gemimg_result result = GEMIMG_OK;
  int32_t line = 0;
  bool operator==(const Verdict&) const = default;
};

inline Verdict LibraryVerdict(const Case& c, bool clipSolidRuns) {
  const Bytes bytes = c.Input();
  gemimg_decoder_options options{};
  options.limits.max_pixels = c.maxPixels;
  options.limits.max_line_bytes = c.maxLineBytes;
  options.flags = clipSolidRuns ? GEMIMG_DECODE_CLIP_SOLID_RUNS : 0u;
  gemimg_decoder* decoder = nullptr;
  Verdict verdict;
  if (gemimg_decoder_new(&options, &decoder) != GEMIMG_OK) return verdict;
  gemimg_decoder_give(decoder, bytes.data(), bytes.size(), GEMIMG_INPUT_END);
  while ((verdict.result = gemimg_decoder_next(decoder)) == GEMIMG_HEADER || verdict.result == GEMIMG_LINE) {
  }
  uint64_t offset = 0;
  gemimg_decoder_place(decoder, &verdict.line, &offset);
  gemimg_decoder_free(decoder);
  return verdict;
}

// A case that asks for strict reading and whose file reads otherwise when
// solid runs are clipped.
inline bool StrictOnly(const Case& c) {
  return !c.clipSolidRuns && !(LibraryVerdict(c, false) == LibraryVerdict(c, true));
}

// results.table: each library result's value in a column named by the
// table's heading ("# codec outcome  filter  library  ..."), the rows of
// codec outcomes first.
struct ResultsTable {
  std::vector<std::string> columns;               // after the outcome's
  std::vector<std::vector<std::string>> rows;     // the outcome, then a value a column
  size_t Column(const std::string& name) const {  // columns.size() when there is none
    for (size_t i = 0; i < columns.size(); ++i)
      if (columns[i] == name) return i;
    return columns.size();
  }
};

inline ResultsTable ReadResultsTable(const std::string& path) {
  ResultsTable table;
  std::ifstream in(path);
  std::string line;
  const std::string heading = "# codec outcome";
  while (std::getline(in, line)) {
    if (line.rfind(heading, 0) == 0) {
      std::istringstream names(line.substr(heading.size()));
      for (std::string name; names >> name;) table.columns.push_back(name);
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::vector<std::string> row;
    for (std::string field; fields >> field;) row.push_back(field);
    table.rows.push_back(row);
  }
  return table;
}

// The value a column gives a library result (every row that names the
// result gives it; empty when none does, or when they differ).
inline std::string ValueFor(const ResultsTable& table, const std::string& column, const std::string& result) {
  const size_t library = table.Column("library");
  const size_t wanted = table.Column(column);
  std::string value;
  for (const std::vector<std::string>& row : table.rows) {
    if (row.size() <= std::max(library, wanted) + 1 || row[library + 1] != result) continue;
    if (!value.empty() && value != row[wanted + 1]) return "";
    value = row[wanted + 1];
  }
  return value;
}

// The gemimg_result names of results.table's library column.
inline const std::map<gemimg_result, std::string>& LibraryResultNames() {
  static const std::map<gemimg_result, std::string> names = {
      {GEMIMG_OK, "GEMIMG_OK"},
      {GEMIMG_NEED_INPUT, "GEMIMG_NEED_INPUT"},
      {GEMIMG_HEADER, "GEMIMG_HEADER"},
      {GEMIMG_LINE, "GEMIMG_LINE"},
      {GEMIMG_DONE, "GEMIMG_DONE"},
      {GEMIMG_ERR_ARGUMENT, "GEMIMG_ERR_ARGUMENT"},
      {GEMIMG_ERR_STATE, "GEMIMG_ERR_STATE"},
      {GEMIMG_ERR_NO_MEMORY, "GEMIMG_ERR_NO_MEMORY"},
      {GEMIMG_ERR_NOT_GEM, "GEMIMG_ERR_NOT_GEM"},
      {GEMIMG_ERR_UNSUPPORTED, "GEMIMG_ERR_UNSUPPORTED"},
      {GEMIMG_ERR_LIMIT, "GEMIMG_ERR_LIMIT"},
      {GEMIMG_ERR_CORRUPT, "GEMIMG_ERR_CORRUPT"},
      {GEMIMG_ERR_TRUNCATED, "GEMIMG_ERR_TRUNCATED"},
      {GEMIMG_ERR_WRITE, "GEMIMG_ERR_WRITE"},
      {GEMIMG_ERR_READ, "GEMIMG_ERR_READ"},
      {GEMIMG_ERR_INTERNAL, "GEMIMG_ERR_INTERNAL"},
  };
  return names;
}

}  // namespace cases

#endif  // TESTS_SUPPORT_CASE_OUTCOME_H
