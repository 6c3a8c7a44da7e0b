// Monotonic time. Every timer, countdown, throttle and pace of the engine reads
// a Clock, so tests and the scenario runner can drive time themselves.
//
// Background work that paces itself (the capture worker) also waits through
// the clock. On a ManualClock such work runs in step with virtual time: it
// holds a Work token while it runs, each sleepUntil is a point where it waits
// for the clock, and whoever moves the clock calls WaitSettled around it, so
// time moves only while every piece of work is asleep and the work runs only
// while its driver waits for it. A run on the manual clock is then the same
// on every machine, whatever the threads' real speed.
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
  // Every sleep returns at once from now on; for the owner of background
  // work that is going away after telling the work to stop. Nothing on a
  // real clock.
  virtual void Release() const {}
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
//
// Background work holding a Work token runs only at sync points: a sleeper
// whose time came (or whose cancel flag was set) goes on only while someone
// is in WaitSettled, and WaitSettled returns once every such piece of work is
// asleep again, waiting for a time still ahead, or has released its token.
// Whoever moves the clock does WaitSettled, set, WaitSettled; whoever made
// the work runnable (a step that started a capture or asked it to stop) does
// WaitSettled after it. sleepUntil(now()) is a sync point without a wait.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(double start = 0) : t_(start) {}

  double now() const override { return t_.load(std::memory_order_acquire); }
  void advance(double seconds) { set(now() + seconds); }
  // Moves the clock (never backwards). The sleepers whose time came go on
  // at the next WaitSettled.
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
    // every millisecond of real time.
    while (!(released_ || (settling_ > 0 && due(*self)))) cv_.wait_for(lock, std::chrono::milliseconds(1));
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

  // Lets the work whose sleep ended go on, and returns once every piece of
  // work holding a token sleeps until a time still ahead (not cancelled) or
  // has ended; at once when there is none.
  void WaitSettled() const {
    std::unique_lock lock(mu_);
    ++settling_;
    cv_.notify_all();
    for (;;) {
      std::int64_t settled = 0;
      bool waking = false;
      for (const Sleeper& s : sleepers_) {
        if (due(s))
          waking = true;
        else
          ++settled;
      }
      if (!waking && settled >= work_) break;
      cv_.wait_for(lock, std::chrono::milliseconds(1));
    }
    --settling_;
  }

  // From now on every sleep returns at once: for when nobody will move the
  // clock or settle again (the work's owner is going away and has told the
  // work to stop).
  void Release() const override {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
  }

 private:
  struct Sleeper {
    double t;
    const std::atomic<bool>* cancel;
  };
  bool due(const Sleeper& s) const { return now() >= s.t || (s.cancel != nullptr && s.cancel->load()); }

  std::atomic<double> t_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable std::list<Sleeper> sleepers_;
  mutable std::int64_t work_ = 0;
  mutable std::int64_t settling_ = 0;
  mutable bool released_ = false;
};

}  // namespace kivra
