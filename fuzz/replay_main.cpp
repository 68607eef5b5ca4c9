// SPDX-License-Identifier: MIT
// replay_main - runs a fuzz target over files, as an ordinary program, so
// that every build replays the corpus and the findings kept beside it:
//   TARGET_replay FILE_OR_FOLDER...      each input must pass the target's checks
//   TARGET_replay --expect OUTCOME FILE  and must also come out as OUTCOME
// (the target's FuzzOutcome, fuzz_outcome.h).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_outcome.h"

namespace {

bool ReadInput(const std::filesystem::path& path, std::vector<uint8_t>* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.string().c_str());
    return false;
  }
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

int ReplayFile(const std::filesystem::path& path) {
  std::vector<uint8_t> bytes;
  if (!ReadInput(path, &bytes)) return 1;
  FuzzOutcome(bytes.data(), bytes.size());
  return 0;
}

int ReplayFinding(const std::string& expected, const std::filesystem::path& path) {
  std::vector<uint8_t> bytes;
  if (!ReadInput(path, &bytes)) return 1;
  const std::string outcome = FuzzOutcome(bytes.data(), bytes.size());
  if (outcome == expected) {
    std::printf("%s: %s\n", path.filename().string().c_str(), outcome.c_str());
    return 0;
  }
  std::fprintf(stderr, "%s: have \"%s\", want \"%s\"\n", path.string().c_str(), outcome.c_str(),
               expected.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--expect") == 0) return ReplayFinding(argv[2], argv[3]);
  int failures = 0;
  int replayed = 0;
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path path(argv[i]);
    if (std::filesystem::is_directory(path)) {
      for (const auto& entry : std::filesystem::directory_iterator(path))
        if (entry.is_regular_file()) failures += ReplayFile(entry.path()), ++replayed;
    } else {
      failures += ReplayFile(path), ++replayed;
    }
  }
  std::printf("replayed %d inputs\n", replayed);
  return failures == 0 && replayed > 0 ? 0 : 1;
}
