// SPDX-License-Identifier: MIT
// imgtool convert -o DIR --to TYPE FILE... through the built binary: every
// file is tried, each failure is one line, the status tells whether any
// failed, and progress is shown on a terminal only.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "img_bytes.h"
#include "tool_helpers.h"

using testkernel::MakeImg;
using tooltest::ReadText;
using tooltest::RunImgtool;
using tooltest::RunResult;
using tooltest::STATUS_FAILED;
using tooltest::TempFolder;
using tooltest::WriteFile;

namespace {

class ImgtoolBatch : public testing::Test {
 protected:
  void SetUp() override {
    WriteFile(folder / "first.img", MakeImg({.width = 8, .height = 2}, {0x80, 0x01, 0xF0, 0x80, 0x01, 0x0F}));
    WriteFile(folder / "second.img", MakeImg({.width = 4, .height = 1}, {0x80, 0x01, 0x90}));
    WriteFile(folder / "text.img", std::string("no image in here, only these words"));
  }
  TempFolder folder;
};

TEST_F(ImgtoolBatch, GoesOnAfterFailuresAndReportsEach) {
  RunResult run = RunImgtool({"convert", "-o", folder / "out", "--to", "pbm", folder / "first.img",
                              folder / "missing.img", folder / "text.img", folder / "second.img"});
  EXPECT_EQ(run.status, STATUS_FAILED);
  // Not on a terminal: no progress, but a summary where files failed.
  EXPECT_EQ(run.err, "imgtool: " + folder / "missing.img" + ": cannot open: No such file or directory\n" +
                         "imgtool: " + folder / "text.img" + ": not a GEM IMG file\n" +
                         "imgtool: 2 of 4 files failed; 2 converted into " + folder / "out" + "\n");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(ReadText(folder / "out/first.pbm"), "P4\n8 2\n\xF0\x0F");
  EXPECT_EQ(ReadText(folder / "out/second.pbm"), "P4\n4 1\n\x90");
  EXPECT_FALSE(tooltest::Exists(folder / "out/text.pbm"));
}

TEST_F(ImgtoolBatch, AllConvertedIsStatusZeroAndSilentWhenRedirected) {
  RunResult run = RunImgtool(
      {"convert", "-o", folder / "out/", "--to", "png", folder / "first.img", folder / "second.img"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  tooltest::Png png;
  ASSERT_TRUE(tooltest::ReadPng(folder / "out/first.png", &png));
  EXPECT_EQ(png.Value(0, 0), 1u);
  EXPECT_EQ(png.Value(7, 1), 1u);
  EXPECT_EQ(png.Value(0, 1), 0u);
  EXPECT_TRUE(tooltest::Exists(folder / "out/second.png"));
}

// On a terminal one progress line is rewritten as each file finishes (a
// carriage return and an erase to the end of the line), and a failure
// clears it first. One job converts the files in order, so the whole
// sequence is known.
TEST_F(ImgtoolBatch, ProgressIsShownOnATerminal) {
  RunResult run = RunImgtool({"convert", "-j", "1", "-o", folder / "out", "--to", "ppm", folder / "first.img",
                              folder / "text.img", folder / "second.img"},
                             true);
  EXPECT_EQ(run.status, STATUS_FAILED);
  const std::string clear = "\r\033[K";
  EXPECT_EQ(run.err, clear + "[1/3] " + folder / "first.img" +                                     //
                         clear + "imgtool: " + folder / "text.img" + ": not a GEM IMG file\r\n" +  //
                         clear + "[2/3] " + folder / "text.img" +                                  //
                         clear + "[3/3] " + folder / "second.img" +                                //
                         clear + "converted 2 of 3 files into " + folder / "out" + "\r\n");
}

TEST_F(ImgtoolBatch, PbmFilesBecomeImgFiles) {
  WriteFile(folder / "a.pbm", std::string("P1\n2 1\n10\n"));
  WriteFile(folder / "b.pbm", std::string("P4\n3 1\n\x40", 9));
  RunResult run = RunImgtool(
      {"convert", "--dpi", "72", "-o", folder / "out", "--to", "img", folder / "a.pbm", folder / "b.pbm"});
  EXPECT_EQ(run.status, 0) << run.err;
  RunResult info = RunImgtool({"info", "--json", folder / "out/a.img", folder / "out/b.img"});
  EXPECT_NE(info.out.find("\"width\":2,\"height\":1,\"bitsPerPixel\":1"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("\"width\":3,\"height\":1,\"bitsPerPixel\":1"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("\"xResolution\":72"), std::string::npos) << info.out;
}

// Two inputs of one name would make one output: the second is refused
// rather than replacing the first's.
TEST_F(ImgtoolBatch, TwoInputsOfOneNameDoNotOverwriteEachOther) {
  std::filesystem::create_directory(folder / "other");
  WriteFile(folder / "other/first.img", MakeImg({.width = 1, .height = 1}, {0x80, 0x01, 0x00}));
  RunResult run = RunImgtool(
      {"convert", "-o", folder / "out", "--to", "pbm", folder / "first.img", folder / "other/first.img"});
  EXPECT_EQ(run.status, STATUS_FAILED);
  EXPECT_EQ(run.err, "imgtool: " + folder / "other/first.img" + ": would replace " +
                         folder / "out/first.pbm" + ", made from " + folder / "first.img" + "\n" +
                         "imgtool: 1 of 2 files failed; 1 converted into " + folder / "out" + "\n");
  EXPECT_EQ(ReadText(folder / "out/first.pbm"), "P4\n8 2\n\xF0\x0F");
}

// ---- several files at a time ----------------------------------------------

// Every file of the folder, by name.
std::map<std::string, std::string> FilesIn(const std::string& path) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(path))
    files[entry.path().filename().string()] = ReadText(entry.path().string());
  return files;
}

// Every line one bit string of the bytes seed, seed + 1 and so on.
testkernel::Bytes BitStringImg(int width, int height, uint8_t seed) {
  const int lineBytes = (width + 7) / 8;
  testkernel::Bytes records;
  for (int y = 0; y < height; ++y) {
    records.push_back(0x80);
    records.push_back(static_cast<uint8_t>(lineBytes));
    for (int x = 0; x < lineBytes; ++x) records.push_back(static_cast<uint8_t>(seed + x + y));
  }
  return MakeImg({.width = width, .height = height}, records);
}

// A batch of many files, some failing, some of one name: failures of every
// kind between good files, a second file of a name whose first one failed
// (it is converted), and one whose first one was converted (it is refused).
std::vector<std::string> MixedBatch(const TempFolder& folder) {
  std::filesystem::create_directory(folder / "other");
  std::vector<std::string> inputs;
  for (int i = 0; i < 40; ++i) {
    const std::string name = folder / ("file" + std::to_string(i) + ".img");
    if (i % 11 == 5) {
      inputs.push_back(name);  // missing
      continue;
    }
    if (i % 7 == 3)
      WriteFile(name, std::string("not an image"));
    else
      WriteFile(name, BitStringImg(8 + 3 * i, 1 + i % 5, static_cast<uint8_t>(i)));
    inputs.push_back(name);
    if (i % 9 == 3) {
      const std::string twin = folder / ("other/file" + std::to_string(i) + ".img");
      WriteFile(twin, MakeImg({.width = 16, .height = 1}, {0x80, 0x02, 0xAA, 0x55}));
      inputs.push_back(twin);
    }
  }
  return inputs;
}

// Several files at a time say, in the same order, and make exactly what
// one file after the other does.
TEST_F(ImgtoolBatch, SideBySideSaysAndMakesWhatOneAtATimeDoes) {
  const std::vector<std::string> inputs = MixedBatch(folder);
  auto batch = [&](const std::string& jobs, const std::string& type) {
    std::filesystem::remove_all(folder / "out");
    std::vector<std::string> arguments = {"convert", "-j", jobs, "-o", folder / "out", "--to", type};
    arguments.insert(arguments.end(), inputs.begin(), inputs.end());
    return RunImgtool(arguments);
  };
  for (const char* type : {"png", "pbm"}) {
    const RunResult inTurn = batch("1", type);
    const std::map<std::string, std::string> made = FilesIn(folder / "out");
    ASSERT_EQ(inTurn.status, STATUS_FAILED);
    ASSERT_NE(inTurn.err.find("would replace"), std::string::npos) << inTurn.err;
    for (const char* jobs : {"2", "5", "16", "5", "16"}) {
      const RunResult sideBySide = batch(jobs, type);
      EXPECT_EQ(sideBySide.status, inTurn.status) << "-j " << jobs;
      EXPECT_EQ(sideBySide.err, inTurn.err) << "-j " << jobs;
      EXPECT_TRUE(FilesIn(folder / "out") == made) << "-j " << jobs << " made other files";
    }
  }
}

// Side by side the progress line counts finished files (it may skip
// counts when several files finish at once, never the last); a failure
// still clears it first and is told once.
TEST_F(ImgtoolBatch, SideBySideProgressCountsFinishedFiles) {
  RunResult run = RunImgtool({"convert", "-j", "3", "-o", folder / "out", "--to", "ppm", folder / "first.img",
                              folder / "text.img", folder / "second.img"},
                             true);
  EXPECT_EQ(run.status, STATUS_FAILED);
  const std::string clear = "\r\033[K";
  size_t shown = 0;
  for (const char* count : {"[1/3] ", "[2/3] ", "[3/3] "}) {
    size_t at = run.err.find(clear + count);
    if (at == std::string::npos) continue;
    EXPECT_GE(at, shown) << "the counts go down: " << run.err;
    shown = at;
  }
  EXPECT_NE(run.err.find(clear + "[3/3] "), std::string::npos) << run.err;
  const std::string failure = clear + "imgtool: " + folder / "text.img" + ": not a GEM IMG file\r\n";
  EXPECT_NE(run.err.find(failure), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find(failure), run.err.rfind(failure)) << run.err;
  const std::string end = clear + "converted 2 of 3 files into " + folder / "out" + "\r\n";
  EXPECT_EQ(run.err.substr(run.err.size() - std::min(run.err.size(), end.size())), end) << run.err;
}

TEST_F(ImgtoolBatch, AnOutputFolderThatCannotBeMadeIsReported) {
  WriteFile(folder / "file", std::string("a regular file"));
  const std::pair<std::string, std::string> cases[] = {
      {folder / "file", "is not a folder"},
      {folder / "file/sub", "cannot create the folder: Not a directory"},
      {folder / "missing/sub", "cannot create the folder: No such file or directory"}};
  for (const auto& [output, message] : cases) {
    RunResult run = RunImgtool({"convert", "-o", output, "--to", "png", folder / "first.img"});
    EXPECT_EQ(run.status, STATUS_FAILED);
    EXPECT_EQ(run.err, "imgtool: " + output + ": " + message + "\n");
  }
}

}  // namespace
