// SPDX-License-Identifier: MIT
// memory_budget.h - the bound on what one input may make imgtool hold.
//
// Most of what the tool reads streams through a row at a time, but some
// inputs make it hold much more: an interlaced PNG is gathered whole, and
// libpng allocates what a file's chunks ask for. Every such allocation is
// taken from the budget of the input it is made for, so that a small
// hostile file ends in a one-line message instead of a gigabyte taken
// from the machine. Each input has a budget of its own, of the limit
// --max-memory sets: files converted side by side (-j) do not share one,
// and whether a file fits never depends on what else runs.
#ifndef IMGTOOL_MEMORY_BUDGET_H
#define IMGTOOL_MEMORY_BUDGET_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace imgtool {

constexpr uint64_t BYTES_PER_MB = 1000 * 1000;
constexpr uint64_t DEFAULT_MEMORY_BUDGET_MB = 256;
constexpr uint64_t LARGEST_MEMORY_BUDGET_MB = 1000 * 1000;  // a terabyte
constexpr uint64_t DEFAULT_MEMORY_BUDGET_BYTES = DEFAULT_MEMORY_BUDGET_MB * BYTES_PER_MB;

// The bytes one input holds, against its limit. The input's reader may run
// on another thread than the one that converts its rows (a read ahead), so
// the count is atomic.
class MemoryBudget {
 public:
  explicit MemoryBudget(uint64_t limitBytes) : limitBytes_(limitBytes) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Takes bytes from the budget; false when that would pass the limit.
  // Safe in libpng's allocation callbacks: it neither allocates nor throws.
  bool TryReserve(uint64_t bytes);
  void Release(uint64_t bytes);
  // Whether bytes more could be reserved now, for a need known before it
  // is allocated.
  bool Fits(uint64_t bytes) const;

  // "needs 537 MB, more than the 256 MB limit; --max-memory raises it": for
  // a reservation of bytes that TryReserve refused.
  std::string OverBudgetText(uint64_t bytes) const;

 private:
  const uint64_t limitBytes_;
  std::atomic<uint64_t> reservedBytes_{0};
};

// For an allocation the system refused: "out of memory (N MB more could
// not be had)", or plain "out of memory" when the size is not known (0).
std::string OutOfMemoryText(uint64_t bytes);

// A zero-filled buffer taken from a budget, given back when destroyed.
// The system provides the zeros page by page as they are touched (calloc
// of a large buffer maps fresh pages), so a file that turns out corrupt
// early costs little of what it declared. The budget must outlive it.
class BudgetedBuffer {
 public:
  BudgetedBuffer() = default;
  ~BudgetedBuffer();
  BudgetedBuffer(const BudgetedBuffer&) = delete;
  BudgetedBuffer& operator=(const BudgetedBuffer&) = delete;

  // False with *error (one of the texts above) when the buffer cannot be
  // had.
  bool Allocate(MemoryBudget* budget, uint64_t bytes, std::string* error);
  uint8_t* Data() const { return data_; }

 private:
  MemoryBudget* budget_ = nullptr;
  uint8_t* data_ = nullptr;
  uint64_t bytes_ = 0;
};

}  // namespace imgtool

#endif  // IMGTOOL_MEMORY_BUDGET_H
