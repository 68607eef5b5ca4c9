// SPDX-License-Identifier: MIT
// img_files.h - GEM IMG files through the filter: fltInfo on a handle the
// tool opens, fltLoad with the tool's LineCallback feeding an ImageWriter,
// fltSave with the tool's save callbacks reading a BilevelSource.
#ifndef IMGTOOL_IMG_FILES_H
#define IMGTOOL_IMG_FILES_H

#include <cstdint>
#include <string>

#include "convert/image.h"
#include "formats/filter_module.h"
#include "img.h"
#include "tool.h"

namespace imgtool {

constexpr uint32_t DEFAULT_CHUNK_SIZE = 32768;

// Runs fltInfo on the file. On failure *failure names the file.
bool ProbeImgFile(const FilterModule& module, const std::string& path, FileInfo* info, Failure* failure);

struct LoadJob {
  std::string inputPath;  // the IMG file, as probed into info
  FileInfo info;
  uint32_t chunkSize = DEFAULT_CHUNK_SIZE;
  bool clipSolidRuns = false;
  ImageWriter* writer = nullptr;
  std::string outputName;  // names the writer's file in its failures
};

// Loads the file and hands every line to the writer, then finishes it.
// A file that is corrupt or ends early is reported with the line (from 0,
// the top line) that could not be decoded.
bool LoadImgFile(const FilterModule& module, const LoadJob& job, Failure* failure);

struct SaveJob {
  std::string fileName;    // the file fltSave opens or creates
  std::string outputName;  // how failures name it
  BilevelSource* source = nullptr;
  std::string sourceName;  // names the source in its failures
  int32_t resolution = 0;  // dots per inch; 0 stands for 150
};

// Saves the source as a one-plane IMG file, top line first.
bool SaveImgFile(const FilterModule& module, const SaveJob& job, Failure* failure);

}  // namespace imgtool

#endif  // IMGTOOL_IMG_FILES_H
