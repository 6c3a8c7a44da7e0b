#include "engine/core/scratch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kivra {
namespace {

TEST(ScratchStore, GivesBackTheLastItemAndKeepsNoMoreThanAsked) {
  ScratchStore<std::vector<int>> store(2);
  int* a = nullptr;
  {
    auto lease = store.take();
    EXPECT_TRUE(lease->empty()) << "a new item is value-initialised";
    lease->assign(100, 7);
    a = lease->data();
  }
  {
    auto lease = store.take();
    EXPECT_EQ(lease->data(), a) << "the item given back is reused, contents and all";
    EXPECT_EQ(lease->size(), 100u);
  }
  // Three at once, all given back: two are kept, the third is freed. A kept
  // item comes back with its contents, a new one empty (a freed item's
  // address may well be handed out again, so addresses prove nothing here).
  {
    auto x = store.take(), y = store.take(), z = store.take();
    EXPECT_NE(&*x, &*y);
    EXPECT_NE(&*y, &*z);
    EXPECT_NE(&*x, &*z);
    x->assign(3, 1), y->assign(3, 2), z->assign(3, 3);
  }
  auto p = store.take(), q = store.take(), r = store.take();
  int reused = 0;
  for (auto* item : {&*p, &*q, &*r}) reused += item->empty() ? 0 : 1;
  EXPECT_EQ(reused, 2);
}

// Many threads that take and end: no item is used by two at once.
TEST(ScratchStore, ThreadsNeverShareAnItem) {
  ScratchStore<std::vector<int>> store(3);
  std::vector<std::thread> threads;
  std::atomic<int> clashes{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        auto lease = store.take();
        lease->assign(16, t);
        std::this_thread::yield();
        for (int v : *lease)
          if (v != t) ++clashes;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(clashes, 0);
}

}  // namespace
}  // namespace kivra
