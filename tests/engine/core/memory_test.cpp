#include "engine/core/memory.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace kivra {
namespace {

// The allocator settings are compiled in wherever the C library is glibc
// (this file sees __GLIBC__ through <cstdlib>), and the Windows build's
// operator new keeps blocks itself; a build that did neither would run every
// frame on fresh pages without any other sign.
TEST(Memory, EveryBuildKeepsLargeFreedBlocksOneWay) {
#if defined(__GLIBC__)
  EXPECT_TRUE(detail::TunesAllocator());
#else
  EXPECT_FALSE(detail::TunesAllocator());
#endif
#if defined(_WIN32)
  EXPECT_TRUE(detail::KeepsFreedBlocks());
#else
  EXPECT_FALSE(detail::KeepsFreedBlocks());
#endif
}

// Where operator new keeps freed blocks, a frame freed and allocated again
// gets the same block back (its pages are not faulted in again), and a
// small block still works as any other.
TEST(Memory, AFreedFrameComesBackWhereOperatorNewKeepsBlocks) {
  if (!detail::KeepsFreedBlocks()) GTEST_SKIP() << "this system's allocator keeps its blocks itself";
  constexpr std::size_t frame = 1920 * 1080 * 3;
  auto* a = new std::uint8_t[frame];
  a[0] = 1, a[frame - 1] = 2;
  asm volatile("" : : "g"(a) : "memory");
  delete[] a;
  auto* b = new std::uint8_t[frame];
  asm volatile("" : : "g"(b) : "memory");
  EXPECT_EQ(b, a);
  delete[] b;
  std::vector<int> small(10, 7);
  EXPECT_EQ(small[9], 7);
}

// The system's side of a cache under test: every block it hands out, by
// address, with the size it was asked for; put checks that a block comes
// back with that very size (the real allocator may rely on it).
struct Source {
  static inline std::mutex mu;
  static inline std::map<void*, std::size_t> live;
  static inline std::vector<std::size_t> gets, puts;
  static inline int wrongSizes = 0;
  static void* get(std::size_t bytes) noexcept {
    void* p = ::operator new(bytes, std::nothrow);
    std::lock_guard lock(mu);
    live[p] = bytes;
    gets.push_back(bytes);
    return p;
  }
  static void put(void* p, std::size_t bytes) noexcept {
    std::lock_guard lock(mu);
    if (live[p] != bytes) ++wrongSizes;
    live.erase(p);
    puts.push_back(bytes);
    ::operator delete(p);
  }
  static void reset() { live.clear(), gets.clear(), puts.clear(), wrongSizes = 0; }
};

constexpr std::size_t KiB = 1024;
constexpr std::size_t Least = 256 * KiB, Most = 1024 * KiB;

class BlockCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { Source::reset(); }
  void TearDown() override { EXPECT_EQ(Source::wrongSizes, 0) << "a block went back with another size"; }
  detail::BlockCache cache{Least, Most, {&Source::get, &Source::put}};
};

TEST_F(BlockCacheTest, KeepsLargeBlocksForTheSameSizeClass) {
  // Classes: multiples of an eighth of the power of two below, at least a
  // page.
  const std::pair<std::size_t, std::size_t> classes[] = {{1, 4 * KiB},
                                                         {4 * KiB, 4 * KiB},
                                                         {4 * KiB + 1, 8 * KiB},
                                                         {40 * KiB + 1, 44 * KiB},
                                                         {256 * KiB, 256 * KiB},
                                                         {256 * KiB + 1, 288 * KiB},
                                                         {1920 * 1080 * 3, 6 * 1024 * KiB},
                                                         {~std::size_t{0} - 10, 0}};
  for (const auto& [bytes, rounded] : classes) EXPECT_EQ(detail::BlockCache::Rounded(bytes), rounded) << bytes;

  void* a = cache.Take(300 * KiB + 100);
  void* b = cache.Take(300 * KiB + 100);
  EXPECT_EQ(Source::gets, (std::vector<std::size_t>{320 * KiB, 320 * KiB}));
  cache.Give(a, 300 * KiB + 100);
  cache.Give(b, 300 * KiB + 100);
  EXPECT_TRUE(Source::puts.empty());
  EXPECT_EQ(cache.Kept(), 640 * KiB);
  EXPECT_EQ(cache.Take(310 * KiB), b) << "the same class, the block freed last first";
  void* c = cache.Take(40 * KiB + 1);  // below `least`: not rounded, not kept
  EXPECT_EQ(Source::gets.back(), 40 * KiB + 1);
  void* d = cache.Take(400 * KiB);  // another class: a new block
  EXPECT_EQ(Source::gets.back(), 416 * KiB);
  EXPECT_EQ(Source::gets.size(), 4u);
  EXPECT_EQ(cache.Kept(), 320 * KiB) << "a is still kept";
  cache.Give(c, 40 * KiB + 1);
  EXPECT_EQ(Source::puts, (std::vector<std::size_t>{40 * KiB + 1})) << "a small block goes back at once";
  cache.Give(b, 310 * KiB);
  cache.Give(nullptr, 400 * KiB);
  EXPECT_EQ(cache.Kept(), 640 * KiB);
  cache.Give(d, 400 * KiB);  // 1056 KiB would be kept: a, the oldest, goes
  EXPECT_EQ(Source::puts, (std::vector<std::size_t>{40 * KiB + 1, 320 * KiB}));
  EXPECT_EQ(cache.Kept(), 736 * KiB);
}

// No more than 1024 blocks wait, however small: the search stays short.
TEST_F(BlockCacheTest, KeepsNoMoreThanAThousandBlocks) {
  detail::BlockCache many{4 * KiB, 1024 * 1024 * KiB, {&Source::get, &Source::put}};
  std::vector<void*> blocks;
  for (int i = 0; i < 1100; ++i) blocks.push_back(many.Take(4 * KiB));
  for (void* p : blocks) many.Give(p, 4 * KiB);
  EXPECT_EQ(many.Kept(), 1024 * 4 * KiB);
  EXPECT_EQ(Source::puts.size(), 76u);
  void* again = many.Take(4 * KiB);
  EXPECT_EQ(again, blocks.back());
  many.Give(again, 4 * KiB);
}

TEST_F(BlockCacheTest, HoldsNoMoreThanMostGivingBackTheOldestFirst) {
  std::vector<void*> blocks;
  for (std::size_t kib : {256, 320, 384, 448}) blocks.push_back(cache.Take(kib * KiB));
  void* huge = cache.Take(2048 * KiB);
  for (std::size_t i = 0; i < 3; ++i) cache.Give(blocks[i], (256 + 64 * i) * KiB);
  EXPECT_EQ(cache.Kept(), 960 * KiB);
  cache.Give(blocks[3], 448 * KiB);  // 1408 KiB would be kept: the two oldest go
  EXPECT_EQ(Source::puts, (std::vector<std::size_t>{256 * KiB, 320 * KiB}));
  EXPECT_EQ(cache.Kept(), 832 * KiB);
  cache.Give(huge, 2048 * KiB);  // more than `most` alone
  EXPECT_EQ(Source::puts.back(), 2048 * KiB);
  EXPECT_EQ(cache.Kept(), 832 * KiB);
  EXPECT_EQ(Source::live.size(), 2u);
}

TEST_F(BlockCacheTest, GivesBackEveryKeptBlockWhenDestroyed) {
  {
    detail::BlockCache local{Least, Most, {&Source::get, &Source::put}};
    void* a = local.Take(512 * KiB);
    void* b = local.Take(256 * KiB);
    local.Give(a, 512 * KiB);
    local.Give(b, 256 * KiB);
    EXPECT_EQ(Source::live.size(), 2u);
  }
  EXPECT_TRUE(Source::live.empty());
}

// Threads taking and giving blocks of a few sizes at once, as frames on
// several threads do: every block handed out is in use by one thread only
// (its mark stays), and at the end the source holds exactly the kept bytes.
TEST_F(BlockCacheTest, SharedByThreads) {
  std::vector<std::thread> threads;
  std::atomic<int> clashes{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        const std::size_t bytes = (256 + 64 * static_cast<std::size_t>((i + t) % 3)) * KiB;
        auto* p = static_cast<volatile int*>(cache.Take(bytes));
        p[0] = t * 1000 + i;
        std::this_thread::yield();
        if (p[0] != t * 1000 + i) ++clashes;
        cache.Give(const_cast<int*>(p), bytes);
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(clashes.load(), 0);
  std::size_t live = 0;
  for (const auto& [p, size] : Source::live) live += size;
  EXPECT_EQ(live, cache.Kept());
  EXPECT_LE(cache.Kept(), Most);
}

}  // namespace
}  // namespace kivra
