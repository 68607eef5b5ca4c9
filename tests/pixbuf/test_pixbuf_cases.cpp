// SPDX-License-Identifier: MIT
// The cases of tests/cases/ through gdk-pixbuf, as a viewer loads them:
// gdk_pixbuf_new_from_file (gdk-pixbuf chooses the loader by the file's
// first bytes) and a GdkPixbufLoader of the gemimg type fed in pieces.
// A file that decodes is held to the case's PNG loaded by gdk-pixbuf's own
// PNG loader; a failure to the GdkPixbufError code of results.table's
// `pixbuf` column and the library's words. The loader's table
// (pixbuf_errors.h) is held to that column, row by row.
//
// The loader clips solid runs that pass their line's end, and gdk-pixbuf
// gives an application no way to ask for strict reading: a case that asks
// for it and whose file reads otherwise when clipped is skipped, and says
// so. Its limit is its ceiling on a pixbuf's bytes: a `limit` case runs
// when its file passes the ceiling too, and is skipped otherwise.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "pixbuf_errors.h"
#include "pixbuf_size.h"
#include "support/case_outcome.h"
#include "support/cases.h"
#include "tool_helpers.h"

namespace {

using cases::Case;

constexpr char GEM_MIME_TYPE[] = "image/x-gem";
constexpr char FORMAT_NAME[] = "gemimg";
constexpr size_t PIECE_BYTES = 7;

const std::map<std::string, int> PIXBUF_ERRORS = {
    {"-", gemimg::NO_PIXBUF_ERROR},
    {"CORRUPT_IMAGE", GDK_PIXBUF_ERROR_CORRUPT_IMAGE},
    {"INSUFFICIENT_MEMORY", GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY},
    {"BAD_OPTION", GDK_PIXBUF_ERROR_BAD_OPTION},
    {"UNKNOWN_TYPE", GDK_PIXBUF_ERROR_UNKNOWN_TYPE},
    {"UNSUPPORTED_OPERATION", GDK_PIXBUF_ERROR_UNSUPPORTED_OPERATION},
    {"FAILED", GDK_PIXBUF_ERROR_FAILED},
    {"INCOMPLETE_ANIMATION", GDK_PIXBUF_ERROR_INCOMPLETE_ANIMATION},
};

cases::ResultsTable Table() { return cases::ReadResultsTable(std::string(CASES_DIR) + "/results.table"); }

std::vector<Case> ReadAll() {
  std::vector<cases::Malformed> malformed;
  return cases::AllCases(CASES_DIR, &malformed);
}

// Every row of results.table: the loader gives its library result the
// pixbuf column's code.
TEST(PixbufResults, TheLoadersTableIsThePixbufColumn) {
  const cases::ResultsTable table = Table();
  const size_t library = table.Column("library");
  const size_t pixbuf = table.Column("pixbuf");
  ASSERT_LT(library, table.columns.size());
  ASSERT_LT(pixbuf, table.columns.size());
  std::map<std::string, gemimg_result> byName;
  for (const auto& [result, name] : cases::LibraryResultNames()) byName[name] = result;
  size_t walked = 0;
  for (const std::vector<std::string>& row : table.rows) {
    ASSERT_GT(row.size(), std::max(library, pixbuf) + 1);
    SCOPED_TRACE(row[0] + " " + row[library + 1]);
    ASSERT_EQ(byName.count(row[library + 1]), 1u);
    ASSERT_EQ(PIXBUF_ERRORS.count(row[pixbuf + 1]), 1u) << row[pixbuf + 1];
    EXPECT_EQ(gemimg::PixbufErrorOf(byName.at(row[library + 1])), PIXBUF_ERRORS.at(row[pixbuf + 1]));
    ++walked;
  }
  EXPECT_GE(walked, cases::LibraryResultNames().size());
}

// ---- loads --------------------------------------------------------------------

struct Loaded {
  GdkPixbuf* pixbuf = nullptr;  // ours
  GError* error = nullptr;      // ours
  ~Loaded() {
    if (pixbuf != nullptr) g_object_unref(pixbuf);
    if (error != nullptr) g_error_free(error);
  }
  std::string Message() const { return error != nullptr ? error->message : ""; }
};

cases::RgbImage RgbOf(GdkPixbuf* pixbuf) {
  cases::RgbImage image;
  image.width = static_cast<uint32_t>(gdk_pixbuf_get_width(pixbuf));
  image.height = static_cast<uint32_t>(gdk_pixbuf_get_height(pixbuf));
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  const size_t stride = static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf));
  for (uint32_t y = 0; y < image.height; ++y)
    for (uint32_t x = 0; x < image.width; ++x) {
      const guint8* pixel = pixels + y * stride + x * static_cast<size_t>(channels);
      image.rgb.insert(image.rgb.end(), pixel, pixel + 3);
    }
  return image;
}

// A GdkPixbufLoader of the gemimg type, the bytes in pieces.
void LoadInPieces(const cases::Bytes& bytes, Loaded* out) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(FORMAT_NAME, &out->error);
  ASSERT_NE(loader, nullptr) << out->Message();
  bool written = true;
  for (size_t at = 0; written && at < bytes.size(); at += PIECE_BYTES)
    written = gdk_pixbuf_loader_write(loader, bytes.data() + at, std::min(PIECE_BYTES, bytes.size() - at),
                                      &out->error);
  // A failed write has closed the loader already.
  const bool closed = written && gdk_pixbuf_loader_close(loader, &out->error);
  if (closed) out->pixbuf = static_cast<GdkPixbuf*>(g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader)));
  g_object_unref(loader);
}

bool ClaimedAsGem(const cases::Bytes& bytes) {
  gchar* type = g_content_type_guess(nullptr, bytes.data(), bytes.size(), nullptr);
  const bool gem = std::string(type) == GEM_MIME_TYPE;
  g_free(type);
  return gem;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The words of a limit are the loader's own (its ceiling).
constexpr char CEILING_WORDS[] = "MB a GEM IMG image may take";

std::string ExpectedWords(const Case& c) { return c.result == "limit" ? CEILING_WORDS : cases::WordsOf(c); }

void ExpectFailed(const Loaded& loaded, int code, const std::string& words) {
  EXPECT_EQ(loaded.pixbuf, nullptr);
  ASSERT_NE(loaded.error, nullptr);
  EXPECT_EQ(loaded.error->domain, GDK_PIXBUF_ERROR) << loaded.Message();
  EXPECT_EQ(loaded.error->code, code) << loaded.Message();
  EXPECT_TRUE(EndsWith(loaded.Message(), words)) << loaded.Message() << "\nwant " << words;
}

class PixbufCase : public testing::TestWithParam<Case> {};

TEST_P(PixbufCase, GivesWhatTheCaseSays) {
  const Case& c = GetParam();
  SCOPED_TRACE(c.about);
  if (cases::StrictOnly(c))
    GTEST_SKIP() << "the loader clips solid runs, and gdk-pixbuf cannot ask it to read strictly";
  const cases::Bytes bytes = c.Input();
  gemimg_info info{};
  const bool probed = gemimg_probe(bytes.data(), bytes.size(), &info) == GEMIMG_OK;
  if (c.result == "limit" && c.maxLineBytes != 0)
    GTEST_SKIP() << "the loader sets no limit on a line's bytes";
  if (c.result == "limit" &&
      !(probed && gemimg::PixbufBytes(info.width, info.height) > gemimg::PIXBUF_CEILING_BYTES))
    GTEST_SKIP() << "the loader's limit is its ceiling of " << gemimg::PIXBUF_CEILING_BYTES
                 << " bytes a pixbuf, which this file does not pass";
  const std::string code =
      cases::ValueFor(Table(), "pixbuf", cases::LibraryResultNames().at(cases::ResultNamed(c.result)));
  ASSERT_EQ(PIXBUF_ERRORS.count(code), 1u) << "results.table gives " << c.result << " no one pixbuf code";

  tooltest::TempFolder folder;
  const std::string path = folder / "case.img";
  tooltest::WriteFile(path, bytes);
  Loaded whole;
  whole.pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &whole.error);
  Loaded pieces;
  LoadInPieces(bytes, &pieces);

  if (c.result == "done") {
    Loaded png;
    png.pixbuf = gdk_pixbuf_new_from_file(c.pixels.c_str(), &png.error);
    ASSERT_NE(png.pixbuf, nullptr) << png.Message();
    const cases::RgbImage want = RgbOf(png.pixbuf);
    ASSERT_NE(whole.pixbuf, nullptr) << whole.Message();
    EXPECT_EQ(cases::FirstDifference(RgbOf(whole.pixbuf), want), "");
    ASSERT_NE(pieces.pixbuf, nullptr) << pieces.Message();
    EXPECT_EQ(cases::FirstDifference(RgbOf(pieces.pixbuf), want), "");
    return;
  }
  ExpectFailed(pieces, PIXBUF_ERRORS.at(code), ExpectedWords(c));
  if (ClaimedAsGem(bytes)) {
    ExpectFailed(whole, PIXBUF_ERRORS.at(code), ExpectedWords(c));
  } else {
    // Another loader's file, or none's: gdk-pixbuf's own refusal.
    EXPECT_EQ(whole.pixbuf, nullptr);
    EXPECT_NE(whole.error, nullptr);
    EXPECT_TRUE(c.result == "not-gem" || c.line == cases::IN_HEADER) << "claimed by no loader";
  }
}

std::string NameOf(const testing::TestParamInfo<Case>& info) { return cases::TestNameOf(info.param.name); }

INSTANTIATE_TEST_SUITE_P(Cases, PixbufCase, testing::ValuesIn(ReadAll()), NameOf);

}  // namespace

int main(int argc, char** argv) {
  // Before glib's first call, which reads them once: the build's loader,
  // or another build's (PIXBUF_TEST_OTHER_LOADERS_CACHE, to show what it
  // did before), and the MIME database with image/x-gem.
  const char* other = std::getenv("PIXBUF_TEST_OTHER_LOADERS_CACHE");
  setenv("GDK_PIXBUF_MODULE_FILE", other != nullptr ? other : PIXBUF_LOADERS_CACHE, 1);
  setenv("XDG_DATA_DIRS", PIXBUF_DATA_DIRS, 1);
  setenv("XDG_DATA_HOME", PIXBUF_DATA_HOME, 1);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
