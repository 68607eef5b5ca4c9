// SPDX-License-Identifier: MIT
// memory_budget.cpp - one input's count of the bytes held against its
// limit.
#include "convert/memory_budget.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace imgtool {
namespace {

// Whole megabytes, rounded up, so that a need just over the limit never
// reads as equal to it.
std::string MegabytesText(uint64_t bytes) {
  // 256,000,001 bytes read as 257 MB, exactly 256,000,000 as 256.
  return std::to_string((bytes + BYTES_PER_MB - 1) / BYTES_PER_MB);
}

}  // namespace

bool MemoryBudget::TryReserve(uint64_t bytes) {
  uint64_t reserved = reservedBytes_.load();
  do {
    // Subtracting from the limit avoids a sum that could wrap, and the first test keeps the
    // subtraction from going below 0. With limit 100 and 70 held, 40 is refused as 70 > 60. A
    // failed exchange reloads reserved, so the test runs again on the fresh count.
    if (bytes > limitBytes_ || reserved > limitBytes_ - bytes) return false;
  } while (!reservedBytes_.compare_exchange_weak(reserved, reserved + bytes));
  return true;
}

void MemoryBudget::Release(uint64_t bytes) { reservedBytes_.fetch_sub(bytes); }

// Only a snapshot: another thread may reserve right after, so TryReserve still decides.
bool MemoryBudget::Fits(uint64_t bytes) const {
  const uint64_t reserved = reservedBytes_.load();
  return bytes <= limitBytes_ && reserved <= limitBytes_ - bytes;
}

std::string MemoryBudget::OverBudgetText(uint64_t bytes) const {
  const uint64_t held = reservedBytes_.load();
  // Where the sum would wrap, the request alone is reported.
  const uint64_t needed = bytes > std::numeric_limits<uint64_t>::max() - held ? bytes : held + bytes;
  return "needs " + MegabytesText(needed) + " MB, more than the " + MegabytesText(limitBytes_) +
         " MB limit; --max-memory raises it";
}

std::string OutOfMemoryText(uint64_t bytes) {
  if (bytes == 0) return "out of memory";
  return "out of memory (" + MegabytesText(bytes) + " MB more could not be had)";
}

BudgetedBuffer::~BudgetedBuffer() {
  if (data_ == nullptr) return;
  std::free(data_);
  budget_->Release(bytes_);
}

bool BudgetedBuffer::Allocate(MemoryBudget* budget, uint64_t bytes, std::string* error) {
  // Reserving first keeps a size over the limit from ever reaching calloc.
  if (!budget->TryReserve(bytes)) {
    *error = budget->OverBudgetText(bytes);
    return false;
  }
  // At least one byte is asked for, because calloc may answer null for 0, which would read as a
  // failure.
  void* data = bytes <= std::numeric_limits<size_t>::max()
                   ? std::calloc(std::max<size_t>(1, static_cast<size_t>(bytes)), 1)
                   : nullptr;
  if (data == nullptr) {
    budget->Release(bytes);
    *error = OutOfMemoryText(bytes);
    return false;
  }
  // Set only on success, so after a failure the destructor does not release these bytes a second
  // time.
  budget_ = budget;
  data_ = static_cast<uint8_t*>(data);
  bytes_ = bytes;
  return true;
}

}  // namespace imgtool
