// Test frames for benchmarks: deterministic 1920×1080 content.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>

#include "engine/img/buffers.hpp"

namespace kivra::bench {

// A smooth gradient scene ("clean") or the same with ±20 of noise per byte
// ("noisy"), the two ends of what game frames compress like.
inline img::RGB testFrame(int w = 1920, int h = 1080, bool noisy = false) {
  img::RGB f = img::NewRGB(w, h);
  std::mt19937 rng(1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        double v = 128 + 100 * std::sin(x * 0.01 * (c + 1)) * std::cos(y * 0.013);
        if (noisy) v += static_cast<int>(rng() % 41) - 20;
        f.Pix[(static_cast<std::size_t>(y) * w + x) * 3 + c] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
  return f;
}

}  // namespace kivra::bench
