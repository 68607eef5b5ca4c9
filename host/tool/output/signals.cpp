// SPDX-License-Identifier: MIT
// signals.cpp - the handlers and the slots of temporary file names they
// read. A handler may only make async-signal-safe calls: it reads the
// slots, unlinks, resets its signal to the default action and raises it.
#include "output/signals.h"

#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>

namespace imgtool {
namespace {

const int STOPPING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

struct TemporarySlot {
  std::atomic<bool> taken{false};  // claimed by a writer of path
  std::atomic<bool> ready{false};  // path is complete: the handler removes it
  char path[PATH_MAX];
};

// The slots and their count, published together through one pointer so
// that a handler never sees a count without its slots.
struct SlotTable {
  explicit SlotTable(int size) : count(size), slots(std::make_unique<TemporarySlot[]>(size)) {}
  const int count;
  const std::unique_ptr<TemporarySlot[]> slots;
};

// Set once, before any output, and kept for the life of the process: a
// handler may read it at any moment. (The one state the handlers share
// with the tool; a signal handler has no other way to find it.)
std::atomic<SlotTable*> slotTable{nullptr};

static_assert(std::atomic<bool>::is_always_lock_free, "the handler reads the slots without locks");
static_assert(std::atomic<SlotTable*>::is_always_lock_free, "the handler reads the table without locks");

void RemoveTemporaryFiles() {
  const SlotTable* table = slotTable.load(std::memory_order_acquire);
  if (table == nullptr) return;
  for (int index = 0; index < table->count; ++index)
    if (table->slots[index].ready.load(std::memory_order_acquire)) unlink(table->slots[index].path);
}

// The same signal, unblocked and with its default action, ends the process
// as if the tool had never caught it.
void OnStoppingSignal(int signal) {
  RemoveTemporaryFiles();
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
}

sigset_t StoppingSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : STOPPING_SIGNALS) sigaddset(&set, signal);
  return set;
}

}  // namespace

void InstallSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = OnStoppingSignal;
  // While one handler runs the others wait: the files go once, and the
  // first signal is the one the process dies of.
  action.sa_mask = StoppingSignalSet();
  for (int signal : STOPPING_SIGNALS) {
    struct sigaction previous {};
    // A signal the shell set to be ignored (nohup, a background job's
    // SIGINT) stays ignored.
    if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, nullptr);
}

void ReserveTemporarySlots(int count) {
  if (slotTable.load() != nullptr || count < 1) return;
  slotTable.store(new SlotTable(count), std::memory_order_release);
}

int RememberTemporaryFile(const char* path) {
  const size_t length = std::strlen(path);
  SlotTable* table = slotTable.load(std::memory_order_acquire);
  if (length >= PATH_MAX || table == nullptr) return NO_TEMPORARY_SLOT;
  for (int index = 0; index < table->count; ++index) {
    TemporarySlot& slot = table->slots[index];
    bool free = false;
    if (!slot.taken.compare_exchange_strong(free, true)) continue;
    std::memcpy(slot.path, path, length + 1);
    slot.ready.store(true, std::memory_order_release);
    return index;
  }
  return NO_TEMPORARY_SLOT;
}

void ForgetTemporaryFile(int slot) {
  SlotTable* table = slotTable.load(std::memory_order_acquire);
  if (table == nullptr || slot < 0 || slot >= table->count) return;
  table->slots[slot].ready.store(false, std::memory_order_release);
  table->slots[slot].taken.store(false, std::memory_order_release);
}

}  // namespace imgtool
