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

// The module, loaded once per test program and kept for its lifetime.
inline const FilterModule& Module() {
  static const FilterModule module = [] {
    FilterModule m;
#if defined(_WIN32)
    m.handle = reinterpret_cast<void*>(LoadLibraryA(IMGFLT_MODULE_PATH));
#else
    m.handle = dlopen(IMGFLT_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
#endif
    if (m.handle == nullptr) {
      std::fprintf(stderr, "cannot load %s\n", IMGFLT_MODULE_PATH);
      std::abort();
    }
    m.info = reinterpret_cast<FltInfoFunction>(FindExport(m.handle, IMG_EXPORT_INFO));
    m.load = reinterpret_cast<FltLoadFunction>(FindExport(m.handle, IMG_EXPORT_LOAD));
    m.save = reinterpret_cast<FltSaveFunction>(FindExport(m.handle, IMG_EXPORT_SAVE));
    m.moduleLoad = reinterpret_cast<ModuleLoadFunction>(FindExport(m.handle, IMG_EXPORT_MODULE_LOAD));
    if (!m.info || !m.load || !m.save || !m.moduleLoad) {
      std::fprintf(stderr, "%s lacks an export\n", IMGFLT_MODULE_PATH);
      std::abort();
    }
    return m;
  }();
  return module;
}

}  // namespace testkernel

#endif  // TESTS_MODULE_H
