// SPDX-License-Identifier: MIT
// version.cpp - the project's version, as the build states it, and the
// module in use.
#include "cli/version.h"

#include <climits>
#include <cstdlib>
#include <vector>

#include "formats/filter_module.h"

#ifndef IMGTOOL_VERSION
#error "the build defines IMGTOOL_VERSION, the project's version"
#endif

namespace imgtool {
namespace {

// "/opt/x/lib/imgflt/imgflt.so" for "/opt/x/bin/../lib/imgflt/imgflt.so";
// the path as it stands when it does not lead to a file.
std::string FullPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

}  // namespace

std::string VersionText(const std::string& requestedFilter) {
  std::string text = std::string("imgtool ") + IMGTOOL_VERSION + "\n";
  std::vector<std::string> searched;
  std::string module = requestedFilter.empty() ? FindDefaultFilter(&searched) : requestedFilter;
  if (module.empty()) return text + "filter module: none found beside imgtool\n";
  return text + "filter module: " + FullPath(module) + "\n";
}

}  // namespace imgtool
