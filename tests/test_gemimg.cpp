// SPDX-License-Identifier: MIT
// libgemimg's decoder and probe through the C API: a table of files of
// every kind pushed in pieces of 1, 2, 3, 7 and 64 KiB bytes and at random
// splits, each giving what a whole-buffer push gives and what fltLoad
// delivers; the probe against fltInfo; failures, limits, the allocator's
// hooks and the API's rules.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "gemimg.h"
#include "gemimg_filter.h"
#include "img_bytes.h"
#include "load_helpers.h"
#include "recording_kernel.h"
#include "support/gemimg_runs.h"
#include "support/shape_files.h"

using gemimgtest::Decoded;
using gemimgtest::DecodeInPieces;
using gemimgtest::DecodeWhole;
using gemimgtest::PiecesOf;
using gemimgtest::ThroughTheFilter;
using testkernel::Bytes;
using testkernel::HeaderFields;
using testkernel::MakeHeader;
using testkernel::MakeImg;
using testkernel::Pixels;
using testkernel::RecordingKernel;

namespace {

// Holds the different ways of decoding a GEM IMG file against one another. FilesOfEveryKind builds
// a table from the sample folders and from seeded generators, and the comparison tests take
// DecodeWhole's result for each file as the reference that ExpectSame checks the other routes
// against. The probe tests work on headers alone, cut, altered or made from the library's own
// table. The remaining tests drive a decoder by hand: create it, feed it by push, or by give or a
// reader with next, then free it. No state passes from test to test, because each makes its own
// decoder, stream and allocator counts.
const std::string SAMPLES = SAMPLES_DIR;

// ---- files of every kind ---------------------------------------------------

struct KindFile {
  std::string name;
  Bytes file;
};

// The stream is opened in binary mode so that no byte is translated on the way in. A file that
// cannot be opened gives an empty result, not an error, and it then fails in the test that decodes
// it.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives one value per pixel, each masked to the bits the planes can hold. The generator is passed
// by reference, so successive calls go on with its sequence and the order of calls fixes the
// contents.
std::vector<Pixels> RandomValues(std::mt19937& random, int width, int height, uint32_t mask) {
  std::vector<Pixels> lines(static_cast<size_t>(height), Pixels(static_cast<size_t>(width)));
  for (Pixels& line : lines)
    for (uint8_t& value : line) value = static_cast<uint8_t>(random() & mask);
  // A repeated line, for the vertical replication record below.
  if (height > 2) lines[2] = lines[1];
  return lines;
}

// Planar lines coded plane by plane; line 1 behind a replication record
// that makes it stand for lines 1 and 2.
Bytes PlanarFile(std::mt19937& random, HeaderFields header) {
  // With 3 planes the mask is (1 << 3) - 1 = 7, so values run from 0 to 7. From 8 planes on it
  // stays at 0xFF, since a value is one byte.
  std::vector<Pixels> lines = RandomValues(random, header.width, header.height,
                                           header.planes >= 8 ? 0xFF : (1u << header.planes) - 1);
  Bytes file = MakeHeader(header);
  for (size_t y = 0; y < lines.size(); ++y) {
    if (y == 2) continue;
    if (y == 1 && lines.size() > 2) testkernel::PutReplication(file, 2);
    testkernel::PutPlaneRecords(file, testkernel::LinePlanes(lines[y], header.planes), header.planes);
  }
  return file;
}

// 16- and 24-bit lines as bit strings of their padded pixels.
Bytes ChunkyFile(std::mt19937& random, int planes, int width, int height) {
  // No palette is given here: the pixels carry their own colours.
  Bytes file = MakeHeader(HeaderFields{.planes = planes, .width = width, .height = height, .ximg = true});
  // The width is rounded up to a multiple of 8 pixels before it is turned into bytes. A 24-bit
  // line of 21 pixels is stored as 24 pixels, 24 * 3 = 72 bytes; a 16-bit line of 32 pixels needs
  // no padding and takes 64.
  size_t bytes = static_cast<size_t>((width + 7) / 8) * 8 * static_cast<size_t>(planes / 8);
  for (int y = 0; y < height; ++y) {
    Bytes line(bytes);
    for (uint8_t& byte : line) byte = static_cast<uint8_t>(random());
    // A bit string's count is a single byte, so a line over 255 bytes could not go into one
    // record. Steps of 200 keep the count in range, and the last record takes what is left.
    for (size_t at = 0; at < line.size(); at += 200)
      testkernel::PutBitString(file, line.data() + at,
                               static_cast<int>(std::min<size_t>(200, line.size() - at)));
  }
  return file;
}

// Gives 2 to the power of planes entries, as many as the pixel values can name. Each component
// lies in 0 to 1000, both ends included, which is why the remainder is taken by 1001.
std::vector<std::array<int, 3>> SomePalette(std::mt19937& random, int planes) {
  std::vector<std::array<int, 3>> palette;
  for (int i = 0; i < (1 << planes); ++i)
    palette.push_back({static_cast<int>(random() % 1001), static_cast<int>(random() % 1001),
                       static_cast<int>(random() % 1001)});
  return palette;
}

// Every call builds the table anew from a fixed seed, so all the tests that walk it see the same
// generated files. Only the order of the samples may differ, as directory_iterator promises none.
// A missing sample folder throws here and fails the calling test.
std::vector<KindFile> FilesOfEveryKind() {
  std::vector<KindFile> files;
  for (const char* folder : {"", "/ximg", "/kinds"})
    for (const auto& entry : std::filesystem::directory_iterator(SAMPLES + folder))
      if (entry.path().extension() == ".img")
        files.push_back({"sample " + entry.path().filename().string(), ReadFile(entry.path().string())});
  // All the generated files draw from this one sequence. Adding, removing or moving an entry that
  // uses it changes the contents of those after it.
  std::mt19937 random(23);
  // Width 13 ends inside a byte and takes 2 bytes a plane; width 64 fills its 8 bytes exactly.
  // Height 5 leaves two ordinary lines after the replicated pair.
  for (int planes : {1, 2, 3, 4, 8})
    for (int width : {13, 64})
      files.push_back({"basic planes " + std::to_string(planes) + " width " + std::to_string(width),
                       PlanarFile(random, {.planes = planes, .width = width, .height = 5})});
  files.push_back(
      {"basic with a ninth word",
       PlanarFile(random, {.planes = 4, .width = 20, .height = 4, .headerWords = 9, .ninthWord = 0x1234})});
  // Width 19 takes 3 bytes a plane, an odd count, so the lines do not end on a word boundary.
  for (int planes = 1; planes <= 8; ++planes)
    files.push_back({"XIMG palette planes " + std::to_string(planes),
                     PlanarFile(random, {.planes = planes,
                                         .width = 19,
                                         .height = 4,
                                         .ximg = true,
                                         .palette = SomePalette(random, planes)})});
  files.push_back({"XIMG grey", PlanarFile(random, {.planes = 8, .width = 19, .height = 4, .ximg = true})});
  files.push_back({"XIMG 24-bit", ChunkyFile(random, 24, 21, 3)});
  files.push_back({"XIMG 16-bit", ChunkyFile(random, 16, 32, 3)});
  // A pattern run of a 2-byte pattern, and a first line of word-padded
  // planes.
  files.push_back({"pattern length 2",
                   MakeImg({.width = 32, .height = 1, .patternLength = 2}, {0x00, 0x02, 0x12, 0x34})});
  // Each plane of an 8-pixel line needs 1 byte, but the bit string holds 8 bytes for 4 planes, 2
  // for each: 0x80, 0x40, 0x20 and 0x10, each followed by a zero pad byte. The first line running
  // past its 4 exact bytes is what marks the file as padded.
  files.push_back({"word-padded planes", MakeImg({.planes = 4, .width = 8, .height = 1},
                                                 {0x80, 0x08, 0x80, 0, 0x40, 0, 0x20, 0, 0x10, 0})});
  // A height of 0 has to reach GEMIMG_DONE from the header alone, since no body follows it.
  files.push_back({"no lines", MakeHeader({.planes = 8, .width = 40, .height = 0})});
  files.push_back({"no columns", MakeImg({.width = 0, .height = 3}, {0x80})});
  return files;
}

// Compares two decodings field by field, with have as the one under test. An ASSERT leaves only
// this helper, so the calling test goes on to its next case and the SCOPED_TRACE there tells which
// one failed.
void ExpectSame(const Decoded& have, const Decoded& want) {
  EXPECT_EQ(have.result, want.result);
  EXPECT_EQ(have.headerRead, want.headerRead);
  EXPECT_EQ(have.palette, want.palette);
  EXPECT_EQ(have.indices, want.indices);
  // Has to stop the helper when the counts differ, because the loop below indexes both vectors by
  // want's size.
  ASSERT_EQ(have.lines.size(), want.lines.size());
  // The lines are compared with == inside ASSERT_TRUE so that a mismatch names the line and does
  // not print all its pixels.
  for (size_t i = 0; i < want.lines.size(); ++i) ASSERT_TRUE(have.lines[i] == want.lines[i]) << "line " << i;
  // Asked of have alone. The place fields that follow must match as well: two routes that give the
  // same image must also agree on where they stopped.
  EXPECT_TRUE(have.takenWhole);
  EXPECT_EQ(have.placeLine, want.placeLine);
  EXPECT_EQ(have.placeOffset, want.placeOffset);
}

// ---- pieces ---------------------------------------------------------------------

TEST(GemimgPieces, EverySplitGivesWhatTheWholeFileGives) {
  std::mt19937 random(7);
  for (const KindFile& kind : FilesOfEveryKind()) {
    SCOPED_TRACE(kind.name);
    // The reference itself must succeed first. Otherwise two decodings that fail in the same way
    // would pass as equal.
    Decoded whole = DecodeWhole(kind.file);
    ASSERT_EQ(whole.result, GEMIMG_DONE) << gemimg_strerror(whole.result);
    // Pieces of 1 byte cut between any two bytes of header, palette and records; 2, 3 and 7 shift
    // the cuts against words and records. 65536 hands over a small file at once.
    for (size_t size : {1, 2, 3, 7, 65536}) {
      SCOPED_TRACE("pieces of " + std::to_string(size));
      ExpectSame(DecodeInPieces(kind.file, PiecesOf(size)), whole);
    }
    for (int trial = 0; trial < 8; ++trial) {
      SCOPED_TRACE("random pieces, trial " + std::to_string(trial));
      // The 1 + keeps a piece from being empty; sizes run from 1 to 300. The generator is shared
      // by reference, so each trial and each file gets other splits, yet a rerun repeats them.
      ExpectSame(DecodeInPieces(kind.file, [&random](size_t) { return 1 + random() % 300; }), whole);
    }
  }
}

// ---- against fltLoad --------------------------------------------------------------

TEST(GemimgAgainstTheFilter, TheSameLinesAndPalettes) {
  for (const KindFile& kind : FilesOfEveryKind()) {
    SCOPED_TRACE(kind.name);
    Decoded library = DecodeWhole(kind.file);
    Decoded filter = ThroughTheFilter(kind.file);
    // Results are compared, not required to be GEMIMG_DONE, so a file on which both sides fail
    // alike passes here. EverySplitGivesWhatTheWholeFileGives is the test that demands success.
    ASSERT_EQ(library.result, filter.result);
    EXPECT_EQ(library.palette, filter.palette);
    ASSERT_EQ(library.lines.size(), filter.lines.size());
    // The filter hands out 24-bit pixels blue first and the library red first by default, so the
    // filter's lines are turned round before they are compared. Palette indices need no such
    // change.
    bool trueColour = library.info.bits_per_pixel == 24;
    for (size_t i = 0; i < filter.lines.size(); ++i)
      ASSERT_TRUE(library.lines[i] == (trueColour ? gemimgtest::RedFirst(filter.lines[i]) : filter.lines[i]))
          << "line " << i;
  }
}

// The filter takes the lines that end inside a chunk without a return
// from the decoder for each (FeedDecoderLines), the library one line a
// call: the same lines, in the same order, wherever the chunks end.
TEST(GemimgAgainstTheFilter, TheSameLinesAtEveryChunkSize) {
  for (const KindFile& kind : FilesOfEveryKind()) {
    SCOPED_TRACE(kind.name);
    Decoded library = DecodeWhole(kind.file);
    bool trueColour = library.info.bits_per_pixel == 24;
    // Chunks of 1 to 5 bytes cut most records apart, while in one of 4096 many short lines can
    // end. The sizes between put the chunk's end at changing places within a line.
    for (uint32_t chunkSize : {1u, 2u, 3u, 5u, 17u, 64u, 301u, 4096u}) {
      SCOPED_TRACE("chunks of " + std::to_string(chunkSize));
      Decoded filter = ThroughTheFilter(kind.file, chunkSize);
      ASSERT_EQ(library.result, filter.result);
      // Shows that the lines come with the same numbers too, which equal contents alone would not:
      // a replicated pair has identical pixels.
      EXPECT_EQ(library.indices, filter.indices);
      ASSERT_EQ(library.lines.size(), filter.lines.size());
      for (size_t i = 0; i < filter.lines.size(); ++i)
        ASSERT_TRUE(library.lines[i] ==
                    (trueColour ? gemimgtest::RedFirst(filter.lines[i]) : filter.lines[i]))
            << "line " << i;
    }
  }
}

// Clipping solid runs changes nothing in a file whose records fit its
// lines, whatever its kind: not even which files are read as word-padded,
// though a solid run that carries a first line past its exact count into
// its pad byte is what shows a padded file (the clip once cut it there).
TEST(GemimgClippedRuns, AFileThatFitsReadsTheSame) {
  gemimg_decoder_options clip{};
  clip.flags = GEMIMG_DECODE_CLIP_SOLID_RUNS;
  // The extra file below starts with 0x82, a run of two bytes of ones: one exact byte and one pad
  // byte. Its second line is made of 0x81 and 0x01, one byte each. Were the first run cut to one
  // byte, lines would count as 1 byte long, 0x81 would finish the image and 0x01 would be left
  // over.
  std::vector<KindFile> files = FilesOfEveryKind();
  // 1 plane of width 8, padded to 2 bytes, each line ended by a solid run
  // into its pad byte: clipped, the first line would end exact, and the
  // file would end a byte early.
  files.push_back({"a padded file whose lines end in solid runs",
                   MakeImg({.width = 8, .height = 2}, {0x82, 0x81, 0x01})});
  for (const KindFile& kind : files) {
    SCOPED_TRACE(kind.name);
    Decoded strict = DecodeWhole(kind.file);
    ASSERT_EQ(strict.result, GEMIMG_DONE) << gemimg_strerror(strict.result);
    ExpectSame(DecodeWhole(kind.file, &clip), strict);
  }
}

// Blue first on request, as the filter's hosts take 24-bit lines.
TEST(GemimgAgainstTheFilter, BlueFirstOnRequest) {
  gemimg_decoder_options options{};
  // With this flag the library's lines must equal the filter's as they stand, without RedFirst.
  options.flags = GEMIMG_DECODE_BLUE_FIRST;
  for (const char* name : {"/ximg/rgb.img", "/ximg/highcolour.img"}) {
    Bytes file = ReadFile(SAMPLES + name);
    EXPECT_TRUE(DecodeWhole(file, &options).lines == ThroughTheFilter(file).lines) << name;
  }
}

// ---- the probe ----------------------------------------------------------------------

int32_t FilterProbe(const Bytes& bytes, FileInfo* info) {
  // A new kernel for each probe keeps files and recorded calls of an earlier header out of this
  // one. The result code comes back as the return value and the fields through info.
  RecordingKernel kernel;
  int32_t result = 0;
  kernel.AddFile("probe.img", bytes);
  *info = loadtest::Probe(kernel, "probe.img", &result);
  return result;
}

// Sorts the headers by what the filter makes of them: accepted, too short to read, or refused. The
// library has to give the matching answer for each.
TEST(GemimgProbe, AgreesWithFltInfo) {
  std::vector<Bytes> headers;
  for (const KindFile& kind : FilesOfEveryKind()) headers.push_back(kind.file);
  const Bytes basic = MakeHeader({.width = 100, .height = 10});
  // A basic header is 8 words, so 16 keeps it whole and the smaller cuts end inside it. The cut at
  // 0 probes an empty vector, for which no bytes at all must not count as a bad argument.
  for (size_t cut : {0, 3, 8, 15, 16}) headers.push_back(Bytes(basic.begin(), basic.begin() + cut));
  // Each pair is an offset and its new value, changed one at a time in a valid header: version 2,
  // a length of 10 words, 5 planes, and 1 in the high byte of the planes word, which makes it 256
  // more.
  for (std::pair<size_t, uint8_t> flip : {std::pair<size_t, uint8_t>{1, 2}, {3, 10}, {5, 5}, {4, 1}}) {
    Bytes changed = basic;
    changed[flip.first] = flip.second;
    headers.push_back(changed);
  }
  Bytes ximg = MakeHeader(
      {.planes = 4, .width = 7, .height = 2, .ximg = true, .palette = std::vector<std::array<int, 3>>(16)});
  // The tag fills bytes 16 to 19, so a cut at 19 leaves XIM without its last letter. This copy is
  // taken before the next line spoils the letter in the full header.
  headers.push_back(Bytes(ximg.begin(), ximg.begin() + 19));
  ximg[19] = 'H';
  headers.push_back(ximg);
  headers.push_back({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
  for (const Bytes& header : headers) {
    SCOPED_TRACE("header of " + std::to_string(header.size()) + " bytes");
    FileInfo filter{};
    int32_t filterResult = FilterProbe(header, &filter);
    gemimg_info info{};
    gemimg_result result = gemimg_probe(header.data(), header.size(), &info);
    if (filterResult == SUCCESS) {
      ASSERT_EQ(result, GEMIMG_OK);
      EXPECT_EQ(info.width, static_cast<uint32_t>(filter.width));
      EXPECT_EQ(info.height, static_cast<uint32_t>(filter.height));
      EXPECT_EQ(info.bits_per_pixel, static_cast<uint32_t>(filter.bitsPerPixel));
      EXPECT_EQ(info.x_dpi, static_cast<uint32_t>(filter.xResolution));
      EXPECT_EQ(info.y_dpi, static_cast<uint32_t>(filter.yResolution));
      // The palette the decoder then gives has as many entries.
      Decoded decoded = DecodeWhole(header);
      // Some of these headers have no body or are incomplete for the decoder, so the palette is
      // compared only if the decoder got as far as reporting a header.
      if (decoded.headerRead) {
        EXPECT_EQ(decoded.palette.size(), info.palette_count);
      }
    } else if (filterResult == ERR_READ) {
      // Too short for the header: more is needed, unless what is there
      // already shows it is none.
      EXPECT_TRUE(result == GEMIMG_NEED_INPUT || result == GEMIMG_ERR_NOT_GEM) << result;
    } else {
      EXPECT_EQ(result, GEMIMG_ERR_NOT_GEM);
    }
  }
}

// The bytes a kind's header holds from byte 16 on: its tag.
Bytes TagOfKind(gemimg_kind kind) {
  switch (kind) {
    case GEMIMG_KIND_BASIC:
      return {};
    case GEMIMG_KIND_TIMG:
      return {'T', 'I', 'M', 'G'};
    case GEMIMG_KIND_STTT_PALETTE:
      return {'S', 'T', 'T', 'T'};
    case GEMIMG_KIND_ST_PALETTE:
      return {0x00, 0x80};
    case GEMIMG_KIND_BGR_PIXELS:
      return {0x00, 0x03};
    // The remaining kinds all carry the XIMG tag. A new kind with another tag needs its own case,
    // or the table test would look for the wrong bytes.
    default:
      return {'X', 'I', 'M', 'G'};
  }
}

// Every header of the table is accepted at versions 1 to 3, as its own
// kind, and a header length or planes word one off is refused unless the
// table has that pair, untagged or with the tag the header holds.
TEST(GemimgProbe, TheTableIsWhatTheProbeAccepts) {
  std::vector<gemimg_header_shape> shapes;
  for (size_t i = 0; i < gemimg_header_shape_count(); ++i) shapes.push_back(*gemimg_header_shape_at(i));
  EXPECT_EQ(gemimg_header_shape_at(gemimg_header_shape_count()), nullptr);
  // Pins the table's size, so that a shape added or dropped has to be acknowledged here.
  EXPECT_EQ(shapes.size(), 32u);
  // Works out independently of the probe whether the table allows a header. A shape matches if
  // words and planes agree and its tag stands at byte 16; the empty tag of a basic shape matches
  // whatever is there.
  auto listed = [&](uint32_t words, uint32_t planes, const Bytes& header) {
    for (const gemimg_header_shape& shape : shapes) {
      if (shape.header_words != words || shape.planes != planes) continue;
      Bytes tag = TagOfKind(shape.kind);
      if (std::equal(tag.begin(), tag.end(), header.begin() + 16)) return true;
    }
    return false;
  };
  // Gives 0 for every palette component: the probe is tested on the shape, not on colours.
  const auto entry = [](int, int) { return 0; };
  for (const gemimg_header_shape& shape : shapes) {
    SCOPED_TRACE(std::to_string(shape.kind) + ": " + std::to_string(shape.header_words) + " words, " +
                 std::to_string(shape.planes) + " planes");
    // Ties the marked field to the XIMG tag in both directions: a shape with another tag or none
    // must not be marked.
    EXPECT_EQ(shape.marked != 0, TagOfKind(shape.kind) == Bytes({'X', 'I', 'M', 'G'}));
    Bytes header = MakeHeader(testkernel::FieldsOfShape(shape, 5, 5, entry));
    // The tag comparison in listed reads up to byte 19, but a basic header may end at byte 16. It
    // is filled with zeros to 20 bytes, which match none of the tags; a longer header keeps its
    // length.
    header.resize(std::max<size_t>(header.size(), 20), 0);
    for (int version : {0, 1, 2, 3, 4}) {
      Bytes file = header;
      // Byte 1 is the low byte of the version word, whose high byte stays 0. Versions 0 and 4 test
      // both sides of the accepted range.
      file[1] = static_cast<uint8_t>(version);
      gemimg_info info{};
      bool accepted = gemimg_probe(file.data(), file.size(), &info) == GEMIMG_OK;
      EXPECT_EQ(accepted, version >= 1 && version <= 3) << "version " << version;
      if (accepted) {
        EXPECT_EQ(info.kind, shape.kind);
      }
    }
    // Nine combinations for each shape, the unchanged one included. A changed pair may itself be
    // in the table, as when 8 words become 9, so the expected answer comes from listed and is not
    // simply a refusal.
    for (int dw : {-1, 0, 1})
      for (int dp : {-1, 0, 1}) {
        // The sum is unsigned, and adding -1 wraps round to one less. The result is then written
        // back high byte first, the order of the header's words.
        uint32_t w = shape.header_words + dw;
        uint32_t p = shape.planes + dp;
        Bytes file = header;
        file[2] = static_cast<uint8_t>(w >> 8);
        file[3] = static_cast<uint8_t>(w);
        file[4] = static_cast<uint8_t>(p >> 8);
        file[5] = static_cast<uint8_t>(p);
        gemimg_info info{};
        bool accepted = gemimg_probe(file.data(), file.size(), &info) == GEMIMG_OK;
        EXPECT_EQ(accepted, listed(w, p, file)) << w << " words, " << p << " planes";
      }
  }
}

// ---- failures ---------------------------------------------------------------------

struct FailureCase {
  const char* name;
  Bytes file;
  gemimg_result result;
  size_t lines;  // delivered before it
};

// Each case runs in pieces of one byte and as a whole, so a failure must not depend on how much
// input was at hand. The line count shows that good lines before the bad place are still
// delivered.
TEST(GemimgFailures, EachGivesItsResultAfterTheLinesBeforeIt) {
  const Bytes page = ReadFile(SAMPLES + "/page.img");
  const Bytes fourColours = MakeHeader(
      {.planes = 2, .width = 8, .height = 1, .ximg = true, .palette = std::vector<std::array<int, 3>>(4)});
  const FailureCase cases[] = {
      {"a PNG", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13}, GEMIMG_ERR_NOT_GEM, 0},
      {"four bytes of text", {'G', 'I', 'F', '8'}, GEMIMG_ERR_NOT_GEM, 0},
      {"a header cut short", Bytes(page.begin(), page.begin() + 10), GEMIMG_ERR_TRUNCATED, 0},
      {"cut in line 2", MakeImg({.width = 8, .height = 4}, {0x81, 0x01, 0x80}), GEMIMG_ERR_TRUNCATED, 2},
      {"a bit string past line 1", MakeImg({.width = 16, .height = 3}, {0x82, 0x80, 0x03, 1, 2, 3}),
       GEMIMG_ERR_CORRUPT, 1},
      {"an XIMG palette cut short", Bytes(fourColours.begin(), fourColours.begin() + 25),
       GEMIMG_ERR_TRUNCATED, 0},
      {"colour model 1",
       MakeImg({.planes = 2,
                .width = 8,
                .height = 1,
                .ximg = true,
                .colourModel = 1,
                .palette = std::vector<std::array<int, 3>>(4)},
               {0x02}),
       GEMIMG_ERR_UNSUPPORTED, 0},
  };
  for (const FailureCase& c : cases) {
    for (size_t piece : {1, 65536}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      Decoded decoded = DecodeInPieces(c.file, PiecesOf(piece));
      EXPECT_EQ(decoded.result, c.result) << gemimg_strerror(decoded.result);
      EXPECT_EQ(decoded.lines.size(), c.lines);
    }
  }
}

// Once failed, every call says so again; after the end nothing is taken.
TEST(GemimgFailures, AFailureStaysAndTheEndTakesNothing) {
  gemimg_decoder* decoder = nullptr;
  ASSERT_EQ(gemimg_decoder_new(nullptr, &decoder), GEMIMG_OK);
  const uint8_t junk[] = {'G', 'I', 'F', '8', '9', 'a', 0, 0};
  // Starts at a value the decoder would not give, so that the later check for 0 proves the call
  // wrote it.
  size_t taken = 99;
  EXPECT_EQ(gemimg_decoder_push(decoder, junk, sizeof junk, &taken), GEMIMG_ERR_NOT_GEM);
  EXPECT_EQ(gemimg_decoder_push(decoder, junk, sizeof junk, &taken), GEMIMG_ERR_NOT_GEM);
  EXPECT_EQ(taken, 0u);
  EXPECT_EQ(gemimg_decoder_end(decoder), GEMIMG_ERR_NOT_GEM);
  gemimg_decoder_free(decoder);

  // One line of one byte: 0x81 completes the image, and 0x55 and 0x66 lie behind it. Hence the
  // loop must stop 2 bytes short of the file's size.
  Bytes file = MakeImg({.width = 8, .height = 1}, {0x81, 0x55, 0x66});
  ASSERT_EQ(gemimg_decoder_new(nullptr, &decoder), GEMIMG_OK);
  gemimg_result r = GEMIMG_OK;
  size_t offset = 0;
  while (r != GEMIMG_DONE && r >= 0) {
    r = gemimg_decoder_push(decoder, file.data() + offset, file.size() - offset, &taken);
    // A push can return after a header or a line with input still untaken, so the next one has to
    // start where this one says it stopped.
    offset += taken;
  }
  EXPECT_EQ(r, GEMIMG_DONE);
  EXPECT_EQ(offset, file.size() - 2) << "the bytes after the image are not taken";
  EXPECT_EQ(gemimg_decoder_push(decoder, file.data() + offset, 2, &taken), GEMIMG_DONE);
  EXPECT_EQ(taken, 0u);
  EXPECT_EQ(gemimg_decoder_end(decoder), GEMIMG_DONE);
  gemimg_decoder_free(decoder);
}

TEST(GemimgApi, CallsOutOfOrderAndNullArgumentsAreRefused) {
  gemimg_decoder* decoder = nullptr;
  EXPECT_EQ(gemimg_decoder_new(nullptr, nullptr), GEMIMG_ERR_ARGUMENT);
  ASSERT_EQ(gemimg_decoder_new(nullptr, &decoder), GEMIMG_OK);
  gemimg_info info;
  gemimg_rgb palette[256];
  uint32_t count = 0;
  const uint8_t* line = nullptr;
  uint32_t index = 0;
  size_t taken = 0;
  // The three queries are refused because no header has been read and no line is at hand yet.
  EXPECT_EQ(gemimg_decoder_info(decoder, &info), GEMIMG_ERR_STATE);
  EXPECT_EQ(gemimg_decoder_palette(decoder, palette, &count), GEMIMG_ERR_STATE);
  EXPECT_EQ(gemimg_decoder_line(decoder, &line, &index), GEMIMG_ERR_STATE);
  EXPECT_EQ(gemimg_decoder_push(decoder, nullptr, 5, &taken), GEMIMG_ERR_ARGUMENT);
  EXPECT_EQ(gemimg_decoder_push(decoder, nullptr, 0, nullptr), GEMIMG_ERR_ARGUMENT);
  // A null pointer is allowed when the count is 0: the decoder just asks for input. With a count
  // of 5, or without a place for the count taken, the same call is a wrong argument.
  EXPECT_EQ(gemimg_decoder_push(decoder, nullptr, 0, &taken), GEMIMG_NEED_INPUT);
  EXPECT_EQ(gemimg_probe(nullptr, 3, &info), GEMIMG_ERR_ARGUMENT);
  gemimg_decoder_free(decoder);
  gemimg_decoder_free(nullptr);
  // Relies on the results being consecutive numbers with GEMIMG_ERR_WRITE the lowest and
  // GEMIMG_DONE the highest. A result added outside that range would go untested unless the bounds
  // move with it.
  for (int r = GEMIMG_ERR_WRITE; r <= GEMIMG_DONE; ++r)
    EXPECT_STRNE(gemimg_strerror(static_cast<gemimg_result>(r)), "unknown result") << r;
}

// ---- limits and allocation ----------------------------------------------------------

TEST(GemimgLimits, ALargerImageFailsOnceItsHeaderIsIn) {
  Bytes file = MakeImg({.planes = 8, .width = 65535, .height = 65535}, {0x00});
  gemimg_decoder_options options{};
  options.limits.max_pixels = 10000ull * 10000;
  Decoded decoded = DecodeInPieces(file, PiecesOf(7), &options);
  EXPECT_EQ(decoded.result, GEMIMG_ERR_LIMIT);
  // The limit strikes before the header event, so a caller never gets to see the size of an image
  // it has ruled out.
  EXPECT_FALSE(decoded.headerRead);
  // A line of 65535 pixels takes 8192 bytes a plane, 65536 for 8 planes, far above the 4096
  // allowed here.
  options.limits = {0, 4096};
  EXPECT_EQ(DecodeWhole(file, &options).result, GEMIMG_ERR_LIMIT);
  // Both limits are set to exactly what the image needs, and they let it through: decoding goes on
  // to the one-byte body and finds it truncated. A limit is thus the largest value allowed. The
  // ull matters, as the product does not fit in an int.
  options.limits = {65535ull * 65535, 8 * 8192};
  EXPECT_EQ(DecodeWhole(file, &options).result, GEMIMG_ERR_TRUNCATED);
}

// Every block comes from the caller's allocator and goes back to it; a
// refused one fails the call that needed it, and nothing leaks.
struct CountingAllocator {
  int allocations = 0;
  int live = 0;
  int refuse = 0;  // the allocation, counted from 1, to refuse; 0 none
  size_t largest = 0;
};

// The count goes up before it is compared, so a refused request is numbered too. With refuse at 2
// the first request is granted, the second gets null and later ones are granted again. Only
// granted blocks enter live, which keeps it equal to the blocks the decoder still holds.
void* CountingAlloc(void* user, size_t size) {
  auto* counts = static_cast<CountingAllocator*>(user);
  if (++counts->allocations == counts->refuse) return nullptr;
  ++counts->live;
  counts->largest = std::max(counts->largest, size);
  return std::malloc(size);
}

// Lowers live on every call, so a block freed twice or a null handed in would leave the count
// below 0 and fail the tests that expect exactly 0.
void CountingFree(void* user, void* block) {
  --static_cast<CountingAllocator*>(user)->live;
  std::free(block);
}

TEST(GemimgAllocator, EveryBlockIsTheCallersAndComesBack) {
  const Bytes file = ReadFile(SAMPLES + "/ximg/heat.img");
  CountingAllocator counts;
  gemimg_allocator allocator{CountingAlloc, CountingFree, &counts};
  gemimg_decoder_options options{};
  options.allocator = &allocator;
  Decoded decoded = DecodeWhole(file, &options);
  EXPECT_EQ(decoded.result, GEMIMG_DONE);
  EXPECT_EQ(counts.live, 0);
  // The successful run tells how many requests the file causes, and the loop then refuses each of
  // them once. Requests added to the decoder later are covered without a change here.
  const int allocations = counts.allocations;
  EXPECT_GE(allocations, 2);
  for (int refuse = 1; refuse <= allocations; ++refuse) {
    SCOPED_TRACE("allocation " + std::to_string(refuse) + " refused");
    CountingAllocator refusing;
    refusing.refuse = refuse;
    gemimg_allocator hooks{CountingAlloc, CountingFree, &refusing};
    options.allocator = &hooks;
    EXPECT_EQ(DecodeWhole(file, &options).result, GEMIMG_ERR_NO_MEMORY);
    // Blocks granted before the refused one must have been given back, even if the decoder itself
    // was never completed.
    EXPECT_EQ(refusing.live, 0);
  }
}

// What the decoder holds does not grow with the height.
TEST(GemimgAllocator, MemoryIsTheLinesWhateverTheHeight) {
  size_t first = 0;
  for (int height : {1, 100, 5000}) {
    Bytes file = MakeHeader({.planes = 4, .width = 333, .height = height});
    // 4 planes of 42 bytes: a run of 127 and one of 41 a line.
    for (int y = 0; y < height; ++y) file.insert(file.end(), {0x7F, 0x29});
    CountingAllocator counts;
    gemimg_allocator allocator{CountingAlloc, CountingFree, &counts};
    gemimg_decoder_options options{};
    options.allocator = &allocator;
    ASSERT_EQ(DecodeInPieces(file, PiecesOf(4096), &options).result, GEMIMG_DONE);
    // The height of 1 sets the mark, with 0 standing for not yet set; heights 100 and 5000 must
    // then need no larger block.
    if (first == 0) first = counts.largest;
    EXPECT_EQ(counts.largest, first) << height;
    EXPECT_EQ(counts.allocations, 3) << "the decoder and its two line buffers";
  }
}

}  // namespace

// ---- the one loop: given pieces and the read callback --------------------------------

namespace {

using gemimgtest::DecodeByGiving;
using gemimgtest::DecodeByReading;
using gemimgtest::MemoryStream;
using gemimgtest::Pulled;

// Read sizes: the stream's pieces as a pipe or socket gives them.
std::vector<std::pair<std::string, gemimgtest::PieceSizes>> ReadSizes(std::mt19937& random) {
  // The random entry keeps a reference to the caller's generator, which has to outlive the list.
  // The size of 1 << 30 exceeds the files used, so such a reader gives as much as it is asked for.
  return {{"1", PiecesOf(1)},
          {"3", PiecesOf(3)},
          {"4096", PiecesOf(4096)},
          {"whole", PiecesOf(1u << 30)},
          {"random", [&random](size_t) { return 1 + random() % 700; }}};
}

TEST(GemimgOneLoop, GivenPiecesGiveWhatPushesGive) {
  std::mt19937 random(11);
  for (const KindFile& kind : FilesOfEveryKind()) {
    SCOPED_TRACE(kind.name);
    Decoded whole = DecodeWhole(kind.file);
    for (size_t size : {1, 7, 65536}) {
      SCOPED_TRACE("pieces of " + std::to_string(size));
      // Feeds the same bytes through give and next in place of push. Palette, lines, result and
      // place must not show which form was used.
      ExpectSame(DecodeByGiving(kind.file, PiecesOf(size)), whole);
    }
    ExpectSame(DecodeByGiving(kind.file, [&random](size_t) { return 1 + random() % 300; }), whole);
  }
}

TEST(GemimgOneLoop, ReadingGivesWhatPushesGiveAndStopsAtTheImagesEnd) {
  std::mt19937 random(12);
  // Bytes after the image: the next image of a stream, which a reader must
  // leave where they are.
  const Bytes after = ReadFile(SAMPLES + "/checker.img");
  for (const KindFile& kind : FilesOfEveryKind()) {
    SCOPED_TRACE(kind.name);
    Decoded whole = DecodeWhole(kind.file);
    Bytes stream = kind.file;
    // Without bytes behind the image, a reader that runs past its end would go unnoticed: it would
    // merely meet the end of the stream.
    stream.insert(stream.end(), after.begin(), after.end());
    for (const auto& [name, sizes] : ReadSizes(random))
      for (uint32_t flags : {0u, GEMIMG_READ_EXACT}) {
        SCOPED_TRACE("reads of " + name + (flags != 0 ? ", exact" : ", chunked"));
        // A fresh stream for every combination, so that its position and the sizes asked for start
        // anew.
        MemoryStream source;
        source.bytes = &stream;
        source.sizes = sizes;
        Pulled pulled = DecodeByReading(&source, flags);
        ExpectSame(pulled.decoded, whole);
        // Exact reads never pass the image; chunked ones hand back what
        // they read past it.
        if (flags == GEMIMG_READ_EXACT) {
          EXPECT_EQ(pulled.streamAt, whole.bytesTaken);
          EXPECT_EQ(pulled.unused, 0u);
        } else {
          // What the stream has given less what the decoder hands back must be the image's own
          // length. For an image of 500 bytes in a stream read up to 700, the decoder has to
          // report 200 unused.
          EXPECT_EQ(pulled.streamAt - pulled.unused, whole.bytesTaken);
          EXPECT_LE(source.largestAsk, GEMIMG_READ_CHUNK_BYTES);
        }
        EXPECT_GE(source.smallestAsk, 1u) << "a read asks for a byte at least";
      }
  }
}

// The bytes a chunked read brought past the first image start the next
// image's decoder, which then reads on from the same stream.
TEST(GemimgOneLoop, TwoImagesBackToBackOnOneStream) {
  const Bytes first = ReadFile(SAMPLES + "/ximg/sunset.img");
  const Bytes second = ReadFile(SAMPLES + "/page.img");
  Bytes stream = first;
  stream.insert(stream.end(), second.begin(), second.end());
  MemoryStream source;
  source.bytes = &stream;
  source.sizes = PiecesOf(1000);
  gemimg_decoder* decoder = nullptr;
  ASSERT_EQ(gemimg_decoder_new(nullptr, &decoder), GEMIMG_OK);
  ASSERT_EQ(gemimg_decoder_set_reader(decoder, gemimgtest::ReadMemoryStream, &source, 0), GEMIMG_OK);
  Decoded one;
  gemimg_result r = GEMIMG_OK;
  // Runs until anything but a header or a line comes back. TakeEvent stores each event at once,
  // before the next call moves the decoder on.
  while ((r = gemimg_decoder_next(decoder)) == GEMIMG_HEADER || r == GEMIMG_LINE)
    gemimgtest::TakeEvent(decoder, r, &one);
  ASSERT_EQ(r, GEMIMG_DONE);
  gemimgtest::NotePlace(decoder, &one);
  EXPECT_EQ(gemimg_decoder_next(decoder), GEMIMG_DONE) << "done stays done";
  const uint8_t* rest = nullptr;
  size_t restCount = 0;
  ASSERT_EQ(gemimg_decoder_unused(decoder, &rest, &restCount), GEMIMG_OK);
  // Checked before the bytes are compared: with a wrong count, the comparison below could run past
  // the end of second.
  ASSERT_EQ(source.at - restCount, first.size());
  ASSERT_TRUE(std::equal(rest, rest + restCount, second.begin()));

  gemimg_decoder* next = nullptr;
  ASSERT_EQ(gemimg_decoder_new(nullptr, &next), GEMIMG_OK);
  // The leftover bytes are given before the reader is set, as they come first in the image. No end
  // flag goes with them, since the rest follows from the stream.
  ASSERT_EQ(gemimg_decoder_give(next, rest, restCount, 0), GEMIMG_OK);
  ASSERT_EQ(gemimg_decoder_set_reader(next, gemimgtest::ReadMemoryStream, &source, 0), GEMIMG_OK);
  Decoded two;
  while ((r = gemimg_decoder_next(next)) == GEMIMG_HEADER || r == GEMIMG_LINE)
    gemimgtest::TakeEvent(next, r, &two);
  EXPECT_EQ(r, GEMIMG_DONE);
  gemimgtest::NotePlace(next, &two);
  // The loops leave their last result in r, so it is entered by hand for ExpectSame. The place of
  // the second image is compared with that of the file decoded alone, so its offsets must count
  // from its own start, not from the stream's.
  two.result = r;
  one.result = GEMIMG_DONE;
  ExpectSame(one, DecodeWhole(first));
  ExpectSame(two, DecodeWhole(second));
  // The first decoder is kept until here because rest was obtained from it and handed to the
  // second one.
  gemimg_decoder_free(decoder);
  gemimg_decoder_free(next);
}

// A reader of a non-blocking stream that has nothing yet: the decoder
// answers GEMIMG_NEED_INPUT, keeps its place and reads on when asked again.
TEST(GemimgOneLoop, AWaitingReaderIsAskedAgain) {
  const Bytes file = ReadFile(SAMPLES + "/ximg/heat.img");
  for (uint32_t flags : {0u, GEMIMG_READ_EXACT}) {
    MemoryStream source;
    source.bytes = &file;
    source.sizes = PiecesOf(97);
    source.waitEvery = 2;
    Pulled pulled = DecodeByReading(&source, flags);
    ExpectSame(pulled.decoded, DecodeWhole(file));
    // Shows that the waiting did happen. Without it the test would pass just as well with a stream
    // that never had to wait.
    EXPECT_GT(pulled.needInput, 10u);
  }
}

// Three readers that use no stream. A negative return reports a failure.
ptrdiff_t FailingRead(void*, void*, size_t) { return -1; }
// Claims one byte more than the buffer holds. The decoder must take that for a failed read and not
// believe the count.
ptrdiff_t OverlongRead(void*, void*, size_t count) { return static_cast<ptrdiff_t>(count) + 1; }
// A return of 0 means the end of the stream, not that nothing is there yet.
ptrdiff_t EmptyRead(void*, void*, size_t) { return 0; }

TEST(GemimgOneLoop, AFailedReadFailsTheDecoderForGood) {
  for (gemimg_read_fn read : {FailingRead, OverlongRead}) {
    gemimg_decoder* decoder = nullptr;
    ASSERT_EQ(gemimg_decoder_new(nullptr, &decoder), GEMIMG_OK);
    ASSERT_EQ(gemimg_decoder_set_reader(decoder, read, nullptr, 0), GEMIMG_OK);
    EXPECT_EQ(gemimg_decoder_next(decoder), GEMIMG_ERR_READ);
    // Asked a second time, the decoder must repeat the failure and not try the stream again as if
    // nothing had happened.
    EXPECT_EQ(gemimg_decoder_next(decoder), GEMIMG_ERR_READ);
    char text[64];
    gemimg_decoder_describe(decoder, text, sizeof text);
    EXPECT_STREQ(text, "read failed");
    gemimg_decoder_free(decoder);
  }
  // An empty stream is a header cut short.
  gemimg_decoder* decoder = nullptr;
  ASSERT_EQ(gemimg_decoder_new(nullptr, &decoder), GEMIMG_OK);
  ASSERT_EQ(gemimg_decoder_set_reader(decoder, EmptyRead, nullptr, 0), GEMIMG_OK);
  EXPECT_EQ(gemimg_decoder_next(decoder), GEMIMG_ERR_TRUNCATED);
  gemimg_decoder_free(decoder);
}

TEST(GemimgOneLoop, TheInputsRules) {
  gemimg_decoder* decoder = nullptr;
  ASSERT_EQ(gemimg_decoder_new(nullptr, &decoder), GEMIMG_OK);
  // The start of a valid header, version 1 and 8 words. The decoder therefore asks for more where
  // other bytes could be refused at once.
  const uint8_t bytes[4] = {0, 1, 0, 8};
  EXPECT_EQ(gemimg_decoder_next(decoder), GEMIMG_NEED_INPUT) << "nothing given, no reader";
  EXPECT_EQ(gemimg_decoder_give(decoder, nullptr, 3, 0), GEMIMG_ERR_ARGUMENT);
  EXPECT_EQ(gemimg_decoder_give(decoder, bytes, 4, 0x2), GEMIMG_ERR_ARGUMENT) << "a flag it does not know";
  EXPECT_EQ(gemimg_decoder_set_reader(decoder, nullptr, nullptr, 0), GEMIMG_ERR_ARGUMENT);
  EXPECT_EQ(gemimg_decoder_set_reader(decoder, EmptyRead, nullptr, 0x2), GEMIMG_ERR_ARGUMENT);
  // This give succeeds after the refused ones above, which shows that a refused call leaves no
  // input behind in the decoder.
  ASSERT_EQ(gemimg_decoder_give(decoder, bytes, 4, 0), GEMIMG_OK);
  EXPECT_EQ(gemimg_decoder_give(decoder, bytes, 4, 0), GEMIMG_ERR_STATE)
      << "the first piece is not taken yet";
  size_t taken = 0;
  EXPECT_EQ(gemimg_decoder_push(decoder, bytes, 4, &taken), GEMIMG_ERR_STATE)
      << "the first form is not mixed in";
  // This call takes the four bytes. Only then may more be given; before it, the next give would be
  // refused like the second one above.
  EXPECT_EQ(gemimg_decoder_next(decoder), GEMIMG_NEED_INPUT);
  // The end may come without data, as an empty piece with the flag. After it both ways of
  // supplying input are closed.
  EXPECT_EQ(gemimg_decoder_give(decoder, nullptr, 0, GEMIMG_INPUT_END), GEMIMG_OK);
  EXPECT_EQ(gemimg_decoder_give(decoder, bytes, 4, 0), GEMIMG_ERR_STATE) << "after the end";
  EXPECT_EQ(gemimg_decoder_set_reader(decoder, EmptyRead, nullptr, 0), GEMIMG_ERR_STATE) << "after the end";
  EXPECT_EQ(gemimg_decoder_next(decoder), GEMIMG_ERR_TRUNCATED);
  // The end call belongs to the push form, so it is refused for a decoder that was fed by give.
  EXPECT_EQ(gemimg_decoder_end(decoder), GEMIMG_ERR_STATE);
  gemimg_decoder_free(decoder);

  gemimg_decoder_options options{};
  options.flags = 0x4;
  EXPECT_EQ(gemimg_decoder_new(&options, &decoder), GEMIMG_ERR_ARGUMENT) << "a decoder flag it does not know";
}

// ---- where it failed, in words ---------------------------------------------------------

struct PlacedCase {
  const char* name;
  Bytes file;
  gemimg_result result;
  // -1 if it failed before the first line, in the header.
  int32_t line;
  // Counted from the start of the file. For a corrupt record it is the record's first byte; for a
  // truncated file, the file's length.
  uint64_t offset;
  const char* words;
};

TEST(GemimgPlace, EachFailureSaysWhereAndInWords) {
  const Bytes page = ReadFile(SAMPLES + "/page.img");
  const PlacedCase cases[] = {
      {"a PNG",
       {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0},
       GEMIMG_ERR_NOT_GEM,
       -1,
       8,
       "not a GEM IMG file"},
      {"a header cut short", Bytes(page.begin(), page.begin() + 10), GEMIMG_ERR_TRUNCATED, -1, 10,
       "file is truncated in the header"},
      {"cut in line 2", MakeImg({.width = 8, .height = 4}, {0x81, 0x01, 0x80}), GEMIMG_ERR_TRUNCATED, 2, 19,
       "file is truncated at line 2"},
      {"a bit string past line 1", MakeImg({.width = 16, .height = 3}, {0x82, 0x80, 0x03, 1, 2, 3}),
       GEMIMG_ERR_CORRUPT, 1, 17, "corrupt scan line at line 1"},
      {"a solid run past line 0", MakeImg({.width = 16, .height = 1}, {0x03}), GEMIMG_ERR_CORRUPT, 0, 16,
       "corrupt scan line at line 0"},
      {"the page less its last byte", Bytes(page.begin(), page.end() - 1), GEMIMG_ERR_TRUNCATED, 259,
       page.size() - 1, "file is truncated at line 259"},
  };
  for (const PlacedCase& c : cases)
    for (size_t piece : {1, 65536}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      gemimg_decoder* decoder = nullptr;
      ASSERT_EQ(gemimg_decoder_new(nullptr, &decoder), GEMIMG_OK);
      MemoryStream source;
      source.bytes = &c.file;
      source.sizes = PiecesOf(piece);
      gemimg_decoder_set_reader(decoder, gemimgtest::ReadMemoryStream, &source, 0);
      gemimg_result r = GEMIMG_OK;
      // Headers and lines are passed over here, as only the place of the failure counts. Failures
      // are negative, so the loop ends on one of them or on GEMIMG_DONE.
      while ((r = gemimg_decoder_next(decoder)) >= 0 && r != GEMIMG_DONE) {
      }
      EXPECT_EQ(r, c.result);
      int32_t line = 0;
      uint64_t offset = 0;
      ASSERT_EQ(gemimg_decoder_place(decoder, &line, &offset), GEMIMG_OK);
      EXPECT_EQ(line, c.line);
      EXPECT_EQ(offset, c.offset);
      char text[80];
      // The return value is the length of the words without the final zero.
      EXPECT_EQ(gemimg_decoder_describe(decoder, text, sizeof text), std::strlen(c.words));
      EXPECT_STREQ(text, c.words);
      gemimg_decoder_free(decoder);
    }
}

TEST(GemimgPlace, TheWordsAreCutAsSnprintfCutsThem) {
  gemimg_decoder* decoder = nullptr;
  ASSERT_EQ(gemimg_decoder_new(nullptr, &decoder), GEMIMG_OK);
  const Bytes file = MakeImg({.width = 8, .height = 4}, {0x81, 0x01, 0x80});
  gemimg_decoder_give(decoder, file.data(), file.size(), GEMIMG_INPUT_END);
  // The file was given whole with the end flag, so the calls return positive events until the
  // failure.
  while (gemimg_decoder_next(decoder) > 0) {
  }
  // Filled beforehand, so that the final zero the test finds in its place was written by the call.
  // Eight bytes hold the seven characters of "file is" and that zero.
  char text[8] = "xxxxxxx";
  const size_t whole = std::strlen("file is truncated at line 2");
  EXPECT_EQ(gemimg_decoder_describe(decoder, text, sizeof text), whole);
  EXPECT_STREQ(text, "file is");
  // With no buffer the call only measures, so a caller can ask for the length first. Like the call
  // before, it returns the full 27 characters, not the part that fitted.
  EXPECT_EQ(gemimg_decoder_describe(decoder, nullptr, 0), whole);
  EXPECT_EQ(gemimg_decoder_describe(nullptr, text, sizeof text), std::strlen("invalid argument"));
  gemimg_decoder_free(decoder);
}

// ---- calls from inside the read callback ------------------------------------------------

struct Reentrant {
  // Has to point at the decoder that is calling, so that the callback can reach it.
  gemimg_decoder* decoder = nullptr;
  MemoryStream stream;
  // Gathers the results of the refused calls over all reads, five for each.
  std::vector<gemimg_result> answers;
  bool freeInside = false;
  bool queried = false;
};

// Tries each call that would change the decoder while next is still waiting for this read, and
// only then does the real read. Had one of them been carried out, the decoded image would differ
// from the reference.
ptrdiff_t ReadAndReenter(void* user, void* buffer, size_t count) {
  auto* state = static_cast<Reentrant*>(user);
  // The decoder is freed while its own next is still running, and nothing touches it afterwards.
  // The 0 merely ends the callback.
  if (state->freeInside) {
    gemimg_decoder_free(state->decoder);
    return 0;
  }
  const uint8_t byte = 0;
  size_t taken = 0;
  state->answers.push_back(gemimg_decoder_next(state->decoder));
  state->answers.push_back(gemimg_decoder_give(state->decoder, &byte, 1, 0));
  state->answers.push_back(gemimg_decoder_set_reader(state->decoder, EmptyRead, nullptr, 0));
  state->answers.push_back(gemimg_decoder_push(state->decoder, &byte, 1, &taken));
  state->answers.push_back(gemimg_decoder_end(state->decoder));
  int32_t line = 0;
  uint64_t offset = 0;
  // Overwritten at every read, so the test sees the answer given during the last one.
  state->queried = gemimg_decoder_place(state->decoder, &line, &offset) == GEMIMG_OK;
  return gemimgtest::ReadMemoryStream(&state->stream, buffer, count);
}

TEST(GemimgReentry, TheDecoderCalledFromItsReadCallbackRefuses) {
  const Bytes file = ReadFile(SAMPLES + "/ximg/sunset.img");
  Reentrant state;
  state.stream.bytes = &file;
  state.stream.sizes = PiecesOf(500);
  ASSERT_EQ(gemimg_decoder_new(nullptr, &state.decoder), GEMIMG_OK);
  ASSERT_EQ(gemimg_decoder_set_reader(state.decoder, ReadAndReenter, &state, 0), GEMIMG_OK);
  Decoded decoded;
  gemimg_result r = GEMIMG_OK;
  while ((r = gemimg_decoder_next(state.decoder)) == GEMIMG_HEADER || r == GEMIMG_LINE)
    gemimgtest::TakeEvent(state.decoder, r, &decoded);
  decoded.result = r;
  gemimgtest::NotePlace(state.decoder, &decoded);
  ExpectSame(decoded, DecodeWhole(file));
  // Guards the loop after it, which would pass without checking anything if the callback had never
  // run.
  ASSERT_FALSE(state.answers.empty());
  for (gemimg_result answer : state.answers) EXPECT_EQ(answer, GEMIMG_ERR_STATE);
  EXPECT_TRUE(state.queried) << "a query answers as between calls";
  gemimg_decoder_free(state.decoder);
}

TEST(GemimgReentry, TheDecoderFreedFromItsReadCallbackGoesAfterIt) {
  Reentrant state;
  state.freeInside = true;
  ASSERT_EQ(gemimg_decoder_new(nullptr, &state.decoder), GEMIMG_OK);
  ASSERT_EQ(gemimg_decoder_set_reader(state.decoder, ReadAndReenter, &state, 0), GEMIMG_OK);
  // The answer must be GEMIMG_ERR_STATE and not the truncation an ended stream would bring. There
  // is no free after it, because the callback has already asked for that and a second one would
  // free the decoder twice.
  EXPECT_EQ(gemimg_decoder_next(state.decoder), GEMIMG_ERR_STATE);
}

// ---- the allocator's alignment ----------------------------------------------------------

struct OffsetAllocator {
  CountingAllocator counts;
  size_t offset = 0;  // added to every block malloc gives
};

// Asks for 16 bytes more than needed, so a block moved by up to 8 still has its full size. The
// null check keeps a refused block null; moved by the offset, it would look like a valid address.
void* OffsetAlloc(void* user, size_t size) {
  auto* allocator = static_cast<OffsetAllocator*>(user);
  auto* block = static_cast<uint8_t*>(CountingAlloc(&allocator->counts, size + 16));
  return block == nullptr ? nullptr : block + allocator->offset;
}

// Undoes the shift, since free must get the very address malloc returned. The offset must
// therefore not change while blocks are out.
void OffsetFree(void* user, void* block) {
  auto* allocator = static_cast<OffsetAllocator*>(user);
  CountingFree(&allocator->counts, static_cast<uint8_t*>(block) - allocator->offset);
}

TEST(GemimgAllocator, ABlockOffTheAlignmentIsGivenBackAndRefused) {
  const Bytes file = ReadFile(SAMPLES + "/page.img");
  for (size_t offset : {0, 1, 4, 8}) {
    SCOPED_TRACE("blocks at " + std::to_string(offset) + " past malloc's");
    OffsetAllocator allocator;
    allocator.offset = offset;
    gemimg_allocator hooks{OffsetAlloc, OffsetFree, &allocator};
    gemimg_decoder_options options{};
    options.allocator = &hooks;
    // Worked out from the library's own constant, so the expectation follows if the required
    // alignment changes. It assumes that malloc's blocks meet that alignment themselves.
    const bool aligned = offset % GEMIMG_ALLOC_ALIGNMENT == 0;
    EXPECT_EQ(DecodeWhole(file, &options).result, aligned ? GEMIMG_DONE : GEMIMG_ERR_ARGUMENT);
    // Holds for the refused blocks too: the decoder must hand back a block it cannot use before it
    // reports the error.
    EXPECT_EQ(allocator.counts.live, 0);
  }
}

}  // namespace
