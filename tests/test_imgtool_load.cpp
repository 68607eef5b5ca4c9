// SPDX-License-Identifier: MIT
// imgtool convert IN.img OUT through the built binary: the lines fltLoad
// delivers, with the palette it installed, as PNG, PBM, PGM and PPM, what
// happens when a file cannot be converted, and how an output takes its
// place.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "img_bytes.h"
#include "tool_helpers.h"

using testkernel::HeaderFields;
using testkernel::MakeImg;
using tooltest::Bytes;
using tooltest::Png;
using tooltest::ReadBytes;
using tooltest::ReadPng;
using tooltest::ReadText;
using tooltest::RunImgtool;
using tooltest::RunResult;
using tooltest::STATUS_FAILED;
using tooltest::TempFolder;
using tooltest::WriteFile;

namespace {

// A record stream that stores each line's bytes as one bit string.
Bytes BitStrings(const std::vector<Bytes>& lines) {
  Bytes records;
  for (const Bytes& line : lines)
    testkernel::PutBitString(records, line.data(), static_cast<int>(line.size()));
  return records;
}

// The decoded bytes of a 4- or 8-plane line: byte-aligned planes of
// ceil(W / 8) bytes, plane 0 a value's lowest bit.
Bytes PlaneBytes(const std::vector<int>& values, int planes) {
  return testkernel::LinePlanes(testkernel::Pixels(values.begin(), values.end()), planes);
}

struct Rgb {
  uint8_t red, green, blue;
  bool operator==(const Rgb&) const = default;
};

// The palettes the filter installs: paper white in every depth.
const std::vector<Rgb> MONO = {{255, 255, 255}, {0, 0, 0}};
const std::vector<Rgb> COLOUR16 = {{255, 255, 255}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                   {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {170, 170, 170},
                                   {85, 85, 85},    {170, 0, 0},   {0, 170, 0},   {170, 170, 0},
                                   {0, 0, 170},     {170, 0, 170}, {0, 170, 170}, {0, 0, 0}};

uint8_t ReverseBits(int value) {
  uint8_t out = 0;
  for (int bit = 0; bit < 8; ++bit)
    if (value & (1 << bit)) out |= static_cast<uint8_t>(0x80 >> bit);
  return out;
}

std::vector<Rgb> GreyPalette() {
  std::vector<Rgb> palette;
  for (int i = 0; i < 256; ++i) {
    uint8_t grey = static_cast<uint8_t>(255 - ReverseBits(i));
    palette.push_back({grey, grey, grey});
  }
  return palette;
}

std::vector<Rgb> PaletteOf(const Png& png) {
  std::vector<Rgb> palette;
  for (const png_color& entry : png.palette) palette.push_back({entry.red, entry.green, entry.blue});
  return palette;
}

// One IMG fixture with the pixel values it holds.
struct Picture {
  const char* name;
  int planes;
  std::vector<std::vector<int>> values;  // rows of palette indices
  std::vector<Rgb> palette;

  int Width() const { return static_cast<int>(values[0].size()); }
  int Height() const { return static_cast<int>(values.size()); }

  Bytes File() const {
    std::vector<Bytes> lines;
    for (const auto& row : values) {
      if (planes > 1) {
        lines.push_back(PlaneBytes(row, planes));
      } else {
        Bytes line((row.size() + 7) / 8, 0);
        for (size_t x = 0; x < row.size(); ++x)
          if (row[x]) line[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        lines.push_back(line);
      }
    }
    // 85 x 254 microns: 299 x 100 dpi.
    return MakeImg(
        {.planes = planes, .width = Width(), .height = Height(), .pixelWidth = 85, .pixelHeight = 254},
        BitStrings(lines));
  }

  // The image as a PPM, P6, from the palette.
  std::string Ppm() const {
    std::string out = "P6\n" + std::to_string(Width()) + " " + std::to_string(Height()) + "\n255\n";
    for (const auto& row : values)
      for (int value : row)
        out += {char(palette[value].red), char(palette[value].green), char(palette[value].blue)};
    return out;
  }
};

const Picture ONE_PLANE = {
    "onePlane",
    1,
    {{1, 0, 1, 0, 0, 1, 0, 1, 1, 1}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    MONO};
const Picture FOUR_PLANES = {
    "fourPlanes", 4, {{0, 1, 2, 3, 4, 5, 6, 7, 8}, {9, 10, 11, 12, 13, 14, 15, 0, 15}}, COLOUR16};
const Picture EIGHT_PLANES = {
    "eightPlanes", 8, {{0, 1, 2, 3, 4, 127, 128, 254, 255, 77, 200}}, GreyPalette()};

void PrintTo(const Picture& c, std::ostream* out) { *out << c.name; }

class ImgtoolLoad : public testing::TestWithParam<Picture> {
 protected:
  TempFolder folder;
};

// The PNG carries the filter's palette and the file's own values at the
// file's depth; its resolution is the file's.
TEST_P(ImgtoolLoad, PngIsIndexedAtTheFilesDepthWithItsPalette) {
  const Picture& picture = GetParam();
  WriteFile(folder / "in.img", picture.File());
  RunResult run = RunImgtool({"convert", folder / "in.img", folder / "out.png"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out + run.err, "");
  Png png;
  ASSERT_TRUE(ReadPng(folder / "out.png", &png));
  EXPECT_EQ(png.colourType, PNG_COLOR_TYPE_PALETTE);
  EXPECT_EQ(png.bitDepth, picture.planes);
  EXPECT_EQ(PaletteOf(png), picture.palette);
  ASSERT_EQ(png.width, static_cast<uint32_t>(picture.Width()));
  ASSERT_EQ(png.height, static_cast<uint32_t>(picture.Height()));
  for (int y = 0; y < picture.Height(); ++y)
    for (int x = 0; x < picture.Width(); ++x)
      EXPECT_EQ(png.Value(x, y), static_cast<uint32_t>(picture.values[y][x])) << x << "," << y;
  EXPECT_EQ(png.xPixelsPerMetre, 11772u);  // 299 dpi
  EXPECT_EQ(png.yPixelsPerMetre, 3937u);   // 100 dpi
}

TEST_P(ImgtoolLoad, PpmShowsThePaletteColours) {
  const Picture& picture = GetParam();
  WriteFile(folder / "in.img", picture.File());
  RunResult run = RunImgtool({"convert", folder / "in.img", folder / "out.ppm"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadText(folder / "out.ppm"), picture.Ppm());
}

// Every chunk size reads the same image.
TEST_P(ImgtoolLoad, ChunkSizeChangesNothing) {
  const Picture& picture = GetParam();
  WriteFile(folder / "in.img", picture.File());
  ASSERT_EQ(RunImgtool({"convert", folder / "in.img", folder / "default.png"}).status, 0);
  for (const char* chunk : {"1", "2", "7", "19", "65536"}) {
    RunResult run = RunImgtool({"convert", "--chunk", chunk, folder / "in.img", folder / "chunked.png"});
    ASSERT_EQ(run.status, 0) << chunk << run.err;
    EXPECT_EQ(ReadBytes(folder / "chunked.png"), ReadBytes(folder / "default.png")) << "chunk " << chunk;
  }
}

INSTANTIATE_TEST_SUITE_P(Depths, ImgtoolLoad, testing::Values(ONE_PLANE, FOUR_PLANES, EIGHT_PLANES),
                         [](const testing::TestParamInfo<Picture>& info) {
                           return std::string(info.param.name);
                         });

class ImgtoolLoadFormats : public testing::Test {
 protected:
  TempFolder folder;
};

TEST_F(ImgtoolLoadFormats, PbmAndPgmOfAOnePlaneFile) {
  WriteFile(folder / "in.img", ONE_PLANE.File());
  ASSERT_EQ(RunImgtool({"convert", folder / "in.img", folder / "out.pbm"}).status, 0);
  // 1 is black in PBM as in the file; the padding bits are 0.
  EXPECT_EQ(ReadText(folder / "out.pbm"), std::string("P4\n10 3\n\xA5\xC0\x00\x00\xFF\xC0", 14));
  ASSERT_EQ(RunImgtool({"convert", folder / "in.img", folder / "out.pgm"}).status, 0);
  std::string grey = "P5\n10 3\n255\n";
  for (const auto& row : ONE_PLANE.values)
    for (int value : row) grey += value ? '\x00' : '\xFF';
  EXPECT_EQ(ReadText(folder / "out.pgm"), grey);
}

TEST_F(ImgtoolLoadFormats, PgmOfAnEightPlaneFileIsItsGreys) {
  WriteFile(folder / "in.img", EIGHT_PLANES.File());
  ASSERT_EQ(RunImgtool({"convert", folder / "in.img", folder / "out.pgm"}).status, 0);
  std::string grey = "P5\n11 1\n255\n";
  for (int value : EIGHT_PLANES.values[0]) grey += static_cast<char>(255 - ReverseBits(value));
  EXPECT_EQ(ReadText(folder / "out.pgm"), grey);
}

TEST_F(ImgtoolLoadFormats, ExtensionsAreReadWhateverTheirCase) {
  WriteFile(folder / "in.IMG", ONE_PLANE.File());
  ASSERT_EQ(RunImgtool({"convert", folder / "in.IMG", folder / "out.PBM"}).status, 0);
  EXPECT_EQ(ReadText(folder / "out.PBM").substr(0, 8), "P4\n10 3\n");
}

// A record 00 00 FF n before a line's bytes makes them count for n lines.
TEST_F(ImgtoolLoadFormats, VerticalReplicationRepeatsTheLine) {
  WriteFile(folder / "in.img",
            MakeImg({.width = 8, .height = 4}, {0x00, 0x00, 0xFF, 0x03, 0x80, 0x01, 0xAA, 0x80, 0x01, 0x55}));
  ASSERT_EQ(RunImgtool({"convert", folder / "in.img", folder / "out.pbm"}).status, 0);
  EXPECT_EQ(ReadText(folder / "out.pbm"), "P4\n8 4\n\xAA\xAA\xAA\x55");
}

// A solid run that passes the end of its line stops there (--clip, the
// default, as some writers' files need); --no-clip refuses the file.
TEST_F(ImgtoolLoadFormats, ClipStopsSolidRunsAtTheLineEnd) {
  WriteFile(folder / "in.img", MakeImg({.width = 8, .height = 2}, {0x85, 0x80, 0x01, 0x0F}));
  RunResult strict = RunImgtool({"convert", "--no-clip", folder / "in.img", folder / "out.pbm"});
  EXPECT_EQ(strict.status, STATUS_FAILED);
  EXPECT_EQ(strict.err, "imgtool: " + folder / "in.img" + ": file is corrupt or truncated at line 0\n");
  EXPECT_FALSE(tooltest::Exists(folder / "out.pbm"));

  for (const char* clip : {"--clip", ""}) {
    SCOPED_TRACE(clip);
    std::vector<std::string> line = {"convert", folder / "in.img", folder / "out.pbm"};
    if (*clip != '\0') line.insert(line.begin() + 1, clip);
    RunResult clipped = RunImgtool(line);
    ASSERT_EQ(clipped.status, 0) << clipped.err;
    EXPECT_EQ(ReadText(folder / "out.pbm"), "P4\n8 2\n\xFF\x0F");
  }
}

// ---- failures -------------------------------------------------------------

const std::string OLD_CONTENT = "an existing output that a failed conversion must not touch";

struct LoadFailureCase {
  const char* name;
  Bytes file;
  const char* output;   // in the folder
  const char* message;  // after "imgtool: FOLDER/in.img: "
};

// Lines 0 to 2 are whole; line 3 ends in mid-record.
Bytes Truncated() {
  Bytes file = MakeImg({.width = 16, .height = 5}, BitStrings({{1, 2}, {3, 4}, {5, 6}}));
  file.insert(file.end(), {0x80, 0x02, 0x07});
  return file;
}

void PrintTo(const LoadFailureCase& c, std::ostream* out) { *out << c.name; }

class ImgtoolLoadFailure : public testing::TestWithParam<LoadFailureCase> {
 protected:
  TempFolder folder;
};

// The message names the input and the reason; an existing output stays
// byte for byte as it was, and no temporary file is left behind.
TEST_P(ImgtoolLoadFailure, LeavesTheOutputAsItWas) {
  const LoadFailureCase& c = GetParam();
  WriteFile(folder / "in.img", c.file);
  WriteFile(folder / c.output, OLD_CONTENT);
  RunResult run = RunImgtool({"convert", folder / "in.img", folder / c.output});
  EXPECT_EQ(run.status, STATUS_FAILED);
  EXPECT_EQ(run.err, "imgtool: " + folder / "in.img" + ": " + c.message + "\n");
  EXPECT_EQ(ReadText(folder / c.output), OLD_CONTENT);
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"in.img", c.output}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImgtoolLoadFailure,
    testing::Values(
        LoadFailureCase{.name = "truncatedToPng",
                        .file = Truncated(),
                        .output = "out.png",
                        .message = "file is corrupt or truncated at line 3"},
        LoadFailureCase{.name = "truncatedToPpm",
                        .file = Truncated(),
                        .output = "out.ppm",
                        .message = "file is corrupt or truncated at line 3"},
        LoadFailureCase{.name = "truncatedInTheFirstLine",
                        .file = MakeImg({.width = 64, .height = 2}, {0x80, 0x08, 1, 2}),
                        .output = "out.png",
                        .message = "file is corrupt or truncated at line 0"},
        LoadFailureCase{
            .name = "notImg", .file = Bytes(40, 'x'), .output = "out.png", .message = "not a GEM IMG file"},
        LoadFailureCase{.name = "fourPlanesToPbm",
                        .file = FOUR_PLANES.File(),
                        .output = "out.pbm",
                        .message = "has 4 planes; PBM holds 1-plane images only (write .pgm, .ppm or .png)"},
        LoadFailureCase{.name = "emptyImage",
                        .file = MakeImg({.width = 0, .height = 3}, {0, 0, 0, 0}),
                        .output = "out.png",
                        .message = "the image is empty (0 x 3); there is nothing to write"},
        LoadFailureCase{.name = "noLines",
                        .file = MakeImg({.width = 9, .height = 0}, {0, 0, 0, 0}),
                        .output = "out.ppm",
                        .message = "the image is empty (9 x 0); there is nothing to write"}),
    [](const testing::TestParamInfo<LoadFailureCase>& info) { return std::string(info.param.name); });

// The palette is known only once the load has begun; the refusal still
// leaves nothing behind, and names the input, whose colours are refused,
// whether OUT is named or standard output (--to pgm).
TEST(ImgtoolLoadRefusal, PgmOfAColourFileIsRefusedAndLeavesTheOutput) {
  TempFolder folder;
  WriteFile(folder / "in.img", FOUR_PLANES.File());
  WriteFile(folder / "out.pgm", OLD_CONTENT);
  const std::string refusal =
      "imgtool: " + folder / "in.img" + ": the image's palette is not all grey; write .ppm or .png instead\n";
  RunResult run = RunImgtool({"convert", folder / "in.img", folder / "out.pgm"});
  EXPECT_EQ(run.status, STATUS_FAILED);
  EXPECT_EQ(run.err, refusal);
  EXPECT_EQ(ReadText(folder / "out.pgm"), OLD_CONTENT);
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"in.img", "out.pgm"}));
  RunResult piped = RunImgtool({"convert", folder / "in.img", "-", "--to", "pgm"});
  EXPECT_EQ(piped.status, STATUS_FAILED);
  EXPECT_EQ(piped.err, refusal);
  EXPECT_EQ(piped.out, "");
}

struct OutputPlaceCase {
  const char* name;
  const char* output;  // in the folder, which holds a file "file" and a folder "folder.png"
  const char* message;
};

void PrintTo(const OutputPlaceCase& c, std::ostream* out) { *out << c.name; }

class ImgtoolOutputPlace : public testing::TestWithParam<OutputPlaceCase> {};

// Outputs that cannot be written, without relying on permission bits
// (the tests may run as root).
TEST_P(ImgtoolOutputPlace, AnUnwritableOutputIsReportedByName) {
  TempFolder folder;
  WriteFile(folder / "in.img", ONE_PLANE.File());
  WriteFile(folder / "file", std::string("a regular file"));
  std::filesystem::create_directory(folder / "folder.png");
  const std::string output = folder / GetParam().output;
  RunResult run = RunImgtool({"convert", folder / "in.img", output});
  EXPECT_EQ(run.status, STATUS_FAILED);
  EXPECT_EQ(run.err, "imgtool: " + output + ": " + GetParam().message + "\n");
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"file", "folder.png", "in.img"}));
  EXPECT_TRUE(std::filesystem::is_empty(folder / "folder.png"));
}

INSTANTIATE_TEST_SUITE_P(
    Places, ImgtoolOutputPlace,
    testing::Values(
        OutputPlaceCase{.name = "missingFolder",
                        .output = "missing/out.png",
                        .message = "cannot create a file in its folder: No such file or directory"},
        OutputPlaceCase{.name = "parentIsAFile",
                        .output = "file/out.png",
                        .message = "cannot create a file in its folder: Not a directory"},
        OutputPlaceCase{
            .name = "outputIsAFolder", .output = "folder.png", .message = "is a folder, not a file"}),
    [](const testing::TestParamInfo<OutputPlaceCase>& info) { return std::string(info.param.name); });

TEST(ImgtoolOutputMode, AReplacedOutputKeepsItsPermissions) {
  TempFolder folder;
  WriteFile(folder / "in.img", ONE_PLANE.File());
  WriteFile(folder / "out.png", OLD_CONTENT);
  chmod((folder / "out.png").c_str(), 0640);
  ASSERT_EQ(RunImgtool({"convert", folder / "in.img", folder / "out.png"}).status, 0);
  struct stat status;
  ASSERT_EQ(stat((folder / "out.png").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_NE(ReadText(folder / "out.png"), OLD_CONTENT);
}

// The files imgtool syncs, one line each, as the preloaded recorder logs
// them; the input is converted to `output` in the folder, with unnamed
// temporary files or, as on a file system without O_TMPFILE, named ones.
std::string SyncedWhileConverting(const TempFolder& folder, const std::string& input,
                                  const std::string& output, bool named) {
  const std::string log = folder / "syncs.log";
  std::remove(log.c_str());
  const std::string preload =
      std::string("LD_PRELOAD=" SYNC_RECORDER_PATH) + (named ? ":" REFUSE_TMPFILE_PATH : "");
  RunResult run =
      RunImgtool({"convert", folder / input, folder / output}, false, {preload, "IMG_SYNC_LOG=" + log});
  EXPECT_EQ(run.status, 0) << run.err;
  std::string synced = std::filesystem::exists(log) ? ReadText(log) : "";
  std::remove(log.c_str());
  return synced;
}

// A file that takes an old one's place is on disk before the rename; a
// new file is not synced, as there is nothing a crash could take. Both
// ways of writing: the tool's own stream (PBM) and the filter's handle
// (IMG).
TEST(ImgtoolOutputSync, OnlyAFileThatReplacesAnotherIsSyncedFirst) {
  TempFolder folder;
  WriteFile(folder / "in.img", ONE_PLANE.File());
  WriteFile(folder / "in.pbm", std::string("P1\n8 2\n00000000 11111111\n"));
  for (bool named : {false, true}) {
    for (const char* output : {"out.pbm", "out.img"}) {
      SCOPED_TRACE(std::string(output) + (named ? ", named temporary files" : ", unnamed temporary files"));
      std::filesystem::remove(folder / output);
      const std::string input = std::string(output) == "out.img" ? "in.pbm" : "in.img";
      EXPECT_EQ(SyncedWhileConverting(folder, input, output, named), "");
      // The temporary file in the output's folder is what is synced: a
      // hidden one beside the output, or one with no name yet.
      std::string replacing = SyncedWhileConverting(folder, input, output, named);
      const std::string expected = named ? folder / "." + output + "." : folder / "#";
      EXPECT_EQ(replacing.rfind(expected, 0), 0u) << replacing;
      EXPECT_EQ(std::count(replacing.begin(), replacing.end(), '\n'), 1) << replacing;
    }
  }
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"in.img", "in.pbm", "out.img", "out.pbm"}));
}

// An output that is a symbolic link stays one: the file it leads to is
// replaced, by a temporary file in that file's folder (synced there, as it
// replaces a file), with unnamed temporary files and with named ones.
TEST(ImgtoolOutputLink, TheLinkStaysAndItsTargetIsReplacedInItsOwnFolder) {
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "named temporary files" : "unnamed temporary files");
    TempFolder folder;
    WriteFile(folder / "in.img", ONE_PLANE.File());
    std::filesystem::create_directory(folder / "real");
    std::filesystem::create_directory(folder / "links");
    WriteFile(folder / "real/out.pbm", OLD_CONTENT);
    std::filesystem::create_symlink("../real/out.pbm", folder / "links/out.pbm");
    const std::string log = folder / "syncs.log";
    const std::string preload =
        std::string("LD_PRELOAD=" SYNC_RECORDER_PATH) + (named ? ":" REFUSE_TMPFILE_PATH : "");
    RunResult run = RunImgtool({"convert", folder / "in.img", folder / "links/out.pbm"}, false,
                               {preload, "IMG_SYNC_LOG=" + log});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "links/out.pbm"));
    EXPECT_EQ(std::filesystem::read_symlink(folder / "links/out.pbm"), "../real/out.pbm");
    ASSERT_EQ(RunImgtool({"convert", folder / "in.img", folder / "direct.pbm"}).status, 0);
    EXPECT_EQ(ReadText(folder / "real/out.pbm"), ReadText(folder / "direct.pbm"));
    EXPECT_EQ(TempFolder::NamesOf(folder / "real"), std::vector<std::string>{"out.pbm"});
    EXPECT_EQ(TempFolder::NamesOf(folder / "links"), std::vector<std::string>{"out.pbm"});
    const std::string synced = ReadText(log);
    EXPECT_EQ(synced.rfind(folder / (named ? "real/.out.pbm." : "real/#"), 0), 0u) << synced;
  }
}

// -n leaves an existing output (or a link's existing target) as it was,
// and writes one that is not there, with either kind of temporary file.
TEST(ImgtoolNoClobber, AnExistingOutputIsLeftAndAMissingOneWritten) {
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "named temporary files" : "unnamed temporary files");
    TempFolder folder;
    WriteFile(folder / "in.img", ONE_PLANE.File());
    WriteFile(folder / "old.pbm", OLD_CONTENT);
    std::filesystem::create_symlink("old.pbm", folder / "link.pbm");
    const std::vector<std::string> settings =
        named ? std::vector<std::string>{"LD_PRELOAD=" REFUSE_TMPFILE_PATH} : std::vector<std::string>{};
    for (const char* output : {"old.pbm", "link.pbm", "new.pbm"}) {
      RunResult run = RunImgtool({"convert", "-n", folder / "in.img", folder / output}, false, settings);
      EXPECT_EQ(run.status, 0) << output << ": " << run.err;
      EXPECT_EQ(run.err, "") << output;
    }
    EXPECT_EQ(ReadText(folder / "old.pbm"), OLD_CONTENT);
    EXPECT_EQ(ReadText(folder / "new.pbm").rfind("P4\n10 3\n", 0), 0u);
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"in.img", "link.pbm", "new.pbm", "old.pbm"}));
  }
}

// An output made by another program while the conversion ran is left as
// that program made it, however the new file would be put in place: a
// link of an unnamed file, a rename that replaces nothing, or where the
// file system lacks that rename a hard link.
TEST(ImgtoolNoClobber, AnOutputThatAppearsMeanwhileIsLeft) {
  struct Case {
    const char* name;
    bool named;
    bool renameat2;
  };
  const Case cases[] = {
      {"unnamed", false, true}, {"named", true, true}, {"named, by a hard link", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    WriteFile(folder / "in.img", ONE_PLANE.File());
    std::string preload = "LD_PRELOAD=" APPEAR_BEFORE_COMMIT_PATH;
    if (c.named) preload += ":" REFUSE_TMPFILE_PATH;
    RunResult run = RunImgtool({"convert", "-n", "-v", folder / "in.img", folder / "out.pbm"}, false,
                               {preload, "IMG_APPEAR_PATH=" + folder / "out.pbm", "IMG_APPEAR_TEXT=theirs",
                                std::string("IMG_APPEAR_NO_RENAMEAT2=") + (c.renameat2 ? "0" : "1")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "imgtool: " + folder / "in.img" + ": " + folder / "out.pbm" +
                           " exists; left as it is (--no-clobber)\n");
    EXPECT_EQ(ReadText(folder / "out.pbm"), "theirs");
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"in.img", "out.pbm"}));
  }
}

}  // namespace
