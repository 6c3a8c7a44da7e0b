#include "engine/core/queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/core/signal.hpp"

namespace kivra {
namespace {

TEST(Queue, KeepsOrderAndCapacity) {
  Queue<int> q(3);
  EXPECT_TRUE(q.try_push(1));
  EXPECT_TRUE(q.push(2));
  EXPECT_TRUE(q.try_push(3));
  EXPECT_FALSE(q.try_push(4)) << "a full queue refuses without waiting";
  EXPECT_EQ(q.size(), 3u);
  for (int want : {1, 2, 3}) {
    auto v = q.try_pop();
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, want);
  }
  EXPECT_FALSE(q.try_pop().has_value());
}

TEST(Queue, PushWaitsForRoom) {
  Queue<int> q(1);
  ASSERT_TRUE(q.try_push(1));
  std::atomic<bool> pushed{false};
  std::thread t([&] {
    EXPECT_TRUE(q.push(2));
    pushed = true;
  });
  // The queue stays full until the first item is taken, so the pusher can
  // only finish after that.
  auto first = q.try_pop();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, 1);
  t.join();
  EXPECT_TRUE(pushed);
  auto second = q.try_pop();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, 2);
}

TEST(Queue, CloseReleasesWaitingPushersAndKeepsItems) {
  Queue<int> q(1);
  ASSERT_TRUE(q.try_push(7));
  std::vector<std::thread> pushers;
  std::atomic<int> refused{0};
  for (int i = 0; i < 4; ++i)
    pushers.emplace_back([&] {
      if (!q.push(8)) ++refused;
    });
  q.close();
  for (auto& t : pushers) t.join();
  EXPECT_EQ(refused, 4);
  EXPECT_FALSE(q.try_push(9));
  EXPECT_FALSE(q.push(9));
  auto v = q.try_pop();
  ASSERT_TRUE(v.has_value()) << "items queued before close stay";
  EXPECT_EQ(*v, 7);
}

TEST(Queue, ManyProducersLoseNothing) {
  Queue<int> q(4);
  constexpr int producers = 4, each = 500;
  std::vector<std::thread> ts;
  for (int p = 0; p < producers; ++p)
    ts.emplace_back([&, p] {
      for (int i = 0; i < each; ++i) ASSERT_TRUE(q.push(p * each + i));
    });
  std::vector<int> last(producers, -1);
  long long sum = 0;
  for (int got = 0; got < producers * each;) {
    auto v = q.try_pop();
    if (!v) {
      std::this_thread::yield();
      continue;
    }
    ++got;
    sum += *v;
    int p = *v / each;
    EXPECT_GT(*v, last[p]) << "one producer's items arrive in order";
    last[p] = *v;
  }
  for (auto& t : ts) t.join();
  long long n = producers * each;
  EXPECT_EQ(sum, n * (n - 1) / 2);
}

TEST(Signal, ClosesOnceAndReleasesWaiters) {
  Signal s;
  EXPECT_FALSE(s.closed());
  EXPECT_FALSE(s.wait_for(std::chrono::milliseconds(1)));
  int data = 0;
  std::vector<std::thread> waiters;
  std::atomic<int> saw{0};
  for (int i = 0; i < 4; ++i)
    waiters.emplace_back([&] {
      s.wait();
      saw += data;  // written before close: visible after wait
    });
  data = 5;
  EXPECT_TRUE(s.close());
  EXPECT_FALSE(s.close()) << "a second close does nothing";
  for (auto& t : waiters) t.join();
  EXPECT_EQ(saw, 20);
  EXPECT_TRUE(s.closed());
  EXPECT_TRUE(s.wait_for(std::chrono::hours(1)));
}

}  // namespace
}  // namespace kivra
