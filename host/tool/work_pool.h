// work_pool.h - worker threads for imgtool: whole files of a batch, and
// the deflate bands of a large PNG, on one set of threads.
//
// Two queues: bands are urgent (a writer is waiting for them, holding its
// file's memory), files are not. An idle worker takes a band before a
// file, and a thread that waits for its bands runs queued bands itself
// meanwhile, so a file task that waits for its bands can never starve
// them of threads.
#ifndef IMGTOOL_WORK_POOL_H
#define IMGTOOL_WORK_POOL_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace imgtool {

// The number of processors online, at least 1.
int OnlineProcessors();

class WorkPool {
 public:
  using Task = std::function<void()>;

  // Threads start as tasks come and find too few idle, up to this many, so
  // that a pool a run turns out not to need, or to need little of, costs
  // nothing or little.
  explicit WorkPool(int threads);
  ~WorkPool();  // runs what is queued, then joins the threads
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  int Threads() const { return wanted_; }

  void SubmitFile(Task task);
  void SubmitBand(Task task);

  // Runs queued bands on the calling thread until done() holds. done() is
  // tested under the pool's lock, so whatever it reads must be changed
  // only through Completed.
  void HelpUntil(const std::function<bool()>& done);

  // How a task publishes that it is finished: store runs under the pool's
  // lock, then every waiting thread tests its done() again.
  void Completed(const std::function<void()>& store);

  // Waits, without running tasks, until done() holds (tested under the
  // pool's lock, as above).
  void WaitUntil(const std::function<bool()>& done);

  // done() tested once under the pool's lock, without waiting.
  bool Holds(const std::function<bool()>& done);

 private:
  void StartThreadIfNeeded();  // under the lock
  void Work();
  bool TakeTask(bool bandsOnly, Task* task);  // under the lock

  std::mutex lock_;
  std::condition_variable workers_;  // a task was queued: for the pool's threads
  std::condition_variable waiters_;  // a band was queued or a task completed: for HelpUntil and WaitUntil
  std::deque<Task> bands_;
  std::deque<Task> files_;
  bool stopping_ = false;
  int wanted_;
  int idle_ = 0;  // threads waiting for a task
  std::vector<std::thread> threads_;
};

}  // namespace imgtool

#endif  // IMGTOOL_WORK_POOL_H
