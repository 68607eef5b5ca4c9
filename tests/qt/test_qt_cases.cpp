// SPDX-License-Identifier: MIT
// The cases of tests/cases/ through QImageReader, as a Qt program reads
// them: from a QFile, from a QBuffer holding the case twice (the second
// image must read too; a failing case once) and from a QProcess running
// `cat`. A file that
// decodes is held to the case's PNG read by Qt's own PNG plug-in as
// Format_RGB888; a failure to a null image, QImageReader's error and the
// plug-in's warning in the category gemimg.imageformat: the library's
// words ("file is truncated at line 94").
//
//   done         the image
//   not-gem      not claimed: UnsupportedFormatError (or another
//                handler's error), nothing logged; so is a header cut
//                shorter than the probe's bytes
//   unsupported, InvalidDataError, the library's words
//   corrupt,
//   truncated
//   limit        InvalidDataError, "... larger than QImageReader's
//                allocation limit of N MB" (max-pixels through
//                QImageReader::setAllocationLimit)
//
// The plug-in clips solid runs that pass their line's end, and Qt gives a
// program no way to ask it to read strictly: a case that asks for it and
// whose file reads otherwise when clipped is skipped, and says so.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <string>
#include <vector>

#include "qt_test_main.h"
#include "support/case_outcome.h"
#include "support/cases.h"
#include "tool_helpers.h"

namespace {

using cases::Case;

constexpr int PROCESS_WAIT_MS = 10000;
// QImageReader's allocation limit counts a pixel as 32 bits at least: a
// megabyte holds this many pixels.
constexpr uint64_t PIXELS_A_MEGABYTE = 1024 * 1024 * 8 / 32;

using qttest::TakeWarnings;

std::vector<Case> ReadAll() {
  std::vector<cases::Malformed> malformed;
  return cases::AllCases(CASES_DIR, &malformed);
}

cases::RgbImage RgbOf(const QImage& image) {
  const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
  cases::RgbImage out;
  out.width = static_cast<uint32_t>(rgb.width());
  out.height = static_cast<uint32_t>(rgb.height());
  for (int y = 0; y < rgb.height(); ++y)
    out.rgb.insert(out.rgb.end(), rgb.constScanLine(y), rgb.constScanLine(y) + rgb.width() * 3);
  return out;
}

// What one read of a case came to.
struct Read {
  QImage image;
  QImageReader::ImageReaderError error = QImageReader::UnknownError;
  std::vector<std::string> warnings;
};

Read ReadFrom(QImageReader* reader) {
  Read read;
  read.image = reader->read();
  read.error = reader->error();
  read.warnings = TakeWarnings();
  return read;
}

std::string ExpectedWords(const Case& c) {
  if (c.result != "limit") return cases::WordsOf(c);
  return "larger than QImageReader's allocation limit of " + std::to_string(QImageReader::allocationLimit()) +
         " MB";
}

// The read gave what the case says; `prefix` stands before the plug-in's
// words (a QFile's name).
void Expect(const Case& c, const Read& read, const cases::RgbImage& want, const std::string& prefix) {
  if (c.result == "done") {
    ASSERT_FALSE(read.image.isNull()) << (read.warnings.empty() ? "" : read.warnings[0]);
    EXPECT_EQ(cases::FirstDifference(RgbOf(read.image), want), "");
    EXPECT_EQ(read.warnings, std::vector<std::string>{});
    return;
  }
  EXPECT_TRUE(read.image.isNull());
  const cases::Bytes bytes = c.Input();
  gemimg_info info{};
  if (gemimg_probe(bytes.data(), bytes.size(), &info) != GEMIMG_OK) {
    // Left to Qt's other handlers (a PNG's to its own), or to none.
    EXPECT_NE(read.error, QImageReader::UnknownError);
    EXPECT_EQ(read.warnings, std::vector<std::string>{});
    return;
  }
  EXPECT_EQ(read.error, QImageReader::InvalidDataError);
  ASSERT_EQ(read.warnings.size(), 1u);
  const std::string& said = read.warnings[0];
  EXPECT_EQ(said.rfind(prefix, 0), 0u) << said;
  const std::string words = ExpectedWords(c);
  EXPECT_TRUE(said.size() >= words.size() &&
              said.compare(said.size() - words.size(), words.size(), words) == 0)
      << said << "\nwant " << words;
}

class QtCase : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    limitBefore_ = QImageReader::allocationLimit();
    TakeWarnings();
  }
  void TearDown() override { QImageReader::setAllocationLimit(limitBefore_); }

 private:
  int limitBefore_ = 0;
};

TEST_P(QtCase, GivesWhatTheCaseSays) {
  const Case& c = GetParam();
  SCOPED_TRACE(c.about);
  if (cases::StrictOnly(c))
    GTEST_SKIP() << "the plug-in clips solid runs, and Qt cannot ask it to read strictly";
  if (c.result == "limit" && c.maxLineBytes != 0) GTEST_SKIP() << "Qt sets no limit on a line's bytes";
  if (c.maxPixels != 0) {
    if (c.maxPixels % PIXELS_A_MEGABYTE != 0)
      GTEST_SKIP() << "QImageReader's limit is in megabytes of " << PIXELS_A_MEGABYTE << " pixels";
    QImageReader::setAllocationLimit(static_cast<int>(c.maxPixels / PIXELS_A_MEGABYTE));
  }
  cases::RgbImage want;
  if (c.result == "done") {
    const QImage png(QString::fromStdString(c.pixels));
    ASSERT_FALSE(png.isNull()) << c.pixels;
    want = RgbOf(png);
  }
  tooltest::TempFolder folder;
  const std::string path = folder / "case.img";
  const cases::Bytes bytes = c.Input();
  tooltest::WriteFile(path, bytes);
  {
    SCOPED_TRACE("a QFile");
    QImageReader reader(QString::fromStdString(path));
    Expect(c, ReadFrom(&reader), want, path + ": ");
  }
  {
    // A file cut short is followed by nothing: the case once.
    SCOPED_TRACE("a QBuffer holding the case twice (a failing case once)");
    const QByteArray once(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer;
    buffer.setData(c.result == "done" ? once + once : once);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    QImageReader first(&buffer);
    Expect(c, ReadFrom(&first), want, "");
    if (c.result == "done") {
      EXPECT_EQ(buffer.pos(), once.size());
      QImageReader second(&buffer);
      Expect(c, ReadFrom(&second), want, "");
      EXPECT_TRUE(buffer.atEnd());
    }
  }
  {
    SCOPED_TRACE("a QProcess running cat");
    QProcess process;
    process.start("cat", {QString::fromStdString(path)});
    ASSERT_TRUE(process.waitForStarted(PROCESS_WAIT_MS));
    QImageReader reader(&process);
    Expect(c, ReadFrom(&reader), want, "");
    process.waitForFinished(PROCESS_WAIT_MS);
  }
}

std::string NameOf(const testing::TestParamInfo<Case>& info) { return cases::TestNameOf(info.param.name); }

INSTANTIATE_TEST_SUITE_P(Cases, QtCase, testing::ValuesIn(ReadAll()), NameOf);

}  // namespace

int main(int argc, char** argv) { return qttest::RunTests(argc, argv, QT_TEST_PLUGIN_PATH); }
