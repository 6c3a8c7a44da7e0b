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
  void work(std::stop_token stop);

  std::mutex mu_;
  std::condition_variable_any wake_;
  std::deque<std::function<void()>> jobs_;
  std::size_t idle_ = 0;
  std::size_t ceiling_;
  std::vector<std::jthread> threads_;
};

}  // namespace kivra::shell
