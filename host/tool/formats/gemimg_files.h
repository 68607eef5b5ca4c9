// SPDX-License-Identifier: MIT
// gemimg_files.h - GEM IMG files written through libgemimg: an image's
// colour rows as an XIMG file of the layout its colours chose
// (colour_survey.h), and 1-bit rows as a basic file (unless fltSave is to
// write it, which has no replication). Either way the planes are coded as
// their smallest records.
#ifndef IMGTOOL_GEMIMG_FILES_H
#define IMGTOOL_GEMIMG_FILES_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "convert/colour_survey.h"
#include "convert/image.h"
#include "tool.h"

namespace imgtool {

struct LibrarySaveJob {
  FILE* stream = nullptr;  // the output's; stays the caller's
  std::string outputName;  // names the output in its failures
  std::string sourceName;  // and the source in its
  Resolution resolution;   // dots per inch; 0 stands for 150
  bool verticalReplication = false;
};

bool WriteColourImg(ColourSource& source, const ImgChoice& choice, const LibrarySaveJob& job,
                    Failure* failure);

bool WriteBilevelImg(BilevelSource& source, const LibrarySaveJob& job, Failure* failure);

}  // namespace imgtool

#endif  // IMGTOOL_GEMIMG_FILES_H
