// SPDX-License-Identifier: MIT
// version.h - what imgtool --version prints.
#ifndef IMGTOOL_VERSION_H
#define IMGTOOL_VERSION_H

#include <string>

namespace imgtool {

// "imgtool 0.3.0", then the filter module that a command would load: the
// one named by --filter (requestedFilter), else the one found beside
// imgtool, as a full path.
std::string VersionText(const std::string& requestedFilter);

}  // namespace imgtool

#endif  // IMGTOOL_VERSION_H
