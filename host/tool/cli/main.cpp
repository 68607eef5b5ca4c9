// SPDX-License-Identifier: MIT
// main.cpp - imgtool, the reference host of the GEM IMG filter.
//
// It loads imgflt.so with the dynamic loader, as an imaging application
// would, owns every record and callback it hands the filter, and at exit
// asks the host kernel whether anything the filter or the tool obtained
// is still held: a live block or an open handle is an internal error.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/version.h"
#include "formats/filter_module.h"
#include "hostkernel.h"
#include "output/signals.h"
#include "parallel/work_pool.h"
#include "tool.h"

namespace imgtool {
namespace {

const char MAIN_HELP[] =
    "Usage: imgtool [--filter PATH] COMMAND [OPTIONS] FILE...\n"
    "       imgtool --version\n"
    "\n"
    "Reads and writes GEM IMG bit images through the imgflt.so filter module;\n"
    "writes colour ones through libgemimg.\n"
    "\n"
    "Commands:\n"
    "  info      describe IMG files: size, planes, resolution, header kind\n"
    "  convert   IMG to PNG, PBM, PGM, PPM or PNM; PNG, PBM, PGM or PPM to IMG\n"
    "\n"
    "Options:\n"
    "  --filter PATH  load this filter module instead of the imgflt.so\n"
    "                 installed or built beside imgtool\n"
    "  --max-memory N\n"
    "                 hold at most N MB for one input's image and what the\n"
    "                 PNG library allocates for it (default 256)\n"
    "  --version      show the version and the filter module in use\n"
    "  -h, --help     show this help\n"
    "\n"
    "'imgtool COMMAND --help' shows a command's options.\n"
    "\n"
    "Exit status: 0 done, 1 a file (or the filter module) could not be used,\n"
    "2 usage error, 70 internal error (the filter broke its contract, or\n"
    "memory or a file was left open at exit).\n";

// "Block" means one thing in the tool: memory the kernel's HostAlloc
// handed out (a deflate block is called so in full); the tool's own memory
// is in buffers.
constexpr int LISTED_BLOCKS = 8;
constexpr char NULL_DEVICE[] = "/dev/null";

// A standard descriptor closed by the caller (imgtool ... >&-) would be
// the next one open() returns: a temporary file would become standard
// output and copy itself into itself without end, or an output would take
// the messages meant for standard error. Each closed one is opened on
// /dev/null the wrong way round (standard input for writing, the other
// two for reading), so that it stays taken and every read or write on it
// still fails with EBADF, as on the closed descriptor. False when even
// that cannot be done.
bool TakeClosedStandardDescriptors() {
  for (int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one: those below it are open.
    int opened = open(NULL_DEVICE, descriptor == STDIN_FILENO ? O_WRONLY : O_RDONLY);
    if (opened == descriptor) continue;
    if (opened >= 0) close(opened);
    return false;
  }
  return true;
}

// What was printed must have reached standard output: a full disk or a
// closed descriptor is a failure, as a failed output file is.
int FinishStandardOutput() {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return STATUS_OK;
  ReportStandardOutputFailure(errno);
  return STATUS_FAILED;
}

std::string Narrow(const char16_t* text) {
  std::string out;
  for (; *text != 0; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';
  return out;
}

std::string Counted(int32_t count, const std::string& thing) {
  return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

// The kernel's books at exit: every block freed, every handle closed.
int CheckKernelBooks() {
  int32_t blocks = HostKernelLiveBlocks(nullptr, 0);
  int32_t handles = HostKernelOpenHandles(nullptr, 0);
  if (blocks == 0 && handles == 0) return STATUS_OK;
  ReportText("internal error: at exit the kernel still holds " + Counted(blocks, "block") + " and " +
             Counted(handles, "open file"));
  std::vector<HostBlockInfo> live(static_cast<size_t>(blocks));
  HostKernelLiveBlocks(live.data(), blocks);
  for (int32_t i = 0; i < blocks && i < LISTED_BLOCKS; ++i)
    ReportText("  block of " + std::to_string(live[i].size) + " bytes from " + Narrow(live[i].sourceFile) +
               ":" + std::to_string(live[i].sourceLine));
  return STATUS_INTERNAL;
}

bool LoadFilter(const std::string& requested, FilterModule* module) {
  std::string path = requested;
  std::string error;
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

// The tool's commands, found by name once.
const Command* const COMMANDS[] = {&INFO_COMMAND, &CONVERT_COMMAND};

const Command* FindCommand(const std::string& name) {
  for (const Command* command : COMMANDS)
    if (name == command->name) return command;
  return nullptr;
}

bool TakeVersion(const std::string&, const std::string&, CommandLine*, std::string*) { return true; }

// The options only the tool itself takes, before the command's name (those
// every level takes, --filter, are the walker's).
const OptionRow MAIN_OPTIONS[] = {
    {.name = "--version", .takesValue = false, .take = TakeVersion},
};

// Reads the whole command line into *line and *command; anything but RUN
// has been shown or reported.
Parsed ParseCommandLine(int argc, char** argv, CommandLine* line, const Command** command) {
  Arguments walk(std::vector<std::string>(argv + 1, argv + argc));
  std::string name;
  std::string error;
  Walked walked = WalkOptions(walk, MAIN_OPTIONS, true, line, &name, &error);
  // --version answers whatever else the line holds, but a usage error.
  if (walked != Walked::USAGE && line->Given("--version")) {
    std::fputs(VersionText(line->filterPath).c_str(), stdout);
    return Parsed::DONE;
  }
  switch (walked) {
    case Walked::HELP:
      std::fputs(MAIN_HELP, stdout);
      return Parsed::DONE;
    case Walked::USAGE:
      ReportUsage("", error);
      return Parsed::USAGE;
    case Walked::END:
      ReportUsage("", "no command given");
      return Parsed::USAGE;
    case Walked::OPERAND:
      break;
  }
  *command = FindCommand(name);
  if (*command == nullptr) {
    ReportUsage("", "unknown command " + name);
    return Parsed::USAGE;
  }
  walk.BeginCommand();
  std::string unused;
  switch (WalkOptions(walk, (*command)->options, false, line, &unused, &error)) {
    case Walked::HELP:
      std::fputs((*command)->help, stdout);
      return Parsed::DONE;
    case Walked::USAGE:
      ReportUsage(name, error);
      return Parsed::USAGE;
    case Walked::END:
    case Walked::OPERAND:
      break;
  }
  if ((*command)->finish(line, &error)) return Parsed::RUN;
  ReportUsage(name, error);
  return Parsed::USAGE;
}

int RunTool(int argc, char** argv) {
  CommandLine line;
  const Command* command = nullptr;
  Parsed parsed = ParseCommandLine(argc, argv, &line, &command);
  if (parsed == Parsed::DONE) return FinishStandardOutput();
  if (parsed == Parsed::USAGE) return STATUS_USAGE;

  FilterModule module;
  if (!LoadFilter(line.filterPath, &module)) return STATUS_FAILED;
  int status = command->run(module, line);
  status = std::max(status, FinishStandardOutput());
  status = std::max(status, CheckKernelBooks());
  CloseFilterModule(&module);
  return status;
}

}  // namespace
}  // namespace imgtool

int main(int argc, char** argv) {
  // First, before anything opens a file.
  if (!imgtool::TakeClosedStandardDescriptors()) {
    std::fputs("imgtool: a standard descriptor is closed and /dev/null cannot be opened in its place\n",
               stderr);
    return imgtool::STATUS_FAILED;
  }
  imgtool::InstallSignalHandlers();
  imgtool::LimitThreadStacks();
  // The last resort: an allocation refused outside any one file's work
  // (each conversion reports its own, naming its file).
  try {
    return imgtool::RunTool(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("imgtool: out of memory\n", stderr);
    return imgtool::STATUS_FAILED;
  }
}
