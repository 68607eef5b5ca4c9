// SPDX-License-Identifier: MIT
// filter_module.h - loading the filter module the way a host does: by path,
// with the dynamic loader, looking its exports up by the header's names.
#ifndef IMGTOOL_FILTER_MODULE_H
#define IMGTOOL_FILTER_MODULE_H

#include <string>
#include <vector>

#include "img.h"

namespace imgtool {

struct FilterModule {
  void* handle = nullptr;
  FltInfoFunction info = nullptr;
  FltLoadFunction load = nullptr;
  FltSaveFunction save = nullptr;
  std::string path;
};

// The module installed or built beside this executable: the first of the
// places in *searched that holds imgflt.so, or "" when none does.
std::string FindDefaultFilter(std::vector<std::string>* searched);

// Loads the module, finds its four exports and calls its module-load
// export once. On failure *error says why, in one line.
bool OpenFilterModule(const std::string& path, FilterModule* module, std::string* error);

void CloseFilterModule(FilterModule* module);

// Why the kernel's last file service on this thread failed, in the
// system's words ("Permission denied"), and "" when none failed since the
// last call: the reason behind a filter's ERR_OPEN, ERR_CREATE or
// ERR_WRITE. Called once before the filter is, to forget older failures.
std::string TakeKernelError();

// fltInfo on the named file, through a handle of its own opened with the
// kernel and closed again (one handle a call: fltInfo positions and reads
// it). Returns fltInfo's result, or ERR_OPEN when the file cannot be
// opened; *info is filled on SUCCESS only.
int32_t ProbeNamedFile(const FilterModule& module, const std::string& path, FileInfo* info);

}  // namespace imgtool

#endif  // IMGTOOL_FILTER_MODULE_H
