// SPDX-License-Identifier: MIT
// libgemimg's encoder through the C API: every kind it writes, at the
// width classes (multiples of 8, one less, one more), with and without
// vertical replication and the smallest records, read back identically by
// the library and by fltLoad; a basic file byte for byte what fltSave
// writes; replication making a page of repeated lines smaller, and with
// the smallest records used only where it saves bytes; the options it
// refuses; the plane split held to its bit-by-bit reference.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "gemimg.h"
#include "gemimg_filter.h"
#include "img_planes.h"
#include "img_write.h"
#include "load_helpers.h"
#include "module.h"
#include "recording_kernel.h"
#include "support/gemimg_runs.h"
#include "support/save_host.h"

using gemimgtest::AsDelivered;
using gemimgtest::Bytes;
using gemimgtest::Decoded;
using gemimgtest::DecodeWhole;
using gemimgtest::Encode;
using gemimgtest::ThroughTheFilter;
using testkernel::RecordingKernel;

namespace {

// Random lines for a kind, every third one a copy of the line before, so
// that replication has lines to store once.
std::vector<Bytes> RandomLines(std::mt19937& random, const gemimg_encoder_options& options) {
  size_t bytes = gemimg_encoder_line_bytes(&options);
  uint32_t mask = options.kind == GEMIMG_KIND_XIMG_PALETTE ? (1u << options.planes) - 1 : 0xFF;
  std::vector<Bytes> lines;
  for (uint32_t y = 0; y < options.height; ++y) {
    if (y % 3 == 2) {
      lines.push_back(lines.back());
      continue;
    }
    Bytes line(bytes);
    // Runs as well as noise: every byte drawn from a few values.
    for (uint8_t& byte : line) byte = static_cast<uint8_t>((random() % 4 == 0 ? random() : 0x5A) & mask);
    // The padding bits of a basic line's last byte are stored as given.
    lines.push_back(line);
  }
  return lines;
}

std::vector<gemimg_rgb> RandomPalette(std::mt19937& random, uint32_t count) {
  std::vector<gemimg_rgb> palette(count);
  for (gemimg_rgb& entry : palette)
    entry = {static_cast<uint8_t>(random()), static_cast<uint8_t>(random()), static_cast<uint8_t>(random())};
  return palette;
}

struct KindCase {
  const char* name;
  gemimg_kind kind;
  uint32_t planes;
};

const KindCase KINDS[] = {
    {"basic", GEMIMG_KIND_BASIC, 1},           {"palette1", GEMIMG_KIND_XIMG_PALETTE, 1},
    {"palette2", GEMIMG_KIND_XIMG_PALETTE, 2}, {"palette3", GEMIMG_KIND_XIMG_PALETTE, 3},
    {"palette4", GEMIMG_KIND_XIMG_PALETTE, 4}, {"palette5", GEMIMG_KIND_XIMG_PALETTE, 5},
    {"palette8", GEMIMG_KIND_XIMG_PALETTE, 8}, {"grey", GEMIMG_KIND_XIMG_GREY, 8},
    {"rgb", GEMIMG_KIND_XIMG_TRUE_COLOUR, 24},
};

// The palette a file of these options shows: its own, padded with black
// to 2^planes entries; grey; or a basic file's white and black.
std::vector<gemimg_rgb> ExpectedPalette(const gemimg_encoder_options& options,
                                        const std::vector<gemimg_rgb>& given) {
  if (options.kind == GEMIMG_KIND_BASIC) return {{255, 255, 255}, {0, 0, 0}};
  if (options.kind == GEMIMG_KIND_XIMG_TRUE_COLOUR) return {};
  std::vector<gemimg_rgb> out;
  if (options.kind == GEMIMG_KIND_XIMG_GREY) {
    for (int v = 0; v < 256; ++v) out.push_back({uint8_t(255 - v), uint8_t(255 - v), uint8_t(255 - v)});
    return out;
  }
  out = given;
  out.resize(size_t{1} << options.planes, gemimg_rgb{0, 0, 0});
  return out;
}

// ---- round trips ---------------------------------------------------------------

TEST(GemimgEncode, EveryKindReadsBackAsWritten) {
  std::mt19937 random(11);
  for (const KindCase& kind : KINDS) {
    for (uint32_t width : {1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 100}) {
      for (uint32_t flags : {0u, GEMIMG_ENCODE_VERTICAL_REPLICATION, GEMIMG_ENCODE_SMALLEST_RECORDS,
                             GEMIMG_ENCODE_VERTICAL_REPLICATION | GEMIMG_ENCODE_SMALLEST_RECORDS}) {
        SCOPED_TRACE(std::string(kind.name) + " width " + std::to_string(width) + " flags " +
                     std::to_string(flags));
        gemimg_encoder_options options{};
        options.kind = kind.kind;
        options.planes = kind.planes;
        options.width = width;
        options.height = 7;
        options.x_dpi = 300;
        options.y_dpi = 72;
        options.flags = flags;
        std::vector<gemimg_rgb> palette = RandomPalette(
            random, kind.kind == GEMIMG_KIND_XIMG_PALETTE ? (1u << kind.planes) - (width % 2) : 0);
        options.palette = palette.data();
        options.palette_count = static_cast<uint32_t>(palette.size());
        std::vector<Bytes> lines = RandomLines(random, options);
        Bytes file;
        ASSERT_EQ(Encode(options, lines, &file), GEMIMG_OK);

        Decoded library = DecodeWhole(file);
        ASSERT_EQ(library.result, GEMIMG_DONE) << gemimg_strerror(library.result);
        EXPECT_EQ(library.info.width, width);
        EXPECT_EQ(library.info.x_dpi, 299u);
        EXPECT_EQ(library.info.y_dpi, 72u);
        EXPECT_EQ(library.palette, ExpectedPalette(options, palette));
        ASSERT_EQ(library.lines.size(), lines.size());
        for (size_t y = 0; y < lines.size(); ++y)
          ASSERT_TRUE(library.lines[y] == AsDelivered(lines[y], options)) << "line " << y;

        Decoded filter = ThroughTheFilter(file);
        ASSERT_EQ(filter.result, GEMIMG_DONE);
        EXPECT_EQ(filter.palette, library.palette);
        ASSERT_EQ(filter.lines.size(), lines.size());
        for (size_t y = 0; y < lines.size(); ++y) {
          const Bytes& line = filter.lines[y];
          ASSERT_TRUE((options.kind == GEMIMG_KIND_XIMG_TRUE_COLOUR ? gemimgtest::RedFirst(line) : line) ==
                      library.lines[y])
              << "line " << y;
        }
      }
    }
  }
}

// A basic file's bytes are fltSave's for the same lines and resolution.
TEST(GemimgEncode, ABasicFileIsWhatFltSaveWrites) {
  std::mt19937 random(12);
  for (uint32_t width : {1, 8, 100, 2480}) {
    SCOPED_TRACE("width " + std::to_string(width));
    gemimg_encoder_options options{};
    options.kind = GEMIMG_KIND_BASIC;
    options.planes = 1;
    options.width = width;
    options.height = 40;
    options.x_dpi = options.y_dpi = 300;
    std::vector<Bytes> lines = RandomLines(random, options);
    Bytes file;
    ASSERT_EQ(Encode(options, lines, &file), GEMIMG_OK);

    RecordingKernel kernel;
    savetest::SaveHost host(static_cast<int32_t>(width), 40);
    host.bitmap.resolution = 300;
    host.rows = lines;
    SaveRequest request = host.Request("saved.img");
    ASSERT_EQ(testkernel::Module().save(&request), SUCCESS);
    EXPECT_TRUE(kernel.File("saved.img") == file);
  }
}

// A page has its blank lines in runs, and a line of ink repeated: stored
// once behind a replication record each, the file is smaller and reads
// back the same.
TEST(GemimgEncode, ReplicationStoresRepeatedLinesOnce) {
  gemimg_encoder_options options{};
  options.kind = GEMIMG_KIND_BASIC;
  options.planes = 1;
  options.width = 640;
  options.height = 600;
  std::vector<Bytes> lines(600, Bytes(80, 0x00));
  for (size_t y = 0; y < lines.size(); y += 20)
    for (size_t copy = 0; copy < 3; ++copy)
      for (size_t x = 0; x < 80; x += 3) lines[y + copy][x] = static_cast<uint8_t>(0x81 + x);
  Bytes plain, replicated;
  ASSERT_EQ(Encode(options, lines, &plain), GEMIMG_OK);
  options.flags = GEMIMG_ENCODE_VERTICAL_REPLICATION;
  ASSERT_EQ(Encode(options, lines, &replicated), GEMIMG_OK);
  EXPECT_LT(replicated.size(), plain.size());
  Decoded back = DecodeWhole(replicated);
  ASSERT_EQ(back.result, GEMIMG_DONE);
  EXPECT_TRUE(back.lines == lines);
  // More than 255 equal lines take more than one record.
  std::vector<Bytes> blank(600, Bytes(80, 0));
  ASSERT_EQ(Encode(options, blank, &replicated), GEMIMG_OK);
  EXPECT_TRUE(DecodeWhole(replicated).lines == blank);
}

// The header of a basic file of 8-pixel lines, as the encoder writes it
// at the default resolution.
Bytes NarrowHeader(uint16_t height) {
  return testkernel::MakeHeader(testkernel::HeaderFields{
      .planes = 1, .width = 8, .height = height, .pixelWidth = 169, .pixelHeight = 169});
}

// With the smallest records a line is replicated only where the record's
// 4 bytes save some: a 1-byte blank line five times over is cheaper as it
// is, six times cheaper behind a record; the records are the smallest
// ones (a lone 00 is the solid run 01).
TEST(GemimgEncode, SmallestRecordsReplicateOnlyWhereThatSaves) {
  gemimg_encoder_options options{};
  options.kind = GEMIMG_KIND_BASIC;
  options.planes = 1;
  options.width = 8;
  options.flags = GEMIMG_ENCODE_VERTICAL_REPLICATION | GEMIMG_ENCODE_SMALLEST_RECORDS;
  const Bytes blank = {0x00};
  const Bytes ink = {0x5A};
  struct Case {
    std::vector<Bytes> lines;
    Bytes records;
  };
  const Case cases[] = {
      {{blank, blank, blank, blank, blank}, {0x01, 0x01, 0x01, 0x01, 0x01}},
      {{blank, blank, blank, blank, blank, blank}, {0x00, 0x00, 0xFF, 0x06, 0x01}},
      // A bit string of one byte costs 3: two of them 6, replicated 7.
      {{ink, ink}, {0x80, 0x01, 0x5A, 0x80, 0x01, 0x5A}},
      {{ink, ink, ink}, {0x00, 0x00, 0xFF, 0x03, 0x80, 0x01, 0x5A}},
  };
  for (const Case& c : cases) {
    options.height = static_cast<uint32_t>(c.lines.size());
    SCOPED_TRACE(std::to_string(c.lines.size()) + " lines of " + std::to_string(c.lines[0][0]));
    Bytes file;
    ASSERT_EQ(Encode(options, c.lines, &file), GEMIMG_OK);
    Bytes expected = NarrowHeader(static_cast<uint16_t>(options.height));
    expected.insert(expected.end(), c.records.begin(), c.records.end());
    EXPECT_TRUE(file == expected);
    EXPECT_TRUE(ThroughTheFilter(file).lines == c.lines);
  }
}

// The smallest records never make a file larger than the greedy coding
// does, and on a page of text far smaller: pages of every kind, with
// replication either way.
TEST(GemimgEncode, SmallestRecordsNeverMakeAFileLarger) {
  std::mt19937 random(13);
  for (const KindCase& kind : KINDS) {
    for (bool replication : {false, true}) {
      SCOPED_TRACE(std::string(kind.name) + (replication ? " with replication" : ""));
      gemimg_encoder_options options{};
      options.kind = kind.kind;
      options.planes = kind.planes;
      options.width = 300;
      options.height = 60;
      std::vector<gemimg_rgb> palette =
          RandomPalette(random, kind.kind == GEMIMG_KIND_XIMG_PALETTE ? 1u << kind.planes : 0);
      options.palette = palette.data();
      options.palette_count = static_cast<uint32_t>(palette.size());
      std::vector<Bytes> lines = RandomLines(random, options);
      const uint32_t replicate = replication ? GEMIMG_ENCODE_VERTICAL_REPLICATION : 0u;
      Bytes greedy, smallest;
      options.flags = replicate;
      ASSERT_EQ(Encode(options, lines, &greedy), GEMIMG_OK);
      options.flags = replicate | GEMIMG_ENCODE_SMALLEST_RECORDS;
      ASSERT_EQ(Encode(options, lines, &smallest), GEMIMG_OK);
      EXPECT_LE(smallest.size(), greedy.size());
      // 24-bit lines are coded by pixels either way.
      EXPECT_EQ(smallest == greedy, kind.kind == GEMIMG_KIND_XIMG_TRUE_COLOUR);
    }
  }
}

// ---- what the encoder refuses -------------------------------------------------

int Discard(void*, const void*, size_t) { return 0; }
int Refuse(void*, const void*, size_t) { return -1; }

TEST(GemimgEncode, OptionsNoWriterTakesAreRefused) {
  const gemimg_rgb colours[300] = {};
  struct Case {
    const char* name;
    gemimg_encoder_options options;
  };
  auto base = [] {
    gemimg_encoder_options options{};
    options.kind = GEMIMG_KIND_XIMG_PALETTE;
    options.planes = 4;
    options.width = 10;
    options.height = 10;
    options.write = Discard;
    return options;
  };
  std::vector<Case> cases;
  auto with = [&](const char* name, auto change) {
    gemimg_encoder_options options = base();
    change(options);
    cases.push_back({name, options});
  };
  with("no writer", [](gemimg_encoder_options& o) { o.write = nullptr; });
  with("9 planes", [](gemimg_encoder_options& o) { o.planes = 9; });
  with("0 planes", [](gemimg_encoder_options& o) { o.planes = 0; });
  with("a basic file of 4 planes", [](gemimg_encoder_options& o) { o.kind = GEMIMG_KIND_BASIC; });
  with("grey of 4 planes", [](gemimg_encoder_options& o) { o.kind = GEMIMG_KIND_XIMG_GREY; });
  with("16-bit colour",
       [](gemimg_encoder_options& o) { o.kind = GEMIMG_KIND_XIMG_HIGH_COLOUR, o.planes = 16; });
  with("width 65536", [](gemimg_encoder_options& o) { o.width = 65536; });
  with("height 70000", [](gemimg_encoder_options& o) { o.height = 70000; });
  with("17 colours for 4 planes",
       [&](gemimg_encoder_options& o) { o.palette = colours, o.palette_count = 17; });
  with("colours without a palette", [](gemimg_encoder_options& o) { o.palette_count = 2; });
  for (const Case& c : cases) {
    gemimg_encoder* encoder = reinterpret_cast<gemimg_encoder*>(1);
    EXPECT_EQ(gemimg_encoder_new(&c.options, &encoder), GEMIMG_ERR_ARGUMENT) << c.name;
    EXPECT_EQ(encoder, nullptr) << c.name;
  }
}

TEST(GemimgEncode, AFailedWriteAndLinesOutOfOrderEndTheFile) {
  gemimg_encoder_options options{};
  options.kind = GEMIMG_KIND_BASIC;
  options.planes = 1;
  options.width = 8;
  options.height = 2;
  options.write = Refuse;
  gemimg_encoder* encoder = nullptr;
  ASSERT_EQ(gemimg_encoder_new(&options, &encoder), GEMIMG_OK);
  const uint8_t line[1] = {0x55};
  EXPECT_EQ(gemimg_encoder_finish(encoder), GEMIMG_ERR_STATE) << "lines missing";
  EXPECT_EQ(gemimg_encoder_write_line(encoder, line), GEMIMG_OK);
  EXPECT_EQ(gemimg_encoder_write_line(encoder, line), GEMIMG_OK);
  EXPECT_EQ(gemimg_encoder_write_line(encoder, line), GEMIMG_ERR_STATE) << "a line too many";
  EXPECT_EQ(gemimg_encoder_finish(encoder), GEMIMG_ERR_WRITE);
  EXPECT_EQ(gemimg_encoder_finish(encoder), GEMIMG_ERR_WRITE);
  gemimg_encoder_free(encoder);
}

// ---- the codec's pieces -------------------------------------------------------

TEST(SplitPlanes, MatchesTheBitByBitReference) {
  std::mt19937 random(13);
  for (int32_t planes = 1; planes <= 8; ++planes)
    for (int32_t width = 0; width <= 200; ++width) {
      Bytes values(static_cast<size_t>(width));
      for (uint8_t& value : values) value = static_cast<uint8_t>(random());
      size_t bytes = static_cast<size_t>((width + 7) / 8 * planes);
      Bytes fast(bytes + 1, 0xA5), reference(bytes + 1, 0xA5);
      img::SplitPlanes(values.data(), width, planes, fast.data());
      img::SplitPlanesReference(values.data(), width, planes, reference.data());
      ASSERT_TRUE(fast == reference) << planes << " planes, width " << width;
    }
}

// A palette channel comes back as it was given through the file's 0 to
// 1000.
TEST(XimgChannels, EveryChannelComesBack) {
  for (int channel = 0; channel < 256; ++channel) {
    uint32_t stored = img::XimgChannelOf(static_cast<uint8_t>(channel));
    EXPECT_LE(stored, 1000u);
    EXPECT_EQ((stored * 255 + 500) / 1000, static_cast<uint32_t>(channel));
  }
}

}  // namespace
