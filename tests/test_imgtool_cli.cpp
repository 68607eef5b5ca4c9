// SPDX-License-Identifier: MIT
// imgtool's command line through the built binary: help, usage errors,
// loading the filter, and the info command.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "img_bytes.h"
#include "tool_helpers.h"

using testkernel::HeaderFields;
using testkernel::MakeImg;
using tooltest::ReadText;
using tooltest::RunImgtool;
using tooltest::RunResult;
using tooltest::STATUS_FAILED;
using tooltest::TempFolder;
using tooltest::WriteFile;

namespace {

// Runs imgtool as a separate program with chosen arguments and compares its exit status, standard
// output and error output with fixed text. The usage tests are tables of argument lists, each row
// one run. The filter and info tests use fixtures that own a folder, put small IMG or PBM files
// there and pass their paths to the tool. Three outcomes besides success are kept apart: a refused
// command line (2), a file or filter that failed (STATUS_FAILED), and a filter caught misbehaving
// (70). The texts are part of what is tested, so rewording a message in the tool means changing it
// here too.
constexpr int STATUS_USAGE = 2;

// Help counts as a successful answer: status 0, text on standard output, nothing on the error
// output. The last request also shows that -h wins over other mistakes, since "convert a.img"
// without it is a usage error for lack of OUT.
TEST(ImgtoolHelp, EveryCommandDocumentsItself) {
  const std::vector<std::vector<std::string>> asks = {
      {"--help"}, {"-h"}, {"info", "--help"}, {"convert", "--help"}, {"convert", "a.img", "-h"}};
  for (const auto& ask : asks) {
    RunResult run = RunImgtool(ask);
    EXPECT_EQ(run.status, 0) << ask[0];
    EXPECT_NE(run.out.find("Usage: imgtool"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
  }
  // Each name is looked for in the help of the command that takes it, so an option dropped from
  // that command's text is noticed even if the usage line is still there.
  EXPECT_NE(RunImgtool({"convert", "--help"}).out.find("--threshold T"), std::string::npos);
  EXPECT_NE(RunImgtool({"convert", "--help"}).out.find("-j N, --jobs N"), std::string::npos);
  EXPECT_NE(RunImgtool({"convert", "--help"}).out.find("--compression N"), std::string::npos);
  EXPECT_NE(RunImgtool({"info", "--help"}).out.find("--json"), std::string::npos);
}

struct UsageCase {
  // What follows the program's name; an empty list runs imgtool with no arguments at all.
  std::vector<std::string> arguments;
  // Text that must come directly after "imgtool: ". It may stop early, as in "--compression
  // applies", where the rest is covered by another row.
  std::string message;
};

// The test creates none of the files it names, so every error here has to come from the arguments
// alone, before any input is opened.
TEST(ImgtoolUsage, ErrorsExitTwoWithTheReasonAndWhereHelpIs) {
  // Out-of-range numbers sit just past a limit: 256 for 0 to 255, 10 for 0 to 9, 0 for 1 to 1024.
  // Rows about an option used in the wrong direction carry a valid value, such as --dpi 300, so
  // that the range check cannot be what refuses them. With -o the output type comes from --to
  // instead of a file name, hence the separate --compression row with "--to img".
  const UsageCase cases[] = {
      {{}, "no command given"},
      {{"resize", "a.img"}, "unknown command resize"},
      {{"--frobnicate", "info", "a.img"}, "unknown option --frobnicate"},
      {{"info", "--colour", "a.img"}, "unknown option --colour"},
      {{"info", "--json", "--brief", "a.img"}, "--json and --brief do not go together"},
      {{"info", "-", "a.img", "-"}, "standard input (-) can be read once"},
      {{"info", "-q", "--verbose", "a.img"}, "-q (--quiet) and -v (--verbose) do not go together"},
      {{"convert", "--quiet", "-v", "a.img", "b.png"}, "-q (--quiet) and -v (--verbose) do not go"},
      {{"convert", "a.img"}, "convert takes IN and OUT"},
      {{"convert", "a.img", "b.png", "c.png"}, "convert takes IN and OUT"},
      {{"convert", "a.img", "b.gif"}, "cannot tell the type of b.gif"},
      {{"convert", "a.img", "b"}, "cannot tell the type of b"},
      {{"convert", "--chunk", "0", "a.img", "b.png"}, "--chunk takes a whole number from 1 to"},
      {{"convert", "--chunk=lots", "a.img", "b.png"}, "--chunk takes a whole number"},
      {{"convert", "a.img", "b.png", "--chunk"}, "option --chunk needs a value"},
      {{"convert", "--threshold", "256", "a.png", "b.img"}, "--threshold takes a whole number from 0 to 255"},
      {{"convert", "--dpi", "-3", "a.pbm", "b.img"}, "--dpi takes a whole number from 0 to 50800"},
      {{"convert", "--dpi", "300", "a.img", "b.png"},
       "--dpi and --threshold apply to conversion to .img only"},
      {{"convert", "--threshold", "9", "a.img", "b.pbm"}, "--dpi and --threshold apply"},
      {{"convert", "--clip", "a.pbm", "b.img"}, "--chunk, --clip and --no-clip apply to IMG input"},
      {{"convert", "--clip", "--no-clip", "a.img", "b.png"}, "--clip and --no-clip do not go together"},
      {{"convert", "-o", "out", "a.img"}, "-o DIR needs --to TYPE"},
      {{"convert", "--to", "png", "a.img", "b.png"}, "--to TYPE goes with -o DIR"},
      {{"convert", "-o", "out", "--to", "gif", "a.img"}, "--to takes png, pbm, pgm, ppm, pnm or img"},
      // A folder named "-" is never what was meant.
      {{"convert", "-o", "-", "--to", "png", "a.img"}, "-o takes a folder, not -"},
      {{"convert", "-r", "in", "out.png"}, "-r (--recursive) goes with -o DIR"},
      {{"convert", "--vertical-replication", "a.img", "b.png"},
       "--vertical-replication applies to conversion to .img only"},
      {{"convert", "--no-vertical-replication", "a.img", "b.pbm"},
       "--no-vertical-replication applies to conversion to .img only"},
      {{"convert", "--vertical-replication", "--no-vertical-replication", "a.pbm", "b.img"},
       "--vertical-replication and --no-vertical-replication contradict each other"},
      {{"convert", "-o", "out", "--to", "png"}, "convert -o DIR --to TYPE needs at least one FILE"},
      {{"convert", "-j", "0", "a.img", "b.png"}, "-j takes a whole number from 1 to 1024"},
      {{"convert", "--jobs=many", "a.img", "b.png"}, "--jobs takes a whole number from 1 to 1024"},
      {{"convert", "a.img", "b.png", "-j"}, "option -j needs a value"},
      {{"convert", "--compression", "10", "a.img", "b.png"},
       "--compression takes a whole number from 0 to 9"},
      {{"convert", "--compression", "1", "a.img", "b.pbm"},
       "--compression applies to conversion to .png only"},
      {{"convert", "--compression", "1", "-o", "out", "--to", "img", "a.png"}, "--compression applies"},
      // Bundled short options are each option in turn, as getopt reads them.
      {{"info", "-qv", "a.img"}, "-q (--quiet) and -v (--verbose) do not go together"},
      {{"convert", "-rxn", "-o", "out", "--to", "png", "in"}, "unknown option -x"},
      {{"convert", "-j0", "a.img", "b.png"}, "-j takes a whole number from 1 to 1024, not '0'"},

      {{"convert", "-rn", "in", "out.png"}, "-r (--recursive) goes with -o DIR"},
  };
  for (const UsageCase& c : cases) {
    RunResult run = RunImgtool(c.arguments);
    // The first row has no arguments, so arguments[0] does not exist there and a placeholder
    // labels the failure.
    std::string shown = c.arguments.empty() ? "(none)" : c.arguments[0];
    EXPECT_EQ(run.status, STATUS_USAGE) << shown << " " << run.err;
    // A search and not a comparison, because messages may be cut short in the table. Including
    // "imgtool: " still ties the message to the start of what the tool says.
    EXPECT_NE(run.err.find("imgtool: " + c.message), std::string::npos) << run.err;
    // Only the start of the hint is compared, since it names the command when one was read: "Try
    // 'imgtool --help'" or "Try 'imgtool info --help'". The walker test below checks the full
    // hint.
    EXPECT_NE(run.err.find("Try 'imgtool"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

// The one walker reads every level alike: "--filter" before and after the
// command's name, "--" ending a command's options, and values that look
// like options taken as values.
struct WalkCase {
  // Labels the row in failure output; it is not passed to the tool.
  const char* name;
  std::vector<std::string> arguments;
  // STATUS_USAGE means the walker refused the arguments. STATUS_FAILED means it accepted them and
  // the run went on until a filter or file could not be opened.
  int status;
  std::string message;  // the start of the error output, after "imgtool: "
};

// Paths that cannot be loaded act as probes: the path in the error shows which value the walker
// took. In "convert --filter -o a.pbm b.img" the error names "-o", so it was taken as the filter's
// value and not as the output option.
TEST(ImgtoolUsage, OneWalkerReadsEveryLevel) {
  // For "info -- --json" the expected error is a file that cannot be opened, which proves that
  // --json was read as a file name. Before the command, "--" has no such meaning and is refused
  // like an unknown option.
  const WalkCase cases[] = {
      {.name = "filter_after_command",
       .arguments = {"info", "--filter", "/nowhere/f.so", "a.img"},
       .status = STATUS_FAILED,
       .message = "/nowhere/f.so: cannot load the filter"},
      {.name = "later_filter_wins",
       .arguments = {"--filter=/first.so", "info", "--filter=/second.so", "a.img"},
       .status = STATUS_FAILED,
       .message = "/second.so: cannot load the filter"},
      {.name = "filter_value_like_an_option",
       .arguments = {"convert", "--filter", "-o", "a.pbm", "b.img"},
       .status = STATUS_FAILED,
       .message = "-o: cannot load the filter"},
      {.name = "double_dash_ends_command_options",
       .arguments = {"info", "--", "--json"},
       .status = STATUS_FAILED,
       .message = "--json: cannot open"},
      {.name = "double_dash_before_command",
       .arguments = {"--", "info", "a.img"},
       .status = STATUS_USAGE,
       .message = "unknown option --\nTry 'imgtool --help'."},
      {.name = "lone_dash_before_command",
       .arguments = {"-", "info", "a.img"},
       .status = STATUS_USAGE,
       .message = "unknown option -\nTry 'imgtool --help'."},
      {.name = "value_on_a_flag_before_command",
       .arguments = {"--help=x", "info", "a.img"},
       .status = STATUS_USAGE,
       .message = "unknown option --help=x\nTry 'imgtool --help'."},
      {.name = "unknown_option_before_command_named_as_written",
       .arguments = {"--frob=x", "info", "a.img"},
       .status = STATUS_USAGE,
       .message = "unknown option --frob=x\nTry 'imgtool --help'."},
      {.name = "command_option_before_command",
       .arguments = {"--json", "info", "a.img"},
       .status = STATUS_USAGE,
       .message = "unknown option --json\nTry 'imgtool --help'."},
      {.name = "option_of_the_other_command",
       .arguments = {"info", "--chunk", "8", "a.img"},
       .status = STATUS_USAGE,
       .message = "unknown option --chunk\nTry 'imgtool info --help'."},
      {.name = "missing_filter_value_after_command",
       .arguments = {"convert", "a.pbm", "b.img", "--filter"},
       .status = STATUS_USAGE,
       .message = "option --filter needs a value\nTry 'imgtool convert --help'."},
  };
  for (const WalkCase& c : cases) {
    RunResult run = RunImgtool(c.arguments);
    EXPECT_EQ(run.status, c.status) << c.name << " " << run.err;
    // Searching backwards from position 0 can match only there, so this requires the error output
    // to begin with the message. Nothing, not even a warning, may come before it.
    EXPECT_EQ(run.err.rfind("imgtool: " + c.message, 0), 0u) << c.name << " " << run.err;
    EXPECT_EQ(run.out, "") << c.name;
  }
}

// "-rno DIR" is "-r -n -o DIR", and the rest of a bundle after an option
// that takes a value is its value ("-j2", "-oDIR").
TEST(ImgtoolUsage, BundledShortOptionsAreReadAsGetoptReadsThem) {
  TempFolder folder;
  // The image lies one level down, so it is converted only if -r was picked out of the bundle.
  std::filesystem::create_directories(folder / "in/sub");
  WriteFile(folder / "in/sub/a.img", MakeImg({.width = 8, .height = 1}, {0x80, 0x01, 0xA5}));
  // Here "-rvj2" has to split into -r, -v and -j with the value 2, and -o has its folder attached.
  // The "written to" line checked below is how -v shows, and its path shows that the sub folder is
  // kept under the output folder.
  RunResult first = RunImgtool({"convert", "-rvj2", "-o" + folder / "out", "--to", "png", folder / "in"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.err.find("written to " + folder / "out/sub/a.png"), std::string::npos) << first.err;
  // Read before the file is overwritten, so that the check further down can tell that the first
  // run really wrote something.
  const std::string written = ReadText(folder / "out/sub/a.png");
  // A marker no conversion would produce: it survives the second run only if -n took effect from
  // the middle of "-rnv".
  WriteFile(folder / "out/sub/a.png", std::string("kept"));
  RunResult again = RunImgtool({"convert", "-rnv", "-o", folder / "out", "--to", "png", folder / "in"});
  // A file left alone because of -n is not a failure, so the status stays 0.
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.err.find("exists; left as it is (--no-clobber)"), std::string::npos) << again.err;
  EXPECT_EQ(ReadText(folder / "out/sub/a.png"), "kept");
  EXPECT_FALSE(written.empty());
  // With -q a readable file yields no text on either stream, and the status is the whole answer.
  RunResult quiet = RunImgtool({"info", "-rq", folder / "in"});
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.out + quiet.err, "");
}

// ---- loading the filter ---------------------------------------------------

class ImgtoolFilter : public testing::Test {
 protected:
  // A valid image of one line: 0x80, 0x01 opens a bit string of one byte, and 0xA5 is that byte,
  // the 8 pixels. Since the input is good, failures in these tests come from the filter or from
  // finding it.
  void SetUp() override {
    WriteFile(folder / "a.img", MakeImg({.width = 8, .height = 1}, {0x80, 0x01, 0xA5}));
  }
  // gtest constructs a new fixture object for each test, so a test starts with just the files its
  // SetUp and its own body write.
  TempFolder folder;
};

// The comparison ends at the last colon because the reason after it depends on the system's
// loader.
TEST_F(ImgtoolFilter, AMissingModuleIsReportedByItsPath) {
  const std::string missing = folder / "nowhere.so";
  RunResult run = RunImgtool({"--filter", missing, "info", folder / "a.img"});
  EXPECT_EQ(run.status, STATUS_FAILED);
  EXPECT_EQ(run.err.rfind("imgtool: " + missing + ": cannot load the filter: ", 0), 0u) << run.err;
  EXPECT_EQ(run.out, "");
}

// The expected message differs from the one for a missing module: the library does load, and it is
// turned down when its exports are looked up.
TEST_F(ImgtoolFilter, ALibraryWithoutTheExportsIsNotAFilter) {
  // The kernel stand-in is a shared library, but no filter.
  const std::string kernel = std::string(IMG_BUILD_DIR) + "/host/kernel/libhostkernel.so";
  RunResult run = RunImgtool({"info", "--filter", kernel, folder / "a.img"});
  EXPECT_EQ(run.status, STATUS_FAILED);
  EXPECT_EQ(run.err, "imgtool: " + kernel + ": not a filter module: it lacks the export fltInfo\n");
}

TEST_F(ImgtoolFilter, TheNamedModuleIsTheOneUsed) {
  // Covers both spellings, "--filter=PATH" as one argument and "--filter PATH" as two; only the
  // second needs the path pushed separately.
  for (const std::string& option : {std::string("--filter=") + IMGFLT_MODULE_PATH, std::string("--filter")}) {
    std::vector<std::string> arguments = {option};
    if (option == "--filter") arguments.push_back(IMGFLT_MODULE_PATH);
    arguments.insert(arguments.end(), {"info", "--json", folder / "a.img"});
    RunResult run = RunImgtool(arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\"width\":8"), std::string::npos);
  }
}

// An installed tool finds the module beside itself.
TEST_F(ImgtoolFilter, TheModuleBesideTheToolIsFoundWithoutAnOption) {
  // The binary is copied so that "beside the tool" means this folder. It is started with Run and
  // its full path, because RunImgtool would not start the copy.
  const std::string tool = folder / "imgtool";
  std::filesystem::copy_file(IMGTOOL_PATH, tool);
  std::filesystem::copy_file(IMGFLT_MODULE_PATH, folder / "imgflt.so");
  RunResult run = tooltest::Run({tool, "info", folder / "a.img"});
  EXPECT_EQ(run.status, 0) << run.err;

  // Taking the module away and repeating the same call shows that the first run relied on it. The
  // error must name the tool's own folder as the first place searched and mention the option that
  // helps.
  std::filesystem::remove(folder / "imgflt.so");
  run = tooltest::Run({tool, "info", folder / "a.img"});
  EXPECT_EQ(run.status, STATUS_FAILED);
  EXPECT_NE(run.err.find("imgtool: cannot find imgflt.so (looked for " + folder.Path() + "/imgflt.so"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("name it with --filter PATH"), std::string::npos);
}

// Turns a sanitizer build's leak checker off for the programs run while it
// lives.
class NoLeakChecker {
 public:
  // Changes this process's environment, which the programs started afterwards inherit. An object
  // of this class must therefore be created before the runs it is meant for.
  NoLeakChecker() {
    const char* options = std::getenv(OPTIONS);
    had_ = options != nullptr;
    // Copied into a string before setenv runs, because setenv may invalidate the pointer getenv
    // returned.
    old_ = had_ ? options : "";
    // Appended, so options already set stay in force: "a=1" becomes "a=1:detect_leaks=0". If the
    // variable was unset, the value is just ":detect_leaks=0".
    setenv(OPTIONS, (old_ + ":detect_leaks=0").c_str(), 1);
  }
  // Puts the variable back as it was, so later tests in this process run with the original
  // options.
  ~NoLeakChecker() {
    if (had_)
      setenv(OPTIONS, old_.c_str(), 1);
    else
      unsetenv(OPTIONS);
  }

 private:
  static constexpr char OPTIONS[] = "ASAN_OPTIONS";
  // Keeps a variable that was unset apart from one that was set but empty; old_ is "" in both
  // cases.
  bool had_;
  std::string old_;
};

// A filter that breaks its contract is caught: exit status 70.
TEST_F(ImgtoolFilter, ABrokenContractIsAnInternalError) {
  constexpr int STATUS_INTERNAL = 70;
  const std::string broken = tooltest::ToolFolder() + "/broken_filter.so";
  // The kept block is the point here; a leak checker in a sanitizer build
  // would end the tool with a status of its own.
  NoLeakChecker noLeakChecker;
  // Input for the save run at the end; the other two runs read the fixture's a.img.
  WriteFile(folder / "a.pbm", std::string("P1\n8 2\n00000000 11111111\n"));

  RunResult info = RunImgtool({"--filter", broken, "info", folder / "a.img"});
  EXPECT_EQ(info.status, STATUS_INTERNAL);
  // The fixture's image is 8 x 1, so a height of 2 can only be the broken filter's answer. The
  // description is still printed, although the leftover block found at exit turns the status into
  // 70.
  EXPECT_NE(info.out.find("size         8 x 2 pixels"), std::string::npos);
  // The expected text stops after "broken_filter.cpp:", which leaves what follows the file name
  // free to change.
  EXPECT_EQ(
      info.err.rfind("imgtool: internal error: at exit the kernel still holds 1 block and 0 open files\n"
                     "imgtool:   block of 64 bytes from broken_filter.cpp:",
                     0),
      0u)
      << info.err;

  RunResult load = RunImgtool({"--filter", broken, "convert", folder / "a.img", folder / "a.png"});
  EXPECT_EQ(load.status, STATUS_INTERNAL);
  EXPECT_NE(load.err.find("imgtool: " + folder / "a.img" +
                          ": internal error: the filter delivered line 1 where line 0 was due\n"),
            std::string::npos)
      << load.err;

  RunResult save = RunImgtool(
      {"--filter", broken, "convert", "--no-vertical-replication", folder / "a.pbm", folder / "a.img"});
  EXPECT_EQ(save.status, STATUS_INTERNAL);
  // The whole error output is compared here, so this message must be the only one. A start
  // callback without its matching end counts as a broken contract.
  EXPECT_EQ(save.err, "imgtool: " + folder / "a.img" +
                          ": internal error: the filter called the save start callback 1 times and the end "
                          "callback 0 times\n");
  // Neither failed conversion may leave anything behind: there is no a.png and no temporary file,
  // only the two inputs. Names are compared, not contents.
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"a.img", "a.pbm"}));
}

// ---- info -----------------------------------------------------------------

class ImgtoolInfo : public testing::Test {
 protected:
  // Starts without files; each test writes the ones it describes.
  TempFolder folder;
};

TEST_F(ImgtoolInfo, DescribesEachFileAsAlignedText) {
  // info reads the header only: no records needed. Pixel sizes of 85 and
  // 254 microns are 299 and 100 dpi; 0 microns stands for 150 dpi.
  WriteFile(
      folder / "a.img",
      MakeImg({.planes = 4, .width = 100, .height = 10, .pixelWidth = 85, .pixelHeight = 254}, {0, 0, 0, 0}));
  // A width of 33 is one pixel past 32, which pushes the line into a second group of 4 bytes. 353
  // microns give 25400 / 353, rounded to 72 dpi.
  WriteFile(folder / "b.img",
            MakeImg({.width = 33, .height = 1, .pixelWidth = 0, .pixelHeight = 353}, {0, 0, 0, 0}));
  RunResult run = RunImgtool({"info", folder / "a.img", folder / "b.img"});
  EXPECT_EQ(run.status, 0) << run.err;
  // Image size counts lines padded to 4 bytes. For a.img, 100 pixels of 4 bits are 50 bytes,
  // padded to 52, times 10 lines is 520. For b.img, 33 bits need 5 bytes, padded to 8. The blank
  // line stands between files and not after the last one.
  EXPECT_EQ(run.out, folder / "a.img" +
                         "\n"
                         "  size         100 x 10 pixels\n"
                         "  planes       4\n"
                         "  resolution   299 x 100 dpi\n"
                         "  image size   520 bytes\n"
                         "  compression  Run Length\n"
                         "  header       basic\n"
                         "\n" +
                         folder / "b.img" +
                         "\n"
                         "  size         33 x 1 pixels\n"
                         "  planes       1\n"
                         "  resolution   150 x 72 dpi\n"
                         "  image size   8 bytes\n"
                         "  compression  Run Length\n"
                         "  header       basic\n");
  EXPECT_EQ(run.err, "");
}

TEST_F(ImgtoolInfo, JsonIsOneObjectPerFileWithTheFileInfoFields) {
  // Quotes in the name check that the JSON string escapes them; unescaped, they would end the
  // string early.
  WriteFile(folder / "a \"quoted\".img",
            MakeImg({.planes = 8, .width = 100, .height = 10, .pixelWidth = 265, .pixelHeight = 265},
                    {0, 0, 0, 0}));
  WriteFile(folder / "b.img", MakeImg({.width = 1, .height = 1}, {0x80, 0x01, 0x80}));
  RunResult run = RunImgtool({"info", "--json", folder / "a \"quoted\".img", folder / "b.img"});
  EXPECT_EQ(run.status, 0) << run.err;
  // Each object ends with a newline, so the output can be read line by line. The sizes follow the
  // padding rule: 100 pixels of 8 bits are 100 bytes, already a multiple of 4, times 10 is 1000,
  // while a single 1-bit pixel still takes 4. Resolutions are 25400 / 265, rounded to 96, and 299
  // from the header writer's default of 85 microns.
  EXPECT_EQ(run.out,
            "{\"file\":\"" + folder.Path() +
                "/a \\\"quoted\\\".img\",\"formatCode\":52,\"width\":100,\"height\":10,\"bitsPerPixel\":8,"
                "\"imageSize\":1000,\"compressionName\":\"Run Length\",\"xResolution\":96,"
                "\"yResolution\":96,\"header\":\"basic\",\"planes\":8,\"paletteColours\":0}\n"
                "{\"file\":\"" +
                folder.Path() +
                "/b.img\",\"formatCode\":52,\"width\":1,\"height\":1,\"bitsPerPixel\":1,"
                "\"imageSize\":4,\"compressionName\":\"Run Length\",\"xResolution\":299,"
                "\"yResolution\":299,\"header\":\"basic\",\"planes\":1,\"paletteColours\":0}\n");
}

// Each failing file gets one line naming it and the filter's result; the
// other files are still described.
TEST_F(ImgtoolInfo, FailuresAreOneLineEachAndTheRestGoOn) {
  // The only good file, passed third of five, so the tool must get past failures before it and
  // carry on to those after it.
  WriteFile(folder / "good.img", MakeImg({}, {0x80, 0x01, 0xFF}));
  WriteFile(folder / "text.img", std::string("This is a text file, not an image at all.\n"));
  // The length is given because the text begins with a zero byte; without it the string would end
  // there and the file would be empty.
  WriteFile(folder / "short.img", std::string("\x00\x01\x00", 3));
  // Named like an image on purpose: the tool has to notice that it is a folder, whatever its name
  // says.
  std::filesystem::create_directory(folder / "folder.img");
  RunResult run = RunImgtool({"info", folder / "missing.img", folder / "text.img", folder / "good.img",
                              folder / "short.img", folder / "folder.img"});
  EXPECT_EQ(run.status, STATUS_FAILED);
  // Messages come in the order of the arguments, and the good file adds nothing to the error
  // output.
  EXPECT_EQ(run.err,
            "imgtool: " + folder / "missing.img" + ": cannot open: No such file or directory\n" +
                "imgtool: " + folder / "text.img" + ": not a GEM IMG file\n" +
                "imgtool: " + folder / "short.img" + ": not a GEM IMG file (too short for a header)\n" +
                "imgtool: " + folder / "folder.img" + ": is a folder, not a file (use -r to walk it)\n");
  // The description must open standard output, so no failure text may land there. The rest of the
  // layout is left to the aligned text test.
  EXPECT_EQ(run.out.rfind(folder / "good.img" + "\n  size         8 x 1 pixels\n", 0), 0u) << run.out;
}

}  // namespace
