// SPDX-License-Identifier: MIT
// filter_module.cpp - finding and loading imgflt.so.
#include "formats/filter_module.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "hostkernel.h"
#include "tool.h"

namespace imgtool {
namespace {

constexpr char MODULE_FILE_NAME[] = "imgflt.so";

// The installed module's folder seen from the installed imgtool's; the
// build names it from its install layout.
#ifndef IMGTOOL_MODULE_FOLDER
#define IMGTOOL_MODULE_FOLDER "../lib/imgflt/"
#endif

// Where the module lies from the folder that holds imgtool: beside it, in
// its installed plug-in folder (so that an installed tree works wherever it
// is put), or in the build tree.
const char* const MODULE_FOLDERS[] = {"", IMGTOOL_MODULE_FOLDER, "../../api/filters/img/common/"};

std::string ExecutableFolder() {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return "";
  std::string executable(path, static_cast<size_t>(length));
  size_t slash = executable.rfind('/');
  return slash == std::string::npos ? "" : executable.substr(0, slash + 1);
}

bool IsRegularFile(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// dlopen searches the library path for a name without a slash; a path the
// user gives means a file.
std::string LoaderPath(const std::string& path) {
  return path.find('/') == std::string::npos ? "./" + path : path;
}

// dlerror's text starts with the path, which the report already names.
std::string LoaderError(const std::string& loaderPath) {
  const char* text = dlerror();
  std::string error = text ? text : "unknown error";
  std::string prefix = loaderPath + ": ";
  if (error.compare(0, prefix.size(), prefix) == 0) error.erase(0, prefix.size());
  return error;
}

template <typename Function>
bool FindExport(void* handle, const char* name, Function* function, std::string* error) {
  *function = reinterpret_cast<Function>(dlsym(handle, name));
  if (*function == nullptr) *error = std::string("not a filter module: it lacks the export ") + name;
  return *function != nullptr;
}

}  // namespace

std::string FindDefaultFilter(std::vector<std::string>* searched) {
  const std::string folder = ExecutableFolder();
  if (folder.empty()) return "";
  for (const char* place : MODULE_FOLDERS) {
    std::string candidate = folder + place + MODULE_FILE_NAME;
    searched->push_back(candidate);
    if (IsRegularFile(candidate)) return candidate;
  }
  return "";
}

bool OpenFilterModule(const std::string& path, FilterModule* module, std::string* error) {
  const std::string loaderPath = LoaderPath(path);
  void* handle = dlopen(loaderPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    *error = "cannot load the filter: " + LoaderError(loaderPath);
    return false;
  }
  FilterModule found;
  found.handle = handle;
  found.path = path;
  ModuleLoadFunction moduleLoad = nullptr;
  bool complete = FindExport(handle, IMG_EXPORT_INFO, &found.info, error) &&
                  FindExport(handle, IMG_EXPORT_LOAD, &found.load, error) &&
                  FindExport(handle, IMG_EXPORT_SAVE, &found.save, error) &&
                  FindExport(handle, IMG_EXPORT_MODULE_LOAD, &moduleLoad, error);
  if (!complete) {
    dlclose(handle);
    return false;
  }
  // The kernel answers 1 or more for a module it registered.
  int32_t answer = moduleLoad();
  if (answer < 1) {
    *error = std::string("the kernel did not register the filter (") + IMG_EXPORT_MODULE_LOAD + " returned " +
             std::to_string(answer) + ")";
    dlclose(handle);
    return false;
  }
  *module = found;
  return true;
}

void CloseFilterModule(FilterModule* module) {
  if (module->handle != nullptr) dlclose(module->handle);
  *module = FilterModule{};
}

std::string TakeKernelError() {
  const int32_t error = HostKernelTakeLastError();
  return error == 0 ? "" : SystemErrorText(error);
}

int32_t ProbeNamedFile(const FilterModule& module, const std::string& path, FileInfo* info) {
  constexpr int32_t NO_HANDLE = -1;
  int32_t handle = HostOpen(path.c_str(), HOST_OPEN_READ, HOST_PERMISSION_READ);
  if (handle == NO_HANDLE) return ERR_OPEN;
  FileInfo probed{};
  InfoRequest request{handle, &probed};
  int32_t result = module.info(&request);
  HostClose(handle);
  if (result == SUCCESS) *info = probed;
  return result;
}

}  // namespace imgtool
