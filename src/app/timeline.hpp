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
// or stop is requested (false). The stop's wake-up takes the mutex before it
// notifies, so it is never lost between the check and the wait (the
// condition_variable_any overload with a stop token of this standard library
// can lose it). The mutex is let go and taken again around registering the
// wake-up; pred must stay true once it holds, except by the waiter's own
// doing.
template <class Pred>
bool waitOrStop(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::stop_token stop, Pred pred,
                std::optional<std::chrono::steady_clock::time_point> until = std::nullopt) {
  bool held = false;
  lock.unlock();
  {
    std::stop_callback wake(stop, [&] {
      std::lock_guard guard(*lock.mutex());
      cv.notify_all();
    });
    lock.lock();
    for (;;) {
      if (pred()) {
        held = true;
        break;
      }
      if (stop.stop_requested()) break;
      if (!until) {
        cv.wait(lock);
      } else if (cv.wait_until(lock, *until) == std::cv_status::timeout) {
        held = pred();
        break;
      }
    }
    // A wake-up running now waits for the mutex: let it go before the
    // callback is unregistered (which waits for a running one).
    lock.unlock();
  }
  lock.lock();
  return held;
}

class Timeline {
 public:
  virtual ~Timeline() = default;
  // Milliseconds on a clock that never goes backwards.
  virtual std::int64_t nowMs() = 0;
  // Waits until ms milliseconds have passed or a stop is requested; false
  // when stopped (at once when the stop was requested before the call).
  virtual bool sleepMs(std::int64_t ms, std::stop_token stop) = 0;
};

// The system's steady clock and real waits.
class RealTimeline final : public Timeline {
 public:
  std::int64_t nowMs() override;
  bool sleepMs(std::int64_t ms, std::stop_token stop) override;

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
