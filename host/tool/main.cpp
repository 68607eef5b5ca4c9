// main.cpp - imgtool, the reference host of the GEM IMG filter.
//
// It loads imgflt.so with the dynamic loader, as an imaging application
// would, owns every record and callback it hands the filter, and at exit
// asks the host kernel whether anything the filter or the tool obtained
// is still held: a live block or an open handle is an internal error.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "filter_module.h"
#include "hostkernel.h"
#include "tool.h"

namespace imgtool {
namespace {

// Runs one command from start to exit status. RunTool lets ParseMain split the command line at the
// command name, hands the remaining arguments to that command's parser, loads the filter module
// and runs the command with it. Help and usage errors return before the module is loaded. Once the
// command has run, the kernel's books are checked, and a leak can turn even a successful run into
// an internal error.
const char MAIN_HELP[] =
    "Usage: imgtool [--filter PATH] COMMAND [OPTIONS] FILE...\n"
    "\n"
    "Reads and writes GEM IMG bit images through the imgflt.so filter module.\n"
    "\n"
    "Commands:\n"
    "  info      describe IMG files: size, planes, resolution, image size\n"
    "  convert   IMG to PNG, PBM, PGM or PPM; PBM or PNG to IMG\n"
    "\n"
    "Options:\n"
    "  --filter PATH  load this filter module instead of the imgflt.so\n"
    "                 installed or built beside imgtool\n"
    "  -h, --help     show this help\n"
    "\n"
    "'imgtool COMMAND --help' shows a command's options.\n"
    "\n"
    "Exit status: 0 done, 1 a file (or the filter module) could not be used,\n"
    "2 usage error, 70 internal error (the filter broke its contract, or\n"
    "memory or a file was left open at exit).\n";

constexpr int LISTED_BLOCKS = 8;

std::string Narrow(const char16_t* text) {
  std::string out;
  // Anything outside ASCII becomes a question mark for each UTF-16 unit, so a surrogate pair gives
  // two.
  for (; *text != 0; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';
  return out;
}

std::string Counted(int32_t count, const std::string& thing) {
  return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

// The kernel's books at exit: every block freed, every handle closed.
int CheckKernelBooks() {
  // With no buffer and a capacity of 0 the calls are used for their counts alone; the list is
  // fetched further down, once its size is known.
  int32_t blocks = HostKernelLiveBlocks(nullptr, 0);
  int32_t handles = HostKernelOpenHandles(nullptr, 0);
  if (blocks == 0 && handles == 0) return STATUS_OK;
  ReportText("internal error: at exit the kernel still holds " + Counted(blocks, "block") + " and " +
             Counted(handles, "open file"));
  std::vector<HostBlockInfo> live(static_cast<size_t>(blocks));
  HostKernelLiveBlocks(live.data(), blocks);
  // The total above covers every block, but at most LISTED_BLOCKS are listed. When only handles
  // are open, blocks is 0 and nothing is listed.
  for (int32_t i = 0; i < blocks && i < LISTED_BLOCKS; ++i)
    ReportText("  block of " + std::to_string(live[i].size) + " bytes from " + Narrow(live[i].sourceFile) +
               ":" + std::to_string(live[i].sourceLine));
  return STATUS_INTERNAL;
}

bool LoadFilter(const std::string& requested, FilterModule* module) {
  std::string path = requested;
  std::string error;
  // An empty path means no filter was named, so the default places are searched. A named path is
  // used as given, with no fallback to the search.
  if (path.empty()) {
    std::vector<std::string> searched;
    path = FindDefaultFilter(&searched);
    if (path.empty()) {
      std::string places;
      for (const std::string& place : searched) places += (places.empty() ? "" : ", ") + place;
      ReportText("cannot find imgflt.so (looked for " + places + "); name it with --filter PATH");
      return false;
    }
  }
  if (OpenFilterModule(path, module, &error)) return true;
  Report({path, error});
  return false;
}

struct Command {
  std::string name;
  std::vector<std::string> arguments;
  std::string filterPath;
};

// The options before the command; false when nothing is left to run.
bool ParseMain(int argc, char** argv, Command* command, int* status) {
  int index = 1;
  for (; index < argc; ++index) {
    std::string argument = argv[index];
    if (argument == "-h" || argument == "--help") {
      std::fputs(MAIN_HELP, stdout);
      *status = STATUS_OK;
      return false;
    }
    // A --filter that is the last argument has no value to take; it fails this test and reaches
    // the branch for unknown options, which words its message for that case.
    if (argument == "--filter" && index + 1 < argc) {
      command->filterPath = argv[++index];
    } else if (argument.compare(0, 9, "--filter=") == 0) {
      command->filterPath = argument.substr(9);
    } else if (!argument.empty() && argument[0] == '-') {
      ReportUsage("",
                  argument == "--filter" ? "option --filter needs a value" : "unknown option " + argument);
      *status = STATUS_USAGE;
      return false;
    } else {
      // The first argument that is not an option is the command; index stays on it for the code
      // after the loop.
      break;
    }
  }
  if (index == argc) {
    ReportUsage("", "no command given");
    *status = STATUS_USAGE;
    return false;
  }
  command->name = argv[index];
  // Everything after the command name is passed on untouched, so options placed there are left to
  // the command's own parser.
  command->arguments.assign(argv + index + 1, argv + argc);
  return true;
}

int RunTool(int argc, char** argv) {
  Command command;
  int status = STATUS_OK;
  if (!ParseMain(argc, argv, &command, &status)) return status;

  InfoOptions infoOptions;
  ConvertOptions convertOptions;
  Parsed parsed;
  if (command.name == "info") {
    // The parser also gets the address of filterPath, which may already hold a value from before
    // the command.
    parsed = ParseInfoOptions(command.arguments, &infoOptions, &command.filterPath);
  } else if (command.name == "convert") {
    parsed = ParseConvertOptions(command.arguments, &convertOptions, &command.filterPath);
  } else {
    ReportUsage("", "unknown command " + command.name);
    return STATUS_USAGE;
  }
  if (parsed == Parsed::DONE) return STATUS_OK;
  if (parsed == Parsed::USAGE) return STATUS_USAGE;

  FilterModule module;
  if (!LoadFilter(command.filterPath, &module)) return STATUS_FAILED;
  // The name can only be info or convert here, as any other has returned above.
  status = command.name == "info" ? RunInfo(module, infoOptions) : RunConvert(module, convertOptions);
  std::fflush(stdout);
  // The larger status wins: a command that failed with 1 while leaving blocks behind exits with
  // 70. The count is taken after the command returns and before the module is closed.
  status = std::max(status, CheckKernelBooks());
  CloseFilterModule(&module);
  return status;
}

}  // namespace
}  // namespace imgtool

int main(int argc, char** argv) { return imgtool::RunTool(argc, argv); }
