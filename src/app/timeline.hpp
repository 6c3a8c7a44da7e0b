// Time for the application's background work: the window watcher's pace,
// the Google sign-in's polling and limit, the always-on-top timer. Every
// wait goes through a Timeline, so tests move time themselves and never
// sleep.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>

namespace kivra::app {

// Waits on cv, whose state the mutex of lock guards, until pred holds (true)
// or stop is requested (false). Whoever requests the stop then wakes the
// waiter with wakeAfterStop (or does as it does): the stop is looked at
// under the mutex, and the wake-up takes the mutex before it notifies, so it
// is never lost between the check and the wait.
//
// No std::stop_callback: with the MinGW-w64 build of this standard library
// (no futex), unregistering a callback that the stopping thread is running
// at that moment waits on a semaphore whose wake-up can be lost
// (std::atomic wait without a platform wait), and the waiter then never
// returns. The condition_variable_any overloads with a stop token register
// such a callback too.
template <class Pred>
bool waitOrStop(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::stop_token stop, Pred pred,
                std::optional<std::chrono::steady_clock::time_point> until = std::nullopt) {
  for (;;) {
    if (pred()) return true;
    if (stop.stop_requested()) return false;
    if (!until) {
      cv.wait(lock);
    } else if (cv.wait_until(lock, *until) == std::cv_status::timeout) {
      return pred();
    }
  }
}

// Wakes the waiters of cv after a stop was requested: the mutex is taken
// once, so a waiter is either past its check (and sees the stop) or waiting.
inline void wakeAfterStop(std::mutex& mu, std::condition_variable& cv) {
  { std::lock_guard lock(mu); }
  cv.notify_all();
}

class Timeline {
 public:
  virtual ~Timeline() = default;
  // Milliseconds on a clock that never goes backwards.
  virtual std::int64_t nowMs() = 0;
  // Waits until ms milliseconds have passed or a stop is requested; false
  // when stopped (at once when the stop was requested before the call). A
  // stop requested during the wait is seen once wake() is called.
  virtual bool sleepMs(std::int64_t ms, std::stop_token stop) = 0;
  // Wakes every sleeper to look at its stop again (each one that was not
  // stopped sleeps on).
  virtual void wake() = 0;
};

// The system's steady clock and real waits.
class RealTimeline final : public Timeline {
 public:
  std::int64_t nowMs() override;
  bool sleepMs(std::int64_t ms, std::stop_token stop) override;
  void wake() override;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
};

// Time that moves only when a test says so. Sleepers wake when the time
// passes their deadline or their stop is requested; waitSleepers lets a test
// wait until the threads it drives are back at their waits.
class ManualTimeline final : public Timeline {
 public:
  explicit ManualTimeline(std::int64_t startMs = 1'000'000) : now_(startMs) {}

  std::int64_t nowMs() override;
  bool sleepMs(std::int64_t ms, std::stop_token stop) override;
  void wake() override;

  // Moves time and returns once every sleeper whose time came has woken.
  void advanceMs(std::int64_t ms);
  // Blocks until at least n threads are sleeping (real time, bounded: false
  // after the limit, so a broken test fails instead of hanging).
  bool waitSleepers(int n, std::chrono::milliseconds limit = std::chrono::seconds(20));
  int sleepers();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::int64_t now_;
  std::multiset<std::int64_t> deadlines_;  // of the threads sleeping now
};

}  // namespace kivra::app
