// memory_budget.h - the bound on what one input may make imgtool hold.
//
// Most of what the tool reads streams through a row at a time, but some
// inputs make it hold much more: an interlaced PNG is gathered whole, and
// libpng allocates what a file's chunks ask for. Every such allocation is
// taken from one budget shared by the whole process (and its threads), so
// that a small hostile file ends in a one-line message instead of a
// gigabyte taken from the machine. --max-memory sets the budget.
#ifndef IMGTOOL_MEMORY_BUDGET_H
#define IMGTOOL_MEMORY_BUDGET_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace imgtool {

constexpr uint64_t BYTES_PER_MB = 1000 * 1000;
constexpr uint64_t DEFAULT_MEMORY_BUDGET_MB = 256;
constexpr uint64_t LARGEST_MEMORY_BUDGET_MB = 1000 * 1000;  // a terabyte

void SetMemoryBudget(uint64_t bytes);
uint64_t MemoryBudget();

// Takes bytes from the budget; false when that would pass it. Safe in
// libpng's allocation callbacks: it neither allocates nor throws.
bool TryReserveMemory(uint64_t bytes);
void ReleaseMemory(uint64_t bytes);

// "needs 537 MB, more than the 256 MB limit; --max-memory raises it": for a
// reservation of bytes that TryReserveMemory refused.
std::string OverBudgetText(uint64_t bytes);
// For an allocation the system refused: "out of memory (N MB more could
// not be had)", or plain "out of memory" when the size is not known (0).
std::string OutOfMemoryText(uint64_t bytes);

// A zero-filled block taken from the budget, given back when destroyed.
// The system provides the zeros page by page as they are touched (calloc
// of a large block maps fresh pages), so a file that turns out corrupt
// early costs little of what it declared.
class BudgetedBlock {
 public:
  BudgetedBlock() = default;
  ~BudgetedBlock();
  BudgetedBlock(const BudgetedBlock&) = delete;
  BudgetedBlock& operator=(const BudgetedBlock&) = delete;

  // False with *error (one of the texts above) when the block cannot be had.
  bool Allocate(uint64_t bytes, std::string* error);
  uint8_t* Data() const { return data_; }

 private:
  uint8_t* data_ = nullptr;
  uint64_t bytes_ = 0;
};

}  // namespace imgtool

#endif  // IMGTOOL_MEMORY_BUDGET_H
