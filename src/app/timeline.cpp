#include "app/timeline.hpp"

namespace kivra::app {

std::int64_t RealTimeline::nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool RealTimeline::sleepMs(std::int64_t ms, std::stop_token stop) {
  std::unique_lock lock(mu_);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // Nothing but the time or the stop ends this wait.
  waitOrStop(lock, cv_, stop, [] { return false; }, until);
  return !stop.stop_requested();
}

void RealTimeline::wake() { wakeAfterStop(mu_, cv_); }

std::int64_t ManualTimeline::nowMs() {
  std::lock_guard lock(mu_);
  return now_;
}

bool ManualTimeline::sleepMs(std::int64_t ms, std::stop_token stop) {
  std::unique_lock lock(mu_);
  const std::int64_t deadline = now_ + ms;
  auto it = deadlines_.insert(deadline);
  cv_.notify_all();
  bool passed = waitOrStop(lock, cv_, stop, [&] { return now_ >= deadline; });
  deadlines_.erase(it);
  cv_.notify_all();
  return passed;
}

void ManualTimeline::wake() { wakeAfterStop(mu_, cv_); }

void ManualTimeline::advanceMs(std::int64_t ms) {
  std::unique_lock lock(mu_);
  now_ += ms;
  cv_.notify_all();
  cv_.wait(lock, [&] { return deadlines_.empty() || *deadlines_.begin() > now_; });
}

bool ManualTimeline::waitSleepers(int n, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return static_cast<int>(deadlines_.size()) >= n; });
}

int ManualTimeline::sleepers() {
  std::lock_guard lock(mu_);
  return static_cast<int>(deadlines_.size());
}

}  // namespace kivra::app
