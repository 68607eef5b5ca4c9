// SPDX-License-Identifier: MIT
// work_pool.cpp - the threads and the two queues.
#include "parallel/work_pool.h"

#include <pthread.h>
#include <unistd.h>

#include <new>
#include <system_error>

namespace imgtool {

// What a pool thread runs (a band of deflate, libpng reading ahead, a
// file's conversion through the filter) takes a few kilobytes of stack.
// At the default of 8 MiB a thread, 15 jobs would take 120 MiB of address
// space, more than a tight address-space limit leaves for the pictures.
constexpr size_t THREAD_STACK_BYTES = size_t{1} << 20;

void LimitThreadStacks() {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return;
  if (pthread_attr_setstacksize(&attributes, THREAD_STACK_BYTES) == 0)
    pthread_setattr_default_np(&attributes);
  pthread_attr_destroy(&attributes);
}

int OnlineProcessors() {
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online < 1 ? 1 : static_cast<int>(online);
}

WorkPool::WorkPool(int threads) : wanted_(threads < 0 ? 0 : threads) {}

// One thread more when the queued tasks outnumber the threads waiting for
// them (a woken thread counts as waiting until it takes its task). When
// the system refuses it (EAGAIN under a process limit, no room for its
// stack under an address-space limit) the pool stays at the threads it
// has; with none, the waiting threads run the tasks.
void WorkPool::StartThreadIfNeeded() {
  size_t queued = bands_.size() + files_.size();
  if (queued <= static_cast<size_t>(idle_) || threads_.size() >= static_cast<size_t>(wanted_.load())) return;
  try {
    threads_.emplace_back([this] { Work(); });
  } catch (const std::system_error&) {
    wanted_.store(static_cast<int>(threads_.size()));
  } catch (const std::bad_alloc&) {
    wanted_.store(static_cast<int>(threads_.size()));
  }
}

WorkPool::~WorkPool() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  workers_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  // Without threads nothing ran what is left.
  std::unique_lock<std::mutex> guard(lock_);
  Task task;
  while (TakeTask(false, &task)) RunUnlocked(guard, task);
}

void WorkPool::RunUnlocked(std::unique_lock<std::mutex>& guard, Task& task) {
  guard.unlock();
  task();
  task = nullptr;  // what it holds goes before the lock is taken again
  guard.lock();
}

void WorkPool::SubmitFile(Task task) {
  bool threadless = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    files_.push_back(std::move(task));
    StartThreadIfNeeded();
    threadless = threads_.empty();
  }
  workers_.notify_one();
  // Without threads a waiting thread runs it.
  if (threadless) waiters_.notify_all();
}

void WorkPool::SubmitBand(Task task) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    bands_.push_back(std::move(task));
    StartThreadIfNeeded();
  }
  // Any one of the pool's threads will do; a waiting thread may take the
  // band first.
  workers_.notify_one();
  waiters_.notify_all();
}

bool WorkPool::TakeTask(bool bandsOnly, Task* task) {
  std::deque<Task>* queue = !bands_.empty() ? &bands_ : (bandsOnly ? nullptr : &files_);
  if (queue == nullptr || queue->empty()) return false;
  *task = std::move(queue->front());
  queue->pop_front();
  return true;
}

void WorkPool::Work() {
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    Task task;
    if (TakeTask(false, &task)) {
      RunUnlocked(guard, task);
    } else if (stopping_) {
      return;
    } else {
      ++idle_;
      workers_.wait(guard);
      --idle_;
    }
  }
}

void WorkPool::HelpUntil(const std::function<bool()>& done) {
  std::unique_lock<std::mutex> guard(lock_);
  while (!done()) {
    Task task;
    if (TakeTask(true, &task)) {
      RunUnlocked(guard, task);
    } else {
      waiters_.wait(guard);
    }
  }
}

void WorkPool::WaitUntil(const std::function<bool()>& done) {
  std::unique_lock<std::mutex> guard(lock_);
  while (!done()) {
    Task task;
    if (threads_.empty() && TakeTask(false, &task))
      RunUnlocked(guard, task);
    else
      waiters_.wait(guard);
  }
}

bool WorkPool::Holds(const std::function<bool()>& done) {
  std::lock_guard<std::mutex> guard(lock_);
  return done();
}

void WorkPool::Completed(const std::function<void()>& store) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    store();
  }
  waiters_.notify_all();
}

}  // namespace imgtool
