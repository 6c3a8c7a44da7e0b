// Monotonic time. Every timer, countdown, throttle and pace of the engine reads
// a Clock, so tests and the scenario runner can drive time themselves.
//
// Background work that paces itself (the capture worker) also waits through
// the clock. On a ManualClock such work runs in step with virtual time: it
// holds a Work token while it runs, each sleepUntil is a point where it waits
// for the clock, and whoever moves the clock calls WaitSettled first, so time
// moves only while every piece of work is asleep. A run on the manual clock
// is then the same on every machine, whatever the threads' real speed.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace kivra {

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since the clock was made; never goes backwards.
  virtual double now() const = 0;
  // Returns once now() has reached t, or as soon as *cancel (when given) is
  // set. Callers that must notice cancel within a bound sleep in slices.
  virtual void sleepUntil(double t, const std::atomic<bool>* cancel = nullptr) const = 0;
  // Marks background work on this clock from now until the token is
  // released (it may move to the thread that does the work). Empty on a real
  // clock, where nothing needs to keep in step.
  virtual std::shared_ptr<void> Work() const { return nullptr; }
};

// The real clock: std::chrono::steady_clock from the moment of construction.
class SteadyClock final : public Clock {
 public:
  SteadyClock() : start_(std::chrono::steady_clock::now()) {}
  double now() const override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }
  void sleepUntil(double t, const std::atomic<bool>* cancel = nullptr) const override {
    if (cancel != nullptr && cancel->load()) return;
    const double left = t - now();
    if (left > 0) std::this_thread::sleep_for(std::chrono::duration<double>(left));
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

// A clock that moves only when told to; safe to use from any thread.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(double start = 0) : t_(start) {}

  double now() const override { return t_.load(std::memory_order_acquire); }
  void advance(double seconds) { set(now() + seconds); }
  // Moves the clock (never backwards) and wakes the sleepers whose time came.
  void set(double t) {
    {
      std::lock_guard lock(mu_);
      t_.store(std::max(t, now()), std::memory_order_release);
    }
    cv_.notify_all();
  }

  void sleepUntil(double t, const std::atomic<bool>* cancel = nullptr) const override {
    std::unique_lock lock(mu_);
    auto self = sleepers_.insert(sleepers_.end(), Sleeper{t, cancel});
    cv_.notify_all();  // a settling waiter may be waiting for this sleep
    // A cancel flag is a plain atomic that nobody signals: it is looked at
    // every millisecond of real time (and at once when WaitSettled sees it).
    while (!(now() >= t || (cancel != nullptr && cancel->load())))
      cv_.wait_for(lock, std::chrono::milliseconds(1));
    sleepers_.erase(self);
    cv_.notify_all();
  }

  std::shared_ptr<void> Work() const override {
    {
      std::lock_guard lock(mu_);
      ++work_;
    }
    return std::shared_ptr<void>(nullptr, [this](void*) {
      {
        std::lock_guard lock(mu_);
        --work_;
      }
      cv_.notify_all();
    });
  }

  // Returns once every piece of work holding a token is asleep in
  // sleepUntil, waiting for a time still ahead and not cancelled; at once
  // when there is none. Time may move after this without any work missing
  // its moment.
  void WaitSettled() const {
    std::unique_lock lock(mu_);
    for (;;) {
      std::int64_t settled = 0;
      bool waking = false;
      for (const Sleeper& s : sleepers_) {
        if (now() >= s.t || (s.cancel != nullptr && s.cancel->load()))
          waking = true;
        else
          ++settled;
      }
      if (!waking && settled >= work_) return;
      if (waking) cv_.notify_all();
      cv_.wait_for(lock, std::chrono::milliseconds(1));
    }
  }

 private:
  struct Sleeper {
    double t;
    const std::atomic<bool>* cancel;
  };

  std::atomic<double> t_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable std::list<Sleeper> sleepers_;
  mutable std::int64_t work_ = 0;
};

}  // namespace kivra
