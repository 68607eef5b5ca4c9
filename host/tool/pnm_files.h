// pnm_files.h - netpbm files: PBM, PGM and PPM written row by row from the
// filter's lines, and PBM (plain P1 and raw P4) read row by row for a save.
#ifndef IMGTOOL_PNM_FILES_H
#define IMGTOOL_PNM_FILES_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "image.h"

namespace imgtool {

enum class PnmKind { PBM, PGM, PPM };

// Raw PBM (P4), PGM (P5) or PPM (P6) of the image's pixels as its palette
// shows them. PBM takes one-bit images only (1 = black, by the palette),
// PGM images whose palette is all grey. The stream stays the caller's.
std::unique_ptr<ImageWriter> MakePnmWriter(FILE* stream, PnmKind kind);

bool IsPbmSignature(const uint8_t* bytes, size_t count);

// Reads a PBM, taking ownership of the stream.
bool OpenPbmSource(FILE* stream, std::unique_ptr<BilevelSource>* source, std::string* error);

}  // namespace imgtool

#endif  // IMGTOOL_PNM_FILES_H
