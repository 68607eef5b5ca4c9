// SPDX-License-Identifier: MIT
// png_rows.h - 1-bit rows from the rows libpng delivers without expanding
// them to RGBA: packed 1-bit rows (1-bit grey, 2-entry palettes) and 8-bit
// grey rows. Which pixel is black is decided by the reader's reference
// test (png_files.cpp), handed in as an ink per value; these functions only
// apply it to whole rows, and the tests hold them to the RGBA path.
#ifndef IMGTOOL_PNG_ROWS_H
#define IMGTOOL_PNG_ROWS_H

#include <array>
#include <cstdint>

#include "convert/image.h"

namespace imgtool {

// The inks of the two values of a packed row.
struct BitInks {
  Ink zero;
  Ink one;
};

// The ink of every 8-bit grey value.
using GreyInks = std::array<Ink, 256>;

// row: ceil(width / 8) bytes, 1 = black, padding bits 0. False when a
// pixel is neither black nor white; row is then undefined.
bool PackedRowToBilevel(const uint8_t* packed, int32_t width, BitInks inks, uint8_t* row);
bool GreyRowToBilevel(const uint8_t* grey, int32_t width, const GreyInks& inks, uint8_t* row);

}  // namespace imgtool

#endif  // IMGTOOL_PNG_ROWS_H
