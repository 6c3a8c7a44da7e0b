// Procedural masks made on a small grid and scaled to frame size, and the
// process-wide cache that keeps them.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "engine/img/buffers.hpp"

namespace kivra::img {

// A Gray of sw × sh pixels whose pixel (x, y) is pyRound(f(x, y)·255) limited
// to 0 … 255, x and y counted in whole pixels of the small grid, resized to
// w × h with Gray::Resize.
Gray smallMask(int sw, int sh, int w, int h, const std::function<double(int x, int y)>& f);

// Masks by a key of four integers. At most 8 are kept: a ninth key empties the
// cache first. The returned masks are shared and never change.
class MaskCache {
 public:
  using Key = std::array<int, 4>;

  // The mask stored under key, or build()'s result, stored and returned.
  // build runs with the cache's lock held (one lookup or build at a time), so
  // it must not use the cache itself.
  std::shared_ptr<const Gray> get(const Key& key, const std::function<Gray()>& build);

  std::size_t size();

 private:
  static constexpr std::size_t maxEntries = 7;  // emptied when it holds more

  std::mutex mu_;
  std::map<Key, std::shared_ptr<const Gray>> masks_;
};

// The one process-wide mask cache.
MaskCache& maskCache();

}  // namespace kivra::img
