// colour_survey.cpp - counting an image's colours and choosing its layout.
#include "colour_survey.h"

#include <algorithm>

namespace imgtool {
namespace {

constexpr uint32_t ONE_PLANE_COLOURS = 2;
constexpr uint32_t FOUR_PLANE_COLOURS = 16;
constexpr uint32_t PALETTE_PLANES_ONE = 1;
constexpr uint32_t PALETTE_PLANES_FOUR = 4;
constexpr uint32_t PALETTE_PLANES_EIGHT = 8;
constexpr uint32_t TRUE_COLOUR_PLANES = 24;
constexpr uint32_t MOST_COLOUR = 0xFFFFFFu;        // a table entry's 24 bits
constexpr uint32_t HASH_MULTIPLIER = 2654435761u;  // Knuth's multiplicative hash
constexpr int SLOT_BITS = 9;                       // log2 of the table's slots

uint8_t Red(uint32_t colour) { return static_cast<uint8_t>(colour >> 16); }
uint8_t Green(uint32_t colour) { return static_cast<uint8_t>(colour >> 8); }
uint8_t Blue(uint32_t colour) { return static_cast<uint8_t>(colour); }

bool IsGreyColour(uint32_t colour) { return Red(colour) == Green(colour) && Green(colour) == Blue(colour); }

bool IsBlackOrWhiteColour(uint32_t colour) {
  return InkOfColour(Red(colour), Green(colour), Blue(colour), NO_THRESHOLD) != Ink::NEITHER;
}

// The layout for the colours found, when they fit a palette.
void ChooseForColours(ImgChoice* choice) {
  const std::vector<uint32_t>& colours = choice->colours.Colours();
  const size_t count = colours.size();
  if (std::all_of(colours.begin(), colours.end(), IsBlackOrWhiteColour)) {
    choice->layout = ImgLayout::BILEVEL;
    return;
  }
  choice->layout = ImgLayout::PALETTE;
  if (count <= ONE_PLANE_COLOURS) {
    choice->planes = PALETTE_PLANES_ONE;
  } else if (count <= FOUR_PLANE_COLOURS) {
    choice->planes = PALETTE_PLANES_FOUR;
  } else {
    choice->planes = PALETTE_PLANES_EIGHT;
    if (std::all_of(colours.begin(), colours.end(), IsGreyColour)) choice->layout = ImgLayout::GREY;
  }
}

}  // namespace

ColourTable::ColourTable() { keys_.fill(NO_COLOUR); }

size_t ColourTable::SlotOf(uint32_t colour) const {
  size_t slot = (colour * HASH_MULTIPLIER) >> (32 - SLOT_BITS);
  while (keys_[slot] != NO_COLOUR && keys_[slot] != colour) slot = (slot + 1) % SLOTS;
  return slot;
}

bool ColourTable::Add(uint32_t colour) {
  const size_t slot = SlotOf(colour);
  if (keys_[slot] == colour) return true;
  if (colours_.size() == MOST_PALETTE_COLOURS) return false;
  keys_[slot] = colour;
  indices_[slot] = static_cast<uint8_t>(colours_.size());
  colours_.push_back(colour);
  return true;
}

uint8_t ColourTable::IndexOf(uint32_t colour) const { return indices_[SlotOf(colour)]; }

ColourTable ColourTable::Sorted() const {
  std::vector<uint32_t> colours = colours_;
  std::sort(colours.begin(), colours.end());
  ColourTable sorted;
  for (uint32_t colour : colours) sorted.Add(colour);
  return sorted;
}

bool SurveyColours(ColourSource& source, ImgChoice* choice, std::string* error) {
  *choice = ImgChoice{};
  bool tooMany = false;
  // The table entries seen, for runs of one table (a source has one).
  std::array<bool, PIXEL_TABLE_ENTRIES> seen{};
  auto visit = [&](const PixelRun& run) {
    if (run.table != nullptr) {
      // A table holds no more colours than a palette.
      for (size_t i = 0; i < run.count; ++i)
        if (!seen[run.bytes[i]]) {
          seen[run.bytes[i]] = true;
          choice->colours.Add(run.table[run.bytes[i]] & MOST_COLOUR);
        }
      return true;
    }
    // Pixels mostly repeat the one before: those need no lookup.
    uint32_t previous = NO_COLOUR;
    const uint8_t* rgb = run.bytes;
    for (size_t i = 0; i < run.count; ++i, rgb += RGB_BYTES) {
      const uint32_t colour = PackedColour(rgb);
      if (colour == previous) continue;
      previous = colour;
      if (!choice->colours.Add(colour)) {
        tooMany = true;
        return false;
      }
    }
    return true;
  };
  if (!source.VisitPixels(visit, error)) return false;
  if (tooMany) {
    *choice = {.layout = ImgLayout::TRUE_COLOUR, .planes = TRUE_COLOUR_PLANES, .colours = {}};
    return true;
  }
  // In the order of their values, so that the file does not depend on the
  // order in which pixels were met (an interlaced PNG's passes).
  choice->colours = choice->colours.Sorted();
  ChooseForColours(choice);
  return true;
}

gemimg_kind KindOf(const ImgChoice& choice) {
  switch (choice.layout) {
    case ImgLayout::PALETTE:
    case ImgLayout::GREY:
      return GEMIMG_KIND_XIMG_PALETTE;
    case ImgLayout::TRUE_COLOUR:
      return GEMIMG_KIND_XIMG_TRUE_COLOUR;
    case ImgLayout::BILEVEL:
      break;
  }
  return GEMIMG_KIND_BASIC;
}

std::vector<gemimg_rgb> PaletteOf(const ImgChoice& choice) {
  std::vector<gemimg_rgb> palette;
  if (choice.layout == ImgLayout::GREY) {
    for (size_t grey = 0; grey < MOST_PALETTE_COLOURS; ++grey) {
      const auto value = static_cast<uint8_t>(grey);
      palette.push_back({value, value, value});
    }
  } else if (choice.layout == ImgLayout::PALETTE) {
    for (uint32_t colour : choice.colours.Colours())
      palette.push_back({Red(colour), Green(colour), Blue(colour)});
  }
  return palette;
}

}  // namespace imgtool
