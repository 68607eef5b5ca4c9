// SPDX-License-Identifier: MIT
// colour_survey.cpp - counting an image's colours and choosing its layout.
#include "convert/colour_survey.h"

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

namespace {

// How many pixels of each colour, counted as the survey meets them: runs
// of one colour in RGB rows, table entries in table runs (a source has
// one table).
class ColourCounts {
 public:
  explicit ColourCounts(ColourTable* colours) : colours_(colours) {}

  // False when the run holds more colours than a palette.
  bool Take(const PixelRun& run) {
    if (run.table != nullptr) {
      table_ = run.table;
      for (size_t i = 0; i < run.count; ++i) ++entryCounts_[run.bytes[i]];
      return true;
    }
    // Pixels mostly repeat the one before: those need no lookup.
    const uint8_t* rgb = run.bytes;
    for (size_t i = 0; i < run.count; ++i, rgb += RGB_BYTES) {
      const uint32_t colour = PackedColour(rgb);
      if (colour == previous_) {
        ++previousRun_;
        continue;
      }
      Flush();
      if (!colours_->Add(colour)) return false;
      previous_ = colour;
      previousRun_ = 1;
    }
    return true;
  }

  // Every colour met and its count, the table's entries added last.
  std::vector<uint64_t> Finish() {
    Flush();
    for (size_t entry = 0; table_ != nullptr && entry < PIXEL_TABLE_ENTRIES; ++entry) {
      if (entryCounts_[entry] == 0) continue;
      const uint32_t colour = table_[entry] & MOST_COLOUR;
      colours_->Add(colour);  // a table holds no more colours than a palette
      CountOf(colour) += entryCounts_[entry];
    }
    return counts_;
  }

 private:
  uint64_t& CountOf(uint32_t colour) {
    const size_t index = colours_->IndexOf(colour);
    if (counts_.size() <= index) counts_.resize(index + 1, 0);
    return counts_[index];
  }

  void Flush() {
    if (previous_ != NO_COLOUR) CountOf(previous_) += previousRun_;
    previous_ = NO_COLOUR;
    previousRun_ = 0;
  }

  ColourTable* colours_;
  std::vector<uint64_t> counts_;  // by the colour's index in colours_
  uint32_t previous_ = NO_COLOUR;
  uint64_t previousRun_ = 0;
  const uint32_t* table_ = nullptr;
  std::array<uint64_t, PIXEL_TABLE_ENTRIES> entryCounts_{};
};

// The most common colour first (the paper, as a rule): its pixels are 0
// in every plane, which codes to the fewest records. Ties go by value, so
// that the order depends on the image alone, never on the order in which
// its pixels were met (an interlaced PNG's passes).
ColourTable ByFrequency(const ColourTable& colours, const std::vector<uint64_t>& counts) {
  std::vector<size_t> order(colours.Colours().size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (counts[a] != counts[b]) return counts[a] > counts[b];
    return colours.Colours()[a] < colours.Colours()[b];
  });
  ColourTable ordered;
  for (size_t index : order) ordered.Add(colours.Colours()[index]);
  return ordered;
}

}  // namespace

bool SurveyColours(ColourSource& source, ImgChoice* choice, std::string* error) {
  *choice = ImgChoice{};
  ColourTable found;
  ColourCounts counts(&found);
  bool tooMany = false;
  auto visit = [&](const PixelRun& run) {
    tooMany = !counts.Take(run);
    return !tooMany;
  };
  if (!source.VisitPixels(visit, error)) return false;
  if (tooMany) {
    *choice = {.layout = ImgLayout::TRUE_COLOUR, .planes = TRUE_COLOUR_PLANES, .colours = {}};
    return true;
  }
  const std::vector<uint64_t> frequencies = counts.Finish();
  choice->colours = ByFrequency(found, frequencies);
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
