// SPDX-License-Identifier: MIT
// parallel_png.cpp - PNG chunks around the parallel deflate stream.
#include "parallel/parallel_png.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "formats/png_files.h"
#include "formats/png_filters.h"
#include "parallel/parallel_deflate.h"
#include "tool.h"

namespace imgtool {
namespace {

constexpr uint8_t FILTER_NONE = 0;
constexpr size_t CHUNK_LENGTH_BYTES = 4;
constexpr size_t CHUNK_TYPE_BYTES = 4;
constexpr size_t CHUNK_CRC_BYTES = 4;
// The image data goes out in IDAT chunks of this size, whatever the
// bands: libpng writes chunks of 8 KiB (its compression buffer), and each
// chunk costs 12 bytes.
constexpr size_t IDAT_CHUNK_BYTES = size_t{64} << 10;

void PutBigEndian32(uint32_t value, uint8_t* bytes) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * (3 - i)));
}

bool WriteChunk(FILE* stream, const char* type, const uint8_t* data, size_t count, std::string* error) {
  uint8_t head[CHUNK_LENGTH_BYTES + CHUNK_TYPE_BYTES];
  PutBigEndian32(static_cast<uint32_t>(count), head);
  std::memcpy(head + CHUNK_LENGTH_BYTES, type, CHUNK_TYPE_BYTES);
  uLong crc = crc32(0, head + CHUNK_LENGTH_BYTES, CHUNK_TYPE_BYTES);
  if (count != 0) crc = crc32(crc, data, static_cast<uInt>(count));
  uint8_t tail[CHUNK_CRC_BYTES];
  PutBigEndian32(static_cast<uint32_t>(crc), tail);
  bool written = std::fwrite(head, 1, sizeof head, stream) == sizeof head &&
                 (count == 0 || std::fwrite(data, 1, count, stream) == count) &&
                 std::fwrite(tail, 1, sizeof tail, stream) == sizeof tail;
  if (!written) *error = "cannot write the PNG: " + SystemErrorText(errno);
  return written;
}

constexpr size_t TRUE_COLOUR_PIXEL_BYTES = 3;

// The rows of a 24-bit image as the PNG holds them: red first (the
// filter's rows hold blue first), each filtered as libpng chooses (which
// png_files.cpp's writer asks it for): the two writers' rows are the same.
class TrueColourRows final : public RowFilter {
 public:
  explicit TrueColourRows(int32_t width) : rowBytes_(imgtool::RowBytes(width, TRUE_COLOUR_BITS)) {}
  size_t RowBytes() const override { return rowBytes_; }
  size_t FilteredRowBytes() const override { return rowBytes_ + 1; }

  void FilterRows(const uint8_t* above, const uint8_t* rows, size_t count, uint8_t* filtered) const override {
    std::vector<uint8_t> previous(rowBytes_, 0);  // zeros above the image's first row
    std::vector<uint8_t> current(rowBytes_);
    if (above != nullptr) RedFirst(above, previous.data());
    for (size_t i = 0; i < count; ++i) {
      RedFirst(rows + i * rowBytes_, current.data());
      FilterRowAdaptively(previous.data(), current.data(), rowBytes_, TRUE_COLOUR_PIXEL_BYTES,
                          filtered + i * FilteredRowBytes());
      previous.swap(current);
    }
  }

 private:
  void RedFirst(const uint8_t* __restrict blueFirst, uint8_t* __restrict out) const {
    for (size_t i = 0; i < rowBytes_; i += TRUE_COLOUR_PIXEL_BYTES) {
      out[i] = blueFirst[i + 2];
      out[i + 1] = blueFirst[i + 1];
      out[i + 2] = blueFirst[i];
    }
  }

  size_t rowBytes_;
};

class ParallelPngWriter final : public ImageWriter {
 public:
  ParallelPngWriter(FILE* stream, WorkPool* pool, int compressionLevel)
      : stream_(stream), pool_(pool), compressionLevel_(compressionLevel) {}

  bool Begin(const ImageLayout& layout, std::string* error) override {
    // The header chunks are libpng's in either case.
    serial_ = MakePngWriter(stream_, compressionLevel_);
    if (!serial_->Begin(layout, error)) return false;
    const uint64_t filteredRowBytes = RowBytes(layout.width, layout.bitsPerPixel) + 1;
    const uint64_t totalBytes = filteredRowBytes * static_cast<uint64_t>(layout.height);
    if (totalBytes < PARALLEL_PNG_FROM_BYTES) return true;
    const int threads = pool_->Threads() + 1;  // the writer's own thread deflates too
    // Palette rows go unfiltered, as libpng writes them, and are filtered
    // here; true-colour rows are filtered on the pool, band by band, with
    // zlib's search for filtered data, as libpng deflates them, or runs
    // alone where a band's filtered bytes are mostly not zero (grain).
    DeflateStrategy strategy = DeflateStrategy::DEFAULT;
    if (layout.bitsPerPixel == TRUE_COLOUR_BITS) {
      trueColourRows_ = std::make_unique<TrueColourRows>(layout.width);
      strategy = DeflateStrategy::FILTERED_OR_RUNS;
    } else {
      filteredRow_.assign(filteredRowBytes, FILTER_NONE);
    }
    // One band size whatever the number of threads: the file is the same
    // for every -j above 1, and small bands keep every thread busy to the
    // end.
    deflate_ = std::make_unique<ParallelDeflate>(
        pool_, compressionLevel_, SMALLEST_BAND_BYTES, HELD_BANDS_PER_THREAD * static_cast<size_t>(threads),
        [this](const uint8_t* bytes, size_t count, std::string* sinkError) {
          return AddImageData(bytes, count, sinkError);
        },
        strategy, trueColourRows_.get());
    return true;
  }

  bool WriteRow(const uint8_t* row, std::string* error) override {
    if (deflate_ == nullptr) return serial_->WriteRow(row, error);
    if (trueColourRows_ != nullptr) return deflate_->Add(row, trueColourRows_->RowBytes(), error);
    std::memcpy(filteredRow_.data() + 1, row, filteredRow_.size() - 1);
    return deflate_->Add(filteredRow_.data(), filteredRow_.size(), error);
  }

  bool Finish(std::string* error) override {
    if (deflate_ == nullptr) return serial_->Finish(error);
    return deflate_->Finish(error) && WriteImageData(error) && WriteChunk(stream_, "IEND", nullptr, 0, error);
  }

 private:
  // Gathers the zlib stream into whole IDAT chunks.
  bool AddImageData(const uint8_t* bytes, size_t count, std::string* error) {
    while (count > 0) {
      const size_t taken = std::min(count, IDAT_CHUNK_BYTES - imageData_.size());
      imageData_.insert(imageData_.end(), bytes, bytes + taken);
      bytes += taken;
      count -= taken;
      if (imageData_.size() == IDAT_CHUNK_BYTES && !WriteImageData(error)) return false;
    }
    return true;
  }

  bool WriteImageData(std::string* error) {
    if (imageData_.empty()) return true;
    const bool written = WriteChunk(stream_, "IDAT", imageData_.data(), imageData_.size(), error);
    imageData_.clear();
    return written;
  }

  FILE* stream_;
  WorkPool* pool_;
  int compressionLevel_;
  std::unique_ptr<ImageWriter> serial_;
  std::unique_ptr<TrueColourRows> trueColourRows_;  // before deflate_, which uses it
  std::unique_ptr<ParallelDeflate> deflate_;
  std::vector<uint8_t> filteredRow_;  // the filter type byte, then the row
  std::vector<uint8_t> imageData_;    // of the IDAT chunk being filled
};

}  // namespace

std::unique_ptr<ImageWriter> MakeParallelPngWriter(FILE* stream, WorkPool* pool, int compressionLevel) {
  return std::make_unique<ParallelPngWriter>(stream, pool, compressionLevel);
}

}  // namespace imgtool
