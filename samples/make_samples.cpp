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
// The same program always writes the same bytes; a test compares its output
// with the committed files.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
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
  return ok ? 0 : 1;
}
