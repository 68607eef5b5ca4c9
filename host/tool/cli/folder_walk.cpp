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

// An entry that could not be told a file or a folder (its folder lacks
// search permission, its path is too long for the system): reported in
// its place, as a folder that cannot be read is.
struct UnexaminedEntry {
  std::string name;
  std::error_code error;
};

struct FolderEntries {
  std::vector<std::string> files;    // names
  std::vector<std::string> folders;  // names
  std::vector<UnexaminedEntry> unexamined;
};

// A link is sorted by what it is, without being followed: one to a file is
// a file, one to a folder is neither (a loop could start there), one that
// leads nowhere is nothing.
void SortEntry(const fs::directory_entry& entry, FolderEntries* entries) {
  const std::string name = entry.path().filename().string();
  std::error_code error;
  const fs::file_status own = entry.symlink_status(error);
  if (error) {
    entries->unexamined.push_back({name, error});
    return;
  }
  if (fs::is_directory(own)) {
    entries->folders.push_back(name);
    return;
  }
  const fs::file_status followed = entry.status(error);
  if (error) {
    if (!(fs::is_symlink(own) && error == std::errc::no_such_file_or_directory))
      entries->unexamined.push_back({name, error});
    return;
  }
  if (fs::is_regular_file(followed)) entries->files.push_back(name);
}

bool ReadFolder(const std::string& folder, FolderEntries* entries, std::error_code* error) {
  fs::directory_iterator walk(folder, *error);
  for (const fs::directory_iterator end; !*error && walk != end; walk.increment(*error))
    SortEntry(*walk, entries);
  std::sort(entries->files.begin(), entries->files.end());
  std::sort(entries->folders.begin(), entries->folders.end());
  std::sort(entries->unexamined.begin(), entries->unexamined.end(),
            [](const UnexaminedEntry& a, const UnexaminedEntry& b) { return a.name < b.name; });
  return !*error;
}

InputFile FailedInput(const std::string& path, const std::string& subfolder, const std::string& what) {
  return {.path = path, .subfolder = subfolder, .failed = true, .failure = {path, what}};
}

struct PendingFolder {
  std::string path;
  std::string subfolder;
};

// Depth first, without recursion, so that no depth of tree can exhaust the
// stack: a tree deeper than the system's longest path ends where a path
// becomes too long, and that folder is reported.
void WalkTree(const std::string& top, ExtensionFilter wanted, std::vector<InputFile>* inputs) {
  std::vector<PendingFolder> pending = {{top, ""}};
  while (!pending.empty()) {
    const PendingFolder folder = std::move(pending.back());
    pending.pop_back();
    FolderEntries entries;
    std::error_code error;
    if (!ReadFolder(folder.path, &entries, &error)) {
      inputs->push_back(FailedInput(folder.path, folder.subfolder,
                                    "cannot read the folder: " + SystemErrorText(error.value())));
      continue;
    }
    for (const std::string& name : entries.files)
      if (wanted(ExtensionOf(name)))
        inputs->push_back({.path = folder.path + "/" + name,
                           .subfolder = folder.subfolder,
                           .failed = false,
                           .failure = {}});
    for (const UnexaminedEntry& entry : entries.unexamined)
      inputs->push_back(FailedInput(folder.path + "/" + entry.name, folder.subfolder,
                                    "cannot examine: " + SystemErrorText(entry.error.value())));
    // Last in, first out: the first subfolder's tree comes next.
    for (auto name = entries.folders.rbegin(); name != entries.folders.rend(); ++name)
      pending.push_back(
          {folder.path + "/" + *name, folder.subfolder.empty() ? *name : folder.subfolder + "/" + *name});
  }
}

}  // namespace

std::vector<InputFile> ExpandInputs(const std::vector<std::string>& names, bool recursive,
                                    ExtensionFilter wanted) {
  std::vector<InputFile> inputs;
  for (const std::string& name : names) {
    std::error_code ignored;
    // A folder named itself is walked even through a link, as find -H does.
    if (recursive && fs::is_directory(fs::status(name, ignored)))
      WalkTree(WithoutTrailingSlashes(name), wanted, &inputs);
    else
      inputs.push_back({.path = name, .subfolder = "", .failed = false, .failure = {}});
  }
  return inputs;
}

}  // namespace imgtool
