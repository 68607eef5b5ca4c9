// SPDX-License-Identifier: MIT
// imgflt.dll as the Windows loader sees it: the names GetProcAddress finds
// and the ones it must not, and the DLL entry point.
#include <gtest/gtest.h>
#include <windows.h>

#include "module.h"
#include "recording_kernel.h"

using testkernel::Module;
using testkernel::RecordingKernel;

namespace {

HMODULE FilterDll() { return static_cast<HMODULE>(Module().handle); }

TEST(DllExports, FoundByTheirNames) {
  for (const char* name : {IMG_EXPORT_INFO, IMG_EXPORT_LOAD, IMG_EXPORT_SAVE, IMG_EXPORT_MODULE_LOAD})
    EXPECT_NE(GetProcAddress(FilterDll(), name), nullptr) << name;
}

TEST(DllExports, NoDecoratedOrOtherNames) {
  const char* absent[] = {"fltInfo@4",   "_fltInfo@4",   "fltLoad@4", "fltSave@4",  "VORNA_Load",
                          "_VORNA_Load", "VORNA_Load@0", "DllMain",   "DllMain@12", "_DllMain@12"};
  for (const char* name : absent) EXPECT_EQ(GetProcAddress(FilterDll(), name), nullptr) << name;
}

using EntryPoint = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);

// The entry point as the loader finds it: from the DLL's PE header.
EntryPoint DllEntryPoint(HMODULE dll) {
  auto base = reinterpret_cast<const BYTE*>(dll);
  auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  return reinterpret_cast<EntryPoint>(const_cast<BYTE*>(base) + nt->OptionalHeader.AddressOfEntryPoint);
}

TEST(DllEntry, SucceedsForEveryReasonAndDoesNothingElse) {
  RecordingKernel kernel;
  EntryPoint entry = DllEntryPoint(FilterDll());
  for (DWORD reason : {DLL_PROCESS_ATTACH, DLL_THREAD_ATTACH, DLL_THREAD_DETACH, DLL_PROCESS_DETACH})
    EXPECT_EQ(entry(FilterDll(), reason, nullptr), TRUE) << reason;
  EXPECT_TRUE(kernel.Calls().empty()) << kernel.Trace();
  EXPECT_EQ(kernel.Problems(), "");
}

}  // namespace
