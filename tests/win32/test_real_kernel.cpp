// SPDX-License-Identifier: MIT
// imgflt.dll bound to the kernel stand-in hostkernel.dll (host/kernel), as
// a host runs it: files on disk, opened with the C runtime's own flag
// values, bytes moved unchanged (binary mode), nothing left behind.
//
// This program does not link the recording kernel. It loads the stand-in
// by path before the module, so that the module's imports from
// "hostkernel.dll" bind to the kernel already in the process.
#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hostkernel.h"
#include "module.h"

using testkernel::FindExport;
using testkernel::Module;

namespace {

using Bytes = std::vector<uint8_t>;

struct Kernel {
  decltype(&HostOpen) open;
  decltype(&HostSeek) seek;
  decltype(&HostRead) read;
  decltype(&HostWrite) write;
  decltype(&HostClose) close;
  decltype(&HostKernelLiveBlocks) liveBlocks;
  decltype(&HostKernelOpenHandles) openHandles;
  decltype(&HostKernelModulePath) modulePath;
  decltype(&HostKernelTakeLastError) takeLastError;
};

// Function is deduced from the field whose address is passed, so the cast takes that field's type.
// A name that is not found ends the program here, before a test can call through a null pointer.
template <typename Function>
void Bind(void* dll, const char* name, Function* function) {
  *function = reinterpret_cast<Function>(FindExport(dll, name));
  if (*function == nullptr) {
    std::fprintf(stderr, "%s lacks %s\n", HOSTKERNEL_PATH, name);
    std::abort();
  }
}

// The stand-in, loaded once and before the module is.
const Kernel& RealKernel() {
  static const Kernel kernel = [] {
    void* dll = reinterpret_cast<void*>(LoadLibraryA(HOSTKERNEL_PATH));
    if (dll == nullptr) {
      std::fprintf(stderr, "cannot load %s\n", HOSTKERNEL_PATH);
      std::abort();
    }
    Kernel k{};
    Bind(dll, "HostOpen", &k.open);
    Bind(dll, "HostSeek", &k.seek);
    Bind(dll, "HostRead", &k.read);
    Bind(dll, "HostWrite", &k.write);
    Bind(dll, "HostClose", &k.close);
    Bind(dll, "HostKernelLiveBlocks", &k.liveBlocks);
    Bind(dll, "HostKernelOpenHandles", &k.openHandles);
    Bind(dll, "HostKernelModulePath", &k.modulePath);
    Bind(dll, "HostKernelTakeLastError", &k.takeLastError);
    return k;
  }();
  return kernel;
}

// RealKernel is called for its side effect, the load order. Tests that need the module should get
// it through here and not call Module() directly.
const testkernel::FilterModule& ModuleOnRealKernel() {
  RealKernel();
  return Module();
}

std::string OutputPath(const char* name) { return std::string(TEST_OUTPUT_DIR) + "/" + name; }

// A file that cannot be opened gives the same empty result as an empty file. c has to be an int:
// as a char, the byte 0xFF in the test data could be taken for EOF and end the loop early.
Bytes FileOnDisk(const std::string& path) {
  Bytes bytes;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    for (int c; (c = std::fgetc(file)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(file);
  }
  return bytes;
}

// Line ends, end-of-file marks and zeros: text mode would change them.
const Bytes TEXT_MODE_BAIT = {'\n', '\r', 0x1A, 0x00, '\r', '\n', 0xFF, '\n'};

constexpr int32_t OPEN_FOR_SAVE = HOST_OPEN_READ_WRITE | HOST_OPEN_CREATE;

TEST(RealKernel, FilesAreBinaryAndOpenFlagsAreTheRuntimes) {
  const Kernel& kernel = RealKernel();
  const std::string path = OutputPath("real_kernel_bytes.bin");
  // Opening for save does not truncate, so a longer file left by an earlier run would keep its
  // tail and spoil the comparison. The result is ignored because the file may not exist.
  std::remove(path.c_str());

  int32_t handle = kernel.open(path.c_str(), OPEN_FOR_SAVE, HOST_PERMISSION_WRITE);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(kernel.write(handle, TEXT_MODE_BAIT.data(), static_cast<uint32_t>(TEXT_MODE_BAIT.size())),
            static_cast<int32_t>(TEXT_MODE_BAIT.size()));
  EXPECT_EQ(kernel.close(handle), 0);
  EXPECT_EQ(FileOnDisk(path), TEXT_MODE_BAIT);

  handle = kernel.open(path.c_str(), HOST_OPEN_READ, HOST_PERMISSION_READ);
  ASSERT_GE(handle, 0);
  // The read asks for 64 bytes from a file of 8, so the count returned must be the short one, 8.
  // The buffer is then cut to that size for the comparison.
  Bytes read(64);
  ASSERT_EQ(kernel.read(handle, read.data(), 64), static_cast<int32_t>(TEXT_MODE_BAIT.size()));
  read.resize(TEXT_MODE_BAIT.size());
  EXPECT_EQ(read, TEXT_MODE_BAIT);
  // The read above left the position at the end of the file. Three bytes can be read again only if
  // the seek really went back.
  EXPECT_EQ(kernel.seek(handle, 0, 0, 0), 0);
  EXPECT_EQ(kernel.read(handle, read.data(), 3), 3);
  EXPECT_EQ(kernel.close(handle), 0);

  // Saving opens without truncation: what is not overwritten stays.
  handle = kernel.open(path.c_str(), OPEN_FOR_SAVE, HOST_PERMISSION_WRITE);
  ASSERT_GE(handle, 0);
  const uint8_t first = 'X';
  EXPECT_EQ(kernel.write(handle, &first, 1), 1);
  EXPECT_EQ(kernel.close(handle), 0);
  Bytes expected = TEXT_MODE_BAIT;
  expected[0] = first;
  EXPECT_EQ(FileOnDisk(path), expected);

  // This file is not created by the test. Opening it for reading must fail with -1 and must not
  // add to the open handles counted next.
  EXPECT_EQ(kernel.open(OutputPath("real_kernel_missing.bin").c_str(), HOST_OPEN_READ, HOST_PERMISSION_READ),
            -1);
  EXPECT_EQ(kernel.openHandles(nullptr, 0), 0);
}

// Why a service failed is the C runtime's errno, once: the next question
// answers 0 until another service fails.
TEST(RealKernel, AFailedServiceSaysWhyOnce) {
  const Kernel& kernel = RealKernel();
  kernel.takeLastError();
  EXPECT_EQ(kernel.open(OutputPath("real_kernel_missing.bin").c_str(), HOST_OPEN_READ, HOST_PERMISSION_READ),
            -1);
  EXPECT_EQ(kernel.takeLastError(), ENOENT);
  EXPECT_EQ(kernel.takeLastError(), 0);
  EXPECT_EQ(kernel.close(12345), -1);
  EXPECT_EQ(kernel.takeLastError(), EBADF);
}

TEST(RealKernel, ModuleRegistersWithTheKernelItWasBoundTo) {
  const testkernel::FilterModule& module = ModuleOnRealKernel();
  EXPECT_GE(module.moduleLoad(), 1);
  std::string registered = RealKernel().modulePath();
  const std::string name = "imgflt.dll";
  // Without this check, a path shorter than the name would make the pointer below start before the
  // string. The comparison ignores case, as Windows file names do.
  ASSERT_GE(registered.size(), name.size());
  EXPECT_EQ(_stricmp(registered.c_str() + registered.size() - name.size(), name.c_str()), 0) << registered;
}

// A 1-bit image as a host holds it, for fltSave's callbacks and fltLoad's
// line callback. The callbacks find it through the bitmap's host field and
// the load's callback value.
struct OneBitImage {
  BitmapDesc bitmap{};
  std::vector<Bytes> rows;
  Bytes lineBuffer;
  LineFormat format{0};
  std::vector<Bytes> loaded;

  // hostData holds the image's own address, so an image must stay where it is while a save uses
  // it.
  static OneBitImage* Of(BitmapDesc* bitmap) { return reinterpret_cast<OneBitImage*>(bitmap->hostData); }

  // Lends out the image's own buffer and format; both remain owned by the image, which must
  // outlive the save.
  static int32_t IMG_CALL Start(BitmapDesc* bitmap, uintptr_t*, int32_t, uintptr_t*, uint8_t** lineBuffer,
                                int32_t, uintptr_t, uintptr_t, LineFormat** lineFormat) {
    *lineBuffer = Of(bitmap)->lineBuffer.data();
    *lineFormat = &Of(bitmap)->format;
    return 1;
  }
  static int32_t IMG_CALL Line(BitmapDesc* bitmap, uintptr_t, uint8_t* lineBuffer, int32_t lineIndex, int32_t,
                               uintptr_t, uintptr_t, uintptr_t, LineFormat*) {
    // at() throws for an index outside the rows. The copy takes its length from the row, so
    // lineBuffer must be at least as long: here both are 8 bytes.
    const Bytes& row = Of(bitmap)->rows.at(static_cast<size_t>(lineIndex));
    std::memcpy(lineBuffer, row.data(), row.size());
    return 1;
  }
  static int32_t IMG_CALL End(BitmapDesc*, uintptr_t*, uintptr_t*, uint8_t**, LineFormat**) { return 1; }
  static int32_t IMG_CALL Loaded(FileInfo* info, BitmapDesc*, uint8_t* line, int32_t, int32_t, int32_t,
                                 uintptr_t callbackValue) {
    auto* image = reinterpret_cast<OneBitImage*>(callbackValue);
    // Rounds the width up to whole bytes: 64 pixels give 71 / 8 = 8, and 9 would give 2. Lines are
    // appended in the order they arrive, so the final comparison checks that order too.
    image->loaded.emplace_back(line, line + (info->width + 7) / 8);
    return 1;
  }
};

TEST(RealKernel, SavedImageLoadsBackFromDisk) {
  const testkernel::FilterModule& module = ModuleOnRealKernel();
  const Kernel& kernel = RealKernel();
  // At one bit per pixel, 64 pixels fill exactly the 8 bytes of TEXT_MODE_BAIT, which serves as
  // the row pattern.
  constexpr int32_t WIDTH = 64;
  constexpr int32_t HEIGHT = 6;
  OneBitImage image;
  image.bitmap = BitmapDesc{WIDTH, HEIGHT, 1, 0, ORDER_TOP_DOWN, 0, 300, {}, 0};
  // Must follow the assignment above, which replaces the whole struct.
  image.bitmap.hostData = reinterpret_cast<uintptr_t>(&image);
  image.lineBuffer.assign(WIDTH / 8, 0);
  for (int32_t y = 0; y < HEIGHT; ++y) {
    Bytes row = TEXT_MODE_BAIT;
    // Makes the rows differ, so swapped or repeated lines are noticed: row 2 has its 0x1A replaced
    // by 0x02. y also indexes the row, so HEIGHT must not exceed 8.
    row[static_cast<size_t>(y)] = static_cast<uint8_t>(y);
    image.rows.push_back(row);
  }
  const std::string path = OutputPath("real_kernel_round_trip.img");
  std::remove(path.c_str());

  SaveRequest save{path.c_str(),     &image.bitmap,    1, 0, 0, 0, OneBitImage::Start,
                   OneBitImage::End, OneBitImage::Line};
  ASSERT_EQ(module.save(&save), SUCCESS);

  FileInfo info{};
  int32_t handle = kernel.open(path.c_str(), HOST_OPEN_READ, HOST_PERMISSION_READ);
  ASSERT_GE(handle, 0);
  // The probe works on a handle that the test opens and closes itself, while save and load are
  // given a path. It comes before the load because the info it fills is passed on there.
  InfoRequest probe{handle, &info};
  EXPECT_EQ(module.info(&probe), SUCCESS);
  kernel.close(handle);
  EXPECT_EQ(info.width, WIDTH);
  EXPECT_EQ(info.height, HEIGHT);
  EXPECT_EQ(info.bitsPerPixel, 1);

  BitmapDesc target{};
  target.bitsPerPixel = 1;
  LoadOptions options{0};
  LoadRequest load{path.c_str(), &target, OneBitImage::Loaded, reinterpret_cast<uintptr_t>(&image), 16,
                   &info,        &options};
  EXPECT_EQ(module.load(&load), SUCCESS);
  EXPECT_EQ(image.loaded, image.rows);

  // Checked last, after save, probe and load have all returned, so that a block or handle kept by
  // one of them is counted.
  EXPECT_EQ(kernel.liveBlocks(nullptr, 0), 0);
  EXPECT_EQ(kernel.openHandles(nullptr, 0), 0);
}

}  // namespace
