// A lock for sections of well under a microsecond that the threads of one
// frame reach for at once: the scratch stores and the block cache of the
// Windows build's operator new, taken by every band as it starts and ends.
// Waiters watch it, with pause instructions and then giving the core away
// between looks, and never sleep: a thread that blocks on a held std::mutex
// sleeps, and in the Windows build (its std::mutex sleeps on an event of the
// system) being woken took longer than many bands' work. bench_threads on 4
// threads under Wine, the block cache on std::mutex then on this lock:
// BM_TBlurGlow 0.46 → 0.15 ms, BM_TPortraitConvolution 1.54 → 0.90,
// BM_TEverythingOnFrame 8.0 → 5.6.
//
// Not for sections that may take long (building a cache entry): its waiters
// would keep taking turns on the cores.
#pragma once

#include <atomic>
#include <thread>

#include "engine/core/cpu.hpp"

namespace kivra {

class ShortLock {
 public:
  void lock() noexcept {
    for (int looks = 0; held_.exchange(true, std::memory_order_acquire);)
      while (held_.load(std::memory_order_relaxed)) {
        if (looks++ < 256) {
          cpuPause();
        } else {
          std::this_thread::yield();
        }
      }
  }
  bool try_lock() noexcept {
    return !held_.load(std::memory_order_relaxed) && !held_.exchange(true, std::memory_order_acquire);
  }
  void unlock() noexcept { held_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> held_{false};
};

}  // namespace kivra
