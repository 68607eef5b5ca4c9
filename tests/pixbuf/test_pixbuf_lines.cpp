// The pixbuf loader's LineCallback (gemimg::ReceiveLine) and its RGB rows,
// fed by the test as the filter would feed them: lines of 1, 4, 8 and 24
// bits with the palette in the bitmap, and the filter's broken promises.
#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "gemimg_filter.h"
#include "gemimg_lines.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int32_t EVERY_LINE_FLAGS = LINE_FLAGS_EVERY;

struct Feed {
  int32_t width;
  int32_t height;
  int32_t bitsPerPixel;
  std::vector<PaletteEntry> palette;  // as the filter installs it (empty: none)
  std::vector<Bytes> lines;           // at the file's depth
  Bytes rgb;                          // the rows the loader must make
};

// Rows of a test image, written where the loader's receiver asks.
struct Canvas {
  Bytes pixels;
  size_t rowStride = 0;
  int32_t begins = 0;
  std::vector<int32_t> rowsWritten;
};

bool BeginCanvas(void* context, const FileInfo& info, gemimg::RgbImage* image, gemimg::Failure*) {
  auto* canvas = static_cast<Canvas*>(context);
  ++canvas->begins;
  canvas->rowStride = static_cast<size_t>(info.width) * gemimg::RGB_BYTES_PER_PIXEL;
  canvas->pixels.assign(canvas->rowStride * static_cast<size_t>(info.height), 0xEE);
  *image = {canvas->pixels.data(), canvas->rowStride};
  return true;
}

void NoteRow(void* context, int32_t row) { static_cast<Canvas*>(context)->rowsWritten.push_back(row); }

struct Delivery {
  Canvas canvas;
  gemimg::LoadSession session;
  BitmapDesc bitmap{};
  FileInfo info{};
};

void Prepare(const Feed& feed, Delivery* delivery) {
  delivery->info.formatCode = IMG_FORMAT_CODE;
  delivery->info.width = feed.width;
  delivery->info.height = feed.height;
  delivery->info.bitsPerPixel = feed.bitsPerPixel;
  delivery->session.info = delivery->info;
  delivery->session.receiver = {&delivery->canvas, BeginCanvas, NoteRow};
  delivery->bitmap.paletteCount = static_cast<int32_t>(feed.palette.size());
  std::copy(feed.palette.begin(), feed.palette.end(), delivery->bitmap.palette);
}

int32_t Deliver(Delivery* delivery, Bytes line, int32_t index) {
  return gemimg::ReceiveLine(&delivery->info, &delivery->bitmap, line.data(), EVERY_LINE_FLAGS, index, 1,
                             reinterpret_cast<uintptr_t>(&delivery->session));
}

PaletteEntry Bgr(uint8_t blue, uint8_t green, uint8_t red) { return {blue, green, red, 0}; }

const std::vector<PaletteEntry> MONO = {Bgr(0, 0, 0), Bgr(255, 255, 255)};

std::vector<PaletteEntry> SixteenColours() {
  std::vector<PaletteEntry> entries;
  for (uint8_t i = 0; i < 16; ++i)
    entries.push_back(Bgr(i, static_cast<uint8_t>(16 * i), static_cast<uint8_t>(255 - i)));
  return entries;
}

std::vector<PaletteEntry> Greys() {
  std::vector<PaletteEntry> entries;
  for (int i = 0; i < 256; ++i)
    entries.push_back(
        Bgr(static_cast<uint8_t>(255 - i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(255 - i)));
  return entries;
}

Bytes Rgb(std::initializer_list<PaletteEntry> pixels) {
  Bytes out;
  for (const PaletteEntry& pixel : pixels) out.insert(out.end(), {pixel.red, pixel.green, pixel.blue});
  return out;
}

const PaletteEntry BLACK = Bgr(0, 0, 0);
const PaletteEntry WHITE = Bgr(255, 255, 255);

std::vector<Feed> Feeds() {
  const std::vector<PaletteEntry> sixteen = SixteenColours();
  const std::vector<PaletteEntry> greys = Greys();
  return {
      // 1 bit: pixel 0 in the top bit; the padding bits of the last byte unused.
      {.width = 10,
       .height = 1,
       .bitsPerPixel = 1,
       .palette = MONO,
       .lines = {{0xA0, 0xC0}},
       .rgb = Rgb({WHITE, BLACK, WHITE, BLACK, BLACK, BLACK, BLACK, BLACK, WHITE, WHITE})},
      // 4 bits: the left pixel in the high nibble; an odd width.
      {.width = 3,
       .height = 2,
       .bitsPerPixel = 4,
       .palette = sixteen,
       .lines = {{0x1F, 0x20}, {0x00, 0xF0}},
       .rgb = Rgb({sixteen[1], sixteen[15], sixteen[2], sixteen[0], sixteen[0], sixteen[15]})},
      // 4 bits with a smaller installed palette (an XIMG file of 2 planes).
      {.width = 4,
       .height = 1,
       .bitsPerPixel = 4,
       .palette = {Bgr(1, 2, 3), Bgr(4, 5, 6), Bgr(7, 8, 9), Bgr(10, 11, 12)},
       .lines = {{0x01, 0x23}},
       .rgb = Rgb({Bgr(1, 2, 3), Bgr(4, 5, 6), Bgr(7, 8, 9), Bgr(10, 11, 12)})},
      // 8 bits: one index a byte.
      {.width = 3,
       .height = 1,
       .bitsPerPixel = 8,
       .palette = greys,
       .lines = {{0x00, 0x80, 0xFF}},
       .rgb = Rgb({greys[0], greys[128], greys[255]})},
      // 24 bits: blue, green, red a pixel, no palette; widths off the 8-pixel padding.
      {.width = 1,
       .height = 1,
       .bitsPerPixel = 24,
       .palette = {},
       .lines = {{0x10, 0x20, 0x30}},
       .rgb = {0x30, 0x20, 0x10}},
      {.width = 9,
       .height = 2,
       .bitsPerPixel = 24,
       .palette = {},
       .lines = {{0, 0, 255, 0, 255, 0,  255, 0,  0,  1,  2,  3,  4, 5,
                  6, 7, 8,   9, 10,  11, 12,  13, 14, 15, 16, 17, 18},
                 Bytes(27, 0x7F)},
       .rgb =
           [] {
             Bytes rows = {255, 0, 0, 0, 255, 0,  0,  0,  255, 3,  2,  1,  6, 5,
                           4,   9, 8, 7, 12,  11, 10, 15, 14,  13, 18, 17, 16};
             rows.insert(rows.end(), 27, 0x7F);
             return rows;
           }()},
  };
}

TEST(PixbufLines, EveryDepthBecomesRgbRowsInOrder) {
  for (const Feed& feed : Feeds()) {
    SCOPED_TRACE("bits per pixel " + std::to_string(feed.bitsPerPixel) + ", width " +
                 std::to_string(feed.width));
    Delivery delivery;
    Prepare(feed, &delivery);
    for (int32_t index = 0; index < feed.height; ++index)
      ASSERT_EQ(Deliver(&delivery, feed.lines[static_cast<size_t>(index)], index), CALLBACK_GO_ON);
    EXPECT_EQ(delivery.canvas.begins, 1);
    EXPECT_EQ(delivery.canvas.pixels, feed.rgb);
    std::vector<int32_t> rows;
    for (int32_t index = 0; index < feed.height; ++index) rows.push_back(index);
    EXPECT_EQ(delivery.canvas.rowsWritten, rows);
    EXPECT_FALSE(delivery.session.stopped);
  }
}

TEST(PixbufLines, DirectColourRowsMatchTheReferenceConversion) {
  // Every byte value in every channel position, at a width of 120.
  const int32_t width = 120;
  Bytes bgr(static_cast<size_t>(width) * 3);
  for (size_t at = 0; at < bgr.size(); ++at) bgr[at] = static_cast<uint8_t>(at * 37 + 11);
  Bytes rgb(bgr.size());
  gemimg::ConvertLineToRgb(bgr.data(), width, 24, nullptr, rgb.data());
  for (int32_t x = 0; x < width; ++x)
    for (int channel = 0; channel < 3; ++channel)
      ASSERT_EQ(rgb[static_cast<size_t>(x * 3 + channel)], bgr[static_cast<size_t>(x * 3 + 2 - channel)])
          << x;
}

struct BrokenPromise {
  const char* what;
  int32_t bitsPerPixel;
  int32_t paletteCount;
  std::vector<int32_t> indices;  // line indices the filter hands over
  const char* message;
};

TEST(PixbufLines, ABrokenPromiseOfTheFilterStopsTheLoad) {
  const BrokenPromise cases[] = {
      {.what = "no palette for indexed lines",
       .bitsPerPixel = 8,
       .paletteCount = 0,
       .indices = {0},
       .message = "the GEM IMG filter installed 0 palette entries for 8-bit lines"},
      {.what = "more entries than a 4-bit line can index",
       .bitsPerPixel = 4,
       .paletteCount = 17,
       .indices = {0},
       .message = "the GEM IMG filter installed 17 palette entries for 4-bit lines"},
      {.what = "a palette for 24-bit lines",
       .bitsPerPixel = 24,
       .paletteCount = 2,
       .indices = {0},
       .message = "the GEM IMG filter installed 2 palette entries for 24-bit lines"},
      {.what = "a line skipped",
       .bitsPerPixel = 1,
       .paletteCount = 2,
       .indices = {0, 2},
       .message = "the GEM IMG filter delivered line 2 where line 1 was due"},
      {.what = "a line again",
       .bitsPerPixel = 1,
       .paletteCount = 2,
       .indices = {0, 0},
       .message = "the GEM IMG filter delivered line 0 where line 1 was due"},
      {.what = "a line past the height",
       .bitsPerPixel = 1,
       .paletteCount = 2,
       .indices = {0, 1, 2, 3},
       .message = "the GEM IMG filter delivered line 3 of an image of 3 lines"},
  };
  for (const BrokenPromise& broken : cases) {
    SCOPED_TRACE(broken.what);
    Feed feed{
        .width = 8, .height = 3, .bitsPerPixel = broken.bitsPerPixel, .palette = {}, .lines = {}, .rgb = {}};
    feed.palette.assign(static_cast<size_t>(broken.paletteCount), Bgr(9, 9, 9));
    Delivery delivery;
    Prepare(feed, &delivery);
    int32_t last = CALLBACK_GO_ON;
    for (int32_t index : broken.indices) last = Deliver(&delivery, Bytes(24, 0), index);
    EXPECT_NE(last, CALLBACK_GO_ON);
    EXPECT_TRUE(delivery.session.stopped);
    EXPECT_EQ(delivery.session.failure.message, broken.message);
  }
}

bool BeginWithoutMemory(void*, const FileInfo&, gemimg::RgbImage*, gemimg::Failure*) {
  throw std::bad_alloc();
}

TEST(PixbufLines, NothingIsThrownBackIntoTheFilter) {
  Feed feed{.width = 8, .height = 2, .bitsPerPixel = 1, .palette = MONO, .lines = {}, .rgb = {}};
  Delivery delivery;
  Prepare(feed, &delivery);
  delivery.session.receiver.begin = BeginWithoutMemory;
  EXPECT_NE(Deliver(&delivery, Bytes{0xFF}, 0), CALLBACK_GO_ON);
  EXPECT_TRUE(delivery.session.outOfMemory);
}

TEST(PixbufLines, FilterResultsInWords) {
  struct Case {
    int32_t result;
    int32_t linesDelivered;
    gemimg::FailureKind kind;
    const char* message;
  };
  const Case cases[] = {
      {ERR_CORRUPT, 812, gemimg::FailureKind::CORRUPT, "corrupt scan line at line 812"},
      {ERR_FORMAT, 0, gemimg::FailureKind::NOT_GEM_IMG, "not a GEM IMG file"},
      {ERR_READ, 0, gemimg::FailureKind::CORRUPT, "not a GEM IMG file (too short for a header)"},
      {ERR_NOMEM, 0, gemimg::FailureKind::NO_MEMORY, "out of memory"},
      {ERR_OPEN, 0, gemimg::FailureKind::FAILED, "cannot open the file"},
      {ERR_BPP, 0, gemimg::FailureKind::NOT_GEM_IMG, "bits per pixel not supported"},
      {-3, 0, gemimg::FailureKind::FAILED, "the GEM IMG filter failed with result -3"},
  };
  for (const Case& c : cases) {
    gemimg::Failure failure = gemimg::DescribeResult(c.result, c.linesDelivered);
    EXPECT_EQ(failure.kind, c.kind) << c.result;
    EXPECT_EQ(failure.message, c.message);
  }
}

}  // namespace
