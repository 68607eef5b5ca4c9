// SPDX-License-Identifier: MIT
// imgtool against hostile and unlucky inputs and conditions, through the
// built binary: files that declare far more than they hold end in one line
// and exit 1 with little memory taken (the tool runs under an
// address-space limit, so that a regression fails here rather than on the
// machine), and each input's memory limit is its own at any -j; threads
// the system refuses leave the work to fewer threads, with the same files;
// a conversion or a wide batch stopped by a signal or a file size limit
// leaves no temporary file and an existing output as it was, and outputs
// may have names as long as NAME_MAX. (Closed standard streams are
// tests/shell/test_closed_streams.sh.)
#include <gtest/gtest.h>
#include <signal.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "img_bytes.h"
#include "support/png_chunks.h"
#include "tool_helpers.h"

using testkernel::MakeImg;
using tooltest::Bytes;
using tooltest::ReadText;
using tooltest::RunResult;
using tooltest::STATUS_FAILED;
using tooltest::TempFolder;
using tooltest::WriteFile;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool UNDER_ASAN = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool UNDER_ASAN = true;
#else
constexpr bool UNDER_ASAN = false;
#endif
#else
constexpr bool UNDER_ASAN = false;
#endif

constexpr long KB_PER_MB = 1024;
constexpr long BYTES_PER_MB = 1024 * 1024;
// AddressSanitizer reserves terabytes of address space and keeps freed
// blocks a while: under it only the resident set is checked, with room
// for its own.
constexpr long SANITIZER_EXTRA_MB = 160;
const char PRLIMIT[] = "/usr/bin/prlimit";

// Runs imgtool under limits: an address space of addressSpaceMb (none
// under AddressSanitizer), no core file, files of at most fileBytes (0: no
// limit).
// Its peak resident set comes back in peakKilobytes.
RunResult RunLimited(const std::vector<std::string>& arguments, long addressSpaceMb, long fileBytes = 0) {
  TempFolder measure;
  std::vector<std::string> command = {PRLIMIT, "--core=0"};
  if (!UNDER_ASAN) command.push_back("--as=" + std::to_string(addressSpaceMb * BYTES_PER_MB));
  if (fileBytes != 0) command.push_back("--fsize=" + std::to_string(fileBytes));
  command.insert(command.end(), {"--", PEAK_MEMORY_PATH, measure / "peak", IMGTOOL_PATH});
  command.insert(command.end(), arguments.begin(), arguments.end());
  RunResult run = tooltest::Run(command);
  run.peakKilobytes = std::atol(ReadText(measure / "peak").c_str());
  return run;
}

long PeakLimitKilobytes(long megabytes) {
  return (megabytes + (UNDER_ASAN ? SANITIZER_EXTRA_MB : 0)) * KB_PER_MB;
}

// ---- PNG chunks by hand ---------------------------------------------------

using pngchunks::Chunk;
using pngchunks::Deflated;
using pngchunks::LyingChunk;
using pngchunks::Png;

// 1-bit grey, the kind a black-and-white scan is.
Bytes Ihdr(uint32_t width, uint32_t height, int interlace) {
  constexpr int ONE_BIT = 1;
  constexpr int GREY = 0;
  return pngchunks::Ihdr(width, height, ONE_BIT, GREY, interlace);
}

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

Bytes Cut(Bytes bytes, size_t keep) {
  bytes.resize(keep);
  return bytes;
}

// A real interlaced 1-bit PNG of this size, all white.
Bytes InterlacedWhite(int width, int height) {
  tooltest::PngInput png;
  png.width = static_cast<uint32_t>(width);
  png.height = static_cast<uint32_t>(height);
  png.bitDepth = 1;
  png.interlaced = true;
  png.rows.assign(static_cast<size_t>(height), Bytes((static_cast<size_t>(width) + 7) / 8, 0xFF));
  TempFolder folder;
  tooltest::WritePng(folder / "p.png", png);
  return tooltest::ReadBytes(folder / "p.png");
}

// A real interlaced 8-bit PNG of one colour (grey, or red, green, blue).
Bytes InterlacedOf(int width, int height, const Bytes& pixel) {
  tooltest::PngInput png;
  png.width = static_cast<uint32_t>(width);
  png.height = static_cast<uint32_t>(height);
  png.colourType = pixel.size() == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB;
  png.interlaced = true;
  Bytes row;
  for (int x = 0; x < width; ++x) row.insert(row.end(), pixel.begin(), pixel.end());
  png.rows.assign(static_cast<size_t>(height), row);
  TempFolder folder;
  tooltest::WritePng(folder / "p.png", png);
  return tooltest::ReadBytes(folder / "p.png");
}

// ---- the table ------------------------------------------------------------

const char OVER_BUDGET[] = ", more than the 256 MB limit; --max-memory raises it";

struct HostileCase {
  std::string name;
  std::string input;  // written to in.any
  std::vector<std::string> options = {};
  std::string message;        // the start of the one line, after "imgtool: FOLDER/in.any: "
  std::string contains = "";  // and a part of it further on
  long addressSpaceMb = 384;
  long peakMb = 32;
  int status = STATUS_FAILED;
};

std::vector<HostileCase> HostileCases() {
  std::vector<HostileCase> cases;
  // Each kind twice: at the largest length a chunk can declare, and at one
  // that a regression could allocate within the address-space limit (where
  // the peak check sees it; 2 GiB would just fail to be had).
  for (const std::string type :
       {"tEXt", "zTXt", "iTXt", "sPLT", "iCCP", "eXIf", "abCd", "PLTE", "tRNS", "IDAT"}) {
    for (const uint32_t length : {uint32_t{0x7FFFFFFF}, uint32_t{200000000}}) {
      cases.push_back({.name = type + (length == 0x7FFFFFFF ? "" : "_200MB"),
                       .input = Text(Png({Ihdr(8, 1, 0), LyingChunk(type, length)})),
                       .message = "PNG data is corrupt or truncated ("});
    }
  }
  cases.push_back({.name = "tEXt_100MB",
                   .input = Text(Png({Ihdr(8, 1, 0), LyingChunk("tEXt", 100000000)})),
                   .message = "PNG data is corrupt or truncated ("});
  const Bytes hugeInterlaced =
      Png({Ihdr(65535, 65535, 1), Chunk("IDAT", Deflated(Bytes(100))), Chunk("IEND", {})});
  cases.push_back({.name = "interlaced_65535_square",
                   .input = Text(hugeInterlaced),
                   .message = "needs ",
                   .contains = OVER_BUDGET});
  cases.push_back({.name = "interlaced_65535_square_threshold",
                   .input = Text(hugeInterlaced),
                   .options = {"--threshold", "128"},
                   .message = "needs ",
                   .contains = OVER_BUDGET});
  // Within a raised budget it is read until its data runs out; the image
  // is held in pages given as they are touched, so little of it is taken.
  cases.push_back({.name = "interlaced_65535_square_budget_raised",
                   .input = Text(hugeInterlaced),
                   .options = {"--max-memory", "1000"},
                   .message = "PNG data is corrupt or truncated (",
                   .addressSpaceMb = 1024});
  cases.push_back({.name = "interlaced_65535_square_over_address_space",
                   .input = Text(hugeInterlaced),
                   .options = {"--max-memory", "1000"},
                   .message = UNDER_ASAN ? "PNG data is corrupt or truncated (" : "out of memory (537 MB"});
  // Not known to be black and white from its header: no more than a bit
  // a pixel is known to be needed, and even that is over the budget.
  // Refused from the header, before its colours are looked at (which took
  // a full decode, 9 s for this size).
  for (const auto& [name, colourType] : {std::pair{"grey", 0}, std::pair{"rgb", 2}})
    cases.push_back({.name = std::string("interlaced_65535_square_") + name,
                     .input = Text(Png({pngchunks::Ihdr(65535, 65535, 8, colourType, 1),
                                        Chunk("IDAT", Deflated(Bytes(100))), Chunk("IEND", {})})),
                     .message = "needs 537 MB",
                     .contains = OVER_BUDGET});
  // Within the budget at a bit a pixel but not in colour (27 MB): the first
  // pixel that is neither black nor white ends the survey of its colours,
  // long before the data runs out halfway.
  const Bytes red = InterlacedOf(3000, 3000, {200, 0, 0});
  cases.push_back({.name = "interlaced_colour_over_a_small_budget",
                   .input = Text(Cut(red, red.size() / 2)),
                   .options = {"--max-memory", "2"},
                   .message = "needs 28 MB, more than the 2 MB limit; --max-memory raises it"});
  const Bytes small = InterlacedWhite(3000, 3000);  // 1.1 MB gathered
  cases.push_back({.name = "interlaced_over_a_small_budget",
                   .input = Text(small),
                   .options = {"--max-memory", "1"},
                   .message = "needs 2 MB, more than the 1 MB limit; --max-memory raises it"});
  cases.push_back(
      {.name = "huge_plain_png",
       .input = Text(Png({Ihdr(65535, 65535, 0), Chunk("IDAT", Deflated(Bytes(100))), Chunk("IEND", {})})),
       .message = "PNG data is corrupt or truncated ("});
  cases.push_back({.name = "png_too_wide",
                   .input = Text(Png({Ihdr(70000, 1, 0), Chunk("IEND", {})})),
                   .message = "too large for a GEM IMG file: 70000 x 1 (at most 65535 x 65535)"});
  cases.push_back({.name = "png_too_high_interlaced",
                   .input = Text(Png({Ihdr(1, 4000000, 1), Chunk("IEND", {})})),
                   .message = "too large for a GEM IMG file: 1 x 4000000 (at most 65535 x 65535)"});
  cases.push_back({.name = "png_truncated",
                   .input = Text(Cut(small, small.size() / 2)),
                   .message = "PNG data is corrupt or truncated ("});
  Bytes badCrc = small;
  badCrc[29] ^= 0xFF;  // IHDR's CRC
  cases.push_back(
      {.name = "png_ihdr_crc", .input = Text(badCrc), .message = "PNG data is corrupt or truncated ("});
  cases.push_back({.name = "png_bad_deflate",
                   .input = Text(Png({Ihdr(8, 8, 0), Chunk("IDAT", Bytes(40, 0x55)), Chunk("IEND", {})})),
                   .message = "PNG data is corrupt or truncated ("});
  cases.push_back({.name = "png_only_signature",
                   .input = Text(Png({})),
                   .message = "PNG data is corrupt or truncated ("});

  cases.push_back({.name = "pbm_raw_65535_square",
                   .input = "P4\n65535 65535\nabc",
                   .message = "PBM data ends early at line 0"});
  cases.push_back({.name = "pbm_plain_65535_square",
                   .input = "P1\n65535 65535\n1 0 1",
                   .message = "PBM data ends early at line 0"});
  cases.push_back({.name = "pbm_too_large",
                   .input = "P4\n70000 1\n",
                   .message = "too large for a GEM IMG file: 70000 x 1"});
  cases.push_back({.name = "pbm_field_overflow",
                   .input = "P4\n99999999999999999999 1\n",
                   .message = "PBM header is corrupt"});
  cases.push_back({.name = "pbm_truncated_mid_row",
                   .input = "P4\n64 2\n\x01\x02\x03\x04\x05\x06\x07\x08\x09",
                   .message = "PBM data ends early at line 1"});
  cases.push_back({.name = "pbm_huge_comment",
                   .input = "P4\n# " + std::string(8 << 20, 'c') + "\n8 1\n",
                   .message = "PBM data ends early at line 0"});
  return cases;
}

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

class ImgtoolHostile : public testing::TestWithParam<HostileCase> {
 protected:
  TempFolder folder;
};

TEST_P(ImgtoolHostile, EndsInOneLineWithLittleMemory) {
  const HostileCase& c = GetParam();
  WriteFile(folder / "in.any", c.input);
  const std::string old = "the output that was here before";
  WriteFile(folder / "out.img", old);
  std::vector<std::string> arguments = {"convert"};
  arguments.insert(arguments.end(), c.options.begin(), c.options.end());
  arguments.insert(arguments.end(), {folder / "in.any", folder / "out.img"});
  RunResult run = RunLimited(arguments, c.addressSpaceMb);
  EXPECT_EQ(run.status, c.status) << run.err;
  const std::string prefix = "imgtool: " + folder / "in.any" + ": ";
  EXPECT_EQ(run.err.rfind(prefix + c.message, 0), 0u) << run.err;
  EXPECT_NE(run.err.find(c.contains), std::string::npos) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_LT(run.peakKilobytes, PeakLimitKilobytes(c.peakMb));
  EXPECT_EQ(ReadText(folder / "out.img"), old);
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"in.any", "out.img"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, ImgtoolHostile, testing::ValuesIn(HostileCases()),
                         [](const testing::TestParamInfo<HostileCase>& info) {
                           return std::string(info.param.name);
                         });

// Interlaced images within the budget still convert, with and without a
// threshold.
TEST(ImgtoolHostileControl, InterlacedWithinTheBudgetConverts) {
  TempFolder folder;
  WriteFile(folder / "in.png", InterlacedWhite(3000, 3000));
  for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"--threshold", "100"}}) {
    std::vector<std::string> arguments = {"convert"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.insert(arguments.end(), {"--max-memory", "2", folder / "in.png", folder / "out.img"});
    RunResult run = RunLimited(arguments, 384);
    EXPECT_EQ(run.status, 0) << run.err;
    tooltest::ImgHeaderWords header = tooltest::ReadImgHeader(ReadText(folder / "out.img"));
    EXPECT_EQ(header.width, 3000);
    EXPECT_EQ(header.height, 3000);
  }
}

// The limit is each input's: files converted side by side do not share
// it, so a batch converts at -j 8 what it converts at -j 1. Each of these
// needs 2 MB (its image gathered whole); two at once would need 4.
TEST(ImgtoolHostileControl, TheBudgetIsEachInputsWhateverTheJobs) {
  TempFolder folder;
  const Bytes interlaced = InterlacedWhite(4000, 4000);
  std::vector<std::string> inputs;
  for (int i = 0; i < 8; ++i) {
    inputs.push_back(folder / ("in" + std::to_string(i) + ".png"));
    WriteFile(inputs.back(), interlaced);
  }
  for (const char* jobs : {"1", "8"}) {
    std::vector<std::string> arguments = {"convert", "-j",          jobs,   "--max-memory", "3",
                                          "-o",      folder / jobs, "--to", "img"};
    arguments.insert(arguments.end(), inputs.begin(), inputs.end());
    RunResult run = tooltest::RunImgtool(arguments);
    EXPECT_EQ(run.status, 0) << "-j " << jobs << ": " << run.err;
    EXPECT_EQ(run.err, "") << "-j " << jobs;
    EXPECT_EQ(tooltest::TempFolder::NamesOf(folder / jobs).size(), inputs.size()) << "-j " << jobs;
  }
}

TEST(ImgtoolHostileControl, TheBudgetIsAWholeNumberOfMegabytes) {
  for (const char* value : {"0", "-1", "lots", "1000001"}) {
    RunResult run = tooltest::RunImgtool({"convert", "--max-memory", value, "a.png", "b.img"});
    EXPECT_EQ(run.status, 2) << value;
    EXPECT_NE(run.err.find("imgtool: --max-memory takes a whole number from 1 to 1000000, not '"),
              std::string::npos)
        << run.err;
  }
  RunResult before = tooltest::RunImgtool({"--max-memory=0", "info", "a.img"});
  EXPECT_EQ(before.status, 2);
}

// ---- signals and file size limits -----------------------------------------

// A random-looking PBM, so that its IMG file is about as large.
std::string NoisyPbm(int width, int height) {
  tooltest::Bitmap bitmap(width, height);
  uint32_t state = 12345;
  for (uint8_t& byte : bitmap.bits) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<uint8_t>(state >> 16);
  }
  return tooltest::RawPbm(bitmap);
}

// A black IMG of 1000 x 1000 in a few hundred bytes: as PPM, 3 MB.
Bytes BlackImg() {
  constexpr int SIDE = 1000;
  constexpr uint8_t BLACK_RUN_OF_125 = 0x80 | 125;
  return MakeImg({.width = SIDE, .height = SIDE}, Bytes(SIDE, BLACK_RUN_OF_125));
}

struct Conversion {
  const char* name;
  const char* input;             // the input's name in the folder
  const char* output;            // and the output's
  const char* option = nullptr;  // one more option, or none
};

const Conversion CONVERSIONS[] = {
    {.name = "pbm_to_img", .input = "in.pbm", .output = "out.img"},  // libgemimg writes
    {.name = "pbm_to_img_filter",
     .input = "in.pbm",
     .output = "out.img",
     .option = "--no-vertical-replication"},                         // the filter writes
    {.name = "img_to_png", .input = "in.img", .output = "out.png"},  // libpng writes
    {.name = "img_to_ppm", .input = "in.img", .output = "out.ppm"},  // the tool writes
};

// The command line of a conversion from input to output.
std::vector<std::string> ConvertLine(const Conversion& c, const std::string& input,
                                     const std::string& output) {
  std::vector<std::string> line = {"convert"};
  if (c.option != nullptr) line.push_back(c.option);
  line.insert(line.end(), {input, output});
  return line;
}

class ImgtoolStopped : public testing::Test {
 protected:
  void SetUp() override {
    // Noise, so that every output is far larger than its file size limit.
    WriteFile(folder / "in.pbm", NoisyPbm(800, 800));
    ASSERT_EQ(tooltest::RunImgtool({"convert", folder / "in.pbm", folder / "in.img"}).status, 0);
  }
  void WriteOldOutput(const std::string& name) { WriteFile(folder / name, std::string(OLD)); }
  std::vector<std::string> NamesWith(const std::string& output) {
    std::vector<std::string> names = {"in.img", "in.pbm", output};
    std::sort(names.begin(), names.end());
    return names;
  }

  static constexpr char OLD[] = "an older output, to be kept";
  TempFolder folder;
  TempFolder marks;
};

constexpr std::chrono::seconds STALL_WAIT{20};

// How the tool is held: at its first write to a file whose path holds
// name, once skipFiles such files were written whole, until `held` writes
// are held at once.
struct Stall {
  std::string name;
  int skipFiles = 0;
  int held = 1;
};

// Where the temporary outputs are: unnamed (O_TMPFILE, the file systems of
// the test machine), or hidden files beside the outputs, as on a file
// system without O_TMPFILE.
enum class Temporaries { UNNAMED, NAMED };
const Temporaries BOTH_KINDS[] = {Temporaries::UNNAMED, Temporaries::NAMED};

const char* KindName(Temporaries kind) { return kind == Temporaries::UNNAMED ? "unnamed" : "named"; }

// The libraries preloaded for a stall with this kind of temporary files.
std::string Preloaded(Temporaries kind) {
  return kind == Temporaries::UNNAMED ? STALL_WRITES_PATH : STALL_WRITES_PATH ":" REFUSE_TMPFILE_PATH;
}

size_t HeldWrites(const std::string& mark) {
  std::error_code missing;
  const uintmax_t bytes = std::filesystem::file_size(mark, missing);
  return missing ? 0 : static_cast<size_t>(bytes);
}

// Starts imgtool held as stall says, waits until it is held there (the
// mark then holds a byte for each write held), then sends the signal; the
// status the shell would see comes back.
int StopInMidWrite(const std::vector<std::string>& arguments, const Stall& stall, Temporaries kind,
                   const std::string& mark, int signal) {
  std::vector<std::string> command = {PRLIMIT, "--core=0", "--", IMGTOOL_PATH};
  command.insert(command.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : command) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> settings = {"LD_PRELOAD=" + Preloaded(kind), "IMG_STALL_NAME=" + stall.name,
                                       "IMG_STALL_SKIP_FILES=" + std::to_string(stall.skipFiles),
                                       "IMG_STALL_MARK=" + mark};
  std::vector<char*> environment;
  for (char** setting = environ; *setting != nullptr; ++setting) environment.push_back(*setting);
  for (std::string& setting : settings) environment.push_back(setting.data());
  environment.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t child = -1;
  int spawned = posix_spawn(&child, PRLIMIT, &actions, nullptr, argv.data(), environment.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  const size_t held = static_cast<size_t>(stall.held);
  const auto deadline = std::chrono::steady_clock::now() + STALL_WAIT;
  while (HeldWrites(mark) < held && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  kill(child, HeldWrites(mark) >= held ? signal : SIGKILL);
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

const int STOPPING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Unnamed temporary files need no handler: not even SIGKILL leaves one.
std::vector<int> SignalsFor(Temporaries kind) {
  std::vector<int> signals(std::begin(STOPPING_SIGNALS), std::end(STOPPING_SIGNALS));
  if (kind == Temporaries::UNNAMED) signals.push_back(SIGKILL);
  return signals;
}

TEST_F(ImgtoolStopped, BySignalInMidWriteLeavesNoTemporaryFile) {
  for (Temporaries kind : BOTH_KINDS) {
    for (const Conversion& c : CONVERSIONS) {
      for (int signal : SignalsFor(kind)) {
        SCOPED_TRACE(std::string(KindName(kind)) + " " + c.name + " " + strsignal(signal));
        WriteOldOutput(c.output);
        const std::string mark = marks / (std::string(KindName(kind)) + c.name + std::to_string(signal));
        // The outputs are the only files the tool writes in the folder.
        int status = StopInMidWrite(ConvertLine(c, folder / c.input, folder / c.output),
                                    {.name = folder.Path() + "/"}, kind, mark, signal);
        EXPECT_EQ(HeldWrites(mark), 1u) << "the tool never reached its write";
        EXPECT_EQ(status, 128 + signal);
        EXPECT_EQ(ReadText(folder / c.output), OLD);
        EXPECT_EQ(folder.Names(), NamesWith(c.output));
        std::filesystem::remove(folder / c.output);
      }
    }
  }
}

// One file at a time (-j 1), so that the outputs before the stopped one
// are the ones completed.
TEST_F(ImgtoolStopped, ABatchStoppedKeepsTheOutputsItCompleted) {
  for (const char* name : {"a.img", "b.img", "c.img"}) WriteFile(folder / name, BlackImg());
  for (Temporaries kind : BOTH_KINDS) {
    SCOPED_TRACE(KindName(kind));
    const std::string mark = marks / (std::string("batch_") + KindName(kind));
    std::filesystem::remove_all(folder / "out");
    int status = StopInMidWrite({"convert", "-j", "1", "-o", folder / "out", "--to", "pbm", folder / "a.img",
                                 folder / "b.img", folder / "c.img"},
                                {.name = folder / "out/", .skipFiles = 2}, kind, mark, SIGTERM);
    EXPECT_EQ(status, 128 + SIGTERM);
    EXPECT_EQ(tooltest::TempFolder::NamesOf(folder / "out"), (std::vector<std::string>{"a.pbm", "b.pbm"}));
    tooltest::Bitmap bitmap;
    ASSERT_TRUE(tooltest::ParseRawPbm(ReadText(folder / "out/b.pbm"), &bitmap));
    EXPECT_EQ(bitmap.width, 1000);
    EXPECT_EQ(bitmap.height, 1000);
  }
}

// A wide batch, every job held in mid-write with its temporary output
// open: there are as many of them as jobs, and none is left.
TEST_F(ImgtoolStopped, AWideBatchStoppedLeavesNoTemporaryFile) {
  constexpr int FILES = 120;
  std::vector<std::string> arguments = {"convert", "-j", "", "-o", folder / "out", "--to", "pbm"};
  for (int i = 0; i < FILES; ++i) {
    arguments.push_back(folder / ("page" + std::to_string(i) + ".img"));
    WriteFile(arguments.back(), BlackImg());
  }
  for (Temporaries kind : BOTH_KINDS) {
    for (int jobs : {100, FILES}) {
      SCOPED_TRACE(std::string(KindName(kind)) + " -j " + std::to_string(jobs));
      const std::string mark = marks / ("wide_" + std::string(KindName(kind)) + std::to_string(jobs));
      arguments[2] = std::to_string(jobs);
      std::filesystem::remove_all(folder / "out");
      int status = StopInMidWrite(arguments, {.name = folder / "out/", .held = jobs}, kind, mark, SIGTERM);
      EXPECT_EQ(HeldWrites(mark), static_cast<size_t>(jobs));
      EXPECT_EQ(status, 128 + SIGTERM);
      EXPECT_EQ(tooltest::TempFolder::NamesOf(folder / "out"), std::vector<std::string>{});
    }
  }
}

// An output's name may be as long as the file system allows (NAME_MAX,
// 255 bytes): the temporary file must not need more, new or replacing, as
// the tool's, libpng's or the filter's write, alone or in a batch.
TEST_F(ImgtoolStopped, OutputNamesUpToNameMaxAreWritten) {
  constexpr size_t NAME_MAX_BYTES = 255;
  for (Temporaries kind : BOTH_KINDS) {
    const std::vector<std::string> settings =
        kind == Temporaries::NAMED ? std::vector<std::string>{"LD_PRELOAD=" REFUSE_TMPFILE_PATH}
                                   : std::vector<std::string>{};
    for (size_t length : {size_t{238}, size_t{250}, NAME_MAX_BYTES}) {
      for (const Conversion& c : CONVERSIONS) {
        const std::string extension = std::string(c.output).substr(3);  // ".img"
        const std::string output = std::string(length - extension.size(), 'n') + extension;
        for (bool replacing : {false, true}) {
          SCOPED_TRACE(std::string(KindName(kind)) + " " + c.name + " " + std::to_string(length) +
                       (replacing ? " replacing" : " new"));
          if (replacing) WriteOldOutput(output);
          RunResult run =
              tooltest::RunImgtool(ConvertLine(c, folder / c.input, folder / output), false, settings);
          EXPECT_EQ(run.status, 0) << run.err;
          EXPECT_NE(ReadText(folder / output), OLD);
          EXPECT_EQ(folder.Names(), NamesWith(output));
          std::filesystem::remove(folder / output);
        }
      }
      const std::string stem = std::string(length - 4, 'b');
      WriteFile(folder / (stem + ".img"), BlackImg());
      RunResult batch = tooltest::RunImgtool(
          {"convert", "-o", folder / "out", "--to", "ppm", folder / "in.img", folder / (stem + ".img")},
          false, settings);
      EXPECT_EQ(batch.status, 0) << batch.err;
      EXPECT_EQ(tooltest::TempFolder::NamesOf(folder / "out"),
                (std::vector<std::string>{stem + ".ppm", "in.ppm"}));
      std::filesystem::remove_all(folder / "out");
      std::filesystem::remove(folder / (stem + ".img"));
    }
  }
}

// Over the file size limit a write fails with EFBIG (the tool ignores
// SIGXFSZ) and the conversion fails as any failed write does, with the
// system's reason, whoever wrote: the filter (through the kernel), libpng
// or the tool.
TEST_F(ImgtoolStopped, AFileSizeLimitIsAFailedWrite) {
  constexpr long LIMIT_BYTES = 20000;
  const std::pair<Conversion, std::string> cases[] = {
      {CONVERSIONS[0], "cannot write: File too large\n"},
      {CONVERSIONS[1], "cannot write: File too large\n"},
      {CONVERSIONS[2], "File too large\n"},  // libpng's write, or the last flush
      {CONVERSIONS[3], "cannot write: File too large\n"},
  };
  for (const auto& [c, message] : cases) {
    SCOPED_TRACE(c.name);
    WriteOldOutput(c.output);
    RunResult run = RunLimited(ConvertLine(c, folder / c.input, folder / c.output), 384, LIMIT_BYTES);
    EXPECT_EQ(run.status, STATUS_FAILED);
    EXPECT_EQ(run.err.rfind("imgtool: " + folder / c.output + ": cannot write", 0), 0u) << run.err;
    EXPECT_TRUE(run.err.ends_with(message)) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(ReadText(folder / c.output), OLD);
    EXPECT_EQ(folder.Names(), NamesWith(c.output));
    std::filesystem::remove(folder / c.output);
  }
}

// ---- allocations refused ------------------------------------------------

// A machine short of memory: allocations from a size up are refused, in
// the tool (std::bad_alloc, inside the filter's callbacks too) and in
// libpng. Each ends in one line that names the file, exit 1, nothing left.
struct RefusalCase {
  const char* name;
  std::string input;  // written to in.any
  const char* output;
  std::vector<std::string> options;
  long refuseFrom;  // bytes
  std::string message;
};

TEST(ImgtoolOutOfMemory, ARefusedAllocationIsOneLine) {
  if (UNDER_ASAN) GTEST_SKIP() << "the sanitizer's allocator lives in the tool and cannot be interposed";
  constexpr long STREAM_BUFFER_SIZE = 200000;  // less than the tool's 256 KiB buffers
  const Bytes black = BlackImg();
  const RefusalCase cases[] = {
      // The PBM reader's read-ahead block, allocated in the save's line callback.
      {.name = "pbm_read_ahead",
       .input = NoisyPbm(64, 8),
       .output = "out.img",
       .options = {},
       .refuseFrom = STREAM_BUFFER_SIZE,
       .message = "out of memory\n"},
      // The output stream's buffer, before the load.
      {.name = "output_buffer",
       .input = Text(black),
       .output = "out.ppm",
       .options = {},
       .refuseFrom = STREAM_BUFFER_SIZE,
       .message = "out of memory\n"},
      // The gathered image of an interlaced PNG.
      {.name = "interlaced_image",
       .input = Text(InterlacedWhite(3000, 3000)),
       .output = "out.img",
       .options = {},
       .refuseFrom = 1000000,
       .message = "out of memory (2 MB more could not be had)\n"},
      // libpng's own allocations (its row buffers for a wide RGBA image).
      {.name = "libpng_rows",
       .input = Text(InterlacedWhite(60000, 2)),
       .output = "out.img",
       .options = {"--threshold", "9"},
       .refuseFrom = 50000,
       .message = "out of memory ("},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    WriteFile(folder / "in.any", c.input);
    const std::string old = "the output that was here before";
    WriteFile(folder / c.output, old);
    std::vector<std::string> arguments = {"convert"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.insert(arguments.end(), {folder / "in.any", folder / c.output});
    RunResult run = tooltest::RunImgtool(
        arguments, false,
        {"LD_PRELOAD=" REFUSE_LARGE_BLOCKS_PATH, "IMG_REFUSE_FROM=" + std::to_string(c.refuseFrom)});
    EXPECT_EQ(run.status, STATUS_FAILED) << run.err;
    EXPECT_EQ(run.err.rfind("imgtool: " + folder / "in.any" + ": " + c.message, 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(ReadText(folder / c.output), old);
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"in.any", c.output}));
  }
}

// ---- threads the system refuses -------------------------------------------

// A page of 1-bit lines with some structure, as records: 4000 x 2000 is 1 MB
// of rows, enough for the PNG writer to deflate it in bands.
Bytes PatternImg(int width, int height) {
  Bytes records;
  Bytes line((static_cast<size_t>(width) + 7) / 8);
  for (int y = 0; y < height; ++y) {
    for (size_t x = 0; x < line.size(); ++x)
      line[x] = (x * 7 + static_cast<size_t>(y) * 3) % 11 < 4 ? 0xFF : static_cast<uint8_t>(x + y / 8);
    testkernel::PutRecords(records, line);
  }
  return MakeImg({.width = width, .height = height}, records);
}

// What a conversion made, as a reader sees it: a PNG's rows, any other
// file's bytes (the parallel PNG writer's file differs from libpng's in
// its deflate stream only).
std::string ContentOf(const std::string& path) {
  if (path.ends_with(".png")) {
    tooltest::Png png;
    if (!tooltest::ReadPng(path, &png)) return "unreadable PNG";
    std::string rows;
    for (const Bytes& row : png.rows) rows += Text(row);
    return std::to_string(png.width) + "x" + std::to_string(png.height) + ":" + rows;
  }
  return ReadText(path);
}

struct ThreadCase {
  const char* name;
  std::vector<std::string> arguments;  // after "convert -j N"; names in the folder
  std::vector<std::string> outputs;
};

const ThreadCase THREAD_CASES[] = {
    {.name = "png_output_in_bands", .arguments = {"big.img", "page.png"}, .outputs = {"page.png"}},
    {.name = "png_input_read_ahead", .arguments = {"big.png", "again.img"}, .outputs = {"again.img"}},
    {.name = "batch",
     .arguments = {"-o", "out", "--to", "png", "big.img", "a.img", "b.img"},
     .outputs = {"out/big.png", "out/a.png", "out/b.png"}},
};

class ImgtoolThreadsRefused : public testing::Test {
 protected:
  void SetUp() override {
    const Bytes page = PatternImg(4000, 2000);
    for (const char* name : {"big.img", "a.img", "b.img"}) WriteFile(folder / name, page);
    ASSERT_EQ(tooltest::RunImgtool({"convert", "-j", "1", folder / "big.img", folder / "big.png"}).status, 0);
  }

  // The conversion with -j jobs under these settings: its status and
  // messages, then what it made; the outputs are removed again.
  std::string Convert(const ThreadCase& c, const std::string& jobs, const std::vector<std::string>& settings,
                      long addressSpaceMb = 0) {
    std::vector<std::string> arguments = {"convert", "-j", jobs};
    for (const std::string& argument : c.arguments)
      arguments.push_back(argument.front() == '-' || argument == "png" ? argument : folder / argument);
    RunResult run = addressSpaceMb != 0 ? RunLimited(arguments, addressSpaceMb)
                                        : tooltest::RunImgtool(arguments, false, settings);
    std::string made = "status " + std::to_string(run.status) + ", '" + run.err + "'";
    for (const std::string& output : c.outputs) {
      // A digest, so that a difference is one short line.
      made += "; " + output + " " + std::to_string(std::hash<std::string>{}(ContentOf(folder / output)));
      std::filesystem::remove(folder / output);
    }
    return made;
  }

  std::vector<std::string> Inputs() const { return {"a.img", "b.img", "big.img", "big.png"}; }

  TempFolder folder;
};

// No thread at all, or fewer than asked for: the pool's tasks run on the
// threads that wait for them, and every conversion says and makes what
// -j 1 does.
TEST_F(ImgtoolThreadsRefused, FewerThreadsOrNoneDoTheSameWork) {
  for (const ThreadCase& c : THREAD_CASES) {
    SCOPED_TRACE(c.name);
    const std::string alone = Convert(c, "1", {});
    EXPECT_EQ(alone.rfind("status 0, ''", 0), 0u) << alone;
    for (const char* allowed : {"0", "1", "2"}) {
      const std::string refused =
          Convert(c, "4", {"LD_PRELOAD=" REFUSE_THREADS_PATH, std::string("IMG_THREADS_ALLOWED=") + allowed});
      EXPECT_EQ(refused, alone) << "threads allowed: " << allowed;
      std::vector<std::string> names = Inputs();
      if (std::string(c.name) == "batch") names.push_back("out");
      std::sort(names.begin(), names.end());
      EXPECT_EQ(folder.Names(), names) << "threads allowed: " << allowed;
    }
  }
}

// The address space of a small machine (or a ulimit -v) has room for the
// tool but not for the stacks of 14 threads. Noise deflates slowly, so
// that its bands wait for threads and the pool asks for them all.
TEST_F(ImgtoolThreadsRefused, AnAddressSpaceLimitLeavesFewerThreads) {
  if (UNDER_ASAN) GTEST_SKIP() << "the sanitizer needs terabytes of address space";
  WriteFile(folder / "noise.pbm", NoisyPbm(4000, 2000));
  ASSERT_EQ(tooltest::RunImgtool({"convert", folder / "noise.pbm", folder / "noise.img"}).status, 0);
  const ThreadCase noise{.name = "noise", .arguments = {"noise.img", "noise.png"}, .outputs = {"noise.png"}};
  const std::string alone = Convert(noise, "1", {});
  EXPECT_EQ(alone.rfind("status 0, ''", 0), 0u) << alone;
  EXPECT_EQ(Convert(noise, "15", {}, 64), alone);
  EXPECT_EQ(folder.Names(),
            (std::vector<std::string>{"a.img", "b.img", "big.img", "big.png", "noise.img", "noise.pbm"}));
}

}  // namespace
