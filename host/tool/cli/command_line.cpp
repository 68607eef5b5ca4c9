// SPDX-License-Identifier: MIT
// command_line.cpp - the one walker over imgtool's command line.
#include <algorithm>
#include <string>

#include "cli/commands.h"
#include "convert/memory_budget.h"

namespace imgtool {
namespace {

// Reads the command line one level at a time. WalkOptions draws arguments from the caller's walk,
// tells file names, help and options apart, and finds an option's row in the level's own table or
// in the shared one. The row's handler then stores the value in the CommandLine, while the row's
// name is noted in given. A refusal at any step leaves its text in *error and ends the walk as a
// usage error. CheckVerbosity works from given, so it has to run after the options were walked.
bool TakeFilterPath(const std::string&, const std::string& value, CommandLine* line, std::string*) {
  line->filterPath = value;
  return true;
}

bool TakeMaxMemory(const std::string& option, const std::string& value, CommandLine* line,
                   std::string* error) {
  int64_t megabytes = 0;
  // The range check comes before the cast: a minimum of 1 means no negative number can turn into a
  // huge unsigned limit. A refused value leaves the earlier limit in place.
  if (!TakeNumber(option, value, 1, LARGEST_MEMORY_BUDGET_MB, &megabytes, error)) return false;
  line->memoryLimitBytes = static_cast<uint64_t>(megabytes) * BYTES_PER_MB;
  return true;
}

// Options every level accepts, before the command's name and after it.
const OptionRow EVERY_LEVEL_OPTIONS[] = {
    {.name = "--filter", .takesValue = true, .take = TakeFilterPath},
    {.name = "--max-memory", .takesValue = true, .take = TakeMaxMemory},
};

bool IsHelp(const std::string& option) { return option == "-h" || option == "--help"; }

// The level's own rows are searched first, so a row there would win over a shared one of the same
// name. The result points into a table, or is nullptr for an unknown option.
const OptionRow* FindRow(std::span<const OptionRow> rows, const std::string& option) {
  auto named = [&option](const OptionRow& row) { return option == row.name; };
  auto own = std::find_if(rows.begin(), rows.end(), named);
  if (own != rows.end()) return &*own;
  auto shared = std::find_if(std::begin(EVERY_LEVEL_OPTIONS), std::end(EVERY_LEVEL_OPTIONS), named);
  return shared != std::end(EVERY_LEVEL_OPTIONS) ? &*shared : nullptr;
}

bool TakeOption(Arguments& walk, const OptionRow& row, const std::string& option, CommandLine* line,
                std::string* error) {
  std::string value;
  if (row.takesValue && !walk.TakeValue(option, &value, error)) return false;
  // A repeated option is noted once, but its handler runs each time, so the last value stands:
  // "--max-memory 64 --max-memory 128" leaves 128 MB.
  if (!line->Given(row.name)) line->given.push_back(row.name);
  return row.take(option, value, line, error);
}

}  // namespace

bool CommandLine::Given(std::string_view option) const {
  return std::find(given.begin(), given.end(), option) != given.end();
}

Walked WalkOptions(Arguments& walk, std::span<const OptionRow> rows, bool stopAtOperand, CommandLine* line,
                   std::string* operand, std::string* error) {
  Argument argument;
  while (walk.Next(&argument)) {
    if (!argument.option) {
      if (stopAtOperand) {
        *operand = argument.text;
        return Walked::OPERAND;
      }
      line->files.push_back(argument.text);
      continue;
    }
    const bool help = IsHelp(argument.text);
    // Help has no row, so before the command "--help=x" meets the test below with a null row and
    // is reported as unknown; that is why help is answered only after it.
    const OptionRow* row = help ? nullptr : FindRow(rows, argument.text);
    // Before the command's name only an option that takes a value may be
    // written with it ("--filter=PATH"); anything else with '=' is unknown
    // as written, as the tool has always read that part of the line.
    if (!walk.InCommand() && argument.written != argument.text && (row == nullptr || !row->takesValue)) {
      *error = "unknown option " + argument.written;
      return Walked::USAGE;
    }
    if (help) return Walked::HELP;
    if (row == nullptr) {
      *error = "unknown option " + argument.text;
      return Walked::USAGE;
    }
    if (!TakeOption(walk, *row, argument.text, line, error)) return Walked::USAGE;
  }
  return Walked::END;
}

// Quiet and verbose write the same field, so the later one would simply win; the clash shows only
// in given, where CheckVerbosity looks.
bool TakeQuiet(const std::string&, const std::string&, CommandLine* line, std::string*) {
  line->verbosity = Verbosity::QUIET;
  return true;
}

bool TakeVerbose(const std::string&, const std::string&, CommandLine* line, std::string*) {
  line->verbosity = Verbosity::VERBOSE;
  return true;
}

bool TakeRecursive(const std::string&, const std::string&, CommandLine* line, std::string*) {
  line->recursive = true;
  return true;
}

// Each row counts once, under its own name: "-q" and "--quiet" are two.
bool CheckVerbosity(const CommandLine& line, std::string* error) {
  const bool quiet = line.Given("-q") || line.Given("--quiet");
  const bool verbose = line.Given("-v") || line.Given("--verbose");
  if (!quiet || !verbose) return true;
  *error = "-q (--quiet) and -v (--verbose) do not go together";
  return false;
}

// Words the refusal for its callers: "--max-memory 0" fails the minimum of 1, and the message
// names the option, both bounds and the value as typed.
bool TakeNumber(const std::string& option, const std::string& value, int64_t minimum, int64_t maximum,
                int64_t* number, std::string* error) {
  if (ParseNumber(value, minimum, maximum, number)) return true;
  *error = option + " takes a whole number from " + std::to_string(minimum) + " to " +
           std::to_string(maximum) + ", not '" + value + "'";
  return false;
}

}  // namespace imgtool
