// SPDX-License-Identifier: MIT
// folder_walk.h - the inputs of a command: the files it was given, and
// with -r the files of the folders it was given, their whole trees, so
// that a batch can mirror each tree under its output folder.
#ifndef IMGTOOL_FOLDER_WALK_H
#define IMGTOOL_FOLDER_WALK_H

#include <string>
#include <vector>

#include "tool.h"

namespace imgtool {

struct InputFile {
  std::string path;
  // Where it lies below the folder it was found in ("a/b"); "" for a file
  // named itself and for those at the top of a folder.
  std::string subfolder;
  bool failed = false;  // a folder or entry of the tree could not be read: failure says why
  Failure failure;
};

// Takes an extension as ExtensionOf gives it ("png"): true for the files a
// folder's walk should take.
using ExtensionFilter = bool (*)(const std::string& extension);

// Each name as it is, but with recursive a folder (or a link to one) is
// replaced by the files of its tree that wanted takes: in name order, a
// folder's files before its subfolders', hidden ones included, links to
// files taken and links to folders not followed (so that no loop can be
// walked). A folder that cannot be read, and an entry that cannot be told
// a file or a folder (its folder lacks search permission, its path is too
// long for the system), becomes a failed entry in its place, and the walk
// goes on; a tree of any depth is walked until its paths grow too long.
std::vector<InputFile> ExpandInputs(const std::vector<std::string>& names, bool recursive,
                                    ExtensionFilter wanted);

}  // namespace imgtool

#endif  // IMGTOOL_FOLDER_WALK_H
