// The gemimg loader through the real gdk-pixbuf, as a viewer and the desktop
// thumbnailer use it. The test points gdk-pixbuf (and the programs it runs)
// at a private loaders cache (GDK_PIXBUF_MODULE_FILE, written by
// gdk-pixbuf-query-loaders for the built loader) and a private MIME database
// holding gemimg.xml (XDG_DATA_DIRS).
// Pixels are held to imgtool's PPM of the same file.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "gemimg_filter.h"
#include "hostkernel.h"
#include "img_bytes.h"
#include "tool_helpers.h"

namespace {

using tooltest::Bytes;
namespace fs = std::filesystem;

constexpr char GEM_MIME_TYPE[] = "image/x-gem";
constexpr char FORMAT_NAME[] = "gemimg";
constexpr int THUMBNAIL_SIZE = 128;
constexpr size_t GDK_PIXBUF_SNIFF_BYTES = 4096;

// ---- the process's environment -----------------------------------------------

// Set before glib's first call, which reads them once. The loader spools
// into g_get_tmp_dir() (TMPDIR); a folder of this process's own shows what
// is left behind.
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

PrivateEnvironment spoolFolder;

// Nothing the loader or the filter took may outlive a load.
void ExpectNothingLeft() {
  EXPECT_EQ(HostKernelLiveBlocks(nullptr, 0), 0) << "kernel blocks still live";
  EXPECT_EQ(HostKernelOpenHandles(nullptr, 0), 0) << "kernel handles still open";
  EXPECT_EQ(spoolFolder.Names(), std::vector<std::string>{}) << "temporary files left";
}

// ---- images -------------------------------------------------------------------

struct RgbPicture {
  int width = 0;
  int height = 0;
  Bytes rgb;  // rows of width * 3 bytes, no padding
};

bool ReadPpm(const std::string& path, RgbPicture* picture) {
  const std::string bytes = tooltest::ReadText(path);
  int maxValue = 0;
  int consumed = 0;
  if (std::sscanf(bytes.c_str(), "P6 %d %d %d%n", &picture->width, &picture->height, &maxValue, &consumed) !=
      3)
    return false;
  const size_t size = static_cast<size_t>(picture->width) * static_cast<size_t>(picture->height) * 3;
  const size_t start = static_cast<size_t>(consumed) + 1;  // one white-space byte after the maximum
  if (maxValue != 255 || bytes.size() != start + size) return false;
  picture->rgb.assign(bytes.begin() + static_cast<long>(start), bytes.end());
  return true;
}

RgbPicture PixbufPicture(GdkPixbuf* pixbuf) {
  RgbPicture picture;
  picture.width = gdk_pixbuf_get_width(pixbuf);
  picture.height = gdk_pixbuf_get_height(pixbuf);
  EXPECT_EQ(gdk_pixbuf_get_n_channels(pixbuf), 3);
  EXPECT_FALSE(gdk_pixbuf_get_has_alpha(pixbuf));
  EXPECT_EQ(gdk_pixbuf_get_bits_per_sample(pixbuf), 8);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  const size_t stride = static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf));
  const size_t rowBytes = static_cast<size_t>(picture.width) * 3;
  for (int y = 0; y < picture.height; ++y) {
    const guint8* row = pixels + static_cast<size_t>(y) * stride;
    picture.rgb.insert(picture.rgb.end(), row, row + rowBytes);
  }
  return picture;
}

// "identical", or where the first difference lies.
std::string Compare(const RgbPicture& have, const RgbPicture& want) {
  if (have.width != want.width || have.height != want.height)
    return "size " + std::to_string(have.width) + " x " + std::to_string(have.height) + ", want " +
           std::to_string(want.width) + " x " + std::to_string(want.height);
  auto [at, wantAt] = std::mismatch(have.rgb.begin(), have.rgb.end(), want.rgb.begin());
  if (at == have.rgb.end()) return "identical";
  const size_t offset = static_cast<size_t>(at - have.rgb.begin());
  const size_t pixel = offset / 3;
  return "pixel (" + std::to_string(pixel % static_cast<size_t>(want.width)) + ", " +
         std::to_string(pixel / static_cast<size_t>(want.width)) + ") channel " + std::to_string(offset % 3) +
         ": have " + std::to_string(*at) + ", want " + std::to_string(*wantAt);
}

std::vector<std::string> Samples() {
  std::vector<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(IMG_SAMPLES_DIR))
    if (entry.path().extension() == ".img") paths.push_back(entry.path().string());
  std::sort(paths.begin(), paths.end());
  return paths;
}

RgbPicture ImgtoolPicture(const std::string& imgPath) {
  tooltest::TempFolder folder;
  const std::string ppm = folder / "out.ppm";
  tooltest::RunResult run = tooltest::RunImgtool({"convert", imgPath, ppm});
  EXPECT_EQ(run.status, 0) << run.err;
  RgbPicture picture;
  EXPECT_TRUE(ReadPpm(ppm, &picture)) << ppm;
  return picture;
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
  int sizeCalls = 0;
  size_t bytesAtSize = 0;  // bytes written when the size was announced
  int width = 0;
  int height = 0;
  int preparedCalls = 0;
  std::vector<int> updatedRows;  // one entry per row of each update, in order
  size_t bytesWritten = 0;
};

void OnSize(GdkPixbufLoader*, int width, int height, gpointer data) {
  auto* progress = static_cast<Progress*>(data);
  ++progress->sizeCalls;
  progress->bytesAtSize = progress->bytesWritten;
  progress->width = width;
  progress->height = height;
}

void OnPrepared(GdkPixbufLoader*, gpointer data) { ++static_cast<Progress*>(data)->preparedCalls; }

void OnUpdated(GdkPixbufLoader*, int, int y, int, int height, gpointer data) {
  for (int row = y; row < y + height; ++row) static_cast<Progress*>(data)->updatedRows.push_back(row);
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
  imgtool::FilterModule module;
  std::string openError;
  ASSERT_TRUE(imgtool::OpenFilterModule(IMGFLT_MODULE_PATH, &module, &openError)) << openError;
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
    FileInfo info{};
    gemimg::Failure failure;
    EXPECT_TRUE(gemimg::ProbeGemFile(module, sample, &info, &failure)) << failure.message;
    std::printf("| %s | %d x %d | %d | %s | %s |\n", fs::relative(sample, IMG_SAMPLES_DIR).c_str(),
                want.width, want.height, info.bitsPerPixel, wholeVerdict.c_str(), piecesVerdict.c_str());
  }
  imgtool::CloseFilterModule(&module);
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

TEST(PixbufLoader, RowsArriveAsTheFilterDeliversThem) {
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

const Refusal CORRUPT_LINE = {GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "corrupt scan line at line "};
const Refusal SHORT_HEADER = {GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                              "not a GEM IMG file (too short for a header)"};
// Bytes nothing claims: gdk-pixbuf's own refusal.
const Refusal UNKNOWN_TYPE = {GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_UNKNOWN_TYPE, ""};

// The filter's refusal of a file cut inside its header: as truncated as
// one cut inside its lines.
const Refusal HEADER_CUT = {GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "corrupt scan line at line 0"};

size_t DataStart(const Bytes& bytes) { return 2 * (static_cast<size_t>(bytes[2]) << 8 | bytes[3]); }

bool ContentIsGem(const Bytes& bytes) {
  gchar* type = g_content_type_guess(nullptr, bytes.data(), bytes.size(), nullptr);
  const bool gem = std::string(type) == GEM_MIME_TYPE;
  g_free(type);
  return gem;
}

// A cut file is claimed while its first bytes still tell the type (six
// bytes; twenty for an XIMG file's marker). The filter reads a header of
// 16 bytes or more, wants an XIMG header's palette whole, then finds a line
// that ends early.
const Refusal& CutRefusal(const Bytes& cut, size_t dataStart) {
  if (!ContentIsGem(cut)) return UNKNOWN_TYPE;
  if (cut.size() < 16) return SHORT_HEADER;
  if (cut.size() < dataStart) return HEADER_CUT;
  return CORRUPT_LINE;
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

TEST(PixbufLoader, HostileFilesGiveTheFiltersMeaning) {
  using testkernel::HeaderFields;
  using testkernel::MakeImg;
  const Hostile cases[] = {
      {.what = "the largest header, no data",
       .bytes = MakeImg(HeaderFields{.planes = 8, .width = 65535, .height = 65535}, {0x00, 0x00, 0x00, 0x00}),
       .refusal = {GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "corrupt scan line at line 0"}},
      {.what = "a solid run past the end of the line",
       .bytes = MakeImg(HeaderFields{.planes = 1, .width = 8, .height = 2}, {0x05}),
       .refusal = {GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "corrupt scan line at line 0"}},
      {.what = "a bit string past the end of line 2",
       .bytes =
           MakeImg(HeaderFields{.planes = 1, .width = 8, .height = 4}, {0x81, 0x01, 0x80, 0x02, 0xAA, 0x55}),
       .refusal = {GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "corrupt scan line at line 2"}},
      {.what = "a pattern run past the end of the line",
       .bytes = MakeImg(HeaderFields{.planes = 4, .width = 8, .height = 1, .patternLength = 3},
                        {0x00, 0x02, 0x11, 0x22, 0x33}),
       .refusal = {GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "corrupt scan line at line 0"}},
      {.what = "4000 x 4000 pixels, one line of data",
       .bytes = MakeImg(HeaderFields{.planes = 1, .width = 4000, .height = 4000}, {0x7F, 0x7F, 0x7F, 0x77}),
       .refusal = {GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "corrupt scan line at line 1"}},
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

Bytes DiscImage(std::initializer_list<std::pair<size_t, Bytes>> pieces) {
  Bytes image(64 * 1024, 0);
  for (const auto& [at, bytes] : pieces)
    std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<long>(at));
  return image;
}

TEST(PixbufLoader, DiscImagesAreNotClaimed) {
  const Bytes bootSignature = {0x55, 0xAA};
  const std::pair<const char*, Bytes> images[] = {
      {"empty disc", DiscImage({})},
      {"FAT floppy", DiscImage({{0, {0xEB, 0x3C, 0x90, 'M', 'S', 'D', 'O', 'S', '5', '.', '0', 0x00, 0x02}},
                                {510, bootSignature}})},
      {"partition table", DiscImage({{446, {0x80, 0x00, 0x01, 0x00, 0x83}}, {510, bootSignature}})},
      {"version 1 with 5 planes", DiscImage({{0, {0x00, 0x01, 0x00, 0x08, 0x00, 0x05}}})},
  };
  tooltest::TempFolder folder;
  for (const auto& [what, bytes] : images) {
    SCOPED_TRACE(what);
    const std::string path = folder / "disc.img";
    tooltest::WriteFile(path, bytes);
    gchar* type = g_content_type_guess(path.c_str(), bytes.data(), bytes.size(), nullptr);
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
// headers that the filter's probe accepts.
TEST(PixbufLoader, TheSignatureIsTheFiltersHeaderTest) {
  GdkPixbufFormat* format = GemFormat();
  ASSERT_NE(format, nullptr);
  EXPECT_EQ(TakeText(gdk_pixbuf_format_get_description(format)), "GEM IMG bit image");
  gchar** mimeTypes = gdk_pixbuf_format_get_mime_types(format);
  EXPECT_STREQ(mimeTypes[0], GEM_MIME_TYPE);
  g_strfreev(mimeTypes);

  imgtool::FilterModule module;
  std::string error;
  ASSERT_TRUE(imgtool::OpenFilterModule(IMGFLT_MODULE_PATH, &module, &error)) << error;
  tooltest::TempFolder folder;
  const std::string path = folder / "header.img";
  int accepted = 0, tried = 0;
  std::vector<uint16_t> lengths;
  for (uint16_t length = 0; length <= 64; ++length) lengths.push_back(length);
  for (uint16_t length : {107, 203, 395, 779, 0x0108, 0x0109, 0x010B, 0x0208}) lengths.push_back(length);
  for (uint16_t version : {0x0001, 0x0100, 0x0002, 0x0101})
    for (uint16_t length : lengths)
      for (uint16_t planes : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 24, 32, 0x0101, 0x0108})
        for (const char* marker : {"\0\0\0\0", "XIMG", "XIMH", "ximg"}) {
          const Bytes bytes = HeaderBytes(version, length, planes, marker);
          tooltest::WriteFile(path, bytes);
          FileInfo info{};
          gemimg::Failure failure;
          const bool filterAccepts = gemimg::ProbeGemFile(module, path, &info, &failure);
          gchar* type = g_content_type_guess(nullptr, bytes.data(), bytes.size(), nullptr);
          const bool magicClaims = std::string(type) == GEM_MIME_TYPE;
          g_free(type);
          const std::string header = "version " + std::to_string(version) + ", length " +
                                     std::to_string(length) + ", planes " + std::to_string(planes) +
                                     ", marker " + std::string(marker, 4);
          EXPECT_EQ(SignatureClaims(*format, bytes), filterAccepts) << header;
          EXPECT_EQ(magicClaims, filterAccepts) << header;
          accepted += filterAccepts;
          ++tried;
        }
  imgtool::CloseFilterModule(&module);
  std::printf("%d of %d headers accepted by the filter, claimed by the signature and the MIME magic\n",
              accepted, tried);
  EXPECT_GE(accepted, 6);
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

TEST(PixbufLoader, TheLoaderTakesTheFilterBesideItself) {
  tooltest::TempFolder folder;
  const std::string sample = std::string(IMG_SAMPLES_DIR) + "/colours.img";
  const std::string cache = CopyLoaderInto(folder.Path());
  fs::copy_file(IMGFLT_MODULE_PATH, folder / "imgflt.so");
  tooltest::RunResult run = Thumbnail(sample, folder / "colours.png", {"GDK_PIXBUF_MODULE_FILE=" + cache});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(tooltest::Exists(folder / "colours.png"));
}

TEST(PixbufLoader, WithoutTheFilterTheLoaderSaysWhereItLooked) {
  tooltest::TempFolder folder;
  const std::string sample = std::string(IMG_SAMPLES_DIR) + "/colours.img";
  const std::string cache = CopyLoaderInto(folder.Path());
  tooltest::RunResult run = Thumbnail(sample, folder / "colours.png", {"GDK_PIXBUF_MODULE_FILE=" + cache});
  EXPECT_NE(run.status, 0);
  const std::string beside = folder / "imgflt.so";
  EXPECT_NE(run.err.find("the GEM IMG filter imgflt.so is not installed (looked for " + beside + ", "),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("/imgflt/imgflt.so, "), std::string::npos) << run.err;
  EXPECT_FALSE(tooltest::Exists(folder / "colours.png"));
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

}  // namespace
