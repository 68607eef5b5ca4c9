// imgtool convert -o DIR --to TYPE FILE... through the built binary: every
// file is tried, each failure is one line, the status tells whether any
// failed, and progress is shown on a terminal only.
#include <gtest/gtest.h>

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
  EXPECT_EQ(run.err, "imgtool: " + folder / "missing.img" + ": cannot open: No such file or directory\n" +
                         "imgtool: " + folder / "text.img" + ": not a GEM IMG file\n");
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

// On a terminal one progress line is rewritten per file (a carriage return
// and an erase to the end of the line), and a failure clears it first.
TEST_F(ImgtoolBatch, ProgressIsShownOnATerminal) {
  RunResult run = RunImgtool({"convert", "-o", folder / "out", "--to", "ppm", folder / "first.img",
                              folder / "text.img", folder / "second.img"},
                             true);
  EXPECT_EQ(run.status, STATUS_FAILED);
  const std::string clear = "\r\033[K";
  EXPECT_NE(run.err.find(clear + "[1/3] " + folder / "first.img"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(clear + "[2/3] " + folder / "text.img" + clear + "imgtool: " + folder / "text.img" +
                         ": not a GEM IMG file"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find(clear + "[3/3] " + folder / "second.img"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(clear + "converted 2 of 3 files into " + folder / "out"), std::string::npos)
      << run.err;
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
                         folder / "out/first.pbm" + ", made from " + folder / "first.img" + "\n");
  EXPECT_EQ(ReadText(folder / "out/first.pbm"), "P4\n8 2\n\xF0\x0F");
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
