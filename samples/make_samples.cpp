// SPDX-License-Identifier: MIT
// make_samples - writes the sample GEM IMG files of samples/ into a folder.
//
//   make_samples DIR
//
// The filter writes one-plane files only, so this program codes the
// records itself, with the test side's IMG writer (tests/support): a plain
// greedy coder (solid runs, pattern runs of one byte, bit strings) and,
// where a picture repeats a line, the vertical replication record
// 00 00 FF n in front of it.
//
//   page.img     1 plane, 260 x 260, 100 dpi: a text page with blank stretches
//   colours.img  4 planes, 133 x 120, 72 dpi: the sixteen colours as bars,
//                and rings of them
//   colours3.img 3 planes, 100 x 60, 72 dpi: the eight colours of a paint
//                program on an eight-colour display as bars, and rings
//   padded.img   1 plane, 88 x 32, 100 dpi: each line's 11 bytes padded to
//                a whole 16-bit word (12 bytes), as some writers store them
//   greys.img    8 planes, 203 x 100, 299 x 150 dpi: a grey ramp and a
//                wedge of sixteen steps
//   checker.img  1 plane, 100 x 80, 150 dpi: squares, each band of ten lines
//                stored once behind a vertical replication record
//
// and, in DIR/ximg, files with the XIMG header extension (the marker
// "XIMG" at byte 16, colour model 0 = RGB, then the palette: three words
// red, green, blue, 0 to 1000, for every value; plane 0 is the value's
// lowest bit at every depth):
//
//   sunset.img   4 planes, 128 x 96, 72 dpi, its own 16 colours: a sky
//                shading to orange, a sun, the sea
//   heat.img     8 planes, 160 x 64, 96 dpi, its own 256 colours (black,
//                red, yellow, white): a ramp above a ring pattern
//   texture.img  8 planes, 96 x 64, 96 dpi, no palette: grey 255 - value,
//                a ramp with rings
//   rgb.img      24-bit colour, 101 x 60, 96 dpi: three bytes a pixel, red,
//                green, blue, every line padded to 104 pixels; pattern
//                length 3, so that a pattern run repeats a pixel
//   highcolour.img  16 planes, 128 x 48, 96 dpi, no palette: a big-endian
//                word a pixel, red 5 bits, green 6, blue 5, coded as bit
//                strings of at most 254 bytes, as a screen grabber does
//
// and, in DIR/kinds, files of the other kinds real programs write:
//
//   stpalette.img  2 planes, 96 x 40, the 25-word header with the ninth word
//                0x0080 and 16 palette words 0x0RGB (3 bits a channel):
//                white, sky blue, orange and black bars, an orange square
//   sttt.img     4 planes, 64 x 32, "STTT", a count of 16 and the palette
//                words: greys and eight colours as bars, red and blue squares
//   snapshot.img version 3, 4 planes, 64 x 48, the fixed 16 colours: a
//                screen of a menu bar and a cyan window, in the records a
//                screen-snapshot program writes (runs across lines, 00 00 n
//                keeping bytes of the line above, 80 00 bit strings of 256)
//   timg.img     version 3, "TIMG", 15 planes, 48 x 32: bars of six colours,
//                a red and green wash
//   xrgb.img     32 planes, 40 x 24: an unused byte (FF), red, green, blue
//                a pixel: five bars above a grey ramp
//   padded24.img 24-bit colour, 100 x 30, each line padded to 112 pixels:
//                red, green, blue and white bands above a wash
//   bgr.img      the 9-word header with ninth word 3 over 1 plane, 64 x 24:
//                3 bytes a pixel, blue first, every count counting pixels
//
// The same program always writes the same bytes; a test compares its output
// with the committed files.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <system_error>
#include <vector>

#include "files.h"
#include "img_writer.h"

namespace {

using testkernel::Bytes;
using testkernel::HeaderFields;
using testkernel::Pixels;
using testkernel::RunChoice;

constexpr int MICRONS_100_DPI = 254;
constexpr int MICRONS_72_DPI = 353;
constexpr int MICRONS_299_DPI = 85;
constexpr int MICRONS_150_DPI = 169;
constexpr int MICRONS_96_DPI = 265;

// ---- pictures -------------------------------------------------------------

// One value per pixel, row after row.
struct Picture {
  int width;
  int height;
  std::vector<uint8_t> values;

  Picture(int w, int h) : width(w), height(h), values(static_cast<size_t>(w) * h, 0) {}
  uint8_t& At(int x, int y) { return values[static_cast<size_t>(y) * width + x]; }
  void Set(int x, int y, uint8_t value) {
    if (x >= 0 && x < width && y >= 0 && y < height) At(x, y) = value;
  }
  Pixels Row(int y) const {
    auto first = values.begin() + static_cast<long>(y) * width;
    return Pixels(first, first + width);
  }
};

Bytes HeaderOf(const Picture& picture, int planes, int pixelWidth, int pixelHeight) {
  return testkernel::MakeHeader(HeaderFields{.planes = planes,
                                             .width = picture.width,
                                             .height = picture.height,
                                             .pixelWidth = pixelWidth,
                                             .pixelHeight = pixelHeight});
}

// Each plane is coded on its own (PutPlaneRecords). Plane 0 holds the
// values' lowest bit.
Bytes EncodePicture(const Picture& picture, int planes, int pixelWidth, int pixelHeight) {
  Bytes out = HeaderOf(picture, planes, pixelWidth, pixelHeight);
  for (int y = 0; y < picture.height; ++y)
    testkernel::PutPlaneRecords(out, testkernel::LinePlanes(picture.Row(y), planes), planes,
                                RunChoice::EVERY_RUN);
  return out;
}

// Each plane padded to a whole 16-bit word with zero bytes, and coded so.
Bytes EncodeWordPaddedPicture(const Picture& picture, int planes, int pixelWidth, int pixelHeight) {
  Bytes out = HeaderOf(picture, planes, pixelWidth, pixelHeight);
  const int planeBytes = testkernel::PlaneBytes(picture.width);
  const int stride = planeBytes + planeBytes % 2;
  for (int y = 0; y < picture.height; ++y)
    testkernel::PutPlaneRecords(out, testkernel::LinePlanes(picture.Row(y), planes, false, stride), planes,
                                RunChoice::EVERY_RUN);
  return out;
}

// Every run of identical rows is stored once, behind a vertical
// replication record when it is longer than one row.
Bytes EncodeReplicatedPicture(const Picture& picture, int pixelWidth, int pixelHeight) {
  Bytes out = HeaderOf(picture, 1, pixelWidth, pixelHeight);
  int y = 0;
  while (y < picture.height) {
    Pixels row = picture.Row(y);
    int repeats = 1;
    while (y + repeats < picture.height && repeats < testkernel::MAX_REPLICATION &&
           picture.Row(y + repeats) == row)
      ++repeats;
    if (repeats > 1) testkernel::PutReplication(out, repeats);
    testkernel::PutRecords(out, testkernel::LinePlanes(row, 1), RunChoice::EVERY_RUN);
    y += repeats;
  }
  return out;
}

// ---- a small 5 x 7 font ---------------------------------------------------

constexpr int GLYPH_WIDTH = 5;
constexpr int GLYPH_HEIGHT = 7;
constexpr int GLYPH_ADVANCE = 6;

struct Glyph {
  char character;
  const char* rows[GLYPH_HEIGHT];
};

const Glyph FONT[] = {
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
    {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
    {'D', {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
    {'G', {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"}},
    {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'I', {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'J', {"..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."}},
    {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
    {'N', {"#...#", "#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#"}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
    {'Q', {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."}},
    {'X', {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"}},
    {'Y', {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."}},
    {'Z', {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"}},
    {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
    {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
    {'3', {"#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###."}},
    {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
    {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
    {'6', {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."}},
    {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
    {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
    {'9', {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."}},
    {'.', {".....", ".....", ".....", ".....", ".....", ".##..", ".##.."}},
    {',', {".....", ".....", ".....", ".....", ".##..", "..#..", ".#..."}},
    {'-', {".....", ".....", ".....", "#####", ".....", ".....", "....."}},
    {':', {".....", ".##..", ".##..", ".....", ".##..", ".##..", "....."}},
    {'\'', {"..#..", "..#..", ".#...", ".....", ".....", ".....", "....."}},
    {'/', {".....", "....#", "...#.", "..#..", ".#...", "#....", "....."}},
};

const Glyph* FindGlyph(char character) {
  for (const Glyph& glyph : FONT)
    if (glyph.character == character) return &glyph;
  return nullptr;  // a space, or a character the font lacks: left blank
}

// Draws text with its top left corner at (x, y), every font pixel a
// scale x scale square of `value`.
void DrawText(Picture& picture, int x, int y, const std::string& text, int scale, uint8_t value) {
  for (char character : text) {
    if (const Glyph* glyph = FindGlyph(character)) {
      for (int row = 0; row < GLYPH_HEIGHT; ++row)
        for (int column = 0; column < GLYPH_WIDTH; ++column)
          if (glyph->rows[row][column] == '#')
            for (int dy = 0; dy < scale; ++dy)
              for (int dx = 0; dx < scale; ++dx)
                picture.Set(x + column * scale + dx, y + row * scale + dy, value);
    }
    x += GLYPH_ADVANCE * scale;
  }
}

int TextWidth(const std::string& text, int scale) {
  return static_cast<int>(text.size()) * GLYPH_ADVANCE * scale - scale;
}

void FillBox(Picture& picture, int x0, int y0, int x1, int y1, uint8_t value) {
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) picture.Set(x, y, value);
}

void DrawFrame(Picture& picture, uint8_t value) {
  FillBox(picture, 0, 0, picture.width, 1, value);
  FillBox(picture, 0, picture.height - 1, picture.width, picture.height, value);
  FillBox(picture, 0, 0, 1, picture.height, value);
  FillBox(picture, picture.width - 1, 0, picture.width, picture.height, value);
}

// ---- the samples ----------------------------------------------------------

constexpr uint8_t INK = 1;
constexpr uint8_t PAPER = 0;

Bytes MakePage() {
  constexpr int WIDTH = 260;
  constexpr int HEIGHT = 260;
  constexpr int MARGIN = 16;
  constexpr int LINE_PITCH = 11;
  Picture page(WIDTH, HEIGHT);

  DrawText(page, MARGIN, 14, "GEM IMG", 3, INK);
  DrawText(page, MARGIN, 42, "A ONE PLANE SAMPLE PAGE", 1, INK);
  // A dotted rule: the byte AA over and over, a pattern run.
  for (int x = MARGIN; x < WIDTH - MARGIN; x += 2) page.Set(x, 56, INK);

  const char* first[] = {"EVERY LINE OF THIS PAGE IS CODED AS", "RUNS OF WHITE, RUNS OF BLACK AND",
                         "BIT STRINGS. A ONE BIT IS BLACK INK,", "A ZERO BIT IS WHITE PAPER."};
  int y = 68;
  for (const char* text : first) {
    DrawText(page, MARGIN, y, text, 1, INK);
    y += LINE_PITCH;
  }
  // A blank stretch, then a second paragraph.
  y += 30;
  const char* second[] = {"THE WHITE STRETCHES BETWEEN THE", "PARAGRAPHS ARE SOLID RUNS OF ZERO",
                          "BYTES: ONE RECORD FOR EACH LINE."};
  for (const char* text : second) {
    DrawText(page, MARGIN, y, text, 1, INK);
    y += LINE_PITCH;
  }
  // White text on a black bar: runs of FF bytes.
  y += 14;
  FillBox(page, MARGIN, y, WIDTH - MARGIN, y + 17, INK);
  const std::string banner = "WHITE ON BLACK";
  DrawText(page, (WIDTH - TextWidth(banner, 1)) / 2, y + 5, banner, 1, PAPER);

  const std::string footer = "PAGE 1 OF 1";
  DrawText(page, WIDTH - MARGIN - TextWidth(footer, 1), HEIGHT - 24, footer, 1, INK);
  return EncodePicture(page, 1, MICRONS_100_DPI, MICRONS_100_DPI);
}

int IntegerSquareRoot(int value) {
  int root = 0;
  while ((root + 1) * (root + 1) <= value) ++root;
  return root;
}

// Palette entries: 0 white, 1 red, ... 15 black. Integer arithmetic only,
// so that every build draws the same pixels.
Bytes MakeColours() {
  constexpr int WIDTH = 133;
  constexpr int HEIGHT = 120;
  constexpr int BAR_ROWS = 40;
  constexpr int COLOURS = 16;
  constexpr int RING_WIDTH = 3;
  constexpr int RING_RADIUS = 38;
  constexpr uint8_t BLACK = 15;
  Picture picture(WIDTH, HEIGHT);
  for (int y = 0; y < BAR_ROWS; ++y)
    for (int x = 0; x < WIDTH; ++x) picture.At(x, y) = static_cast<uint8_t>(x * COLOURS / WIDTH);

  // Distances in half pixels, from the centre of the area below the bars.
  const int centreX2 = WIDTH - 1;
  const int centreY2 = 2 * BAR_ROWS + (HEIGHT - BAR_ROWS) - 1;
  for (int y = BAR_ROWS; y < HEIGHT; ++y)
    for (int x = 0; x < WIDTH; ++x) {
      int dx = 2 * x - centreX2;
      int dy = 2 * y - centreY2;
      int distance2 = IntegerSquareRoot(dx * dx + dy * dy);
      if (distance2 < 2 * RING_RADIUS)
        picture.At(x, y) = static_cast<uint8_t>(1 + distance2 / (2 * RING_WIDTH) % (COLOURS - 1));
    }
  DrawFrame(picture, BLACK);
  return EncodePicture(picture, 4, MICRONS_72_DPI, MICRONS_72_DPI);
}

// The eight colours a paint program shows on an eight-colour display,
// values 0 to 7 of the sixteen: white, red, green, yellow, blue, magenta,
// cyan, light grey. Bars of them above rings, in a blue frame.
Bytes MakeEightColours() {
  constexpr int WIDTH = 100;
  constexpr int HEIGHT = 60;
  constexpr int BAR_ROWS = 24;
  constexpr int COLOURS = 8;
  constexpr int RING_WIDTH = 3;
  constexpr uint8_t BLUE = 4;
  Picture picture(WIDTH, HEIGHT);
  for (int y = 0; y < BAR_ROWS; ++y)
    for (int x = 0; x < WIDTH; ++x) picture.At(x, y) = static_cast<uint8_t>(x * COLOURS / WIDTH);
  const int centreX = WIDTH / 2;
  const int centreY = BAR_ROWS + (HEIGHT - BAR_ROWS) / 2;
  for (int y = BAR_ROWS; y < HEIGHT; ++y)
    for (int x = 0; x < WIDTH; ++x) {
      int dx = x - centreX;
      int dy = y - centreY;
      picture.At(x, y) = static_cast<uint8_t>(IntegerSquareRoot(dx * dx + dy * dy) / RING_WIDTH % COLOURS);
    }
  DrawFrame(picture, BLUE);
  return EncodePicture(picture, 3, MICRONS_72_DPI, MICRONS_72_DPI);
}

// 88 pixels make 11 bytes a line, padded here to 12. The first line is
// blank paper, coded as one run of 12 zero bytes: a record that crosses the
// line's 11 bytes, which tells a reader that the planes are padded.
Bytes MakeWordPadded() {
  constexpr int WIDTH = 88;
  constexpr int HEIGHT = 32;
  constexpr int INSET = 2;
  Picture picture(WIDTH, HEIGHT);
  FillBox(picture, INSET, INSET, WIDTH - INSET, INSET + 1, INK);
  FillBox(picture, INSET, HEIGHT - INSET - 1, WIDTH - INSET, HEIGHT - INSET, INK);
  FillBox(picture, INSET, INSET, INSET + 1, HEIGHT - INSET, INK);
  FillBox(picture, WIDTH - INSET - 1, INSET, WIDTH - INSET, HEIGHT - INSET, INK);
  const std::string text = "PADDED";
  DrawText(picture, (WIDTH - TextWidth(text, 2)) / 2, 9, text, 2, INK);
  return EncodeWordPaddedPicture(picture, 1, MICRONS_100_DPI, MICRONS_100_DPI);
}

uint8_t ReverseBits(uint8_t value) {
  uint8_t out = 0;
  for (int bit = 0; bit < 8; ++bit)
    if (value & (1 << bit)) out |= static_cast<uint8_t>(0x80 >> bit);
  return out;
}

// The 8-plane palette shows value v as grey 255 - (v with its bits
// mirrored), so grey g is the value mirror(255 - g).
uint8_t ValueForGrey(int grey) { return ReverseBits(static_cast<uint8_t>(255 - grey)); }

Bytes MakeGreys() {
  constexpr int WIDTH = 203;
  constexpr int HEIGHT = 100;
  constexpr int RAMP_ROWS = 50;
  constexpr int STEPS = 16;
  constexpr int STEP_GREY = 17;  // 16 steps from 255 down to 0
  Picture picture(WIDTH, HEIGHT);
  for (int y = 0; y < RAMP_ROWS; ++y)
    for (int x = 0; x < WIDTH; ++x) picture.At(x, y) = ValueForGrey(255 - x * 255 / (WIDTH - 1));
  for (int y = RAMP_ROWS; y < HEIGHT; ++y)
    for (int x = 0; x < WIDTH; ++x) picture.At(x, y) = ValueForGrey(255 - (x * STEPS / WIDTH) * STEP_GREY);
  DrawFrame(picture, ValueForGrey(0));
  return EncodePicture(picture, 8, MICRONS_299_DPI, MICRONS_150_DPI);
}

Bytes MakeChecker() {
  constexpr int WIDTH = 100;
  constexpr int HEIGHT = 80;
  constexpr int SQUARE = 10;
  Picture picture(WIDTH, HEIGHT);
  for (int y = 0; y < HEIGHT; ++y)
    for (int x = 0; x < WIDTH; ++x) picture.At(x, y) = static_cast<uint8_t>((x / SQUARE + y / SQUARE) % 2);
  return EncodeReplicatedPicture(picture, MICRONS_150_DPI, MICRONS_150_DPI);
}

// ---- XIMG samples ---------------------------------------------------------

constexpr char XIMG_FOLDER[] = "ximg";
constexpr int COLOUR_MODEL_RGB = 0;
constexpr int TRUE_COLOUR_PLANES = 24;
constexpr int RGB_BYTES = 3;
constexpr int PIXELS_PER_PADDED_GROUP = 8;  // 24-bit lines are padded to whole groups of 8 pixels
constexpr int MAX_PALETTE_CHANNEL = 1000;

using Rgb = std::array<int, 3>;  // red, green, blue

// A palette of 0 entries makes the header of a file without one.
Bytes MakeXimgHeader(int planes, int width, int height, int patternLength, int microns,
                     const std::vector<Rgb>& palette) {
  return testkernel::MakeHeader(HeaderFields{.planes = planes,
                                             .width = width,
                                             .height = height,
                                             .patternLength = patternLength,
                                             .pixelWidth = microns,
                                             .pixelHeight = microns,
                                             .ximg = true,
                                             .colourModel = COLOUR_MODEL_RGB,
                                             .palette = palette});
}

// Planes of an XIMG file hold the value's bits from the lowest up.
Bytes EncodeXimgPicture(const Picture& picture, int planes, int microns, const std::vector<Rgb>& palette) {
  Bytes out = MakeXimgHeader(planes, picture.width, picture.height, 1, microns, palette);
  for (int y = 0; y < picture.height; ++y)
    testkernel::PutPlaneRecords(out, testkernel::LinePlanes(picture.Row(y), planes), planes,
                                RunChoice::EVERY_RUN);
  return out;
}

int Mix(int from, int to, int step, int steps) { return from + (to - from) * step / steps; }

Rgb MixColour(const Rgb& from, const Rgb& to, int step, int steps) {
  return {Mix(from[0], to[0], step, steps), Mix(from[1], to[1], step, steps),
          Mix(from[2], to[2], step, steps)};
}

// 0-7 the sky from night blue to orange, 8 the sun, 9-13 the sea from
// light to deep, 14 the sun's glitter, 15 black.
Bytes MakeSunset() {
  constexpr int WIDTH = 128;
  constexpr int HEIGHT = 96;
  constexpr int HORIZON = 60;
  constexpr int SKY_COLOURS = 8;
  constexpr int SEA_COLOURS = 5;
  constexpr uint8_t SUN = 8;
  constexpr uint8_t SEA = 9;
  constexpr uint8_t GLITTER = 14;
  constexpr uint8_t BLACK = 15;
  std::vector<Rgb> palette;
  for (int i = 0; i < SKY_COLOURS; ++i) palette.push_back(MixColour({60, 80, 400}, {1000, 560, 120}, i, 7));
  palette.push_back({1000, 920, 300});
  for (int i = 0; i < SEA_COLOURS; ++i) palette.push_back(MixColour({250, 500, 700}, {30, 90, 300}, i, 4));
  palette.push_back({1000, 1000, 1000});
  palette.push_back({0, 0, 0});

  Picture picture(WIDTH, HEIGHT);
  for (int y = 0; y < HEIGHT; ++y)
    for (int x = 0; x < WIDTH; ++x)
      picture.At(x, y) = y < HORIZON
                             ? static_cast<uint8_t>(y * SKY_COLOURS / HORIZON)
                             : static_cast<uint8_t>(SEA + (y - HORIZON) * SEA_COLOURS / (HEIGHT - HORIZON));
  constexpr int SUN_X = 80;
  constexpr int SUN_RADIUS = 14;
  for (int y = HORIZON - SUN_RADIUS; y < HORIZON; ++y)
    for (int x = SUN_X - SUN_RADIUS; x <= SUN_X + SUN_RADIUS; ++x) {
      int dx = x - SUN_X;
      int dy = y - (HORIZON - 2);
      if (dx * dx + dy * dy <= SUN_RADIUS * SUN_RADIUS) picture.Set(x, y, SUN);
    }
  // The sun's path on the water: short dashes, narrowing towards the eye.
  for (int y = HORIZON + 2; y < HEIGHT - 4; y += 4) {
    int half = SUN_RADIUS - (y - HORIZON) / 4;
    for (int x = SUN_X - half; x <= SUN_X + half; ++x)
      if ((x / 3 + y / 4) % 2 == 0) picture.Set(x, y, GLITTER);
  }
  DrawFrame(picture, BLACK);
  return EncodeXimgPicture(picture, 4, MICRONS_72_DPI, palette);
}

// Black, red, yellow, white in three equal legs.
std::vector<Rgb> HeatPalette() {
  constexpr int LEG = 85;
  std::vector<Rgb> palette;
  for (int i = 0; i < 256; ++i) {
    int leg = i / LEG;
    int step = i % LEG;
    if (leg == 0) palette.push_back(MixColour({0, 0, 0}, {MAX_PALETTE_CHANNEL, 0, 0}, step, LEG));
    if (leg == 1) palette.push_back(MixColour({1000, 0, 0}, {1000, 1000, 0}, step, LEG));
    if (leg == 2) palette.push_back(MixColour({1000, 1000, 0}, {1000, 1000, 1000}, step, LEG));
    if (leg == 3) palette.push_back({1000, 1000, 1000});
  }
  return palette;
}

// A value ramp, left to right, above rings of values around the lower
// half's centre.
Picture RampWithRings(int width, int height) {
  Picture picture(width, height);
  const int rampRows = height / 2;
  for (int y = 0; y < rampRows; ++y)
    for (int x = 0; x < width; ++x) picture.At(x, y) = static_cast<uint8_t>(x * 255 / (width - 1));
  const int centreX = width / 2;
  const int centreY = rampRows + (height - rampRows) / 2;
  for (int y = rampRows; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      int dx = x - centreX;
      int dy = y - centreY;
      picture.At(x, y) = static_cast<uint8_t>(IntegerSquareRoot(dx * dx + dy * dy) * 8 % 256);
    }
  return picture;
}

Bytes MakeHeat() {
  Picture picture = RampWithRings(160, 64);
  return EncodeXimgPicture(picture, 8, MICRONS_96_DPI, HeatPalette());
}

Bytes MakeTexture() {
  Picture picture = RampWithRings(96, 64);
  return EncodeXimgPicture(picture, 8, MICRONS_96_DPI, {});
}

// Codes a 24-bit line, padded, as pattern runs of equal pixels (pattern
// length 3) and bit strings of whole pixels.
void EncodeRgbLine(const std::vector<Rgb>& pixels, Bytes& out) {
  constexpr size_t MAX_STRING_PIXELS = testkernel::MAX_BIT_STRING / RGB_BYTES;
  size_t at = 0;
  while (at < pixels.size()) {
    size_t run = 1;
    while (at + run < pixels.size() && run < testkernel::MAX_PATTERN_REPEATS &&
           pixels[at + run] == pixels[at])
      ++run;
    if (run >= 2) {
      out.push_back(0x00);
      out.push_back(static_cast<uint8_t>(run));
      for (int channel : pixels[at]) out.push_back(static_cast<uint8_t>(channel));
      at += run;
      continue;
    }
    size_t end = at + 1;
    while (end < pixels.size() && end - at < MAX_STRING_PIXELS &&
           !(end + 1 < pixels.size() && pixels[end + 1] == pixels[end]))
      ++end;
    out.push_back(0x80);
    out.push_back(static_cast<uint8_t>((end - at) * RGB_BYTES));
    for (size_t i = at; i < end; ++i)
      for (int channel : pixels[i]) out.push_back(static_cast<uint8_t>(channel));
    at = end;
  }
}

// Red grows to the right and green downwards over a blue wash, above
// bands of pure colours; black padding.
Bytes MakeRgb() {
  constexpr int WIDTH = 101;
  constexpr int HEIGHT = 60;
  constexpr int WASH_ROWS = 40;
  constexpr int PADDED =
      (WIDTH + PIXELS_PER_PADDED_GROUP - 1) / PIXELS_PER_PADDED_GROUP * PIXELS_PER_PADDED_GROUP;
  const Rgb bands[] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},     {255, 255, 0},
                       {0, 255, 255}, {255, 0, 255}, {255, 255, 255}, {0, 0, 0}};
  constexpr int BANDS = sizeof bands / sizeof bands[0];
  Bytes out = MakeXimgHeader(TRUE_COLOUR_PLANES, WIDTH, HEIGHT, RGB_BYTES, MICRONS_96_DPI, {});
  for (int y = 0; y < HEIGHT; ++y) {
    std::vector<Rgb> line(PADDED, Rgb{0, 0, 0});
    for (int x = 0; x < WIDTH; ++x)
      line[x] = y < WASH_ROWS ? Rgb{x * 255 / (WIDTH - 1), y * 255 / (WASH_ROWS - 1), 160}
                              : bands[x * BANDS / WIDTH];
    EncodeRgbLine(line, out);
  }
  return out;
}

// 16-bit high colour: red 5 bits, green 6, blue 5 in a big-endian word.
uint16_t HighColourWord(const Rgb& rgb) {
  return static_cast<uint16_t>((rgb[0] >> 3) << 11 | (rgb[1] >> 2) << 5 | (rgb[2] >> 3));
}

// A line of words as bit strings of at most 254 bytes: whole pixels.
void EncodeHighColourLine(const std::vector<Rgb>& pixels, Bytes& out) {
  constexpr size_t MAX_STRING_BYTES = 254;
  Bytes words;
  for (const Rgb& pixel : pixels) testkernel::PutWord(words, HighColourWord(pixel));
  for (size_t at = 0; at < words.size(); at += MAX_STRING_BYTES)
    testkernel::PutBitString(out, words.data() + at,
                             static_cast<int>(std::min(MAX_STRING_BYTES, words.size() - at)));
}

// Red grows to the right and green downwards over a blue wash, above
// bands of pure colours, as a screen grab of a desktop might show.
Bytes MakeHighColour() {
  constexpr int WIDTH = 128;
  constexpr int HEIGHT = 48;
  constexpr int WASH_ROWS = 32;
  constexpr int HIGH_COLOUR_PLANES = 16;
  constexpr int PATTERN_LENGTH = 2;  // a pixel's word
  const Rgb bands[] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},     {255, 255, 0},
                       {0, 255, 255}, {255, 0, 255}, {255, 255, 255}, {0, 0, 0}};
  constexpr int BANDS = sizeof bands / sizeof bands[0];
  Bytes out = MakeXimgHeader(HIGH_COLOUR_PLANES, WIDTH, HEIGHT, PATTERN_LENGTH, MICRONS_96_DPI, {});
  for (int y = 0; y < HEIGHT; ++y) {
    std::vector<Rgb> line(WIDTH);
    for (int x = 0; x < WIDTH; ++x)
      line[x] = y < WASH_ROWS ? Rgb{x * 255 / (WIDTH - 1), y * 255 / (WASH_ROWS - 1), 128}
                              : bands[x * BANDS / WIDTH];
    EncodeHighColourLine(line, out);
  }
  return out;
}

// ---- the other kinds real programs write (DIR/kinds) ----------------------

constexpr char KINDS_FOLDER[] = "kinds";

// An ST palette word: 3 bits a channel.
constexpr int StWord(int red, int green, int blue) { return red << 8 | green << 4 | blue; }

Bytes EncodePlanesWithHeader(const Picture& picture, int planes, HeaderFields fields) {
  fields.planes = planes;
  fields.width = picture.width;
  fields.height = picture.height;
  fields.pixelWidth = fields.pixelHeight = MICRONS_72_DPI;
  Bytes out = testkernel::MakeHeader(fields);
  for (int y = 0; y < picture.height; ++y)
    testkernel::PutPlaneRecords(out, testkernel::LinePlanes(picture.Row(y), planes), planes,
                                RunChoice::EVERY_RUN);
  return out;
}

// ST medium resolution's kind: 2 planes, the 25-word header whose ninth
// word 0x0080 is followed by 16 palette words. Its own four colours: 0
// white, 1 sky blue, 2 orange, 3 black. Four bars above (white, sky blue,
// orange, black), sky blue below with an orange square; a black frame.
Bytes MakeStPalette() {
  constexpr int WIDTH = 96;
  constexpr int HEIGHT = 40;
  constexpr int BAR_ROWS = 20;
  Picture picture(WIDTH, HEIGHT);
  for (int y = 0; y < BAR_ROWS; ++y)
    for (int x = 0; x < WIDTH; ++x) picture.At(x, y) = static_cast<uint8_t>(x / 24);
  FillBox(picture, 0, BAR_ROWS, WIDTH, HEIGHT, 1);
  FillBox(picture, 36, 24, 60, 36, 2);
  DrawFrame(picture, 3);
  return EncodePlanesWithHeader(
      picture, 2,
      HeaderFields{.extension = testkernel::Extension::ST_PALETTE,
                   .stPalette = {StWord(7, 7, 7), StWord(3, 5, 7), StWord(7, 4, 0), StWord(0, 0, 0)}});
}

// ST low resolution's kind with the "STTT" marker: 4 planes, a colour
// count of 16 and the palette words. Entries 0-7 greys from white down to
// black (7 to 0 a channel), 8-15 red, green, blue, yellow, magenta, cyan,
// orange, purple. The sixteen as bars 4 pixels wide above; squares of red
// and blue below.
Bytes MakeSttt() {
  constexpr int WIDTH = 64;
  constexpr int HEIGHT = 32;
  constexpr int BAR_ROWS = 16;
  constexpr uint8_t RED = 8;
  constexpr uint8_t BLUE = 10;
  std::vector<int> palette;
  for (int level = 7; level >= 0; --level) palette.push_back(StWord(level, level, level));
  for (int word : {StWord(7, 0, 0), StWord(0, 7, 0), StWord(0, 0, 7), StWord(7, 7, 0), StWord(7, 0, 7),
                   StWord(0, 7, 7), StWord(7, 3, 0), StWord(4, 0, 7)})
    palette.push_back(word);
  Picture picture(WIDTH, HEIGHT);
  for (int y = 0; y < HEIGHT; ++y)
    for (int x = 0; x < WIDTH; ++x)
      picture.At(x, y) = y < BAR_ROWS ? static_cast<uint8_t>(x / 4) : ((x / 8 + y / 8) % 2 ? BLUE : RED);
  return EncodePlanesWithHeader(picture, 4,
                                HeaderFields{.extension = testkernel::Extension::STTT, .stPalette = palette});
}

// ---- version 3: a screen-snapshot program's records ----------------------

// Whether a line's bytes are all one solid value: blank stretches go out
// as solid runs, which run on from line to line.
bool IsSolidLine(const Bytes& line) {
  return !line.empty() && (line[0] == 0x00 || line[0] == 0xFF) &&
         std::all_of(line.begin(), line.end(), [&](uint8_t b) { return b == line[0]; });
}

// Codes the decoded bytes of every line in the records of header version 3:
// one stream over all lines, so that a solid run goes on into the next
// line; 00 00 n where n + 1 bytes equal those of the line above (never in
// the first line); a line that lines after it repeat (not a blank one)
// behind 00 00 FF n; bit strings of up to 256 bytes (80 00 for 256).
Bytes EncodeSnapshotRecords(const std::vector<Bytes>& lines) {
  constexpr size_t MOST_KEPT = 255;  // 00 00 FE: FE + 1 bytes
  constexpr size_t LEAST_KEPT = 3;   // shorter stretches go out as they are
  constexpr size_t MOST_LITERAL = 256;
  constexpr size_t MOST_SOLID = 127;
  const size_t lineBytes = lines.empty() ? 0 : lines[0].size();
  // The lines that go out, a replicated one once.
  Bytes stream;
  std::vector<size_t> copiesAt;  // for each line that goes out: how many lines it stands for
  for (size_t y = 0; y < lines.size();) {
    size_t copies = 1;
    while (!IsSolidLine(lines[y]) && y + copies < lines.size() && copies < testkernel::MAX_REPLICATION &&
           lines[y + copies] == lines[y])
      ++copies;
    stream.insert(stream.end(), lines[y].begin(), lines[y].end());
    copiesAt.push_back(copies);
    y += copies;
  }
  Bytes out;
  Bytes literal;
  auto flush = [&] {
    if (literal.empty()) return;
    out.push_back(0x80);
    out.push_back(static_cast<uint8_t>(literal.size() == MOST_LITERAL ? 0 : literal.size()));
    out.insert(out.end(), literal.begin(), literal.end());
    literal.clear();
  };
  size_t at = 0;
  while (at < stream.size()) {
    if (at % lineBytes == 0 && copiesAt[at / lineBytes] > 1) {
      flush();
      testkernel::PutReplication(out, static_cast<int>(copiesAt[at / lineBytes]));
    }
    // No record but a bit string may run into a replicated line.
    size_t lineEnd = (at / lineBytes + 1) * lineBytes;
    size_t limit = stream.size();
    for (size_t next = lineEnd; next < stream.size(); next += lineBytes)
      if (copiesAt[next / lineBytes] > 1) {
        limit = next;
        break;
      }
    size_t kept = 0;
    while (at >= lineBytes && at + kept < limit && kept < MOST_KEPT &&
           stream[at + kept] == stream[at + kept - lineBytes])
      ++kept;
    if (kept >= LEAST_KEPT) {
      flush();
      out.insert(out.end(), {0x00, 0x00, static_cast<uint8_t>(kept - 1)});
      at += kept;
      continue;
    }
    const uint8_t value = stream[at];
    size_t run = 1;
    while (at + run < limit && run < MOST_SOLID && stream[at + run] == value) ++run;
    if ((value == 0x00 || value == 0xFF) && run >= 2) {
      flush();
      testkernel::PutSolidRun(out, value == 0xFF, static_cast<int>(run));
      at += run;
      continue;
    }
    literal.push_back(value);
    ++at;
    if (literal.size() == MOST_LITERAL || at == limit) flush();
  }
  flush();
  return out;
}

// Numbers that look random, the same every run.
uint8_t NoiseByte(uint32_t* state) {
  *state = *state * 1664525u + 1013904223u;
  return static_cast<uint8_t>(*state >> 24);
}

// A screen as the snapshot program stores it: version 3, 4 planes, the
// fixed 16 colours. White above (its first records run over several
// lines), a light grey menu bar with a black rule under it, a window of
// cyan with a black border and a red square in it (lines equal to the one
// above kept, or replicated), a band of noise at the bottom (long bit
// strings).
Bytes MakeSnapshot() {
  constexpr int WIDTH = 64;
  constexpr int HEIGHT = 48;
  constexpr int PLANES = 4;
  constexpr uint8_t RED = 1;
  constexpr uint8_t CYAN = 6;
  constexpr uint8_t LIGHT_GREY = 7;
  constexpr uint8_t BLACK = 15;
  Picture picture(WIDTH, HEIGHT);
  FillBox(picture, 0, 4, WIDTH, 11, LIGHT_GREY);
  FillBox(picture, 0, 11, WIDTH, 12, BLACK);
  FillBox(picture, 8, 16, 56, 38, BLACK);
  FillBox(picture, 9, 17, 55, 37, CYAN);
  FillBox(picture, 24, 22, 40, 32, RED);
  uint32_t noise = 7;
  for (int y = 40; y < HEIGHT; ++y)
    for (int x = 0; x < WIDTH; ++x) picture.At(x, y) = static_cast<uint8_t>(NoiseByte(&noise) % 16);
  std::vector<Bytes> lines;
  for (int y = 0; y < HEIGHT; ++y) lines.push_back(testkernel::LinePlanes(picture.Row(y), PLANES));
  Bytes out = testkernel::MakeHeader(HeaderFields{.planes = PLANES,
                                                  .width = WIDTH,
                                                  .height = HEIGHT,
                                                  .pixelWidth = MICRONS_72_DPI,
                                                  .pixelHeight = MICRONS_72_DPI,
                                                  .version = 3});
  Bytes records = EncodeSnapshotRecords(lines);
  out.insert(out.end(), records.begin(), records.end());
  return out;
}

// A 15-bit screen as the snapshot program stores it: version 3, "TIMG",
// 15 planes, a pixel's value red in bits 0-4, green 5-9, blue 10-14. Bars
// of red, green, blue, white, black and mid grey (16 of 31) above; below,
// red growing to the right and green downwards over a little blue.
Bytes MakeTimg() {
  constexpr int WIDTH = 48;
  constexpr int HEIGHT = 32;
  constexpr int PLANES = 15;
  constexpr int BAR_ROWS = 16;
  auto value = [](int red, int green, int blue) { return red | green << 5 | blue << 10; };
  const int bars[] = {value(31, 0, 0),   value(0, 31, 0), value(0, 0, 31),
                      value(31, 31, 31), value(0, 0, 0),  value(16, 16, 16)};
  std::vector<Bytes> lines;
  for (int y = 0; y < HEIGHT; ++y) {
    Bytes line(static_cast<size_t>(PLANES * testkernel::PlaneBytes(WIDTH)), 0);
    for (int x = 0; x < WIDTH; ++x) {
      int pixel = y < BAR_ROWS ? bars[x / 8] : value(x * 31 / (WIDTH - 1), (y - BAR_ROWS) * 2, 4);
      for (int k = 0; k < PLANES; ++k)
        if (pixel >> k & 1)
          line[static_cast<size_t>(k * testkernel::PlaneBytes(WIDTH) + x / 8)] |=
              static_cast<uint8_t>(0x80 >> (x % 8));
    }
    lines.push_back(line);
  }
  Bytes out = testkernel::MakeHeader(HeaderFields{.planes = PLANES,
                                                  .width = WIDTH,
                                                  .height = HEIGHT,
                                                  .pixelWidth = MICRONS_72_DPI,
                                                  .pixelHeight = MICRONS_72_DPI,
                                                  .version = 3,
                                                  .extension = testkernel::Extension::TIMG});
  Bytes records = EncodeSnapshotRecords(lines);
  out.insert(out.end(), records.begin(), records.end());
  return out;
}

// ---- colour pixels -------------------------------------------------------

// How a line of colour pixels is coded: pixels of pixelBytes bytes (the
// header's pattern length), and whether every count counts pixels (the
// 3-byte-pixel kind: a bit string of n is n pixels, a solid run of c is c
// black or white pixels, a pattern run of n repeats its pixel 3n times).
struct PixelCoding {
  size_t pixelBytes;
  bool countsPixels;
};

bool IsSolidPixel(const Bytes& pixel) {
  return std::all_of(pixel.begin(), pixel.end(), [&](uint8_t b) { return b == pixel[0]; }) &&
         (pixel[0] == 0x00 || pixel[0] == 0xFF);
}

// Pattern runs of equal pixels, solid runs of black or white ones where
// counts count pixels, bit strings of whole pixels between them.
void EncodePixelRow(const std::vector<Bytes>& pixels, const PixelCoding& coding, Bytes& out) {
  const size_t pixelsPerRepeat = coding.countsPixels ? 3 : 1;
  const size_t mostStringPixels =
      coding.countsPixels ? testkernel::MAX_BIT_STRING : testkernel::MAX_BIT_STRING / coding.pixelBytes;
  size_t literalFrom = 0;
  auto putLiterals = [&](size_t end) {
    while (literalFrom < end) {
      const size_t count = std::min(end - literalFrom, mostStringPixels);
      out.push_back(0x80);
      out.push_back(static_cast<uint8_t>(coding.countsPixels ? count : count * coding.pixelBytes));
      for (size_t i = literalFrom; i < literalFrom + count; ++i)
        out.insert(out.end(), pixels[i].begin(), pixels[i].end());
      literalFrom += count;
    }
  };
  size_t at = 0;
  while (at < pixels.size()) {
    size_t run = 1;
    while (at + run < pixels.size() && pixels[at + run] == pixels[at]) ++run;
    if (coding.countsPixels && IsSolidPixel(pixels[at]) && run >= 2) {
      putLiterals(at);
      const size_t count = std::min<size_t>(run, testkernel::MAX_SOLID_RUN);
      testkernel::PutSolidRun(out, pixels[at][0] == 0xFF, static_cast<int>(count));
      at += count;
      literalFrom = at;
      continue;
    }
    const size_t repeats = std::min<size_t>(run / pixelsPerRepeat, testkernel::MAX_PATTERN_REPEATS);
    if (repeats >= (coding.countsPixels ? 1u : 2u)) {
      putLiterals(at);
      testkernel::PutPatternRun(out, pixels[at], static_cast<int>(repeats));
      at += repeats * pixelsPerRepeat;
      literalFrom = at;
      continue;
    }
    ++at;
  }
  putLiterals(pixels.size());
}

Bytes Pixel(std::initializer_list<uint8_t> bytes) { return Bytes(bytes); }

// 32 planes, pattern length 4: a pixel is a byte its writer leaves
// unused (FF here, where an alpha channel would stand), then red, green,
// blue. Bars of red, green, blue, yellow and black above, a grey ramp
// below.
Bytes MakeXrgb() {
  constexpr int WIDTH = 40;
  constexpr int HEIGHT = 24;
  constexpr int BAR_ROWS = 12;
  const Bytes bars[] = {Pixel({0xFF, 255, 0, 0}), Pixel({0xFF, 0, 255, 0}), Pixel({0xFF, 0, 0, 255}),
                        Pixel({0xFF, 255, 255, 0}), Pixel({0xFF, 0, 0, 0})};
  Bytes out = testkernel::MakeHeader(HeaderFields{.planes = 32,
                                                  .width = WIDTH,
                                                  .height = HEIGHT,
                                                  .patternLength = 4,
                                                  .pixelWidth = MICRONS_96_DPI,
                                                  .pixelHeight = MICRONS_96_DPI,
                                                  .ximg = true});
  for (int y = 0; y < HEIGHT; ++y) {
    std::vector<Bytes> row;
    for (int x = 0; x < WIDTH; ++x) {
      const uint8_t grey = static_cast<uint8_t>(x * 255 / (WIDTH - 1));
      row.push_back(y < BAR_ROWS ? bars[x / 8] : Pixel({0xFF, grey, grey, grey}));
    }
    EncodePixelRow(row, PixelCoding{4, false}, out);
  }
  return out;
}

// 24-bit colour, 100 pixels wide, each line's pixels padded to a multiple
// of 16 (112 pixels), as a paint program's 24-bit writer stores them: 13
// bytes a plane, 14 stored. Bands of red, green, blue and white above, the
// white band's run going on over 4 pixels of padding and 8 black ones
// after it in a record of their own: the first line's records end at 104
// pixels, where an unpadded line ends, and only the lines after it tell.
// Below, red growing to the right and green downwards.
Bytes MakePadded24() {
  constexpr int WIDTH = 100;
  constexpr int HEIGHT = 30;
  constexpr int PADDED = 112;
  constexpr int UNPADDED = 104;
  constexpr int BAND_ROWS = 15;
  const Bytes bands[] = {Pixel({255, 0, 0}), Pixel({0, 255, 0}), Pixel({0, 0, 255}), Pixel({255, 255, 255})};
  Bytes out = testkernel::MakeHeader(HeaderFields{.planes = 24,
                                                  .width = WIDTH,
                                                  .height = HEIGHT,
                                                  .patternLength = 3,
                                                  .pixelWidth = MICRONS_96_DPI,
                                                  .pixelHeight = MICRONS_96_DPI,
                                                  .ximg = true});
  for (int y = 0; y < HEIGHT; ++y) {
    std::vector<Bytes> row;
    for (int x = 0; x < UNPADDED; ++x) {
      const int at = std::min(x, WIDTH - 1);
      row.push_back(y < BAND_ROWS ? bands[at / 25]
                                  : Pixel({static_cast<uint8_t>(at * 255 / (WIDTH - 1)),
                                           static_cast<uint8_t>((y - BAND_ROWS) * 17), 128}));
    }
    EncodePixelRow(row, PixelCoding{3, false}, out);
    testkernel::PutSolidRun(out, false, (PADDED - UNPADDED) * 3);
  }
  return out;
}

// The 9-word header whose ninth word is 3, over 1 plane: lines of 3 bytes
// a pixel, blue first, and every count counting pixels. Bars of blue,
// green, red and white above (pattern runs, and a solid run for white);
// below, a ramp of dark colours (bit strings) and black (a solid run).
Bytes MakeBgr() {
  constexpr int WIDTH = 64;
  constexpr int HEIGHT = 24;
  constexpr int BAR_ROWS = 12;
  const Bytes bars[] = {Pixel({255, 0, 0}), Pixel({0, 255, 0}), Pixel({0, 0, 255}), Pixel({255, 255, 255})};
  Bytes out = testkernel::MakeHeader(HeaderFields{.planes = 1,
                                                  .width = WIDTH,
                                                  .height = HEIGHT,
                                                  .patternLength = 3,
                                                  .pixelWidth = MICRONS_96_DPI,
                                                  .pixelHeight = MICRONS_96_DPI,
                                                  .headerWords = 9,
                                                  .ninthWord = 3});
  for (int y = 0; y < HEIGHT; ++y) {
    std::vector<Bytes> row;
    for (int x = 0; x < WIDTH; ++x) {
      if (y < BAR_ROWS)
        row.push_back(bars[x / 16]);
      else
        row.push_back(x < 48 ? Pixel({static_cast<uint8_t>(2 * x), static_cast<uint8_t>(y), 40})
                             : Pixel({0, 0, 0}));
    }
    EncodePixelRow(row, PixelCoding{3, true}, out);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_samples DIR\n");
    return 2;
  }
  const std::string folder = argv[1];
  struct Sample {
    const char* name;
    Bytes bytes;
  };
  const Sample samples[] = {
      {"page.img", MakePage()},   {"colours.img", MakeColours()},   {"colours3.img", MakeEightColours()},
      {"greys.img", MakeGreys()}, {"padded.img", MakeWordPadded()}, {"checker.img", MakeChecker()},
  };
  const Sample ximgSamples[] = {
      {"sunset.img", MakeSunset()},         {"heat.img", MakeHeat()},
      {"texture.img", MakeTexture()},       {"rgb.img", MakeRgb()},
      {"highcolour.img", MakeHighColour()},
  };
  bool ok = true;
  for (const Sample& sample : samples)
    ok = testkernel::WriteFileBytes("make_samples", folder + "/" + sample.name, sample.bytes) && ok;
  const std::string ximgFolder = folder + "/" + XIMG_FOLDER;
  std::error_code error;
  std::filesystem::create_directories(ximgFolder, error);
  if (error) {
    std::fprintf(stderr, "make_samples: %s: %s\n", ximgFolder.c_str(), error.message().c_str());
    return 1;
  }
  for (const Sample& sample : ximgSamples)
    ok = testkernel::WriteFileBytes("make_samples", ximgFolder + "/" + sample.name, sample.bytes) && ok;
  const Sample kindSamples[] = {
      {"stpalette.img", MakeStPalette()},
      {"sttt.img", MakeSttt()},
      {"snapshot.img", MakeSnapshot()},
      {"timg.img", MakeTimg()},
      {"xrgb.img", MakeXrgb()},
      {"padded24.img", MakePadded24()},
      {"bgr.img", MakeBgr()},
  };
  const std::string kindsFolder = folder + "/" + KINDS_FOLDER;
  std::filesystem::create_directories(kindsFolder, error);
  if (error) {
    std::fprintf(stderr, "make_samples: %s: %s\n", kindsFolder.c_str(), error.message().c_str());
    return 1;
  }
  for (const Sample& sample : kindSamples)
    ok = testkernel::WriteFileBytes("make_samples", kindsFolder + "/" + sample.name, sample.bytes) && ok;
  return ok ? 0 : 1;
}
