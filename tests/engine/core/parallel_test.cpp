#include "engine/core/parallel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace kivra {
namespace {

class Parallel : public ::testing::Test {
 protected:
  void SetUp() override { detail::SetMinWork(1); }
  void TearDown() override {
    detail::SetMinWork(0);
    SetThreads(0);
  }
};

TEST_F(Parallel, BandsCoverTheRangeOnceInContiguousPieces) {
  for (int threads : {1, 2, 3, 8}) {
    SetThreads(threads);
    for (int n : {1, 2, 3, 7, 8, 9, 100, 1001}) {
      std::vector<std::atomic<int>> hits(static_cast<std::size_t>(n));
      std::atomic<int> calls{0};
      ParallelFor(n, 1u << 30, [&](int b, int e) {
        EXPECT_LT(b, e);
        for (int i = b; i < e; ++i) hits[static_cast<std::size_t>(i)].fetch_add(1);
        calls.fetch_add(1);
      });
      for (int i = 0; i < n; ++i) ASSERT_EQ(hits[static_cast<std::size_t>(i)].load(), 1) << n << " " << threads;
      EXPECT_EQ(calls.load(), threads == 1 ? 1 : std::min(n, 4 * threads)) << n << " " << threads;
    }
  }
}

TEST_F(Parallel, BandCountFollowsThreadsWorkAndLength) {
  struct Case {
    int threads, n;
    std::size_t work, minWork;
    int bands;
  } cases[] = {
      {4, 1000, 1000, 1, 16},       // enough of everything: four bands per thread
      {4, 3, 1000, 1, 3},           // never more bands than items
      {4, 1000, 2500, 1000, 2},     // two bands' worth of work
      {4, 1000, 1999, 1000, 1},     // below twice the threshold: one thread
      {1, 1000, 1u << 30, 1, 1},    // one thread
      {8, 1, 1u << 30, 1, 1},       // one item
  };
  for (const Case& c : cases) {
    SetThreads(c.threads);
    detail::SetMinWork(c.minWork);
    EXPECT_EQ(BandsFor(c.n, c.work), c.bands) << c.threads << " " << c.n << " " << c.work;
  }
  detail::SetMinWork(0);
  EXPECT_EQ(MinWork(), 128u * 1024u);
}

TEST_F(Parallel, ItemBandsStartOnTheGrain) {
  SetThreads(3);
  for (std::size_t count : {1u, 63u, 64u, 65u, 1000u, 4097u}) {
    std::mutex mu;
    std::vector<std::pair<std::size_t, std::size_t>> seen;
    ParallelForItems(count, 64, 1u << 30, [&](std::size_t b, std::size_t e) {
      std::lock_guard lock(mu);
      seen.emplace_back(b, e);
    });
    std::sort(seen.begin(), seen.end());
    std::size_t at = 0;
    for (auto [b, e] : seen) {
      EXPECT_EQ(b, at) << count;
      EXPECT_EQ(b % 64, 0u) << count;
      at = e;
    }
    EXPECT_EQ(at, count);
  }
}

TEST_F(Parallel, NestedCallsRunInlineOnTheBandsThread) {
  SetThreads(4);
  std::atomic<int> inner{0}, foreign{0};
  ParallelFor(4, 1u << 30, [&](int, int) {
    const auto me = std::this_thread::get_id();
    EXPECT_EQ(BandsFor(100, 1u << 30), 1);
    ParallelFor(100, 1u << 30, [&](int b, int e) {
      if (std::this_thread::get_id() != me) foreign.fetch_add(1);
      inner.fetch_add(e - b);
    });
    // Exactly `bands` pieces asked for still run here, one after another.
    ParallelBands(10, 5, [&](int b, int e) {
      if (std::this_thread::get_id() != me) foreign.fetch_add(1);
      inner.fetch_add(e - b);
    });
  });
  EXPECT_EQ(inner.load(), 4 * 110);
  EXPECT_EQ(foreign.load(), 0);
}

TEST_F(Parallel, AJobUsesAtMostItsThreadCount) {
  for (int threads : {1, 2, 3}) {
    SetThreads(threads);
    for (int round = 0; round < 50; ++round) {
      std::mutex mu;
      std::set<std::thread::id> ids;
      ParallelFor(64, 1u << 30, [&](int, int) {
        std::lock_guard lock(mu);
        ids.insert(std::this_thread::get_id());
      });
      ASSERT_LE(static_cast<int>(ids.size()), threads);
    }
  }
}

TEST_F(Parallel, ManyCallersAtOnceEachGetTheirWholeRange) {
  SetThreads(4);
  std::vector<std::thread> callers;
  std::atomic<int> wrong{0};
  for (int c = 0; c < 8; ++c)
    callers.emplace_back([&, c] {
      for (int round = 0; round < 200; ++round) {
        const int n = 1 + (c * 37 + round) % 300;
        std::vector<int> hits(static_cast<std::size_t>(n), 0);  // each index written by one band only
        ParallelFor(n, 1u << 30, [&](int b, int e) {
          for (int i = b; i < e; ++i) ++hits[static_cast<std::size_t>(i)];
        });
        for (int h : hits)
          if (h != 1) wrong.fetch_add(1);
      }
    });
  for (auto& t : callers) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Bands are claimed in order, so a band may wait for an earlier one of its
// call: here each band waits until the one before it has finished. Eight
// callers at once on 4 threads (a call then often gets fewer workers than it
// asked for) and calls from inside a band (run inline) must all finish. A
// wait that lasts 5 s counts as the hang it would be, and ends the test.
TEST_F(Parallel, ABandMayWaitForAnEarlierOne) {
  SetThreads(4);
  std::atomic<int> stuck{0};
  auto chained = [&] {
    constexpr int bands = 12;
    std::atomic<bool> finished[bands] = {};
    ParallelBands(bands, bands, [&](int b, int e) {
      for (int i = b; i < e; ++i) {
        const auto give = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (i > 0 && !finished[i - 1].load() && stuck.load() == 0) {
          if (std::chrono::steady_clock::now() > give) stuck.fetch_add(1);
          std::this_thread::yield();
        }
        finished[i].store(true);
      }
    });
  };
  std::vector<std::thread> callers;
  for (int c = 0; c < 8; ++c)
    callers.emplace_back([&] {
      for (int round = 0; round < 50 && stuck.load() == 0; ++round) chained();
      ParallelFor(4, 1u << 30, [&](int, int) { chained(); });
    });
  for (auto& t : callers) t.join();
  EXPECT_EQ(stuck.load(), 0);
}

TEST(ParallelSettings, DefaultIsHalfTheCoresAtMostEight) {
  struct Case {
    const char* env;
    unsigned cores;
    int want;
  } cases[] = {
      {nullptr, 0, 1},  {nullptr, 1, 1},   {nullptr, 2, 1},  {nullptr, 4, 2},  {nullptr, 15, 7},
      {nullptr, 16, 8}, {nullptr, 64, 8},  {"", 16, 8},      {"3", 16, 3},     {"12", 4, 12},
      {"0", 16, 8},     {"-2", 16, 8},     {"4x", 16, 8},    {"999", 16, 64},
  };
  for (const Case& c : cases)
    EXPECT_EQ(detail::ThreadsFor(c.env, c.cores), c.want) << (c.env ? c.env : "unset") << " " << c.cores;
}

TEST(ParallelSettings, SetThreadsOverridesAndZeroRestoresTheDefault) {
  SetThreads(5);
  EXPECT_EQ(Threads(), 5);
  SetThreads(1000);
  EXPECT_EQ(Threads(), 64);
  SetThreads(0);
  EXPECT_EQ(Threads(), DefaultThreads());
  EXPECT_GE(DefaultThreads(), 1);
}

}  // namespace
}  // namespace kivra
