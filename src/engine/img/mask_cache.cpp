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

MaskCache& maskCache() {
  static MaskCache cache;
  return cache;
}

}  // namespace kivra::img
