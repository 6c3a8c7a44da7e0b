#include "app/shell/worker_pool.hpp"

namespace kivra::shell {

WorkerPool::WorkerPool(std::size_t ready, std::size_t ceiling) : ceiling_(ceiling < 1 ? 1 : ceiling) {
  std::lock_guard lock(mu_);
  for (std::size_t i = 0; i < ready && i < ceiling_; ++i) {
    threads_.emplace_back([this] { work(); });
  }
}

WorkerPool::~WorkerPool() {
  std::vector<std::jthread> threads;
  {
    std::lock_guard lock(mu_);
    threads.swap(threads_);
    stopping_ = true;
  }
  wake_.notify_all();
  threads.clear();  // joins
}

void WorkerPool::Submit(std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
    if (idle_ < jobs_.size() && threads_.size() < ceiling_) {
      threads_.emplace_back([this] { work(); });
    }
  }
  wake_.notify_one();
}

void WorkerPool::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [&] { return !jobs_.empty() || stopping_; });
    --idle_;
    if (jobs_.empty()) return;  // stopped with nothing left to do
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

}  // namespace kivra::shell
