// Procedural masks made on a small grid and scaled to frame size, and the
// process-wide cache that keeps them.
#pragma once

#include <array>
#include <functional>

#include "engine/core/bounded_cache.hpp"
#include "engine/img/buffers.hpp"

namespace kivra::img {

// A Gray of sw × sh pixels whose pixel (x, y) is pyRound(f(x, y)·255) limited
// to 0 … 255, x and y counted in whole pixels of the small grid, resized to
// w × h with Gray::Resize.
Gray smallMask(int sw, int sh, int w, int h, const std::function<double(int x, int y)>& f);

// Masks by a key of four integers. At most 8 are kept: a ninth key empties the
// cache first. get builds a missing mask under the cache's lock; the returned
// masks are shared and never change.
using MaskCache = BoundedCache<std::array<int, 4>, Gray, 7>;

// The one process-wide mask cache.
MaskCache& maskCache();

}  // namespace kivra::img
