// SPDX-License-Identifier: MIT
// The gemimg loader through the real gdk-pixbuf, as a viewer and the desktop
// thumbnailer use it. The test points gdk-pixbuf (and the programs it runs)
// at a private loaders cache (GDK_PIXBUF_MODULE_FILE, written by
// gdk-pixbuf-query-loaders for the built loader) and a private MIME database
// holding the generated gemimg.xml (XDG_DATA_DIRS).
// Pixels are held to imgtool's PPM of the same file (imgtool loads through
// the filter, the loader through libgemimg); headers to libgemimg's probe.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <dlfcn.h>
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gemimg.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "convert/memory_budget.h"
#include "img_bytes.h"
#include "pixbuf_size.h"
#include "support/disc_images.h"
#include "support/painter.h"
#include "support/rgb_picture.h"
#include "tool_helpers.h"

namespace {

using tooltest::Bytes;
using tooltest::Compare;
using tooltest::ImgtoolPicture;
using tooltest::RGB_BYTES;
using tooltest::RgbPicture;
namespace fs = std::filesystem;

// The loader's ceiling is imgtool's default budget.
static_assert(gemimg::PIXBUF_CEILING_BYTES == imgtool::DEFAULT_MEMORY_BUDGET_MB * imgtool::BYTES_PER_MB);

constexpr char GEM_MIME_TYPE[] = "image/x-gem";
constexpr char FORMAT_NAME[] = "gemimg";
constexpr int THUMBNAIL_SIZE = 128;
constexpr size_t GDK_PIXBUF_SNIFF_BYTES = 4096;

// ---- the process's environment -----------------------------------------------

// Set before glib's first call, which reads them once. The temporary
// folder (TMPDIR) is one of this process's own, so that anything written
// there would show.
class PrivateEnvironment {
 public:
  PrivateEnvironment() {
    setenv("GDK_PIXBUF_MODULE_FILE", PIXBUF_LOADERS_CACHE, 1);
    setenv("XDG_DATA_DIRS", PIXBUF_DATA_DIRS, 1);
    setenv("XDG_DATA_HOME", PIXBUF_DATA_HOME, 1);
    char pattern[] = "/tmp/pixbuf_test.XXXXXX";
    path_ = mkdtemp(pattern) ? pattern : "";
    setenv("TMPDIR", path_.c_str(), 1);
  }
  ~PrivateEnvironment() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_)) names.push_back(entry.path().filename().string());
    return names;
  }

 private:
  std::string path_;
};

PrivateEnvironment temporaryFolder;

// The loader writes no file.
void ExpectNothingLeft() {
  EXPECT_EQ(temporaryFolder.Names(), std::vector<std::string>{}) << "temporary files left";
}

// ---- images -------------------------------------------------------------------

RgbPicture PixbufPicture(GdkPixbuf* pixbuf) {
  RgbPicture picture;
  picture.width = gdk_pixbuf_get_width(pixbuf);
  picture.height = gdk_pixbuf_get_height(pixbuf);
  EXPECT_EQ(gdk_pixbuf_get_n_channels(pixbuf), 3);
  EXPECT_FALSE(gdk_pixbuf_get_has_alpha(pixbuf));
  EXPECT_EQ(gdk_pixbuf_get_bits_per_sample(pixbuf), 8);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  const size_t stride = static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf));
  const size_t rowBytes = static_cast<size_t>(picture.width) * RGB_BYTES;
  for (int y = 0; y < picture.height; ++y) {
    const guint8* row = pixels + static_cast<size_t>(y) * stride;
    picture.rgb.insert(picture.rgb.end(), row, row + rowBytes);
  }
  return picture;
}

std::vector<std::string> Samples() { return tooltest::ImgFilesUnder(IMG_SAMPLES_DIR); }

// ---- files the tests build ----------------------------------------------------------

constexpr int PAGE_WIDTH = 2480;  // A4 at 300 dpi, as a scanner writes it
constexpr int PAGE_HEIGHT = 3508;
constexpr int LARGEST_SIDE = 65535;

// The records of a white 1-plane line.
Bytes WhiteLine(int width) {
  Bytes records;
  testkernel::PutRecords(records, Bytes(static_cast<size_t>(testkernel::PlaneBytes(width)), 0x00));
  return records;
}

// A page of text, every line coded as a plain encoder does.
Bytes TextPage() {
  Bytes file = testkernel::MakeHeader(
      testkernel::HeaderFields{.planes = 1, .width = PAGE_WIDTH, .height = PAGE_HEIGHT});
  for (const Bytes& row : testkernel::MakeRows(PAGE_WIDTH, PAGE_HEIGHT, testkernel::Fill::TEXT, 23))
    testkernel::PutRecords(file, row);
  return file;
}

// The decompression bomb: 1 plane, 65535 x 65535, 257 lines (white and
// black in turn) each standing for 255 through a vertical replication
// record: 17,749 bytes for 12.9 GB of RGB pixels.
constexpr size_t BOMB_BYTES = 17749;
constexpr int REPLICATED_LINES = 255;

Bytes ReplicatedBomb() {
  Bytes file = testkernel::MakeHeader(
      testkernel::HeaderFields{.planes = 1, .width = LARGEST_SIDE, .height = LARGEST_SIDE});
  const Bytes white = WhiteLine(LARGEST_SIDE);
  Bytes black;
  testkernel::PutRecords(black, Bytes(static_cast<size_t>(testkernel::PlaneBytes(LARGEST_SIDE)), 0xFF));
  for (int line = 0; line < LARGEST_SIDE; line += REPLICATED_LINES) {
    testkernel::PutReplication(file, REPLICATED_LINES);
    const Bytes& records = line / REPLICATED_LINES % 2 == 0 ? white : black;
    file.insert(file.end(), records.begin(), records.end());
  }
  return file;
}

// The same bomb as a screen snapshot's: header version 3, 4 planes of the
// fixed colours, every line blank and standing for 255; the records of a
// line (solid runs) could run on into the next, as version 3 allows, but
// end with it, where the next replication record stands.
Bytes SnapshotBomb() {
  Bytes file = testkernel::MakeHeader(
      testkernel::HeaderFields{.planes = 4, .width = LARGEST_SIDE, .height = LARGEST_SIDE, .version = 3});
  const size_t lineBytes = 4 * static_cast<size_t>(testkernel::PlaneBytes(LARGEST_SIDE));
  for (int line = 0; line < LARGEST_SIDE; line += REPLICATED_LINES) {
    testkernel::PutReplication(file, REPLICATED_LINES);
    for (size_t left = lineBytes; left > 0;) {
      const int run = static_cast<int>(std::min<size_t>(left, testkernel::MAX_SOLID_RUN));
      testkernel::PutSolidRun(file, false, run);
      left -= static_cast<size_t>(run);
    }
  }
  return file;
}

// The picture reduced as the loader promises (the expander's rule).
RgbPicture Reduced(const RgbPicture& full, int width, int height) {
  return tooltest::BoxMeans(full, 0, 0, full.width, full.height, width, height);
}

// ---- the two ways into gdk-pixbuf -------------------------------------------------

struct LoadOutcome {
  GdkPixbuf* pixbuf = nullptr;  // ours to unref
  GError* error = nullptr;      // ours to free
  ~LoadOutcome() {
    if (pixbuf != nullptr) g_object_unref(pixbuf);
    if (error != nullptr) g_error_free(error);
  }
  std::string Message() const { return error != nullptr ? error->message : ""; }
};

void LoadWhole(const std::string& path, LoadOutcome* outcome) {
  outcome->pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &outcome->error);
}

// What a GdkPixbufLoader told while bytes came in.
struct Progress {
  int wantWidth = 0;  // when set, the size the application asks for
  int wantHeight = 0;
  int sizeCalls = 0;
  size_t bytesAtSize = 0;  // bytes written when the size was announced
  int width = 0;
  int height = 0;
  int preparedCalls = 0;
  GdkPixbuf* prepared = nullptr;  // what the loader had at area-prepared (not ours)
  std::vector<int> updatedRows;   // one entry per row of each update, in order
  size_t bytesWritten = 0;
  size_t bytesAtFirstUpdate = 0;
  size_t updatesBeforeClose = 0;  // rows updated while bytes were still being written
};

void OnSize(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* progress = static_cast<Progress*>(data);
  ++progress->sizeCalls;
  progress->bytesAtSize = progress->bytesWritten;
  progress->width = width;
  progress->height = height;
  if (progress->wantWidth > 0) gdk_pixbuf_loader_set_size(loader, progress->wantWidth, progress->wantHeight);
}

void OnPrepared(GdkPixbufLoader* loader, gpointer data) {
  auto* progress = static_cast<Progress*>(data);
  ++progress->preparedCalls;
  progress->prepared = gdk_pixbuf_loader_get_pixbuf(loader);
}

void OnUpdated(GdkPixbufLoader*, int, int y, int, int height, gpointer data) {
  auto* progress = static_cast<Progress*>(data);
  if (progress->updatedRows.empty()) progress->bytesAtFirstUpdate = progress->bytesWritten;
  for (int row = y; row < y + height; ++row) progress->updatedRows.push_back(row);
}

// Feeds the bytes in pieces of the plan's sizes, the last size repeated.
void LoadInPieces(const Bytes& bytes, const std::vector<size_t>& plan, Progress* progress,
                  LoadOutcome* outcome) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  g_signal_connect(loader, "size-prepared", G_CALLBACK(OnSize), progress);
  g_signal_connect(loader, "area-prepared", G_CALLBACK(OnPrepared), progress);
  g_signal_connect(loader, "area-updated", G_CALLBACK(OnUpdated), progress);
  bool written = true;
  for (size_t at = 0, piece = 0; written && at < bytes.size(); ++piece) {
    const size_t count = std::min(plan[std::min(piece, plan.size() - 1)], bytes.size() - at);
    progress->bytesWritten += count;
    written = gdk_pixbuf_loader_write(loader, bytes.data() + at, count, &outcome->error);
    at += count;
  }
  progress->updatesBeforeClose = progress->updatedRows.size();
  // A failed write has closed the loader already.
  if (written && !gdk_pixbuf_loader_close(loader, &outcome->error) && outcome->error == nullptr)
    ADD_FAILURE() << "close failed without an error";
  if (written && outcome->error == nullptr) {
    outcome->pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (outcome->pixbuf != nullptr) g_object_ref(outcome->pixbuf);
  }
  g_object_unref(loader);
}

const std::vector<std::vector<size_t>> PIECE_PLANS = {{1}, {7}, {13, 1, 4096}, {3, 5, 2, 11, 997}, {1 << 20}};

std::string PlanName(const std::vector<size_t>& plan) {
  std::string name;
  for (size_t size : plan) {
    if (!name.empty()) name += ',';
    name += std::to_string(size);
  }
  return "pieces of " + name;
}

// A text gdk-pixbuf hands over (transfer full), freed.
std::string TakeText(gchar* text) {
  std::string taken = text != nullptr ? text : "";
  g_free(text);
  return taken;
}

std::string FormatOf(const std::string& path, int* width = nullptr, int* height = nullptr) {
  GdkPixbufFormat* format = gdk_pixbuf_get_file_info(path.c_str(), width, height);
  return format != nullptr ? TakeText(gdk_pixbuf_format_get_name(format)) : "";
}

// ---- every sample, pixel for pixel ------------------------------------------------

TEST(PixbufLoader, EverySampleLoadsAsImgtoolConvertsIt) {
  const std::vector<std::string> samples = Samples();
  ASSERT_GE(samples.size(), 4u);
  std::printf(
      "| sample | size | bits a pixel | gdk_pixbuf_new_from_file | GdkPixbufLoader (5 piece plans) |\n");
  std::printf("|---|---|---|---|---|\n");
  for (const std::string& sample : samples) {
    SCOPED_TRACE(sample);
    const RgbPicture want = ImgtoolPicture(sample);
    LoadOutcome whole;
    LoadWhole(sample, &whole);
    ASSERT_NE(whole.pixbuf, nullptr) << whole.Message();
    const std::string wholeVerdict = Compare(PixbufPicture(whole.pixbuf), want);
    EXPECT_EQ(wholeVerdict, "identical");
    ExpectNothingLeft();
    std::string piecesVerdict = "identical";
    for (const std::vector<size_t>& plan : PIECE_PLANS) {
      SCOPED_TRACE(PlanName(plan));
      Progress progress;
      LoadOutcome pieces;
      LoadInPieces(tooltest::ReadBytes(sample), plan, &progress, &pieces);
      ASSERT_NE(pieces.pixbuf, nullptr) << pieces.Message();
      const std::string verdict = Compare(PixbufPicture(pieces.pixbuf), want);
      EXPECT_EQ(verdict, "identical");
      if (verdict != "identical") piecesVerdict = verdict;
      ExpectNothingLeft();
    }
    const Bytes bytes = tooltest::ReadBytes(sample);
    gemimg_info info{};
    EXPECT_EQ(gemimg_probe(bytes.data(), bytes.size(), &info), GEMIMG_OK);
    std::printf("| %s | %d x %d | %u | %s | %s |\n", fs::relative(sample, IMG_SAMPLES_DIR).c_str(),
                want.width, want.height, info.bits_per_pixel, wholeVerdict.c_str(), piecesVerdict.c_str());
  }
}

// The module says it is thread-safe: loads on several threads at once give
// every one its own image.
TEST(PixbufLoader, LoadsOnSeveralThreadsAtOnce) {
  const std::vector<std::string> samples = Samples();
  std::vector<RgbPicture> wants;
  for (const std::string& sample : samples) wants.push_back(ImgtoolPicture(sample));
  constexpr int THREADS = 4;
  constexpr int ROUNDS = 5;
  std::vector<std::string> verdicts(THREADS, "identical");
  std::vector<std::thread> threads;
  for (int thread = 0; thread < THREADS; ++thread)
    threads.emplace_back([&, thread] {
      for (int round = 0; round < ROUNDS; ++round)
        for (size_t at = 0; at < samples.size(); ++at) {
          const size_t index = (at + static_cast<size_t>(thread)) % samples.size();
          GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(samples[index].c_str(), nullptr);
          const std::string verdict =
              pixbuf == nullptr ? "not loaded" : Compare(PixbufPicture(pixbuf), wants[index]);
          if (pixbuf != nullptr) g_object_unref(pixbuf);
          if (verdict != "identical") verdicts[static_cast<size_t>(thread)] = samples[index] + ": " + verdict;
        }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(verdicts, std::vector<std::string>(THREADS, "identical"));
  ExpectNothingLeft();
}

TEST(PixbufLoader, RowsArriveAsTheyAreDecoded) {
  for (const std::string& sample : Samples()) {
    SCOPED_TRACE(sample);
    const Bytes bytes = tooltest::ReadBytes(sample);
    Progress progress;
    LoadOutcome outcome;
    LoadInPieces(bytes, {64}, &progress, &outcome);
    ASSERT_NE(outcome.pixbuf, nullptr) << outcome.Message();
    const int height = gdk_pixbuf_get_height(outcome.pixbuf);
    // The size is told at the loader's first bytes, which gdk-pixbuf hands
    // over once it has the first 4096 to tell the type by (or the whole of
    // a smaller file): before the end of a larger file.
    EXPECT_EQ(progress.sizeCalls, 1);
    EXPECT_EQ(progress.bytesAtSize, std::min(bytes.size(), GDK_PIXBUF_SNIFF_BYTES));
    EXPECT_EQ(progress.width, gdk_pixbuf_get_width(outcome.pixbuf));
    EXPECT_EQ(progress.height, height);
    EXPECT_EQ(progress.preparedCalls, 1);
    std::vector<int> rows(static_cast<size_t>(height));
    for (int row = 0; row < height; ++row) rows[static_cast<size_t>(row)] = row;
    EXPECT_EQ(progress.updatedRows, rows);
  }
}

TEST(PixbufLoader, FileInfoAndScaledLoadsUseTheLoader) {
  for (const std::string& sample : Samples()) {
    SCOPED_TRACE(sample);
    const RgbPicture want = ImgtoolPicture(sample);
    int width = 0, height = 0;
    EXPECT_EQ(FormatOf(sample, &width, &height), FORMAT_NAME);
    EXPECT_EQ(width, want.width);
    EXPECT_EQ(height, want.height);
    GError* error = nullptr;
    GdkPixbuf* scaled = gdk_pixbuf_new_from_file_at_size(sample.c_str(), 64, 64, &error);
    ASSERT_NE(scaled, nullptr) << error->message;
    EXPECT_EQ(std::max(gdk_pixbuf_get_width(scaled), gdk_pixbuf_get_height(scaled)), 64);
    g_object_unref(scaled);
    ExpectNothingLeft();
  }
}

TEST(PixbufLoader, TheResolutionGoesWithThePixbuf) {
  LoadOutcome outcome;
  LoadWhole(std::string(IMG_SAMPLES_DIR) + "/greys.img", &outcome);  // 299 x 150 dpi
  ASSERT_NE(outcome.pixbuf, nullptr) << outcome.Message();
  EXPECT_STREQ(gdk_pixbuf_get_option(outcome.pixbuf, "x-dpi"), "299");
  EXPECT_STREQ(gdk_pixbuf_get_option(outcome.pixbuf, "y-dpi"), "150");
}

// ---- truncated and hostile files --------------------------------------------------

struct Refusal {
  GQuark domain;
  int code;
  std::string message;  // the loader's message (gdk_pixbuf_new_from_file puts the file name first)
};

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The loader's message: a whole one, or its start when it ends in a number.
bool SaysWhat(const std::string& message, const std::string& want) {
  if (want.empty() || EndsWith(message, want)) return true;
  return want.back() == ' ' && message.find(want) != std::string::npos;
}

// Loads the file both ways; each must fail as the refusal says, leaving
// nothing behind.
void ExpectRefused(const std::string& path, const Refusal& want) {
  LoadOutcome whole;
  LoadWhole(path, &whole);
  EXPECT_EQ(whole.pixbuf, nullptr);
  ASSERT_NE(whole.error, nullptr);
  EXPECT_EQ(whole.error->domain, want.domain) << whole.Message();
  EXPECT_EQ(whole.error->code, want.code) << whole.Message();
  EXPECT_TRUE(SaysWhat(whole.Message(), want.message)) << whole.Message();
  ExpectNothingLeft();
  for (const std::vector<size_t>& plan : PIECE_PLANS) {
    SCOPED_TRACE(PlanName(plan));
    Progress progress;
    LoadOutcome pieces;
    LoadInPieces(tooltest::ReadBytes(path), plan, &progress, &pieces);
    EXPECT_EQ(pieces.pixbuf, nullptr);
    ASSERT_NE(pieces.error, nullptr);
    EXPECT_EQ(pieces.error->code, want.code) << pieces.Message();
    EXPECT_TRUE(SaysWhat(pieces.Message(), want.message)) << pieces.Message();
    ExpectNothingLeft();
  }
}

const Refusal LINES_CUT = {GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "file is truncated at line "};
const Refusal HEADER_CUT = {GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                            "file is truncated in the header"};
// Bytes nothing claims: gdk-pixbuf's own refusal.
const Refusal UNKNOWN_TYPE = {GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_UNKNOWN_TYPE, ""};

size_t DataStart(const Bytes& bytes) { return 2 * (static_cast<size_t>(bytes[2]) << 8 | bytes[3]); }

bool ContentIsGem(const Bytes& bytes) {
  gchar* type = g_content_type_guess(nullptr, bytes.data(), bytes.size(), nullptr);
  const bool gem = std::string(type) == GEM_MIME_TYPE;
  g_free(type);
  return gem;
}

// A cut file is claimed while its first bytes still tell the type (six
// bytes; twenty for an XIMG file's marker). The decoder wants the whole
// header, an XIMG header's palette included, then finds the lines ending
// early.
const Refusal& CutRefusal(const Bytes& cut, size_t dataStart) {
  if (!ContentIsGem(cut)) return UNKNOWN_TYPE;
  if (cut.size() < dataStart) return HEADER_CUT;
  return LINES_CUT;
}

TEST(PixbufLoader, TruncatedFilesAreRefused) {
  tooltest::TempFolder folder;
  for (const std::string& sample : Samples()) {
    const Bytes bytes = tooltest::ReadBytes(sample);
    const size_t dataStart = DataStart(bytes);
    std::vector<size_t> lengths = {
        1, 5, 6, 15, 16, 17, 19, 20, 21, dataStart - 1, dataStart, bytes.size() - 1};
    for (size_t tenth = 1; tenth < 10; ++tenth) lengths.push_back(bytes.size() * tenth / 10);
    for (size_t length : lengths) {
      SCOPED_TRACE(sample + " cut to " + std::to_string(length) + " bytes");
      const std::string path = folder / "cut.img";
      const Bytes cut(bytes.begin(), bytes.begin() + static_cast<long>(length));
      tooltest::WriteFile(path, cut);
      ExpectRefused(path, CutRefusal(cut, dataStart));
    }
  }
}

struct Hostile {
  const char* what;
  Bytes bytes;
  Refusal refusal;
};

TEST(PixbufLoader, HostileFilesAreRefusedWithTheirLine) {
  using testkernel::HeaderFields;
  using testkernel::MakeImg;
  const Hostile cases[] = {
      {.what = "the largest header, no data",
       .bytes = MakeImg(HeaderFields{.planes = 8, .width = 65535, .height = 65535}, {0x00, 0x00, 0x00, 0x00}),
       .refusal =
           {GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
            "an image of 65535 x 65535 pixels needs 12885 MB, more than the 256 MB a GEM IMG image may "
            "take"}},
      {.what = "the decompression bomb: every line replicated",
       .bytes = ReplicatedBomb(),
       .refusal =
           {GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
            "an image of 65535 x 65535 pixels needs 12885 MB, more than the 256 MB a GEM IMG image may "
            "take"}},
      {.what = "the screen snapshot's bomb",
       .bytes = SnapshotBomb(),
       .refusal =
           {GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
            "an image of 65535 x 65535 pixels needs 12885 MB, more than the 256 MB a GEM IMG image may "
            "take"}},
      {.what = "the largest TIMG header, every line replicated",
       .bytes = MakeImg(HeaderFields{.planes = 15,
                                     .width = 65535,
                                     .height = 65535,
                                     .version = 3,
                                     .extension = testkernel::Extension::TIMG},
                        {0x00, 0x00, 0xFF, 0xFF, 0x7F, 0x7F}),
       .refusal =
           {GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
            "an image of 65535 x 65535 pixels needs 12885 MB, more than the 256 MB a GEM IMG image may "
            "take"}},
      {.what = "the largest 3-byte-pixel header",
       .bytes = MakeImg(HeaderFields{.planes = 1,
                                     .width = 65535,
                                     .height = 65535,
                                     .patternLength = 3,
                                     .headerWords = 9,
                                     .ninthWord = 3},
                        {0x00, 0xFF, 0x00, 0x00, 0x00}),
       .refusal =
           {GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
            "an image of 65535 x 65535 pixels needs 12885 MB, more than the 256 MB a GEM IMG image may "
            "take"}},
      // 21333 x 4000 RGB pixels, rows of 64000 bytes: the ceiling exactly.
      {.what = "a pixel wider than the ceiling allows",
       .bytes = MakeImg(HeaderFields{.planes = 1, .width = 21334, .height = 4000}, WhiteLine(21334)),
       .refusal =
           {GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
            "an image of 21334 x 4000 pixels needs 257 MB, more than the 256 MB a GEM IMG image may take"}},
      {.what = "the ceiling itself, one line of data",
       .bytes = MakeImg(HeaderFields{.planes = 1, .width = 21333, .height = 4000}, WhiteLine(21333)),
       .refusal = {GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "file is truncated at line 1"}},
      {.what = "a colour model other than RGB",
       .bytes = MakeImg(HeaderFields{.planes = 8, .width = 8, .height = 1, .ximg = true, .colourModel = 1},
                        {0x08}),
       .refusal = {GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_UNKNOWN_TYPE, "a GEM IMG colour model other than RGB"}},
      // Cut at the line's end, as viewers show such files; then the data ends.
      {.what = "a solid run past the end of the line",
       .bytes = MakeImg(HeaderFields{.planes = 1, .width = 8, .height = 2}, {0x05}),
       .refusal = {GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "file is truncated at line 1"}},
      // 16 pixels, lines of 2 bytes: a whole word, so that no reading of
      // padded planes can take the 3 bytes.
      {.what = "a bit string past the end of line 2",
       .bytes = MakeImg(HeaderFields{.planes = 1, .width = 16, .height = 4},
                        {0x82, 0x02, 0x80, 0x03, 0xAA, 0x55, 0x66}),
       .refusal = {GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "corrupt scan line at line 2"}},
      // 9 bytes: past the line's 4, and past the 8 of its planes padded to words.
      {.what = "a pattern run past the end of the line",
       .bytes = MakeImg(HeaderFields{.planes = 4, .width = 8, .height = 1, .patternLength = 3},
                        {0x00, 0x03, 0x11, 0x22, 0x33}),
       .refusal = {GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "corrupt scan line at line 0"}},
      {.what = "4000 x 4000 pixels, one line of data",
       .bytes = MakeImg(HeaderFields{.planes = 1, .width = 4000, .height = 4000}, {0x7F, 0x7F, 0x7F, 0x77}),
       .refusal = {GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "file is truncated at line 1"}},
      {.what = "no columns",
       .bytes = MakeImg(HeaderFields{.planes = 1, .width = 0, .height = 5}, Bytes(4, 0)),
       .refusal = {GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "the image has no pixels (0 x 5)"}},
      {.what = "no lines",
       .bytes = MakeImg(HeaderFields{.planes = 4, .width = 7, .height = 0}, Bytes(4, 0)),
       .refusal = {GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "the image has no pixels (7 x 0)"}},
      {.what = "5 planes in a basic header",
       .bytes = MakeImg(HeaderFields{.planes = 5, .width = 8, .height = 1}, {0x02}),
       .refusal = UNKNOWN_TYPE},
  };
  tooltest::TempFolder folder;
  for (const Hostile& hostile : cases) {
    SCOPED_TRACE(hostile.what);
    const std::string path = folder / "hostile.img";
    tooltest::WriteFile(path, hostile.bytes);
    ExpectRefused(path, hostile.refusal);
  }
}

// ---- which files are claimed --------------------------------------------------------

TEST(PixbufLoader, DiscImagesAreNotClaimed) {
  tooltest::TempFolder folder;
  for (const testkernel::DiscImage& disc : testkernel::DiscImagesNamedImg()) {
    SCOPED_TRACE(disc.what);
    const std::string path = folder / "disc.img";
    tooltest::WriteFile(path, disc.bytes);
    gchar* type = g_content_type_guess(path.c_str(), disc.bytes.data(), disc.bytes.size(), nullptr);
    EXPECT_STREQ(type, "application/x-raw-disk-image");
    g_free(type);
    EXPECT_EQ(FormatOf(path), "");
    ExpectRefused(path, UNKNOWN_TYPE);
  }
}

TEST(PixbufLoader, AGemFileNamedImgIsAGemImage) {
  const std::string sample = std::string(IMG_SAMPLES_DIR) + "/page.img";
  const Bytes bytes = tooltest::ReadBytes(sample);
  gchar* type = g_content_type_guess(sample.c_str(), bytes.data(), bytes.size(), nullptr);
  EXPECT_STREQ(type, GEM_MIME_TYPE);
  g_free(type);
}

// gdk-pixbuf's documented rule for one signature pattern.
bool PatternMatches(const GdkPixbufModulePattern& pattern, const Bytes& bytes) {
  const size_t length = std::strlen(pattern.prefix);
  if (bytes.size() < length) return false;
  for (size_t at = 0; at < length; ++at) {
    const char mask = pattern.mask != nullptr ? pattern.mask[at] : ' ';
    const uint8_t want = static_cast<uint8_t>(pattern.prefix[at]);
    const bool ok = mask == ' '   ? bytes[at] == want
                    : mask == '!' ? bytes[at] != want
                    : mask == 'z' ? bytes[at] == 0
                    : mask == 'n' ? bytes[at] != 0
                                  : true;
    if (!ok) return false;
  }
  return true;
}

GdkPixbufFormat* GemFormat() {
  GdkPixbufFormat* found = nullptr;
  GSList* formats = gdk_pixbuf_get_formats();
  for (GSList* item = formats; item != nullptr; item = item->next) {
    auto* format = static_cast<GdkPixbufFormat*>(item->data);
    if (TakeText(gdk_pixbuf_format_get_name(format)) == FORMAT_NAME) found = format;
  }
  g_slist_free(formats);
  return found;
}

bool SignatureClaims(const GdkPixbufFormat& format, const Bytes& bytes) {
  for (const GdkPixbufModulePattern* pattern = format.signature; pattern->prefix != nullptr; ++pattern)
    if (PatternMatches(*pattern, bytes)) return true;
  return false;
}

Bytes HeaderBytes(uint16_t version, uint16_t headerLength, uint16_t planes, const char* marker) {
  Bytes bytes;
  for (uint16_t word :
       {version, headerLength, planes, uint16_t{1}, uint16_t{85}, uint16_t{85}, uint16_t{8}, uint16_t{1}})
    testkernel::PutWord(bytes, word);
  bytes.insert(bytes.end(), marker, marker + 4);
  bytes.resize(64, 0);
  return bytes;
}

// The loaders cache's signature and the MIME magic claim exactly the
// headers that libgemimg's probe accepts.
TEST(PixbufLoader, TheSignatureIsTheLibrarysHeaderTest) {
  GdkPixbufFormat* format = GemFormat();
  ASSERT_NE(format, nullptr);
  EXPECT_EQ(TakeText(gdk_pixbuf_format_get_description(format)), "GEM IMG bit image");
  gchar** mimeTypes = gdk_pixbuf_format_get_mime_types(format);
  EXPECT_STREQ(mimeTypes[0], GEM_MIME_TYPE);
  g_strfreev(mimeTypes);

  int accepted = 0, tried = 0;
  std::vector<uint16_t> lengths;
  for (uint16_t length = 0; length <= 64; ++length) lengths.push_back(length);
  for (uint16_t length : {107, 203, 395, 779, 0x0108, 0x0109, 0x010B, 0x0208}) lengths.push_back(length);
  for (uint16_t version : {0x0001, 0x0100, 0x0002, 0x0101})
    for (uint16_t length : lengths)
      for (uint16_t planes : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 24, 32, 0x0101, 0x0108})
        for (const char* marker : {"\0\0\0\0", "XIMG", "XIMH", "ximg"}) {
          const Bytes bytes = HeaderBytes(version, length, planes, marker);
          gemimg_info info{};
          const bool libraryAccepts = gemimg_probe(bytes.data(), bytes.size(), &info) == GEMIMG_OK;
          gchar* type = g_content_type_guess(nullptr, bytes.data(), bytes.size(), nullptr);
          const bool magicClaims = std::string(type) == GEM_MIME_TYPE;
          g_free(type);
          const std::string header = "version " + std::to_string(version) + ", length " +
                                     std::to_string(length) + ", planes " + std::to_string(planes) +
                                     ", marker " + std::string(marker, 4);
          EXPECT_EQ(SignatureClaims(*format, bytes), libraryAccepts) << header;
          EXPECT_EQ(magicClaims, libraryAccepts) << header;
          accepted += libraryAccepts;
          ++tried;
        }
  std::printf("%d of %d headers accepted by libgemimg, claimed by the signature and the MIME magic\n",
              accepted, tried);
  EXPECT_GE(accepted, 6);
}

// The first bytes a pattern fixes, zeros where it leaves them free.
Bytes PatternBytes(const GdkPixbufModulePattern& pattern) {
  Bytes bytes(GEMIMG_PROBE_BYTES, 0);
  for (size_t at = 0; pattern.prefix[at] != '\0'; ++at)
    if (pattern.mask[at] == ' ') bytes[at] = static_cast<uint8_t>(pattern.prefix[at]);
  return bytes;
}

// Each pattern of the signature begins one header of the library's table,
// and each header of the table has its pattern at each version the probe
// reads (1 to 3).
TEST(PixbufLoader, EachHeaderShapeHasOnePatternAtEachVersion) {
  constexpr int VERSIONS = 3;
  GdkPixbufFormat* format = GemFormat();
  ASSERT_NE(format, nullptr);
  std::vector<std::vector<int>> patternsOfShape(gemimg_header_shape_count(), std::vector<int>(VERSIONS, 0));
  for (const GdkPixbufModulePattern* pattern = format->signature; pattern->prefix != nullptr; ++pattern) {
    const Bytes bytes = PatternBytes(*pattern);
    gemimg_info info{};
    ASSERT_EQ(gemimg_probe(bytes.data(), bytes.size(), &info), GEMIMG_OK) << pattern->prefix;
    ASSERT_TRUE(bytes[0] == 0 && bytes[1] >= 1 && bytes[1] <= VERSIONS) << pattern->prefix;
    for (size_t index = 0; index < gemimg_header_shape_count(); ++index) {
      const gemimg_header_shape* shape = gemimg_header_shape_at(index);
      if (shape->kind == info.kind && shape->header_words == info.header_words &&
          shape->planes == info.planes)
        ++patternsOfShape[index][bytes[1] - 1];
    }
  }
  EXPECT_EQ(patternsOfShape,
            std::vector<std::vector<int>>(gemimg_header_shape_count(), std::vector<int>(VERSIONS, 1)));
}

// ---- the desktop thumbnailer ----------------------------------------------------------

// What gdk-pixbuf's own programs need to load a sanitized loader.
std::vector<std::string> ToolSettings() {
  if (std::string(PIXBUF_TOOL_PRELOAD).empty()) return {};
  return {std::string("LD_PRELOAD=") + PIXBUF_TOOL_PRELOAD, "ASAN_OPTIONS=detect_leaks=0"};
}

// The settings go through env(1), so that they replace this process's own.
tooltest::RunResult Thumbnail(const std::string& image, const std::string& thumbnail,
                              const std::vector<std::string>& settings = {}) {
  std::vector<std::string> command = {"/usr/bin/env"};
  for (const std::vector<std::string>& group : {settings, ToolSettings()})
    command.insert(command.end(), group.begin(), group.end());
  command.insert(command.end(),
                 {GDK_PIXBUF_THUMBNAILER, "-s", std::to_string(THUMBNAIL_SIZE), image, thumbnail});
  return tooltest::Run(command);
}

// A copy of the loader in a folder of its own, and a loaders cache that
// names only it.
std::string CopyLoaderInto(const std::string& folder) {
  const std::string loader = folder + "/libpixbufloader-gemimg.so";
  fs::copy_file(PIXBUF_LOADER_PATH, loader);
  const std::string cache = folder + "/loaders.cache";
  tooltest::RunResult run = tooltest::Run({GDK_PIXBUF_QUERY_LOADERS, loader}, false, ToolSettings());
  EXPECT_EQ(run.status, 0) << run.err;
  tooltest::WriteFile(cache, run.out);
  return cache;
}

// The loader is libgemimg's decoder and nothing else: no filter, no
// kernel, nothing loaded at run time, and the library's functions kept
// inside it.
TEST(PixbufLoader, TheLoaderNeedsNothingBesideItself) {
  tooltest::TempFolder folder;
  const std::string sample = std::string(IMG_SAMPLES_DIR) + "/colours.img";
  const std::string cache = CopyLoaderInto(folder.Path());
  tooltest::RunResult run = Thumbnail(sample, folder / "colours.png", {"GDK_PIXBUF_MODULE_FILE=" + cache});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(tooltest::Exists(folder / "colours.png"));

  void* module = dlopen(PIXBUF_LOADER_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  EXPECT_NE(dlsym(module, "fill_info"), nullptr);
  EXPECT_NE(dlsym(module, "fill_vtable"), nullptr);
  for (const char* hidden : {"gemimg_decoder_new", "gemimg_probe", "fltLoad", "HostOpen"})
    EXPECT_EQ(dlsym(module, hidden), nullptr) << hidden;
  dlclose(module);
}

TEST(PixbufLoader, LoadsMapNoFilterAndNoKernel) {
  for (const std::string& sample : Samples()) {
    LoadOutcome whole;
    LoadWhole(sample, &whole);
    EXPECT_NE(whole.pixbuf, nullptr) << whole.Message();
  }
  const std::string maps = tooltest::ReadText("/proc/self/maps");
  EXPECT_NE(maps.find("libpixbufloader-gemimg.so"), std::string::npos);
  for (const char* absent : {"imgflt", "hostkernel", "libgemimg.so"})
    EXPECT_EQ(maps.find(absent), std::string::npos) << absent;
}

TEST(PixbufLoader, TheThumbnailerMakesThumbnails) {
  tooltest::TempFolder folder;
  for (const std::string& sample : Samples()) {
    SCOPED_TRACE(sample);
    const std::string thumbnail = folder / (fs::path(sample).stem().string() + ".png");
    tooltest::RunResult run = Thumbnail(sample, thumbnail);
    ASSERT_EQ(run.status, 0) << run.err;
    tooltest::Png png;
    ASSERT_TRUE(tooltest::ReadPng(thumbnail, &png));
    const RgbPicture full = ImgtoolPicture(sample);
    EXPECT_EQ(std::max(png.width, png.height), static_cast<uint32_t>(THUMBNAIL_SIZE));
    // The shape is kept, to the pixel.
    const double want = static_cast<double>(full.width) / full.height;
    EXPECT_NEAR(static_cast<double>(png.width) / png.height, want,
                2.0 / THUMBNAIL_SIZE * std::max(want, 1.0));
  }
}

// ---- loading as the bytes come -------------------------------------------------------

constexpr size_t PAGE_PIECE_BYTES = 4096;

std::vector<int> RowNumbers(int count) {
  std::vector<int> rows(static_cast<size_t>(count));
  for (int row = 0; row < count; ++row) rows[static_cast<size_t>(row)] = row;
  return rows;
}

// A viewer shows the page growing: rows are handed over while the bytes
// still come, long before the loader is closed.
TEST(PixbufLoader, APageFedInPiecesIsSeenGrowing) {
  tooltest::TempFolder folder;
  const Bytes page = TextPage();
  ASSERT_GT(page.size(), 8 * PAGE_PIECE_BYTES);
  tooltest::WriteFile(folder / "page.img", page);
  LoadOutcome whole;
  LoadWhole(folder / "page.img", &whole);
  ASSERT_NE(whole.pixbuf, nullptr) << whole.Message();
  Progress progress;
  LoadOutcome pieces;
  LoadInPieces(page, {PAGE_PIECE_BYTES}, &progress, &pieces);
  ASSERT_NE(pieces.pixbuf, nullptr) << pieces.Message();
  EXPECT_GT(progress.updatesBeforeClose, 1u);
  EXPECT_LE(progress.bytesAtFirstUpdate, GDK_PIXBUF_SNIFF_BYTES + PAGE_PIECE_BYTES);
  EXPECT_EQ(progress.updatedRows, RowNumbers(PAGE_HEIGHT));
  EXPECT_EQ(Compare(PixbufPicture(pieces.pixbuf), PixbufPicture(whole.pixbuf)), "identical");
  std::printf("%zu-byte page in %zu-byte pieces: %zu of %d rows updated before the loader was closed\n",
              page.size(), PAGE_PIECE_BYTES, progress.updatesBeforeClose, PAGE_HEIGHT);
}

// After a failed close the application still has the pixbuf it was given
// at area-prepared, with the rows decoded before the failure (as with
// gdk-pixbuf's PNG loader); the rest stays black.
TEST(PixbufLoader, AFailedCloseLeavesTheRowsDecodedSoFar) {
  tooltest::TempFolder folder;
  const Bytes page = TextPage();
  tooltest::WriteFile(folder / "page.img", page);
  LoadOutcome whole;
  LoadWhole(folder / "page.img", &whole);
  ASSERT_NE(whole.pixbuf, nullptr) << whole.Message();
  const RgbPicture full = PixbufPicture(whole.pixbuf);

  const Bytes cut(page.begin(), page.begin() + static_cast<long>(page.size() / 2));
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  for (size_t at = 0; at < cut.size(); at += PAGE_PIECE_BYTES)
    ASSERT_TRUE(gdk_pixbuf_loader_write(loader, cut.data() + at, std::min(PAGE_PIECE_BYTES, cut.size() - at),
                                        nullptr));
  GError* error = nullptr;
  EXPECT_FALSE(gdk_pixbuf_loader_close(loader, &error));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, GDK_PIXBUF_ERROR_CORRUPT_IMAGE);
  int truncatedAt = -1;
  EXPECT_EQ(std::sscanf(error->message, "file is truncated at line %d", &truncatedAt), 1) << error->message;
  g_error_free(error);
  EXPECT_GT(truncatedAt, 0);
  EXPECT_LT(truncatedAt, PAGE_HEIGHT);

  GdkPixbuf* partial = gdk_pixbuf_loader_get_pixbuf(loader);
  ASSERT_NE(partial, nullptr);
  const RgbPicture have = PixbufPicture(partial);
  ASSERT_EQ(have.height, PAGE_HEIGHT);
  const size_t decodedBytes = static_cast<size_t>(truncatedAt) * PAGE_WIDTH * 3;
  EXPECT_TRUE(
      std::equal(have.rgb.begin(), have.rgb.begin() + static_cast<long>(decodedBytes), full.rgb.begin()));
  EXPECT_TRUE(std::all_of(have.rgb.begin() + static_cast<long>(decodedBytes), have.rgb.end(),
                          [](uint8_t value) { return value == 0; }));
  g_object_unref(loader);
}

// ---- thumbnails: the size asked for, decoded to directly --------------------------

struct SizeAsked {
  std::string path;
  int width;
  int height;
};

// The pixbuf the loader prepares is the size asked for (gdk-pixbuf scales
// nothing: the rows updated are its rows), each pixel the mean of its box
// of the full image.
TEST(PixbufLoader, ASmallerSizeIsDecodedToDirectly) {
  tooltest::TempFolder folder;
  tooltest::WriteFile(folder / "page.img", TextPage());
  const std::string samples = IMG_SAMPLES_DIR;
  const SizeAsked cases[] = {
      {folder / "page.img", 91, 128},        {samples + "/colours.img", 43, 29},
      {samples + "/greys.img", 1, 1},        {samples + "/ximg/rgb.img", 64, 16},
      {samples + "/ximg/heat.img", 100, 37}, {samples + "/ximg/highcolour.img", 17, 40},
  };
  for (const SizeAsked& asked : cases) {
    SCOPED_TRACE(asked.path + " at " + std::to_string(asked.width) + " x " + std::to_string(asked.height));
    LoadOutcome whole;
    LoadWhole(asked.path, &whole);
    ASSERT_NE(whole.pixbuf, nullptr) << whole.Message();
    const RgbPicture full = PixbufPicture(whole.pixbuf);
    ASSERT_LE(asked.width, full.width);
    ASSERT_LE(asked.height, full.height);
    Progress progress;
    progress.wantWidth = asked.width;
    progress.wantHeight = asked.height;
    LoadOutcome pieces;
    LoadInPieces(tooltest::ReadBytes(asked.path), {PAGE_PIECE_BYTES}, &progress, &pieces);
    ASSERT_NE(pieces.pixbuf, nullptr) << pieces.Message();
    EXPECT_EQ(pieces.pixbuf, progress.prepared);
    EXPECT_EQ(progress.updatedRows, RowNumbers(asked.height));
    EXPECT_EQ(Compare(PixbufPicture(pieces.pixbuf), Reduced(full, asked.width, asked.height)), "identical");
  }
}

// A larger size is gdk-pixbuf's to make, from the file's own.
TEST(PixbufLoader, ALargerSizeIsScaledByGdkPixbuf) {
  const std::string sample = std::string(IMG_SAMPLES_DIR) + "/checker.img";
  Progress progress;
  LoadOutcome whole;
  LoadWhole(sample, &whole);
  ASSERT_NE(whole.pixbuf, nullptr) << whole.Message();
  progress.wantWidth = 2 * gdk_pixbuf_get_width(whole.pixbuf);
  progress.wantHeight = 3 * gdk_pixbuf_get_height(whole.pixbuf);
  LoadOutcome pieces;
  LoadInPieces(tooltest::ReadBytes(sample), {PAGE_PIECE_BYTES}, &progress, &pieces);
  ASSERT_NE(pieces.pixbuf, nullptr) << pieces.Message();
  EXPECT_EQ(gdk_pixbuf_get_width(pieces.pixbuf), progress.wantWidth);
  EXPECT_EQ(gdk_pixbuf_get_height(pieces.pixbuf), progress.wantHeight);
}

// The 17,749-byte bomb and the screen snapshot's: each thumbnail costs
// what a thumbnail costs. The thumbnailer runs through peak_memory, which
// reports the largest resident set of the program it starts.
TEST(PixbufLoader, TheBombsThumbnailsCostAFewMegabytes) {
  tooltest::TempFolder folder;
  const Bytes bomb = ReplicatedBomb();
  ASSERT_EQ(bomb.size(), BOMB_BYTES);
  for (const auto& [name, bytes] : {std::pair{"bomb", bomb}, std::pair{"snapshot_bomb", SnapshotBomb()}}) {
    SCOPED_TRACE(name);
    const std::string img = folder / (std::string(name) + ".img");
    const std::string png = folder / (std::string(name) + ".png");
    tooltest::WriteFile(img, bytes);
    std::vector<std::string> command = {PEAK_MEMORY_PATH, folder / "peak.txt", "/usr/bin/env"};
    for (const std::string& setting : ToolSettings()) command.push_back(setting);
    command.insert(command.end(), {GDK_PIXBUF_THUMBNAILER, "-s", std::to_string(THUMBNAIL_SIZE), img, png});
    tooltest::RunResult run = tooltest::Run(command);
    ASSERT_EQ(run.status, 0) << run.err;
    tooltest::Png thumbnailPng;
    ASSERT_TRUE(tooltest::ReadPng(png, &thumbnailPng));
    EXPECT_EQ(thumbnailPng.width, static_cast<uint32_t>(THUMBNAIL_SIZE));
    EXPECT_EQ(thumbnailPng.height, static_cast<uint32_t>(THUMBNAIL_SIZE));
    const long peakKilobytes = std::atol(tooltest::ReadText(folder / "peak.txt").c_str());
    std::printf("gdk-pixbuf-thumbnailer -s %d of the %zu-byte 65535 x 65535 file %s: peak %ld KB\n",
                THUMBNAIL_SIZE, bytes.size(), name, peakKilobytes);
    constexpr long THUMBNAIL_CEILING_KILOBYTES = 64 * 1024;
    EXPECT_LT(peakKilobytes, THUMBNAIL_CEILING_KILOBYTES);

    // In process, the same through gdk_pixbuf_new_from_file_at_size.
    GError* error = nullptr;
    GdkPixbuf* thumbnail =
        gdk_pixbuf_new_from_file_at_size(img.c_str(), THUMBNAIL_SIZE, THUMBNAIL_SIZE, &error);
    ASSERT_NE(thumbnail, nullptr) << error->message;
    EXPECT_EQ(gdk_pixbuf_get_width(thumbnail), THUMBNAIL_SIZE);
    g_object_unref(thumbnail);
  }
}

// ---- no temporary file ------------------------------------------------------------------

// Runs hold_load (FILE in pieces of 4 KiB) with TMPDIR set to folder.
std::vector<std::string> HoldLoadCommand(const std::string& file, const std::string& temporary, bool hold) {
  std::vector<std::string> command = {"/usr/bin/env", "TMPDIR=" + temporary};
  for (const std::string& setting : ToolSettings()) command.push_back(setting);
  command.insert(command.end(), {HOLD_LOAD_PATH, file, std::to_string(PAGE_PIECE_BYTES)});
  if (hold) command.push_back("hold");
  return command;
}

// A temporary folder nothing can be created in, not even by root: a
// regular file.
TEST(PixbufLoader, LoadsWithTheTemporaryFolderUnwritable) {
  tooltest::TempFolder folder;
  tooltest::WriteFile(folder / "page.img", TextPage());
  const std::string unwritable = folder / "not-a-folder";
  tooltest::WriteFile(unwritable, std::string("a file"));
  tooltest::RunResult load = tooltest::Run(HoldLoadCommand(folder / "page.img", unwritable, false));
  EXPECT_EQ(load.status, 0) << load.out << load.err;
  EXPECT_EQ(load.out, "updated\ndone 2480 3508\n");
  tooltest::RunResult thumbnail =
      Thumbnail(folder / "page.img", folder / "page.png", {"TMPDIR=" + unwritable});
  EXPECT_EQ(thumbnail.status, 0) << thumbnail.err;
  EXPECT_TRUE(tooltest::Exists(folder / "page.png"));
}

// The descriptors a process holds, as the paths they name.
std::vector<std::string> OpenPaths(pid_t process) {
  std::vector<std::string> paths;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(process) + "/fd")) {
    std::error_code error;
    const fs::path target = fs::read_symlink(entry.path(), error);
    if (!error) paths.push_back(target.string());
  }
  return paths;
}

// A load killed in mid-file (as a thumbnailer's time limit kills it)
// leaves nothing behind, and held nothing in the temporary folder while it
// ran.
TEST(PixbufLoader, ALoadKilledMidwayLeavesNothing) {
  tooltest::TempFolder folder;
  tooltest::WriteFile(folder / "page.img", TextPage());
  tooltest::TempFolder temporary;
  const std::vector<std::string> command = HoldLoadCommand(folder / "page.img", temporary.Path(), true);
  std::vector<char*> argv;
  for (const std::string& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  int output[2];
  ASSERT_EQ(pipe(output), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  posix_spawn_file_actions_addclose(&actions, output[0]);
  pid_t child = -1;
  ASSERT_EQ(posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(output[1]);
  std::string said;
  char buffer[256];
  ssize_t count = 0;
  while (said.find('\n') == std::string::npos && (count = read(output[0], buffer, sizeof buffer)) > 0)
    said.append(buffer, static_cast<size_t>(count));
  close(output[0]);
  EXPECT_EQ(said, "updated\n");
  // hold_load now waits, env(1) having become it, in the middle of the page.
  for (const std::string& path : OpenPaths(child)) {
    EXPECT_NE(path.rfind(temporary.Path(), 0), 0u) << path;
    EXPECT_EQ(path.find(".img"), std::string::npos) << path;
  }
  kill(child, SIGKILL);
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(temporary.Names(), std::vector<std::string>{});
}

}  // namespace
