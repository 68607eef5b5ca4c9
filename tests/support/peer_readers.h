// SPDX-License-Identifier: MIT
// peer_readers.h - FFmpeg and netpbm's gemtopnm, the other readers of GEM
// IMG files, run as black boxes on a file, for the tests that hold what
// the project writes or reads to what they make of it.
//
// Needs tool_helpers.h (TempFolder, ReadBytes, ReadText).
#ifndef TESTS_SUPPORT_PEER_READERS_H
#define TESTS_SUPPORT_PEER_READERS_H

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tool_helpers.h"

namespace tooltest {

constexpr const char* FFMPEG = "/usr/bin/ffmpeg";
constexpr const char* GEMTOPNM = "/usr/bin/gemtopnm";

// Where a peer's output of the file goes in the folder: named after the
// file, so that the readings of several files can stand side by side.
inline std::string PeerOutputPath(const TempFolder& folder, const std::string& img,
                                  const std::string& ending) {
  return folder / (std::filesystem::path(img).stem().string() + ending);
}

// FFmpeg's rendering as red, green, blue bytes, row after row; empty when
// it refuses the file.
inline Bytes FfmpegRendering(const TempFolder& folder, const std::string& img) {
  const std::string raw = PeerOutputPath(folder, img, ".ffmpeg.rgb");
  const std::string command = std::string(FFMPEG) + " -nostdin -v error -y -i '" + img +
                              "' -f rawvideo -pix_fmt rgb24 '" + raw + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return {};
  return ReadBytes(raw);
}

// gemtopnm's PNM of the file (PBM for one plane, PPM for more); empty
// when it refuses the file.
inline std::string GemtopnmOutput(const TempFolder& folder, const std::string& img) {
  const std::string pnm = PeerOutputPath(folder, img, ".netpbm.pnm");
  const std::string command = std::string(GEMTOPNM) + " '" + img + "' >'" + pnm + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return "";
  return ReadText(pnm);
}

}  // namespace tooltest

#endif  // TESTS_SUPPORT_PEER_READERS_H
