// SPDX-License-Identifier: MIT
// commands.h - the commands of imgtool and the table-driven reading of the
// command line. The whole line is read first (no filter needed for that),
// then the command runs with the loaded filter.
#ifndef IMGTOOL_COMMANDS_H
#define IMGTOOL_COMMANDS_H

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"
#include "convert/memory_budget.h"
#include "formats/filter_module.h"
#include "formats/img_files.h"
#include "formats/png_files.h"

namespace imgtool {

enum class Parsed {
  RUN,    // the options are complete
  DONE,   // help was asked for and shown
  USAGE,  // a usage error was reported
};

// What a command tells on standard error besides its failures, which it
// always tells.
enum class Verbosity {
  QUIET,    // -q: nothing else
  NORMAL,   // a batch's progress on a terminal, its summary when a file failed
  VERBOSE,  // -v: besides, a line for each file done, or more of each file
};

struct InfoOptions {
  bool json = false;
  bool brief = false;  // one line a file
  Verbosity verbosity = Verbosity::NORMAL;
  bool recursive = false;
  std::vector<std::string> files;  // "-" is standard input
};

enum class FileType { UNKNOWN, IMG, PNG, PBM, PGM, PPM, PNM };

// --dpi not given: an IMG output takes its input's resolution, where the
// input records one.
constexpr int32_t RESOLUTION_OF_INPUT = -1;

// The whole numbers are all int32_t, so that one table reads them
// (command_convert.cpp).
struct ConvertOptions {
  int32_t chunkSize = static_cast<int32_t>(DEFAULT_CHUNK_SIZE);
  // A solid run that passes its line's end stops there (CLIP_SOLID_RUNS),
  // as some writers' files need; --no-clip refuses such a file.
  bool clipSolidRuns = true;
  bool noClip = false;
  int32_t resolution = RESOLUTION_OF_INPUT;
  int32_t threshold = NO_THRESHOLD;
  bool batch = false;
  std::string outputFolder;  // batch only
  FileType target = FileType::UNKNOWN;
  std::vector<std::string> files;  // IN and OUT, or a batch's inputs
  int32_t compressionLevel = PNG_DEFAULT_COMPRESSION;
  int32_t jobs = 0;  // 0: one for every processor online
  // What each input may make the tool hold.
  uint64_t memoryLimitBytes = DEFAULT_MEMORY_BUDGET_BYTES;
  // IMG output: repeated lines stored once. A 1-plane file is replicated
  // unless --no-vertical-replication asks for fltSave's file; a colour file
  // only with --vertical-replication.
  bool verticalReplication = false;
  bool noVerticalReplication = false;
  bool noClobber = false;  // an existing OUT is left as it is
  bool recursive = false;  // batch: folders' trees mirrored under the output folder
  Verbosity verbosity = Verbosity::NORMAL;
};

// Everything the command line said. The walker fills files and given; the
// options' handlers fill the rest.
struct CommandLine {
  std::string filterPath;          // --filter, before or after the command
  std::vector<std::string> files;  // the command's file names, in order
  std::vector<std::string> given;  // the options met, each once, by their rows' names
  InfoOptions info;
  ConvertOptions convert;
  // --max-memory, before or after the command.
  uint64_t memoryLimitBytes = DEFAULT_MEMORY_BUDGET_BYTES;
  // -q, -v and -r, which both commands take.
  Verbosity verbosity = Verbosity::NORMAL;
  bool recursive = false;

  bool Given(std::string_view option) const;
};

// One option a level of the command line accepts. Adding an option is one
// row in its level's table and the handler the row names.
struct OptionRow {
  const char* name;  // "--chunk" or "-o"
  bool takesValue;   // the walker then hands the handler its value
  // Stores what the option says; false with *error (a usage error) for a
  // value it refuses. value is empty for an option that takes none.
  bool (*take)(const std::string& option, const std::string& value, CommandLine* line, std::string* error);
};

// The handler of an option that takes no value and turns on one switch of
// a command's options: TurnOn<&CommandLine::convert, &ConvertOptions::noClobber>.
template <auto Options, auto Switch>
bool TurnOn(const std::string&, const std::string&, CommandLine* line, std::string*) {
  (line->*Options).*Switch = true;
  return true;
}

// A command: its name, help, options and what it does once the line has
// been read.
struct Command {
  const char* name;
  const char* help;
  std::span<const OptionRow> options;
  // Checks the options together and moves the files where the command
  // wants them; false with *error for a usage error.
  bool (*finish)(CommandLine* line, std::string* error);
  int (*run)(const FilterModule& module, const CommandLine& line);
};

extern const Command INFO_COMMAND;
extern const Command CONVERT_COMMAND;

// What reading the arguments of one level ended with.
enum class Walked {
  OPERAND,  // the first file name (or the command's name), in *operand
  END,      // every argument was read
  HELP,     // -h or --help was given
  USAGE,    // *error says what is wrong
};

// Reads the options of one level, from its own rows and from the rows every
// level accepts (--filter), until the end, or until the first file name
// when stopAtOperand is set; otherwise file names go to line->files.
Walked WalkOptions(Arguments& walk, std::span<const OptionRow> rows, bool stopAtOperand, CommandLine* line,
                   std::string* operand, std::string* error);

// The handlers of -q (--quiet), -v (--verbose) and -r (--recursive), rows
// of both commands' tables.
bool TakeQuiet(const std::string& option, const std::string& value, CommandLine* line, std::string* error);
bool TakeVerbose(const std::string& option, const std::string& value, CommandLine* line, std::string* error);
bool TakeRecursive(const std::string& option, const std::string& value, CommandLine* line,
                   std::string* error);

// -q and -v given together: false with *error.
bool CheckVerbosity(const CommandLine& line, std::string* error);

// For a handler: value as a decimal whole number from minimum to maximum.
bool TakeNumber(const std::string& option, const std::string& value, int64_t minimum, int64_t maximum,
                int64_t* number, std::string* error);

int RunInfo(const FilterModule& module, const InfoOptions& options);
int RunConvert(const FilterModule& module, const ConvertOptions& options);

}  // namespace imgtool

#endif  // IMGTOOL_COMMANDS_H
