// SPDX-License-Identifier: MIT
// read_ahead.cpp - a ring of row slices, filled by one task at a time.
#include "parallel/read_ahead.h"

#include <algorithm>
#include <array>
#include <new>
#include <string>
#include <vector>

namespace imgtool {
namespace {

constexpr size_t SLICE_BYTES = size_t{256} << 10;
constexpr size_t SLICES = 3;  // one being read, one being handed out, one spare

struct Slice {
  std::vector<uint8_t> rows;
  int32_t count = 0;    // rows asked for
  int32_t read = 0;     // rows read; fewer than count after a failure
  std::string error;    // why the rest could not be read
  bool filled = false;  // under the pool's lock, as the fields of the source marked so
};

class ReadAheadSource final : public BilevelSource {
 public:
  ReadAheadSource(std::unique_ptr<BilevelSource> source, WorkPool* pool)
      : source_(std::move(source)),
        pool_(pool),
        rowBytes_(std::max<size_t>(1, source_->StoredRowBytes())),
        rowsPerSlice_(static_cast<int32_t>(std::max<size_t>(1, SLICE_BYTES / rowBytes_))) {
    for (Slice& slice : slices_) slice.rows.resize(rowBytes_ * static_cast<size_t>(rowsPerSlice_));
    ScheduleRead();
  }

  ~ReadAheadSource() override {
    // The task reads into this object's slices.
    pool_->WaitUntil([this] { return !reading_; });
  }

  int32_t Width() const override { return source_->Width(); }
  int32_t Height() const override { return source_->Height(); }
  Resolution StoredResolution() const override { return source_->StoredResolution(); }

  bool ReadRow(uint8_t* row, std::string* error) override {
    Slice& slice = slices_[handedSlices_ % SLICES];
    if (rowInSlice_ == 0) pool_->WaitUntil([&slice] { return slice.filled; });
    if (rowInSlice_ >= slice.read) {
      *error = slice.error;
      return false;
    }
    // The pixels are tested here, beside the reads of later slices.
    if (!source_->ConvertRow(slice.rows.data() + static_cast<size_t>(rowInSlice_) * rowBytes_, row, error))
      return false;
    if (++rowInSlice_ == slice.count) {
      rowInSlice_ = 0;
      pool_->Completed([&] {
        slice.filled = false;
        ++handedSlices_;
      });
      ScheduleRead();
    }
    return true;
  }

 private:
  // Starts the next slice's read when none is running, a slice is free and
  // rows are left.
  void ScheduleRead() {
    Slice* next = nullptr;
    pool_->Completed([&] { next = ClaimNextSlice(); });
    if (next != nullptr) pool_->SubmitBand([this, next] { Fill(next); });
  }

  // Under the pool's lock. The claim and the end of the read before it are
  // one step, so that the destructor, waiting for no read to run, never
  // returns between them.
  Slice* ClaimNextSlice() {
    if (reading_ || failed_ || rowsAsked_ >= Height() || filledSlices_ >= handedSlices_ + SLICES)
      return nullptr;
    Slice* next = &slices_[filledSlices_ % SLICES];
    next->count = std::min(rowsPerSlice_, Height() - rowsAsked_);
    rowsAsked_ += next->count;
    reading_ = true;
    return next;
  }

  // Reads slices while one is free, on this one thread: the decoder's
  // state stays in this processor's caches from slice to slice.
  void Fill(Slice* slice) {
    while (slice != nullptr) slice = FillOne(slice);
  }

  // Reads one slice; the next one to read, if it can be claimed now.
  Slice* FillOne(Slice* slice) {
    std::string error;
    int32_t read = 0;
    // On a pool thread nothing would catch it: a refused allocation ends
    // the input with a message instead.
    try {
      while (read < slice->count &&
             source_->ReadStoredRow(slice->rows.data() + static_cast<size_t>(read) * rowBytes_, &error))
        ++read;
    } catch (const std::bad_alloc&) {
      error = "out of memory";
    }
    Slice* next = nullptr;
    pool_->Completed([&] {
      slice->read = read;
      slice->error = error;
      slice->filled = true;
      failed_ = read < slice->count;
      ++filledSlices_;
      reading_ = false;
      next = ClaimNextSlice();
    });
    return next;
  }

  std::unique_ptr<BilevelSource> source_;
  WorkPool* pool_;
  const size_t rowBytes_;
  const int32_t rowsPerSlice_;
  std::array<Slice, SLICES> slices_;
  int32_t rowInSlice_ = 0;  // the caller's
  // Under the pool's lock:
  size_t handedSlices_ = 0;  // slices handed out whole
  size_t filledSlices_ = 0;  // slices read
  int32_t rowsAsked_ = 0;
  bool reading_ = false;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<BilevelSource> MakeReadAheadSource(std::unique_ptr<BilevelSource> source, WorkPool* pool) {
  return std::make_unique<ReadAheadSource>(std::move(source), pool);
}

}  // namespace imgtool
