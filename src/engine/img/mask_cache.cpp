#include "engine/img/mask_cache.hpp"

#include "engine/core/numeric.hpp"

namespace kivra::img {

Gray smallMask(int sw, int sh, int w, int h, const std::function<double(int x, int y)>& f) {
  Gray small = NewGray(sw, sh);
  for (int y = 0; y < small.H; ++y)
    for (int x = 0; x < small.W; ++x) {
      // Limiting before rounding to the integer bounds gives the same bytes
      // and keeps the conversion defined for any value.
      double v = clampF(f(x, y) * 255.0, 0.0, 255.0);
      small.Pix[static_cast<std::size_t>(y) * small.W + x] = static_cast<std::uint8_t>(pyRound(v));
    }
  return small.Resize(w, h);
}

std::shared_ptr<const Gray> MaskCache::get(const Key& key, const std::function<Gray()>& build) {
  std::lock_guard lock(mu_);
  if (auto it = masks_.find(key); it != masks_.end()) return it->second;
  if (masks_.size() > maxEntries) masks_.clear();
  auto mask = std::make_shared<const Gray>(build());
  masks_[key] = mask;
  return mask;
}

std::size_t MaskCache::size() {
  std::lock_guard lock(mu_);
  return masks_.size();
}

MaskCache& maskCache() {
  static MaskCache cache;
  return cache;
}

}  // namespace kivra::img
