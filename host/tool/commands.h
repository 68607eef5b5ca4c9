// commands.h - the commands of imgtool. Each parses its own arguments
// first (no filter needed for that), then runs with the loaded filter.
#ifndef IMGTOOL_COMMANDS_H
#define IMGTOOL_COMMANDS_H

#include <cstdint>
#include <string>
#include <vector>

#include "filter_module.h"
#include "img_files.h"
#include "png_files.h"

namespace imgtool {

enum class Parsed {
  RUN,    // the options are complete
  DONE,   // help was asked for and shown
  USAGE,  // a usage error was reported
};

struct InfoOptions {
  bool json = false;
  std::vector<std::string> files;
};

enum class FileType { UNKNOWN, IMG, PNG, PBM, PGM, PPM };

struct ConvertOptions {
  uint32_t chunkSize = DEFAULT_CHUNK_SIZE;
  bool clipSolidRuns = false;
  int32_t resolution = 0;
  int threshold = NO_THRESHOLD;
  bool batch = false;
  std::string outputFolder;  // batch only
  FileType target = FileType::UNKNOWN;
  std::vector<std::string> files;  // IN and OUT, or a batch's inputs
};

extern const char INFO_HELP[];
extern const char CONVERT_HELP[];

// Both take --filter PATH as well and leave it in *filterPath.
Parsed ParseInfoOptions(const std::vector<std::string>& arguments, InfoOptions* options,
                        std::string* filterPath);
Parsed ParseConvertOptions(const std::vector<std::string>& arguments, ConvertOptions* options,
                           std::string* filterPath);

int RunInfo(const FilterModule& module, const InfoOptions& options);
int RunConvert(const FilterModule& module, const ConvertOptions& options);

}  // namespace imgtool

#endif  // IMGTOOL_COMMANDS_H
