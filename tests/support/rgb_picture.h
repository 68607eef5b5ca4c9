// SPDX-License-Identifier: MIT
// rgb_picture.h - pictures as red, green, blue bytes, for the tests that
// hold a host's reading of a file to imgtool's: imgtool's PPM of the file
// read back, the first difference between two pictures told in words, and
// the sample files to run them on.
//
//   EXPECT_EQ(Compare(PictureOf(image), ImgtoolPicture(path)), "identical");
//
// Needs tool_helpers.h (imgtool run as a process, IMGTOOL_PATH).
#ifndef TESTS_SUPPORT_RGB_PICTURE_H
#define TESTS_SUPPORT_RGB_PICTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tool_helpers.h"

namespace tooltest {

constexpr size_t RGB_BYTES = 3;
constexpr int PPM_MAX_VALUE = 255;  // imgtool writes 8-bit samples

struct RgbPicture {
  int width = 0;
  int height = 0;
  Bytes rgb;  // rows of width * 3 bytes, no padding
};

// A binary PPM as imgtool writes it: "P6 W H 255", one white-space byte,
// then exactly the samples.
inline bool ReadPpm(const std::string& path, RgbPicture* picture) {
  const std::string bytes = ReadText(path);
  int maxValue = 0;
  int consumed = 0;
  if (std::sscanf(bytes.c_str(), "P6 %d %d %d%n", &picture->width, &picture->height, &maxValue, &consumed) !=
      3)
    return false;
  const size_t size = static_cast<size_t>(picture->width) * static_cast<size_t>(picture->height) * RGB_BYTES;
  const size_t start = static_cast<size_t>(consumed) + 1;
  if (maxValue != PPM_MAX_VALUE || bytes.size() != start + size) return false;
  picture->rgb.assign(bytes.begin() + static_cast<long>(start), bytes.end());
  return true;
}

// What `imgtool convert` makes of the file, as a picture.
inline RgbPicture ImgtoolPicture(const std::string& imgPath) {
  TempFolder folder;
  const std::string ppm = folder / "out.ppm";
  RunResult run = RunImgtool({"convert", imgPath, ppm});
  EXPECT_EQ(run.status, 0) << run.err;
  RgbPicture picture;
  EXPECT_TRUE(ReadPpm(ppm, &picture)) << ppm;
  return picture;
}

// "identical", or where the first difference lies.
inline std::string Compare(const RgbPicture& have, const RgbPicture& want) {
  if (have.width != want.width || have.height != want.height)
    return "size " + std::to_string(have.width) + " x " + std::to_string(have.height) + ", want " +
           std::to_string(want.width) + " x " + std::to_string(want.height);
  auto [at, wantAt] = std::mismatch(have.rgb.begin(), have.rgb.end(), want.rgb.begin());
  if (at == have.rgb.end()) return "identical";
  const size_t offset = static_cast<size_t>(at - have.rgb.begin());
  const size_t pixel = offset / RGB_BYTES;
  return "pixel (" + std::to_string(pixel % static_cast<size_t>(want.width)) + ", " +
         std::to_string(pixel / static_cast<size_t>(want.width)) + ") channel " +
         std::to_string(offset % RGB_BYTES) + ": have " + std::to_string(*at) + ", want " +
         std::to_string(*wantAt);
}

// The names of the .img files in the folder itself, in name order.
inline std::vector<std::string> ImgFileNamesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".img") names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Every .img file in the folder and below it, in name order.
inline std::vector<std::string> ImgFilesUnder(const std::string& folder) {
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.path().extension() == ".img") paths.push_back(entry.path().string());
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace tooltest

#endif  // TESTS_SUPPORT_RGB_PICTURE_H
