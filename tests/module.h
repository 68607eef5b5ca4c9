// SPDX-License-Identifier: MIT
// module.h - loads the built filter module the way a host does: by path,
// with the dynamic loader, looking the exports up by the header's names.
#ifndef TESTS_MODULE_H
#define TESTS_MODULE_H

#include <cstdio>
#include <cstdlib>

#include "img.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace testkernel {

struct FilterModule {
  void* handle = nullptr;
  FltInfoFunction info = nullptr;
  FltLoadFunction load = nullptr;
  FltSaveFunction save = nullptr;
  ModuleLoadFunction moduleLoad = nullptr;
};

inline void* FindExport(void* handle, const char* name) {
#if defined(_WIN32)
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
#else
  return dlsym(handle, name);
#endif
}

// The module at `path`, loaded as a host loads it; aborts when it cannot
// be loaded or lacks an export.
inline FilterModule LoadModuleAt(const char* path) {
  FilterModule m;
#if defined(_WIN32)
  m.handle = reinterpret_cast<void*>(LoadLibraryA(path));
#else
  m.handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
#endif
  if (m.handle == nullptr) {
    std::fprintf(stderr, "cannot load %s\n", path);
    std::abort();
  }
  m.info = reinterpret_cast<FltInfoFunction>(FindExport(m.handle, IMG_EXPORT_INFO));
  m.load = reinterpret_cast<FltLoadFunction>(FindExport(m.handle, IMG_EXPORT_LOAD));
  m.save = reinterpret_cast<FltSaveFunction>(FindExport(m.handle, IMG_EXPORT_SAVE));
  m.moduleLoad = reinterpret_cast<ModuleLoadFunction>(FindExport(m.handle, IMG_EXPORT_MODULE_LOAD));
  if (!m.info || !m.load || !m.save || !m.moduleLoad) {
    std::fprintf(stderr, "%s lacks an export\n", path);
    std::abort();
  }
  return m;
}

// The module built beside the tests, loaded once per test program and
// kept for its lifetime.
inline const FilterModule& Module() {
  static const FilterModule module = LoadModuleAt(IMGFLT_MODULE_PATH);
  return module;
}

}  // namespace testkernel

#endif  // TESTS_MODULE_H
