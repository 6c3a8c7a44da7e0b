// A cache of shared, never-changing values by key, bounded the simple way: an
// insertion into a cache that holds more than ClearAbove entries empties it
// first. The engine's process-wide caches (resampling weights, masks, weather
// sprites and layers, decorations, prepared pictures) are all of this kind;
// they differ only in whether a missing value is built under the lock.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace kivra {

template <class Key, class Value, std::size_t ClearAbove>
class BoundedCache {
 public:
  using Ptr = std::shared_ptr<const Value>;

  // The value stored under key, or build()'s result, stored and returned.
  // build runs with the lock held (one lookup or build at a time), so it must
  // not use this cache.
  template <class Build>
  Ptr get(const Key& key, Build&& build) {
    std::lock_guard lock(mu_);
    if (auto it = map_.find(key); it != map_.end()) return it->second;
    Ptr value = std::make_shared<const Value>(std::forward<Build>(build)());
    insertLocked(key, value);
    return value;
  }

  // The same, with build running outside the lock: callers that miss the same
  // key at once each build it, and the later insertion wins.
  template <class Build>
  Ptr getConcurrent(const Key& key, Build&& build) {
    {
      std::lock_guard lock(mu_);
      if (auto it = map_.find(key); it != map_.end()) return it->second;
    }
    Ptr value = std::make_shared<const Value>(std::forward<Build>(build)());
    std::lock_guard lock(mu_);
    insertLocked(key, value);
    return value;
  }

  std::size_t size() {
    std::lock_guard lock(mu_);
    return map_.size();
  }

  void clear() {
    std::lock_guard lock(mu_);
    map_.clear();
  }

 private:
  void insertLocked(const Key& key, const Ptr& value) {
    if (map_.size() > ClearAbove) map_.clear();
    map_.insert_or_assign(key, value);
  }

  std::mutex mu_;
  std::map<Key, Ptr> map_;
};

}  // namespace kivra
