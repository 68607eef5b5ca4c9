// command_line.cpp - the one walker over imgtool's command line.
#include <algorithm>
#include <string>

#include "commands.h"

namespace imgtool {
namespace {

bool TakeFilterPath(const std::string&, const std::string& value, CommandLine* line, std::string*) {
  line->filterPath = value;
  return true;
}

// Options every level accepts, before the command's name and after it.
const OptionRow EVERY_LEVEL_OPTIONS[] = {
    {.name = "--filter", .takesValue = true, .take = TakeFilterPath},
};

bool IsHelp(const std::string& option) { return option == "-h" || option == "--help"; }

// A command's own rows are searched before the shared ones, so a row of the same name there hides
// the shared one; null means neither table knows the option.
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
  // The value is taken from the walk first: when that fails, the option is not recorded and its
  // row's handler does not run.
  if (row.takesValue && !walk.TakeValue(option, &value, error)) return false;
  // A repeated option is recorded once, but its handler runs each time: after "--filter a --filter
  // b" the path is b.
  if (!line->Given(row.name)) line->given.push_back(row.name);
  return row.take(option, value, line, error);
}

}  // namespace

// Finds only names that TakeOption has recorded, spelt as in the option's row.
bool CommandLine::Given(std::string_view option) const {
  return std::find(given.begin(), given.end(), option) != given.end();
}

// Handles arguments strictly in order, so what earlier options stored in *line stays there when a
// later one ends the walk. *operand is set only for OPERAND.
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
    // Tested before the tables, so help needs no row and ends the walk with later arguments
    // unread; an unknown option ahead of it still gives USAGE.
    if (IsHelp(argument.text)) return Walked::HELP;
    const OptionRow* row = FindRow(rows, argument.text);
    if (row == nullptr) {
      *error = "unknown option " + argument.text;
      return Walked::USAGE;
    }
    if (!TakeOption(walk, *row, argument.text, line, error)) return Walked::USAGE;
  }
  return Walked::END;
}

bool TakeNumber(const std::string& option, const std::string& value, int64_t minimum, int64_t maximum,
                int64_t* number, std::string* error) {
  if (ParseNumber(value, minimum, maximum, number)) return true;
  *error = option + " takes a whole number from " + std::to_string(minimum) + " to " +
           std::to_string(maximum) + ", not '" + value + "'";
  return false;
}

}  // namespace imgtool
