// SPDX-License-Identifier: MIT
// disc_images.h - files that are named .img but are not GEM images: disc
// images as emulators and disc tools write them. A host's plug-in must
// leave them to other handlers; the Qt plug-in's and the gdk-pixbuf
// loader's tests hold both to the same list.
#ifndef TESTS_SUPPORT_DISC_IMAGES_H
#define TESTS_SUPPORT_DISC_IMAGES_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace testkernel {

struct DiscImage {
  std::string what;
  std::vector<uint8_t> bytes;
};

constexpr size_t DISC_IMAGE_BYTES = 64 * 1024;
constexpr size_t PARTITION_TABLE_AT = 446;
constexpr size_t BOOT_SIGNATURE_AT = 510;

// A zeroed disc with the given bytes placed at their offsets.
inline std::vector<uint8_t> DiscBytes(std::initializer_list<std::pair<size_t, std::vector<uint8_t>>> pieces) {
  std::vector<uint8_t> image(DISC_IMAGE_BYTES, 0);
  for (const auto& [at, bytes] : pieces)
    std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<long>(at));
  return image;
}

// An empty disc, a FAT floppy, a partitioned disc, and one whose first
// words look like a basic header of version 1 but for its 5 planes.
inline std::vector<DiscImage> DiscImagesNamedImg() {
  const std::vector<uint8_t> bootSignature = {0x55, 0xAA};
  return {
      {"empty disc", DiscBytes({})},
      {"FAT floppy", DiscBytes({{0, {0xEB, 0x3C, 0x90, 'M', 'S', 'D', 'O', 'S', '5', '.', '0', 0x00, 0x02}},
                                {BOOT_SIGNATURE_AT, bootSignature}})},
      {"partition table",
       DiscBytes({{PARTITION_TABLE_AT, {0x80, 0x00, 0x01, 0x00, 0x83}}, {BOOT_SIGNATURE_AT, bootSignature}})},
      {"version 1 with 5 planes", DiscBytes({{0, {0x00, 0x01, 0x00, 0x08, 0x00, 0x05}}})},
  };
}

}  // namespace testkernel

#endif  // TESTS_SUPPORT_DISC_IMAGES_H
