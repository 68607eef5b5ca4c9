// signals.cpp - the handlers and the slots of temporary file names they
// read. A handler may only make async-signal-safe calls: it reads the
// slots, unlinks, resets its signal to the default action and raises it.
#include "signals.h"

#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace imgtool {
namespace {

const int STOPPING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// One slot for each output written at the same time: one for a single
// conversion, one per worker in a batch.
constexpr int TEMPORARY_SLOTS = 64;

struct TemporarySlot {
  std::atomic<bool> taken{false};  // claimed by a writer of path
  std::atomic<bool> ready{false};  // path is complete: the handler removes it
  char path[PATH_MAX];
};

TemporarySlot temporarySlots[TEMPORARY_SLOTS];

static_assert(std::atomic<bool>::is_always_lock_free, "the handler reads the slots without locks");

void RemoveTemporaryFiles() {
  for (TemporarySlot& slot : temporarySlots)
    if (slot.ready.load(std::memory_order_acquire)) unlink(slot.path);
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

int RememberTemporaryFile(const char* path) {
  const size_t length = std::strlen(path);
  if (length >= PATH_MAX) return NO_TEMPORARY_SLOT;
  for (int index = 0; index < TEMPORARY_SLOTS; ++index) {
    TemporarySlot& slot = temporarySlots[index];
    bool free = false;
    if (!slot.taken.compare_exchange_strong(free, true)) continue;
    std::memcpy(slot.path, path, length + 1);
    slot.ready.store(true, std::memory_order_release);
    return index;
  }
  return NO_TEMPORARY_SLOT;
}

void ForgetTemporaryFile(int slot) {
  if (slot < 0 || slot >= TEMPORARY_SLOTS) return;
  temporarySlots[slot].ready.store(false, std::memory_order_release);
  temporarySlots[slot].taken.store(false, std::memory_order_release);
}

}  // namespace imgtool
