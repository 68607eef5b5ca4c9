// SPDX-License-Identifier: MIT
// pnm_files.h - netpbm files: PBM, PGM and PPM written row by row from the
// filter's lines; PBM (plain P1 and raw P4) read row by row for a save, and
// PGM and PPM as colour rows.
#ifndef IMGTOOL_PNM_FILES_H
#define IMGTOOL_PNM_FILES_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "convert/image.h"

namespace imgtool {

// BY_CONTENT: .pnm, one of the three chosen when the image begins.
enum class PnmKind { PBM, PGM, PPM, BY_CONTENT };

// Raw PBM (P4), PGM (P5) or PPM (P6) of the image's pixels as its palette
// shows them. PBM takes one-bit images only (1 = black, by the palette),
// PGM images whose palette is all grey. BY_CONTENT writes what netpbm's
// converters would: PBM for a 1-bit image of black and white, PGM where
// the palette is all grey, else PPM. The stream stays the caller's.
std::unique_ptr<ImageWriter> MakePnmWriter(FILE* stream, PnmKind kind);

// P1 or P4.
bool IsPbmSignature(const uint8_t* bytes, size_t count);
// P1 to P6: PBM, PGM or PPM, plain or raw.
bool IsPnmSignature(const uint8_t* bytes, size_t count);

// Reads a PBM, taking ownership of the stream.
bool OpenPbmSource(FILE* stream, std::unique_ptr<BilevelSource>* source, std::string* error);

// Reads a PGM or a PPM (P2, P3, P5, P6; largest sample value 1 to 65535,
// scaled to 8 bits) as colour rows, taking ownership of the stream. Only
// the first image of a file that holds several is read.
bool OpenPnmColourSource(FILE* stream, std::unique_ptr<ColourSource>* source, std::string* error);

}  // namespace imgtool

#endif  // IMGTOOL_PNM_FILES_H
