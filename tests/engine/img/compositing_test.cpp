#include "engine/img/compositing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "reference.hpp"

namespace kivra::img {
namespace {

using testing::forEachVectorPath;
using testing::randomBytes;
using testing::randomLayerBytes;

TEST(Compositing, OverOfOnePixelFollowsTheIntegerRule) {
  struct Case {
    std::uint8_t frame;
    RGBA layer;
    std::uint8_t want;
  } cases[] = {
      {0, {255, 255, 255, 128}, 128},  // (255·128 + 127) / 255
      {255, {0, 0, 0, 128}, 127},      // (255·127 + 127) / 255
      {77, {200, 200, 200, 0}, 77},    // transparent leaves the frame
      {77, {200, 200, 200, 255}, 200}, // opaque copies the layer
      {100, {50, 50, 50, 1}, 100},     // (50 + 100·254 + 127) / 255 = 100.3
  };
  for (const Case& c : cases) {
    forEachVectorPath([&](const char* path) {
      // 40 pixels so that the vector loops see the pixel, not the tail.
      RGB frame = NewRGB(40, 1);
      frame.Fill({c.frame, c.frame, c.frame});
      Layer layer = NewLayer(40, 1);
      layer.set(20, 0, c.layer);
      frame.Over(layer, 0, 0);
      EXPECT_EQ(frame.Pix[60], c.want) << path << " frame " << int(c.frame) << " alpha " << int(c.layer.A);
      EXPECT_EQ(frame.Pix[0], c.frame) << path;
    });
  }
}

TEST(Compositing, LayerOverTransparentKeepsTheSourcePixel) {
  Layer dst = NewLayer(1, 1);
  dst.set(0, 0, {10, 20, 30, 0});
  Layer src = NewLayer(1, 1);
  src.set(0, 0, {200, 100, 50, 128});
  dst.Over(src, 0, 0);
  EXPECT_EQ(dst.Pix, (Bytes{200, 100, 50, 128}));

  // White at alpha 128 over black at alpha 128, by hand: sa = da = 0.50196,
  // oa = 0.49804·0.50196 + 0.50196 = 0.75196 → alpha 191.75 → 192; colour
  // 255·0.50196 / 0.75196 = 170.2 → 170.
  Layer half{1, 1, {0, 0, 0, 128}};
  half.Over(Layer{1, 1, {255, 255, 255, 128}}, 0, 0);
  EXPECT_EQ(half.Pix, (Bytes{170, 170, 170, 192}));
}

// Frames and layers of odd sizes at offsets that clip on every side, against
// the plain rule, on both vector paths.
TEST(Compositing, OverMatchesThePlainRuleOnRandomInput) {
  std::mt19937 rng(5);
  struct Case {
    int fw, fh, lw, lh, x, y;
  } cases[] = {{37, 11, 37, 11, 0, 0}, {37, 11, 20, 5, -7, 8}, {101, 9, 130, 12, -13, -2},
               {5, 5, 3, 3, 4, 4},     {64, 3, 17, 3, 50, 0},  {33, 7, 40, 9, 40, 0}};
  for (const Case& c : cases) {
    RGB frame{c.fw, c.fh, randomBytes(static_cast<std::size_t>(c.fw) * c.fh * 3, rng)};
    Layer base{c.fw, c.fh, randomLayerBytes(static_cast<std::size_t>(c.fw) * c.fh, rng)};
    Layer layer{c.lw, c.lh, randomLayerBytes(static_cast<std::size_t>(c.lw) * c.lh, rng)};
    RGB want = frame.Clone();
    ref::over(want, layer, c.x, c.y);
    Layer wantLayer = base.Clone();
    ref::layerOver(wantLayer, layer, c.x, c.y);
    forEachVectorPath([&](const char* path) {
      RGB got = frame.Clone();
      got.Over(layer, c.x, c.y);
      EXPECT_EQ(got, want) << path << " RGB::Over " << c.lw << "×" << c.lh << " at " << c.x << "," << c.y;
      Layer gotLayer = base.Clone();
      gotLayer.Over(layer, c.x, c.y);
      EXPECT_EQ(gotLayer, wantLayer) << path << " Layer::Over at " << c.x << "," << c.y;
    });
  }
}

// Rows of lengths around the vector steps (16 and 64 pixels), with every
// alpha value on each, and layers with one visible pixel a row that moves
// across the step (an empty group may be skipped, a group with one visible
// pixel not).
TEST(Compositing, OverRowsAroundTheVectorStepsMatchThePlainRule) {
  std::mt19937 rng(11);
  for (int w : {1, 15, 16, 17, 18, 63, 64, 65, 66, 82, 127, 128, 129, 130, 191, 192, 193, 257}) {
    const int h = 256 / w + 2;
    Layer every{w, h, randomBytes(static_cast<std::size_t>(w) * h * 4, rng)};
    for (int p = 0; p < w * h; ++p) every.Pix[4 * static_cast<std::size_t>(p) + 3] = static_cast<std::uint8_t>(p % 256);
    const int sh = std::min(w, 70);
    Layer one = NewLayer(w, sh);
    for (int y = 0; y < sh; ++y) one.set(y, y, {static_cast<std::uint8_t>(rng()), 7, 250, static_cast<std::uint8_t>(1 + 3 * y)});
    for (const Layer* layer : {&every, &one}) {
      // At x = 1 as well, so that the frame's rows start at other addresses.
      for (int x : {0, 1}) {
        RGB frame{w + x, layer->H, randomBytes(static_cast<std::size_t>(w + x) * layer->H * 3, rng)};
        RGB want = frame.Clone();
        ref::over(want, *layer, x, 0);
        forEachVectorPath([&](const char* path) {
          RGB got = frame.Clone();
          got.Over(*layer, x, 0);
          EXPECT_EQ(got, want) << path << " row of " << w << " at x " << x << (layer == &one ? ", one pixel a row" : "");
        });
      }
    }
  }
}

TEST(Compositing, CompositeTruncatesTowardZero) {
  struct Case {
    std::uint8_t a, b, m, want;
  } cases[] = {
      {200, 100, 128, 150}, {100, 200, 128, 151}, {0, 255, 255, 1},   {100, 101, 255, 101},
      {255, 0, 255, 255},   {9, 200, 0, 200},     {200, 9, 255, 200}, {255, 0, 1, 1},
  };
  for (const Case& c : cases) {
    forEachVectorPath([&](const char* path) {
      RGB a = NewRGB(50, 1), b = NewRGB(50, 1);
      a.Fill({c.a, c.a, c.a});
      b.Fill({c.b, c.b, c.b});
      Gray m{50, 1, Bytes(50, c.m)};
      RGB out = Composite(a, b, m);
      EXPECT_EQ(out.Pix, Bytes(150, c.want)) << path << " a=" << int(c.a) << " b=" << int(c.b) << " m=" << int(c.m);
    });
  }
}

// Every (a, b, mask) combination, in vector loops and tails alike.
TEST(Compositing, CompositeMatchesThePlainRuleForEveryByteTriple) {
  const int W = 65536 + 7;  // the tail sees some combinations too
  RGB a = NewRGB(W, 1), b = NewRGB(W, 1);
  for (int p = 0; p < W; ++p) {
    int lo = p & 255, hi = (p >> 8) & 255;
    std::uint8_t* pa = &a.Pix[3 * static_cast<std::size_t>(p)];
    std::uint8_t* pb = &b.Pix[3 * static_cast<std::size_t>(p)];
    pa[0] = static_cast<std::uint8_t>(lo), pb[0] = static_cast<std::uint8_t>(hi);
    pa[1] = static_cast<std::uint8_t>(hi), pb[1] = static_cast<std::uint8_t>(lo);
    pa[2] = static_cast<std::uint8_t>(lo ^ hi), pb[2] = static_cast<std::uint8_t>(hi);
  }
  forEachVectorPath([&](const char* path) {
    for (int m = 0; m < 256; ++m) {
      Gray mask{W, 1, Bytes(W, static_cast<std::uint8_t>(m))};
      ASSERT_EQ(Composite(a, b, mask), ref::composite(a, b, mask)) << path << " mask " << m;
    }
  });
  std::mt19937 rng(9);
  for (auto [w, h] : {std::pair{37, 11}, {1, 1}, {33, 2}, {200, 3}}) {
    RGB ra{w, h, randomBytes(static_cast<std::size_t>(w) * h * 3, rng)};
    RGB rb{w, h, randomBytes(static_cast<std::size_t>(w) * h * 3, rng)};
    Gray rm{w, h, randomBytes(static_cast<std::size_t>(w) * h, rng)};
    forEachVectorPath([&](const char* path) {
      EXPECT_EQ(Composite(ra, rb, rm), ref::composite(ra, rb, rm)) << path << " " << w << "×" << h;
    });
  }
}

TEST(Compositing, BlendRoundsTheSinglePrecisionMix) {
  struct Case {
    std::uint8_t a, b;
    double alpha;
    std::uint8_t want;
  } cases[] = {
      {10, 250, 0.0, 10},
      {10, 250, 1.0, 250},
      {0, 255, 0.5, 128},        // 127.5 rounds up
      {0, 1, 0.5, 1},            // 0.5 rounds up
      {0, 1, 0.49999997, 0},     // the float 0.49999997: adding 0.5 in float would give 1
      {255, 0, 0.25, 191},       // 191.25
      {100, 200, 1.5, 250},      // beyond b
      {100, 0, 2.0, 0},          // clamped below
      {100, 250, 2.0, 255},      // clamped above
  };
  for (const Case& c : cases) {
    forEachVectorPath([&](const char* path) {
      RGB a = NewRGB(40, 1), b = NewRGB(40, 1);
      a.Fill({c.a, c.a, c.a});
      b.Fill({c.b, c.b, c.b});
      EXPECT_EQ(Blend(a, b, c.alpha).Pix, Bytes(120, c.want))
          << path << " " << int(c.a) << "→" << int(c.b) << " by " << c.alpha;
    });
  }
}

// Every byte pair for many factors: most take Blend's integer loop, some its
// float loop (factors whose products land just below a half-integer, like
// 0.49999997 for d = 1, and factors of 2 and more).
TEST(Compositing, BlendMatchesThePlainRuleForEveryBytePair) {
  RGB a = NewRGB(65536 / 3 + 11, 1), b = NewRGB(65536 / 3 + 11, 1);
  std::mt19937 rng(4);
  for (std::size_t i = 0; i < a.Pix.size(); ++i)
    a.Pix[i] = static_cast<std::uint8_t>(i < 65536 ? i & 255 : rng()),
    b.Pix[i] = static_cast<std::uint8_t>(i < 65536 ? i >> 8 : rng());
  std::vector<double> alphas = {0.3, 0.35, 0.5, 0.7071, 1.0 / 3.0, 0.999, 0.001, 0.1, 0.2, 0.25, 0.75,
                                1.25, -0.2, 1.999, -1.5, 0.49999997, 0.50000006, 2.0, 2.5, -3.0, 0.0, 1.0};
  std::uniform_real_distribution<double> any(-1.5, 1.5);
  for (int i = 0; i < 40; ++i) alphas.push_back(any(rng));
  for (double alpha : alphas) {
    RGB want = ref::blend(a, b, alpha);
    forEachVectorPath([&](const char* path) { ASSERT_EQ(Blend(a, b, alpha), want) << path << " alpha " << alpha; });
  }
}

// One row standing for every row of b gives Blend's bytes, on both loops
// (exact and float factors), odd widths and every vector path.
TEST(Compositing, BlendRowIsBlendWithThatRowEverywhere) {
  std::mt19937 rng(9);
  for (auto [w, h] : {std::pair{1, 1}, {37, 5}, {130, 9}, {641, 3}}) {
    RGB a = NewRGB(w, h), b = NewRGB(w, h);
    for (auto& v : a.Pix) v = static_cast<std::uint8_t>(rng());
    Bytes row(static_cast<std::size_t>(w) * 3);
    for (auto& v : row) v = static_cast<std::uint8_t>(rng());
    for (int y = 0; y < h; ++y) std::copy(row.begin(), row.end(), b.Pix.begin() + static_cast<std::ptrdiff_t>(y) * w * 3);
    for (double alpha : {0.28, 0.49999997, 0.0, 1.0, 1.75}) {
      const RGB want = ref::blend(a, b, alpha);
      forEachVectorPath([&](const char* path) {
        EXPECT_EQ(BlendRow(a, row, alpha), want) << path << " " << w << "x" << h << " alpha " << alpha;
      });
    }
  }
}

TEST(Compositing, PremultiplyAndUnpremultiplyMatchThePlainRulesForEveryPair) {
  // Pixel p carries colour p & 255 (and two variants) with alpha p >> 8.
  const std::size_t pixels = 65536 + 3;
  Bytes pix(pixels * 4);
  for (std::size_t p = 0; p < pixels; ++p) {
    std::uint8_t c = static_cast<std::uint8_t>(p & 255), a = static_cast<std::uint8_t>((p >> 8) & 255);
    pix[4 * p] = c, pix[4 * p + 1] = static_cast<std::uint8_t>(255 - c), pix[4 * p + 2] = static_cast<std::uint8_t>(c / 2);
    pix[4 * p + 3] = a;
  }
  Bytes wantPre = ref::premultiply(pix);
  Bytes wantUn = pix;
  ref::unpremultiply(wantUn);
  forEachVectorPath([&](const char* path) {
    EXPECT_EQ(premultiply(pix), wantPre) << path;
    Bytes un = pix;
    unpremultiply(un);
    EXPECT_EQ(un, wantUn) << path;
  });
}

TEST(Compositing, UnpremultiplyCapsAndClearsTransparentPixels) {
  // 8 pixels so that the vector loops handle them.
  Bytes pix = {200, 10, 0, 100,  1, 2, 3, 0,  9, 8, 7, 255,  50, 50, 50, 50,
               200, 10, 0, 100,  1, 2, 3, 0,  9, 8, 7, 255,  50, 50, 50, 50, 0, 0, 0, 0};
  forEachVectorPath([&](const char* path) {
    Bytes p = pix;
    unpremultiply(p);
    // (200·255 + 50) / 100 = 510 → 255; (10·255 + 50) / 100 = 26.
    Bytes want = {255, 26, 0, 100,  0, 0, 0, 0,  9, 8, 7, 255,  255, 255, 255, 50};
    EXPECT_EQ(Bytes(p.begin(), p.begin() + 16), want) << path;
    EXPECT_EQ(Bytes(p.begin() + 16, p.begin() + 32), want) << path;
  });
}

}  // namespace
}  // namespace kivra::img
