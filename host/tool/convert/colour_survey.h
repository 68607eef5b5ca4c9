// SPDX-License-Identifier: MIT
// colour_survey.h - which IMG file a colour image becomes, by the colours
// its pixels show: black and white alone make today's 1-plane basic file;
// up to 256 colours an XIMG file with its own palette (1 plane for 2
// colours, 4 for up to 16, 8 for up to 256: the depths that FFmpeg and
// the other readers take), grey of more than 16 levels one with a palette
// of the 256 greys (pixel = grey value; FFmpeg misreads the palette-less
// grey kind); more colours 24-bit colour. An image's own palette holds its
// colours by how often they are met, the most common (the paper) first.
// The page makes the same choice (web/src/colour_choice.c): the two change
// together, and the page's tests hold them to the same files.
#ifndef IMGTOOL_COLOUR_SURVEY_H
#define IMGTOOL_COLOUR_SURVEY_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "convert/image.h"
#include "gemimg.h"

namespace imgtool {

constexpr size_t MOST_PALETTE_COLOURS = 256;

// No pixel's colour: colours are 24 bits, 0xRRGGBB.
constexpr uint32_t NO_COLOUR = 0xFFFFFFFFu;

// The distinct colours of an image, up to a palette's worth, each with
// its index in the order added: an open-addressed table of
// twice the palette, so that a lookup is a probe or two whatever the
// image. The fast lookup of the writer (IndexOf) and the reference one
// (a scan of Colours()) are held to each other by the tool's tests.
class ColourTable {
 public:
  ColourTable();

  // False when the colour is new and the table already holds 256.
  bool Add(uint32_t colour);
  // The index of a colour the table holds.
  uint8_t IndexOf(uint32_t colour) const;
  const std::vector<uint32_t>& Colours() const { return colours_; }

 private:
  static constexpr size_t SLOTS = 2 * MOST_PALETTE_COLOURS;

  size_t SlotOf(uint32_t colour) const;

  std::array<uint32_t, SLOTS> keys_;
  std::array<uint8_t, SLOTS> indices_{};
  std::vector<uint32_t> colours_;
};

// 0xRRGGBB of a pixel of a colour row.
inline uint32_t PackedColour(const uint8_t* rgb) {
  return uint32_t{rgb[0]} << 16 | uint32_t{rgb[1]} << 8 | rgb[2];
}

enum class ImgLayout {
  BILEVEL,      // 1-plane basic: what fltSave writes
  PALETTE,      // XIMG with the image's own colours
  GREY,         // XIMG, 8 planes, a palette of the 256 greys
  TRUE_COLOUR,  // XIMG, 24-bit
};

struct ImgChoice {
  ImgLayout layout = ImgLayout::BILEVEL;
  uint32_t planes = 1;
  ColourTable colours;  // PALETTE: the palette, the most common colour first
};

// Reads the whole source (or until more colours than a palette holds are
// met) and chooses. False with *error when a row cannot be read.
bool SurveyColours(ColourSource& source, ImgChoice* choice, std::string* error);

// What the layout's lines come from, for the library's encoder: the
// kind, the palette, the planes.
gemimg_kind KindOf(const ImgChoice& choice);
std::vector<gemimg_rgb> PaletteOf(const ImgChoice& choice);

}  // namespace imgtool

#endif  // IMGTOOL_COLOUR_SURVEY_H
