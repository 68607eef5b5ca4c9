// SPDX-License-Identifier: MIT
// folder_walk.cpp - folders walked in name order with std::filesystem,
// every error taken as a code rather than an exception.
#include "cli/folder_walk.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "cli/options.h"

namespace imgtool {
namespace {

namespace fs = std::filesystem;

struct FolderEntries {
  std::vector<std::string> files;    // names
  std::vector<std::string> folders;  // names
};

// A link is sorted by what it is, without being followed: one to a file is
// a file, one to a folder is neither (a loop could start there).
bool ReadFolder(const std::string& folder, FolderEntries* entries, std::error_code* error) {
  fs::directory_iterator walk(folder, *error);
  for (const fs::directory_iterator end; !*error && walk != end; walk.increment(*error)) {
    std::error_code ignored;
    const fs::file_status own = walk->symlink_status(ignored);
    const std::string name = walk->path().filename().string();
    if (fs::is_directory(own))
      entries->folders.push_back(name);
    else if (fs::is_regular_file(walk->status(ignored)))
      entries->files.push_back(name);
  }
  std::sort(entries->files.begin(), entries->files.end());
  std::sort(entries->folders.begin(), entries->folders.end());
  return !*error;
}

void WalkFolder(const std::string& folder, const std::string& subfolder, ExtensionFilter wanted,
                std::vector<InputFile>* inputs) {
  FolderEntries entries;
  std::error_code error;
  if (!ReadFolder(folder, &entries, &error)) {
    inputs->push_back({.path = folder,
                       .subfolder = subfolder,
                       .failed = true,
                       .failure = {folder, "cannot read the folder: " + SystemErrorText(error.value())}});
    return;
  }
  for (const std::string& name : entries.files)
    if (wanted(ExtensionOf(name)))
      inputs->push_back(
          {.path = folder + "/" + name, .subfolder = subfolder, .failed = false, .failure = {}});
  for (const std::string& name : entries.folders)
    WalkFolder(folder + "/" + name, subfolder.empty() ? name : subfolder + "/" + name, wanted, inputs);
}

}  // namespace

std::vector<InputFile> ExpandInputs(const std::vector<std::string>& names, bool recursive,
                                    ExtensionFilter wanted) {
  std::vector<InputFile> inputs;
  for (const std::string& name : names) {
    std::error_code ignored;
    // A folder named itself is walked even through a link, as find -H does.
    if (recursive && fs::is_directory(fs::status(name, ignored)))
      WalkFolder(WithoutTrailingSlashes(name), "", wanted, &inputs);
    else
      inputs.push_back({.path = name, .subfolder = "", .failed = false, .failure = {}});
  }
  return inputs;
}

}  // namespace imgtool
