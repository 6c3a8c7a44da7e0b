#include "engine/core/clock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kivra {
namespace {

// Background work on a manual clock goes on only at sync points: a sleep
// whose time came ends at the next WaitSettled, which returns once the work
// sleeps again (or ended). So what the work did is known exactly at each
// settled moment, whatever the threads' real speed.
TEST(ManualClockWork, RunsOnlyAtSyncPointsAndSettlesBeforeTimeMoves) {
  ManualClock clock;
  std::vector<double> woke;  // written by the worker, read only when settled
  std::atomic<bool> cancel{false};
  std::shared_ptr<void> token = clock.Work();
  std::thread worker([&, token]() mutable {
    clock.sleepUntil(clock.now());  // a sync point
    woke.push_back(clock.now());
    clock.sleepUntil(1.0);
    woke.push_back(clock.now());
    clock.sleepUntil(100.0, &cancel);
    woke.push_back(clock.now());
    token.reset();
  });
  token.reset();

  clock.WaitSettled();
  EXPECT_EQ(woke, (std::vector<double>{0}));
  clock.set(0.5);
  clock.WaitSettled();
  EXPECT_EQ(woke.size(), 1u);  // its time has not come
  clock.set(1.25);
  // Time came, but the work waits for the next sync point.
  EXPECT_EQ(woke.size(), 1u);
  clock.WaitSettled();
  EXPECT_EQ(woke, (std::vector<double>{0, 1.25}));
  // A cancelled sleep ends at the next sync point without time moving.
  cancel.store(true);
  clock.WaitSettled();
  EXPECT_EQ(woke, (std::vector<double>{0, 1.25, 1.25}));
  worker.join();
  clock.WaitSettled();  // no work left: returns at once
}

TEST(ManualClockWork, ReleasedClockLetsEverySleepEnd) {
  ManualClock clock;
  std::atomic<bool> done{false};
  std::thread worker([&, token = clock.Work()] {
    clock.sleepUntil(1e9);
    done.store(true);
  });
  clock.WaitSettled();
  EXPECT_FALSE(done.load());
  clock.Release();
  worker.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(clock.now(), 0);
}

}  // namespace
}  // namespace kivra
