// memory_budget.cpp - one process-wide count of the bytes held against the
// budget.
#include "memory_budget.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>

namespace imgtool {
namespace {

// Counts reserved bytes against a limit for the whole process, using atomics instead of a lock.
// BudgetedBlock reserves before it allocates and gives the bytes back when the allocation fails or
// the block is destroyed. The two text functions word the refusals.
std::atomic<uint64_t> budgetBytes{DEFAULT_MEMORY_BUDGET_MB * BYTES_PER_MB};
std::atomic<uint64_t> reservedBytes{0};

// Whole megabytes, rounded up, so that a need just over the limit never
// reads as equal to it.
std::string MegabytesText(uint64_t bytes) {
  return std::to_string((bytes + BYTES_PER_MB - 1) / BYTES_PER_MB);
}

}  // namespace

void SetMemoryBudget(uint64_t bytes) { budgetBytes.store(bytes); }

uint64_t MemoryBudget() { return budgetBytes.load(); }

bool TryReserveMemory(uint64_t bytes) {
  const uint64_t budget = budgetBytes.load();
  uint64_t reserved = reservedBytes.load();
  do {
    // Subtracting from the budget avoids a sum that could wrap, and testing bytes first keeps the
    // subtraction from wrapping. With a budget of 100 and 30 wanted, 71 already reserved is
    // refused and 70 passes.
    if (bytes > budget || reserved > budget - bytes) return false;
  } while (!reservedBytes.compare_exchange_weak(reserved, reserved + bytes));
  return true;
}

void ReleaseMemory(uint64_t bytes) { reservedBytes.fetch_sub(bytes); }

std::string OverBudgetText(uint64_t bytes) {
  const uint64_t held = reservedBytes.load();
  // If the sum would overflow, the request alone is reported.
  const uint64_t needed = bytes > std::numeric_limits<uint64_t>::max() - held ? bytes : held + bytes;
  return "needs " + MegabytesText(needed) + " MB, more than the " + MegabytesText(MemoryBudget()) +
         " MB limit; --max-memory raises it";
}

std::string OutOfMemoryText(uint64_t bytes) {
  if (bytes == 0) return "out of memory";
  return "out of memory (" + MegabytesText(bytes) + " MB more could not be had)";
}

BudgetedBlock::~BudgetedBlock() {
  if (data_ == nullptr) return;
  std::free(data_);
  ReleaseMemory(bytes_);
}

bool BudgetedBlock::Allocate(uint64_t bytes, std::string* error) {
  if (!TryReserveMemory(bytes)) {
    *error = OverBudgetText(bytes);
    return false;
  }
  // A request of 0 still allocates one byte, so null always means failure.
  void* data = bytes <= std::numeric_limits<size_t>::max()
                   ? std::calloc(std::max<size_t>(1, static_cast<size_t>(bytes)), 1)
                   : nullptr;
  if (data == nullptr) {
    ReleaseMemory(bytes);
    *error = OutOfMemoryText(bytes);
    return false;
  }
  data_ = static_cast<uint8_t*>(data);
  bytes_ = bytes;
  return true;
}

}  // namespace imgtool
