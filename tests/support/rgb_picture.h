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

// The part of a picture at (x, y), width x height, reduced as the hosts
// promise: each pixel the rounded mean of its box, the boxes splitting the
// part's columns and lines evenly, box i from floor(i x part / size).
inline RgbPicture BoxMeans(const RgbPicture& full, int x, int y, int partWidth, int partHeight, int width,
                           int height) {
  auto start = [](int box, int count, int boxes) {
    return static_cast<int>(static_cast<int64_t>(box) * count / boxes);
  };
  RgbPicture out{width, height, {}};
  for (int row = 0; row < height; ++row)
    for (int column = 0; column < width; ++column)
      for (size_t channel = 0; channel < RGB_BYTES; ++channel) {
        uint64_t sum = 0, pixels = 0;
        for (int line = start(row, partHeight, height); line < start(row + 1, partHeight, height); ++line)
          for (int at = start(column, partWidth, width); at < start(column + 1, partWidth, width);
               ++at, ++pixels)
            sum += full.rgb[(static_cast<size_t>(y + line) * static_cast<size_t>(full.width) +
                             static_cast<size_t>(x + at)) *
                                RGB_BYTES +
                            channel];
        out.rgb.push_back(static_cast<uint8_t>((sum + pixels / 2) / pixels));
      }
  return out;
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
