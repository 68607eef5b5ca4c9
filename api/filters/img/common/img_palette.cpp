// SPDX-License-Identifier: MIT
// img_palette.cpp - the fixed palettes of 1-, 4- and 8-plane files, and an
// XIMG file's own.
#include "img_palette.h"

#include "img_format.h"

namespace img {
namespace {

struct Colour {
  uint8_t red;
  uint8_t green;
  uint8_t blue;
};

// A pixel with no bit set is paper, and paper is white in every depth: a 1
// bit of a 1-plane line is black ink.
constexpr Colour MONO_PALETTE[] = {{255, 255, 255}, {0, 0, 0}};

constexpr Colour COLOUR16_PALETTE[] = {
    {255, 255, 255}, {255, 0, 0},     {0, 255, 0},   {255, 255, 0}, {0, 0, 255}, {255, 0, 255},
    {0, 255, 255},   {170, 170, 170}, {85, 85, 85},  {170, 0, 0},   {0, 170, 0}, {170, 170, 0},
    {0, 0, 170},     {170, 0, 170},   {0, 170, 170}, {0, 0, 0},
};

constexpr int32_t MONO_COUNT = sizeof MONO_PALETTE / sizeof MONO_PALETTE[0];
constexpr int32_t COLOUR16_COUNT = sizeof COLOUR16_PALETTE / sizeof COLOUR16_PALETTE[0];
constexpr int32_t GREY_COUNT = PALETTE_ENTRIES;

PaletteEntry ToEntry(Colour colour) { return PaletteEntry{colour.blue, colour.green, colour.red, 0}; }

// round(c x 255 / 1000), halves up; above 1000 counts as 1000.
uint8_t ScaleXimgChannel(uint32_t channel) {
  uint32_t clamped = channel < XIMG_FULL_CHANNEL ? channel : XIMG_FULL_CHANNEL;
  return static_cast<uint8_t>((clamped * FULL_CHANNEL + XIMG_FULL_CHANNEL / 2) / XIMG_FULL_CHANNEL);
}

// A channel of 3 bits, its bits repeated below it: 7 is 255.
constexpr uint32_t ST_CHANNEL_BITS = 3;
constexpr uint32_t ST_CHANNEL_MASK = 7;
uint8_t WidenStChannel(uint32_t channel) {
  uint32_t c = channel & ST_CHANNEL_MASK;
  return static_cast<uint8_t>((c << 5) | (c << 2) | (c >> 1));
}

uint8_t MirrorBits(uint8_t value) {
  uint32_t v = value;
  v = ((v & 0xF0u) >> 4) | ((v & 0x0Fu) << 4);
  v = ((v & 0xCCu) >> 2) | ((v & 0x33u) << 2);
  v = ((v & 0xAAu) >> 1) | ((v & 0x55u) << 1);
  return static_cast<uint8_t>(v);
}

}  // namespace

int32_t FillFixedPalette(int32_t planes, PaletteEntry* palette) {
  if (planes == ONE_PLANE) {
    for (int32_t i = 0; i < MONO_COUNT; ++i) palette[i] = ToEntry(MONO_PALETTE[i]);
    return MONO_COUNT;
  }
  if (planes == FOUR_PLANES) {
    for (int32_t i = 0; i < COLOUR16_COUNT; ++i) palette[i] = ToEntry(COLOUR16_PALETTE[i]);
    return COLOUR16_COUNT;
  }
  // Plane 0 is a grey pixel's lowest bit, yet the grey's weightiest: a
  // pixel is 255 - (128 x plane 0 + 64 x plane 1 + ... + 1 x plane 7).
  for (int32_t i = 0; i < GREY_COUNT; ++i) {
    uint8_t grey = static_cast<uint8_t>(255 - MirrorBits(static_cast<uint8_t>(i)));
    palette[i] = PaletteEntry{grey, grey, grey, 0};
  }
  return GREY_COUNT;
}

PaletteEntry XimgPaletteEntry(const uint8_t* words) {
  constexpr int RED = 0;
  constexpr int GREEN = 2;
  constexpr int BLUE = 4;
  return PaletteEntry{ScaleXimgChannel(ReadBigEndian16(words + BLUE)),
                      ScaleXimgChannel(ReadBigEndian16(words + GREEN)),
                      ScaleXimgChannel(ReadBigEndian16(words + RED)), 0};
}

PaletteEntry StPaletteEntry(uint32_t word) {
  constexpr uint32_t RED_SHIFT = 2 * (ST_CHANNEL_BITS + 1);
  constexpr uint32_t GREEN_SHIFT = ST_CHANNEL_BITS + 1;
  return PaletteEntry{WidenStChannel(word), WidenStChannel(word >> GREEN_SHIFT),
                      WidenStChannel(word >> RED_SHIFT), 0};
}

int32_t FillXimgGreyPalette(PaletteEntry* palette) {
  for (int32_t i = 0; i < GREY_COUNT; ++i) {
    uint8_t grey = static_cast<uint8_t>(FULL_CHANNEL - static_cast<uint32_t>(i));
    palette[i] = PaletteEntry{grey, grey, grey, 0};
  }
  return GREY_COUNT;
}

}  // namespace img
