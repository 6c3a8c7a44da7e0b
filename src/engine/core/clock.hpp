// Monotonic time. Every timer, countdown, throttle and pace of the engine reads
// a Clock, so tests and the scenario runner can drive time themselves.
#pragma once

#include <atomic>
#include <chrono>

namespace kivra {

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since the clock was made; never goes backwards.
  virtual double now() const = 0;
};

// The real clock: std::chrono::steady_clock from the moment of construction.
class SteadyClock final : public Clock {
 public:
  SteadyClock() : start_(std::chrono::steady_clock::now()) {}
  double now() const override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

// A clock that moves only when told to; safe to read from any thread.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(double start = 0) : t_(start) {}
  double now() const override { return t_.load(std::memory_order_acquire); }
  void advance(double seconds) { set(now() + seconds); }
  void set(double t) { t_.store(t, std::memory_order_release); }

 private:
  std::atomic<double> t_;
};

}  // namespace kivra
