// The threads that run page calls: a few kept ready, more started while all
// are busy (a call that waits for the user, such as a file dialog, never
// holds the others), up to a ceiling.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kivra::shell {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t ready = 2, std::size_t ceiling = 16);
  // Runs the jobs already queued, then joins every thread.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Submit(std::function<void()> job);

 private:
  void work();

  std::mutex mu_;
  // A plain condition variable and a flag rather than the stop tokens of
  // the threads: with MinGW-w64's standard library the stop-token waits can
  // hang the stopping of a thread (a lost semaphore wake-up).
  std::condition_variable wake_;
  bool stopping_ = false;
  std::deque<std::function<void()>> jobs_;
  std::size_t idle_ = 0;
  std::size_t ceiling_;
  std::vector<std::jthread> threads_;
};

}  // namespace kivra::shell
