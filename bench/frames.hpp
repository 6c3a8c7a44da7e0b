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

// A mostly transparent weather-like layer: short diagonal streaks of white at
// alphas from 40 to 220 over transparent black, about 3% of the pixels.
inline img::Layer testRainLayer(int w = 1920, int h = 1080) {
  img::Layer l = img::NewLayer(w, h);
  std::mt19937 rng(2);
  const int streaks = w * h / 700;
  for (int i = 0; i < streaks; ++i) {
    double x = static_cast<double>(rng() % static_cast<unsigned>(w)), y = static_cast<double>(rng() % static_cast<unsigned>(h));
    double len = 8 + rng() % 20;
    auto a = static_cast<std::uint8_t>(40 + rng() % 181);
    l.Line({x, y}, {x + len * 0.25, y + len}, {230, 235, 255, a});
  }
  return l;
}

// An overlay picture: the test frame's colours with an alpha that is opaque
// in the middle, fades out toward the edges and is 0 in the corners.
inline img::Layer testPictureLayer(int w = 1920, int h = 1080) {
  img::RGB f = testFrame(w, h, true);
  img::Layer l = img::NewLayer(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::size_t p = static_cast<std::size_t>(y) * w + x;
      double dx = (x - w / 2.0) / (w / 2.0), dy = (y - h / 2.0) / (h / 2.0);
      double a = 255 * (1.6 - std::sqrt(dx * dx + dy * dy)) / 0.8;
      l.Pix[4 * p] = f.Pix[3 * p], l.Pix[4 * p + 1] = f.Pix[3 * p + 1], l.Pix[4 * p + 2] = f.Pix[3 * p + 2];
      l.Pix[4 * p + 3] = static_cast<std::uint8_t>(a < 0 ? 0 : a > 255 ? 255 : a);
    }
  return l;
}

// A mask with every value: the alpha of testPictureLayer.
inline img::Gray testMask(int w = 1920, int h = 1080) {
  img::Layer l = testPictureLayer(w, h);
  img::Gray m = img::NewGray(w, h);
  for (std::size_t p = 0; p < m.Pix.size(); ++p) m.Pix[p] = l.Pix[4 * p + 3];
  return m;
}

}  // namespace kivra::bench
