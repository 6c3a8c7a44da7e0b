#include "engine/img/blur.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "engine/core/parallel.hpp"
#include "reference.hpp"

namespace kivra::img {
namespace {

using testing::forEachVectorPath;
using testing::randomBytes;

TEST(Blur, BoxSizes) {
  struct Case {
    double sigma;
    std::array<int, 3> want;
  } cases[] = {
      {3.01, {5, 7, 7}}, {3.5, {7, 7, 7}},    {4, {7, 7, 9}},       {5, {9, 9, 11}},
      {10, {19, 19, 21}}, {19.44, {39, 39, 39}}, {3.0001, {5, 7, 7}},
  };
  for (const Case& c : cases) EXPECT_EQ(boxSizes(c.sigma), c.want) << "sigma " << c.sigma;
}

TEST(Blur, GaussKernelIsNormalisedAndSymmetric) {
  for (auto [sigma, taps] : {std::pair{1.0, 7}, {3.0, 19}, {0.2, 3}, {2.0, 13}}) {
    std::vector<float> k = gaussKernel(sigma);
    ASSERT_EQ(static_cast<int>(k.size()), taps) << sigma;
    double sum = 0;
    for (std::size_t i = 0; i < k.size(); ++i) {
      sum += k[i];
      EXPECT_EQ(k[i], k[k.size() - 1 - i]) << sigma;
    }
    EXPECT_NEAR(sum, 1.0, 1e-6) << sigma;
    EXPECT_EQ(k, ref::gauss(sigma)) << sigma;
  }
}

// A single white pixel through the Gaussian is the outer product of the taps:
// convH leaves 255·tap(i) on the centre row, convV multiplies by tap(j).
Gray gaussianSpot(int size, double sigma) {
  std::vector<float> k = gaussKernel(sigma);
  const int r = static_cast<int>(k.size() / 2), c = size / 2;
  Gray want = NewGray(size, size);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      int dx = x - c, dy = y - c;
      if (std::abs(dx) > r || std::abs(dy) > r) continue;
      float h = 255.0f * k[static_cast<std::size_t>(dx + r)];
      want.Pix[static_cast<std::size_t>(y) * size + x] = ref::round(h * k[static_cast<std::size_t>(dy + r)]);
    }
  return want;
}

TEST(Blur, WhitePixelGivesTheGaussianSpot) {
  for (double sigma : {1.0, 3.0}) {
    Gray dot = NewGray(41, 41);
    dot.Pix[20 * 41 + 20] = 255;
    forEachVectorPath([&](const char* path) {
      Gray out = dot.Blur(sigma);
      EXPECT_EQ(out, gaussianSpot(41, sigma)) << path << " sigma " << sigma;
    });
  }
  // sigma 1: 7 taps, the centre is the rounded 255·tap(0)².
  float t0 = gaussKernel(1.0)[3];
  Gray dot = NewGray(9, 9);
  dot.Pix[4 * 9 + 4] = 255;
  EXPECT_EQ(dot.Blur(1.0).Pix[4 * 9 + 4], ref::round(255.0f * t0 * t0));
  EXPECT_EQ(dot.Blur(1.0).Pix[4 * 9 + 4], 41);
  // Just above 3 the box branch takes over and the spot is different.
  Gray big = NewGray(41, 41);
  big.Pix[20 * 41 + 20] = 255;
  EXPECT_NE(big.Blur(3.0 + 1e-9), gaussianSpot(41, 3.0));
  EXPECT_EQ(big.Blur(3.0 + 1e-9).Pix, ref::blurN(big.Pix, 41, 41, 1, 3.0 + 1e-9));
}

TEST(Blur, NothingToDoGivesACopy) {
  std::mt19937 rng(1);
  RGB im{7, 5, randomBytes(7 * 5 * 3, rng)};
  for (double sigma : {0.0, -1.0, -100.0}) {
    RGB out = im.Blur(sigma);
    EXPECT_EQ(out, im) << sigma;
    EXPECT_NE(out.Pix.data(), im.Pix.data());
  }
  EXPECT_EQ(NewRGB(0, 5).Blur(2), NewRGB(0, 5));
  EXPECT_EQ(NewLayer(5, 0).Blur(8), NewLayer(5, 0));
  std::vector<float> v = {1.5f, 2.5f};
  blurF(v, 2, 1, 1, 0);
  EXPECT_EQ(v, (std::vector<float>{1.5f, 2.5f}));
}

TEST(Blur, ConstantImagesStayConstant) {
  for (double sigma : {0.7, 2.0, 3.0, 3.5, 12.0, 40.0}) {
    RGB im = NewRGB(53, 31);
    im.Fill({0, 128, 255});
    forEachVectorPath([&](const char* path) {
      RGB out = im.Blur(sigma);
      for (std::size_t i = 0; i < out.Pix.size(); i += 3)
        ASSERT_EQ((std::array{out.Pix[i], out.Pix[i + 1], out.Pix[i + 2]}), (std::array<std::uint8_t, 3>{0, 128, 255}))
            << path << " sigma " << sigma;
    });
  }
}

TEST(Blur, LayerSpotDarkensTowardItsRim) {
  // An opaque red square on transparent black: red and alpha are blurred
  // alike, so the straight colour fades toward the rim with the alpha.
  Layer l = NewLayer(41, 41);
  for (int y = 18; y <= 22; ++y)
    for (int x = 18; x <= 22; ++x) l.set(x, y, {255, 0, 0, 255});
  for (double sigma : {1.5, 5.0}) {
    Layer out = l.Blur(sigma);
    for (std::size_t p = 0; p < out.Pix.size(); p += 4) {
      ASSERT_EQ(out.Pix[p], out.Pix[p + 3]) << "sigma " << sigma;
      ASSERT_EQ(out.Pix[p + 1], 0);
      ASSERT_EQ(out.Pix[p + 2], 0);
    }
    // Along the row through the centre, from the centre outward.
    auto red = [&](int x) { return out.Pix[(20 * 41 + static_cast<std::size_t>(x)) * 4]; };
    EXPECT_LT(red(20), 255) << sigma;
    int x = 20;
    for (; x < 40 && red(x + 1) > 0; ++x) ASSERT_LE(red(x + 1), red(x)) << "sigma " << sigma << " at " << x;
    EXPECT_GT(x, 23) << "the spot spreads beyond the square";
    EXPECT_LT(red(x), red(20) / 4) << sigma;
  }
}

// Odd sizes (including single rows and columns and images smaller than the
// radius), every channel count, both branches, against the plain
// whole-image passes, on every vector path. The wide rows pass along the row
// in blocks of 128 values on the AVX-512 path: one block exactly, several
// with a tail, one row, and 19 taps whose reach crosses two blocks' worth of
// aligned vectors.
TEST(Blur, MatchesThePlainPassesOnRandomInput) {
  std::mt19937 rng(7);
  struct Case {
    int W, H, ch;
  } cases[] = {{37, 11, 3},  {33, 17, 4}, {29, 13, 1}, {1, 9, 3},   {9, 1, 4},    {1, 1, 1},  {50, 3, 2},
               {3, 50, 3},   {70, 41, 3}, {128, 3, 1}, {301, 7, 1}, {203, 5, 3},  {97, 9, 4}, {150, 1, 3},
               {257, 2, 4},  {131, 4, 2}, {43, 16, 3}};
  for (const Case& c : cases) {
    Bytes pix = randomBytes(static_cast<std::size_t>(c.W) * c.H * c.ch, rng);
    for (double sigma : {0.4, 1.0, 2.0, 3.0, 3.01, 4.5, 10.0, 19.44}) {
      Bytes want = ref::blurN(pix, c.W, c.H, c.ch, sigma);
      forEachVectorPath([&](const char* path) {
        EXPECT_EQ(blurN(pix, c.W, c.H, c.ch, sigma), want)
            << path << " " << c.W << "×" << c.H << "×" << c.ch << " sigma " << sigma;
      });
    }
  }
}

TEST(Blur, BlurFWorksInPlaceOnAnyFloats) {
  std::mt19937 rng(8);
  std::uniform_real_distribution<float> any(-3.0f, 300.0f);
  for (auto [W, H, ch] : {std::tuple{23, 19, 1}, {40, 9, 3}, {8, 31, 4}, {290, 7, 1}, {171, 5, 3}, {64, 3, 4}}) {
    std::vector<float> v(static_cast<std::size_t>(W) * H * ch);
    for (float& f : v) f = any(rng);
    for (double sigma : {1.3, 2.9, 6.0}) {
      std::vector<float> want = v;
      ref::blurF(want, W, H, ch, sigma);
      forEachVectorPath([&](const char* path) {
        std::vector<float> got = v;
        blurF(got, W, H, ch, sigma);
        EXPECT_EQ(got, want) << path << " " << W << "×" << H << "×" << ch << " sigma " << sigma;
      });
    }
  }
}

// The box branch cut into strips of columns, one per thread, from bytes and
// from floats in place, for every channel count (boxH has loops for 1, 3
// and 4 channels and one for any), on 1 to 8 threads. Narrow images stay in
// one strip; the wide ones are cut into 2 to 8, with fewer rows than a
// block of rows, a single row, and (the tall ones) more rows than the
// passes' rings, so that they wrap around.
TEST(Blur, BoxStripsMatchThePlainPasses) {
  kivra::detail::SetMinWork(1);
  std::mt19937 rng(10);
  std::uniform_real_distribution<float> any(-3.0f, 300.0f);
  for (auto [W, H] : {std::pair{1, 1}, {3, 5}, {37, 11}, {23, 150}, {200, 7}, {257, 37}, {600, 1}, {1000, 3},
                      {300, 150}}) {
    for (int ch = 1; ch <= 5; ++ch) {
      const std::size_t size = static_cast<std::size_t>(W) * H * ch;
      const Bytes pix = randomBytes(size, rng);
      std::vector<float> floats(size);
      for (float& f : floats) f = any(rng);
      for (double sigma : {4.5, 19.44}) {
        const Bytes want = ref::blurN(pix, W, H, ch, sigma);
        std::vector<float> wantF = floats;
        ref::blurF(wantF, W, H, ch, sigma);
        for (int threads : {1, 2, 3, 8}) {
          SetThreads(threads);
          forEachVectorPath([&](const char* path) {
            EXPECT_EQ(blurN(pix, W, H, ch, sigma), want)
                << path << " " << W << "×" << H << "×" << ch << " sigma " << sigma << " on " << threads;
            std::vector<float> got = floats;
            blurF(got, W, H, ch, sigma);
            EXPECT_EQ(got, wantF) << path << " " << W << "×" << H << "×" << ch << " sigma " << sigma << " on "
                                  << threads;
          });
        }
      }
    }
  }
  SetThreads(0);
  kivra::detail::SetMinWork(0);
}

// blurFs gives each array the bits of blurF alone, whatever the mix of
// channel counts, the branch and the threads; the wide arrays are cut into
// strips, all of them handed out in one parallel call. Arrays whose rows are
// made on request (into arrays of NaN: every value must be written) give the
// bits of the made image blurred, sigma 0 the made image itself.
TEST(Blur, BlurFsMatchesBlurFOnEachArray) {
  kivra::detail::SetMinWork(1);
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> any(-3.0f, 300.0f);
  for (auto [W, H] : {std::pair{29, 13}, {300, 9}}) {
    for (const std::vector<int>& mix : {std::vector<int>{3, 1, 3}, {1, 1}, {4}, {2, 1, 5}}) {
      std::vector<std::vector<float>> arrays;
      for (int ch : mix) {
        arrays.emplace_back(static_cast<std::size_t>(W) * H * ch);
        for (float& f : arrays.back()) f = any(rng);
      }
      std::vector<RowMaker> makers;
      for (std::size_t i = 0; i < mix.size(); ++i)
        makers.push_back([&arrays, i, W, ch = mix[i]](int y, int x0, int x1, float* dst) {
          const std::size_t at = (static_cast<std::size_t>(y) * W + x0) * ch;
          std::copy_n(arrays[i].begin() + static_cast<std::ptrdiff_t>(at), (x1 - x0) * ch, dst);
        });
      for (double sigma : {0.0, 2.0, 6.0, 19.44}) {
        std::vector<std::vector<float>> want = arrays;
        for (std::size_t i = 0; i < mix.size(); ++i) ref::blurF(want[i], W, H, mix[i], sigma);
        for (int threads : {1, 3, 8}) {
          SetThreads(threads);
          forEachVectorPath([&](const char* path) {
            std::vector<std::vector<float>> got = arrays, made;
            std::vector<BlurArray> list, madeList;
            for (std::size_t i = 0; i < mix.size(); ++i) {
              list.push_back({got[i], mix[i]});
              made.emplace_back(arrays[i].size(), std::numeric_limits<float>::quiet_NaN());
            }
            for (std::size_t i = 0; i < mix.size(); ++i) madeList.push_back({made[i], mix[i], &makers[i]});
            blurFs(list, W, H, sigma);
            blurFs(madeList, W, H, sigma);
            EXPECT_EQ(got, want) << path << " " << W << " wide, " << mix.size() << " arrays, sigma " << sigma << " on "
                                 << threads;
            EXPECT_EQ(made, want) << "made, " << path << " " << W << " wide, " << mix.size() << " arrays, sigma "
                                  << sigma << " on " << threads;
          });
        }
      }
    }
  }
  SetThreads(0);
  kivra::detail::SetMinWork(0);
}

// Blurs from several threads at once share the pool's workers, so a call may
// get fewer threads than it has strips, and run some of them one after
// another: a strip then starts after the one on its left has finished and
// written its columns (in place, the ones it reads too). Each result must
// still be the plain passes' bits.
TEST(Blur, BoxBlurFromManyThreadsAtOnce) {
  SetThreads(4);
  kivra::detail::SetMinWork(1);
  std::mt19937 rng(9);
  constexpr int W = 300, H = 31, ch = 4;
  constexpr double sigma = 6.0;  // 3 strips
  const Bytes pix = randomBytes(static_cast<std::size_t>(W) * H * ch, rng);
  const Bytes want = ref::blurN(pix, W, H, ch, sigma);
  std::vector<float> floats(pix.begin(), pix.end());
  std::vector<float> wantF = floats;
  ref::blurF(wantF, W, H, ch, sigma);
  std::atomic<int> wrong{0}, wrongF{0};
  for (int wave = 0; wave < 8; ++wave) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&] {
        if (blurN(pix, W, H, ch, sigma) != want) ++wrong;
        std::vector<float> got = floats;
        blurF(got, W, H, ch, sigma);
        if (got != wantF) ++wrongF;
      });
    for (auto& t : threads) t.join();
  }
  kivra::detail::SetMinWork(0);
  SetThreads(0);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(wrongF, 0);
}

}  // namespace
}  // namespace kivra::img
