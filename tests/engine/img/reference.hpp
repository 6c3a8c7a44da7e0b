// A second, plain implementation of the imaging rules, one scalar loop per
// rule written straight from its definition (whole-image scratch arrays, no
// streaming, no vectors). The engine's fast loops must give the same bytes.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "engine/img/buffers.hpp"
#include "engine/img/resample.hpp"
#include "engine/vector_paths.hpp"

namespace kivra::img::ref {

// The byte rounding rule on a real value.
inline std::uint8_t round(double v) {
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return static_cast<std::uint8_t>(static_cast<int>(v + 0.5));
}

void over(RGB& dst, const Layer& src, int x, int y);
void layerOver(Layer& dst, const Layer& src, int x, int y);
RGB composite(const RGB& a, const RGB& b, const Gray& mask);
RGB blend(const RGB& a, const RGB& b, double alpha);
Bytes premultiply(const Bytes& pix);
void unpremultiply(Bytes& pix);

struct Weights {
  std::vector<int> start, count;
  std::vector<std::vector<float>> w;
};
Weights weights(int in, int out, const Kernel& k);
Bytes resample(const Bytes& pix, int inW, int inH, int ch, int outW, int outH, const Kernel& k);

std::vector<float> gauss(double sigma);
void blurF(std::vector<float>& v, int W, int H, int ch, double sigma);
Bytes blurN(const Bytes& pix, int W, int H, int ch, double sigma);

}  // namespace kivra::img::ref

namespace kivra::img::testing {

inline Bytes randomBytes(std::size_t n, std::mt19937& rng) {
  Bytes b(n);
  for (auto& v : b) v = static_cast<std::uint8_t>(rng());
  return b;
}

// Layer bytes with a mix of transparent, opaque and partial pixels.
inline Bytes randomLayerBytes(std::size_t pixels, std::mt19937& rng) {
  Bytes b = randomBytes(pixels * 4, rng);
  for (std::size_t p = 0; p < pixels; ++p) {
    unsigned pick = rng() % 8;
    if (pick < 3) b[4 * p + 3] = 0;
    if (pick == 3) b[4 * p + 3] = 255;
  }
  return b;
}

using kivra::testing::forEachVectorPath;

}  // namespace kivra::img::testing
