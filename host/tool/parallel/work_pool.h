// SPDX-License-Identifier: MIT
// work_pool.h - worker threads for imgtool: whole files of a batch, and
// the deflate bands of a large PNG, on one set of threads.
//
// Two queues: bands are urgent (a writer is waiting for them, holding its
// file's memory), files are not. An idle worker takes a band before a
// file, and a thread that waits for its bands runs queued bands itself
// meanwhile, so a file task that waits for its bands can never starve
// them of threads.
//
// A pool may have no threads: asked for none (-j 1), or refused them by
// the system (a process or address-space limit). Its tasks then run on
// the threads that wait for them, in the order they were queued, so that
// everything the pool would do is still done, on the calling thread alone.
#ifndef IMGTOOL_WORK_POOL_H
#define IMGTOOL_WORK_POOL_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace imgtool {

// Gives every thread the process starts from now on a stack of 1 MiB
// instead of the system's default (8 MiB). Called once, at the start.
void LimitThreadStacks();

// The number of processors online, at least 1.
int OnlineProcessors();

class WorkPool {
 public:
  using Task = std::function<void()>;

  // Threads start as tasks come and find too few idle, up to this many, so
  // that a pool a run turns out not to need, or to need little of, costs
  // nothing or little. A thread the system refuses ends the pool's growth
  // where it stands (at no thread, perhaps); nothing else changes.
  explicit WorkPool(int threads);
  ~WorkPool();  // runs what is queued, then joins the threads
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // The threads the pool may have: as many as asked for until the system
  // refuses one, then as many as it has.
  int Threads() const { return wanted_.load(); }

  void SubmitFile(Task task);
  void SubmitBand(Task task);

  // Runs queued bands on the calling thread until done() holds. done() is
  // tested under the pool's lock, so whatever it reads must be changed
  // only through Completed.
  void HelpUntil(const std::function<bool()>& done);

  // How a task publishes that it is finished: store runs under the pool's
  // lock, then every waiting thread tests its done() again.
  void Completed(const std::function<void()>& store);

  // Waits until done() holds (tested under the pool's lock, as above).
  // Only a pool without threads runs its tasks here meanwhile, bands and
  // files, since no other thread would.
  void WaitUntil(const std::function<bool()>& done);

  // done() tested once under the pool's lock, without waiting.
  bool Holds(const std::function<bool()>& done);

 private:
  void StartThreadIfNeeded();  // under the lock
  void Work();
  bool TakeTask(bool bandsOnly, Task* task);  // under the lock
  // Runs task without the lock, which guard holds before and after.
  void RunUnlocked(std::unique_lock<std::mutex>& guard, Task& task);

  std::mutex lock_;
  std::condition_variable workers_;  // a task was queued: for the pool's threads
  std::condition_variable waiters_;  // a band was queued or a task completed: for HelpUntil and WaitUntil
  std::deque<Task> bands_;
  std::deque<Task> files_;
  bool stopping_ = false;
  std::atomic<int> wanted_;  // changed under the lock, read by Threads() without it
  int idle_ = 0;             // threads waiting for a task
  std::vector<std::thread> threads_;
};

}  // namespace imgtool

#endif  // IMGTOOL_WORK_POOL_H
