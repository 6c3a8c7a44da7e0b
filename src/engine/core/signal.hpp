// A one-shot signal: starts open, is closed once, and stays closed. Waiters
// block until it closes. Closing happens-before every wait that returns
// because of it, so data written before close() is visible to the waiter.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kivra {

class Signal {
 public:
  Signal() = default;
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  // Closes the signal and wakes every waiter. Returns false when it was
  // already closed (nothing happens then).
  bool close() {
    {
      std::lock_guard lock(mu_);
      if (closed_.load(std::memory_order_relaxed)) return false;
      closed_.store(true, std::memory_order_release);
    }
    cv_.notify_all();
    return true;
  }

  // Never waits.
  bool closed() const { return closed_.load(std::memory_order_acquire); }

  void wait() const {
    if (closed()) return;
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return closed_.load(std::memory_order_relaxed); });
  }

  // True when the signal closed within the time (real time: this bounds how
  // long a thread waits for another one, it is not engine time).
  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> d) const {
    if (closed()) return true;
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, d, [&] { return closed_.load(std::memory_order_relaxed); });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::atomic<bool> closed_{false};
};

}  // namespace kivra
