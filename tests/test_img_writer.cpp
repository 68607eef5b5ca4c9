// SPDX-License-Identifier: MIT
// The test side's IMG writer (support/img_writer.h), which the tests, the
// samples, the benchmarks and the fuzz seeds build their files with: the
// header bytes it writes, and records that the module decodes back to the
// bytes they were made from.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "img_bytes.h"
#include "load_helpers.h"
#include "recording_kernel.h"

using testkernel::Bytes;
using testkernel::HeaderFields;
using testkernel::MakeHeader;
using testkernel::RecordingKernel;
using testkernel::RunChoice;

namespace {

TEST(ImgWriter, BasicHeaderWordsInOrder) {
  EXPECT_EQ(MakeHeader(HeaderFields{.planes = 4, .width = 0x0102, .height = 3, .patternLength = 2}),
            (Bytes{0, 1, 0, 8, 0, 4, 0, 2, 0, 85, 0, 85, 0x01, 0x02, 0, 3}));
  Bytes nine = MakeHeader(HeaderFields{.headerWords = 9, .ninthWord = 0xBEEF});
  EXPECT_EQ(nine.size(), 18u);
  EXPECT_EQ(Bytes(nine.begin() + 2, nine.begin() + 4), (Bytes{0, 9}));
  EXPECT_EQ(Bytes(nine.end() - 2, nine.end()), (Bytes{0xBE, 0xEF}));
}

TEST(ImgWriter, XimgHeaderCarriesMarkerColourModelAndPalette) {
  HeaderFields fields{.planes = 1, .ximg = true, .palette = {{1000, 0, 500}, {0, 0x1234, 1}}};
  Bytes header = MakeHeader(fields);
  // 11 + 3 x 2 entries words.
  EXPECT_EQ(header, (Bytes{0,   1,   0,   17, 0, 1,    0,    1, 0, 85,   0,    85, 0, 8,    0,    1, 'X',
                           'I', 'M', 'G', 0,  0, 0x03, 0xE8, 0, 0, 0x01, 0xF4, 0,  0, 0x12, 0x34, 0, 1}));
  // A header length the caller set is written as set.
  fields.headerWords = 59;
  fields.colourModel = 1;
  header = MakeHeader(fields);
  EXPECT_EQ(Bytes(header.begin() + 2, header.begin() + 4), (Bytes{0, 59}));
  EXPECT_EQ(Bytes(header.begin() + 20, header.begin() + 22), (Bytes{0, 1}));
  EXPECT_EQ(header.size(), 34u);
}

TEST(ImgWriter, RecordsDecodeBackToTheirBytes) {
  std::mt19937 random(5);
  for (RunChoice choice : {RunChoice::EVERY_RUN, RunChoice::RUNS_THAT_SAVE_BYTES})
    for (int32_t width : {8, 1000, 2040, 4000}) {
      SCOPED_TRACE("width " + std::to_string(width) + " choice " + std::to_string(static_cast<int>(choice)));
      // Runs of every kind and length between stretches of noise.
      Bytes line;
      while (static_cast<int32_t>(line.size()) < testkernel::PlaneBytes(width)) {
        uint8_t value = static_cast<uint8_t>(random() % 4 == 0 ? random() : (random() & 1) * 0xFF);
        line.insert(line.end(), 1 + random() % 300, value);
      }
      line.resize(static_cast<size_t>(testkernel::PlaneBytes(width)));
      Bytes records;
      testkernel::PutRecords(records, line, choice);
      RecordingKernel kernel;
      loadtest::LoadSetup setup;
      setup.bitmapBitsPerPixel = 1;
      loadtest::LoadOutcome outcome = loadtest::ProbeAndLoad(
          kernel, "writer.img", testkernel::MakeImg(HeaderFields{.width = width}, records), setup);
      ASSERT_EQ(outcome.result, SUCCESS);
      EXPECT_EQ(outcome.delivered.lines, std::vector<Bytes>{line});
      EXPECT_EQ(kernel.Problems(), "");
    }
}

}  // namespace
