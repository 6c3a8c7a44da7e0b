// Buffers that frame work keeps from one call to the next (a frame's worth of
// fresh pages per call can cost as much as the work), shared by the threads
// that do such work. A call takes an item for as long as it runs and gives it
// back when its lease ends; at most `kept` items wait between calls, so the
// memory held is that of the calls that usually run at the same moment.
//
// Not thread_local objects: in the Windows build those live in emulated TLS,
// whose storage a thread's end may free before their destructors run (a
// thread that had used one crashed as it ended).
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/core/short_lock.hpp"

namespace kivra {

template <class T>
class ScratchStore {
 public:
  explicit ScratchStore(std::size_t kept) : kept_(kept) {}
  ScratchStore(const ScratchStore&) = delete;
  ScratchStore& operator=(const ScratchStore&) = delete;

  class Lease {
   public:
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { store_.give(std::move(item_)); }
    T& operator*() const { return *item_; }
    T* operator->() const { return item_.get(); }

   private:
    friend class ScratchStore;
    Lease(ScratchStore& store, std::unique_ptr<T> item) : store_(store), item_(std::move(item)) {}
    ScratchStore& store_;
    std::unique_ptr<T> item_;
  };

  // The item given back last (a thread working frame after frame gets its
  // own back, still warm in its caches), or a new, value-initialised one.
  Lease take() {
    std::unique_lock lock(mu_);
    if (free_.empty()) {
      lock.unlock();
      return Lease(*this, std::make_unique<T>());
    }
    std::unique_ptr<T> item = std::move(free_.back());
    free_.pop_back();
    return Lease(*this, std::move(item));
  }

 private:
  // An item beyond the kept ones is freed after the lock is released.
  void give(std::unique_ptr<T> item) {
    std::lock_guard lock(mu_);
    if (free_.size() < kept_) free_.push_back(std::move(item));
  }

  const std::size_t kept_;
  ShortLock mu_;  // held to move one pointer
  std::vector<std::unique_ptr<T>> free_;
};

}  // namespace kivra
