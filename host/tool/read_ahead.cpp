// read_ahead.cpp - a ring of row blocks, filled by one task at a time.
#include "read_ahead.h"

#include <algorithm>
#include <array>
#include <new>
#include <string>
#include <vector>

namespace imgtool {
namespace {

constexpr size_t BLOCK_BYTES = size_t{256} << 10;
constexpr size_t BLOCKS = 3;  // one being read, one being handed out, one spare

struct Block {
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
        rowsPerBlock_(static_cast<int32_t>(std::max<size_t>(1, BLOCK_BYTES / rowBytes_))) {
    for (Block& block : blocks_) block.rows.resize(rowBytes_ * static_cast<size_t>(rowsPerBlock_));
    ScheduleRead();
  }

  ~ReadAheadSource() override {
    // The task reads into this object's blocks.
    pool_->WaitUntil([this] { return !reading_; });
  }

  int32_t Width() const override { return source_->Width(); }
  int32_t Height() const override { return source_->Height(); }

  bool ReadRow(uint8_t* row, std::string* error) override {
    Block& block = blocks_[handedBlocks_ % BLOCKS];
    if (rowInBlock_ == 0) pool_->WaitUntil([&block] { return block.filled; });
    if (rowInBlock_ >= block.read) {
      *error = block.error;
      return false;
    }
    // The pixels are tested here, beside the reads of later blocks.
    if (!source_->ConvertRow(block.rows.data() + static_cast<size_t>(rowInBlock_) * rowBytes_, row, error))
      return false;
    if (++rowInBlock_ == block.count) {
      rowInBlock_ = 0;
      pool_->Completed([&] {
        block.filled = false;
        ++handedBlocks_;
      });
      ScheduleRead();
    }
    return true;
  }

 private:
  // Starts the next block's read when none is running, a block is free and
  // rows are left.
  void ScheduleRead() {
    Block* next = nullptr;
    pool_->Completed([&] { next = ClaimNextBlock(); });
    if (next != nullptr) pool_->SubmitBand([this, next] { Fill(next); });
  }

  // Under the pool's lock. The claim and the end of the read before it are
  // one step, so that the destructor, waiting for no read to run, never
  // returns between them.
  Block* ClaimNextBlock() {
    if (reading_ || failed_ || rowsAsked_ >= Height() || filledBlocks_ >= handedBlocks_ + BLOCKS)
      return nullptr;
    Block* next = &blocks_[filledBlocks_ % BLOCKS];
    next->count = std::min(rowsPerBlock_, Height() - rowsAsked_);
    rowsAsked_ += next->count;
    reading_ = true;
    return next;
  }

  // Reads blocks while one is free, on this one thread: the decoder's
  // state stays in this processor's caches from block to block.
  void Fill(Block* block) {
    while (block != nullptr) block = FillOne(block);
  }

  // Reads one block; the next one to read, if it can be claimed now.
  Block* FillOne(Block* block) {
    std::string error;
    int32_t read = 0;
    // On a pool thread nothing would catch it: a refused allocation ends
    // the input with a message instead.
    try {
      while (read < block->count &&
             source_->ReadStoredRow(block->rows.data() + static_cast<size_t>(read) * rowBytes_, &error))
        ++read;
    } catch (const std::bad_alloc&) {
      error = "out of memory";
    }
    Block* next = nullptr;
    pool_->Completed([&] {
      block->read = read;
      block->error = error;
      block->filled = true;
      failed_ = read < block->count;
      ++filledBlocks_;
      reading_ = false;
      next = ClaimNextBlock();
    });
    return next;
  }

  std::unique_ptr<BilevelSource> source_;
  WorkPool* pool_;
  const size_t rowBytes_;
  const int32_t rowsPerBlock_;
  std::array<Block, BLOCKS> blocks_;
  int32_t rowInBlock_ = 0;  // the caller's
  // Under the pool's lock:
  size_t handedBlocks_ = 0;  // blocks handed out whole
  size_t filledBlocks_ = 0;  // blocks read
  int32_t rowsAsked_ = 0;
  bool reading_ = false;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<BilevelSource> MakeReadAheadSource(std::unique_ptr<BilevelSource> source, WorkPool* pool) {
  return std::make_unique<ReadAheadSource>(std::move(source), pool);
}

}  // namespace imgtool
