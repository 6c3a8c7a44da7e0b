// The application's waits: a stop wakes them only together with wake(), on
// the real clock and on the test clock alike (the threads' stop tokens carry
// no callbacks; see timeline.hpp).
#include "app/timeline.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

namespace kivra::app {
namespace {

using namespace std::chrono_literals;

// Real-time bound for a wait that must end (a failure bound, not a measured
// time).
constexpr auto kWait = 20s;

TEST(Timeline, StopAndWakeEndASleepOnEitherClock) {
  auto manual = std::make_unique<ManualTimeline>();
  ManualTimeline* waits = manual.get();
  std::unique_ptr<Timeline> clocks[] = {std::make_unique<RealTimeline>(), std::move(manual)};
  for (auto& clock : clocks) {
    std::stop_source stop;
    auto slept = std::async(std::launch::async, [&] { return clock->sleepMs(3'600'000, stop.get_token()); });
    // The real sleeper may be waiting already or not yet: the stop reaches
    // it either way. The test clock's is waiting.
    if (clock.get() == waits) {
      ASSERT_TRUE(waits->waitSleepers(1));
    }
    stop.request_stop();
    clock->wake();
    ASSERT_EQ(slept.wait_for(kWait), std::future_status::ready);
    EXPECT_FALSE(slept.get());
    // Stopped before the call: no wait at all.
    EXPECT_FALSE(clock->sleepMs(3'600'000, stop.get_token()));
  }
}

TEST(Timeline, WakeLeavesTheOtherSleepersAsleep) {
  ManualTimeline clock;
  std::stop_source stopped, other;
  auto a = std::async(std::launch::async, [&] { return clock.sleepMs(1000, stopped.get_token()); });
  auto b = std::async(std::launch::async, [&] { return clock.sleepMs(1000, other.get_token()); });
  ASSERT_TRUE(clock.waitSleepers(2));
  stopped.request_stop();
  clock.wake();
  ASSERT_EQ(a.wait_for(kWait), std::future_status::ready);
  EXPECT_FALSE(a.get());
  EXPECT_EQ(clock.sleepers(), 1);
  clock.advanceMs(1000);
  ASSERT_EQ(b.wait_for(kWait), std::future_status::ready);
  EXPECT_TRUE(b.get());
}

// A waiter already inside its wait is woken by the stop together with
// wakeAfterStop: it has looked at its predicate under the mutex, so once the
// test holds the mutex and sees that, the waiter is waiting.
TEST(Timeline, WakeAfterStopReachesAWaiterThatIsWaiting) {
  std::mutex mu;
  std::condition_variable cv;
  std::stop_source stop;
  int checks = 0;
  auto waited = std::async(std::launch::async, [&] {
    std::unique_lock lock(mu);
    return waitOrStop(lock, cv, stop.get_token(), [&] {
      ++checks;
      return false;
    });
  });
  for (;;) {
    std::lock_guard lock(mu);
    if (checks > 0) break;
  }
  stop.request_stop();
  wakeAfterStop(mu, cv);
  ASSERT_EQ(waited.wait_for(kWait), std::future_status::ready);
  EXPECT_FALSE(waited.get());
}

// The bounded form ends at its time with the predicate's value.
TEST(Timeline, WaitOrStopEndsAtItsTime) {
  std::mutex mu;
  std::condition_variable cv;
  std::unique_lock lock(mu);
  std::stop_source stop;
  EXPECT_FALSE(waitOrStop(lock, cv, stop.get_token(), [] { return false; }, std::chrono::steady_clock::now() + 1ms));
  EXPECT_TRUE(waitOrStop(lock, cv, stop.get_token(), [] { return true; }));
  EXPECT_TRUE(lock.owns_lock());
}

}  // namespace
}  // namespace kivra::app
