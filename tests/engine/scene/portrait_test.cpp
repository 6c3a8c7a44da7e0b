#include "engine/scene/portrait.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <numeric>
#include <random>

#include "engine/core/numeric.hpp"
#include "engine/core/parallel.hpp"
#include "engine/core/vector_path.hpp"
#include "engine/img/blur.hpp"
#include "engine/img/compositing.hpp"
#include "engine/scene/graphics.hpp"
#include "engine/scene/settings.hpp"
#include "engine/vector_paths.hpp"

namespace kivra::scene {
namespace {

using img::Gray;
using img::RGB;

constexpr std::array<std::uint8_t, 3> Blue = {20, 20, 200}, Red = {220, 40, 40}, Green = {40, 160, 40};

RGB filled(int w, int h, std::array<std::uint8_t, 3> c) {
  RGB f = img::NewRGB(w, h);
  f.Fill(c);
  return f;
}

void fillRect(RGB& f, int x0, int y0, int x1, int y1, std::array<std::uint8_t, 3> c) {
  for (int y = std::max(0, y0); y < std::min(f.H, y1); ++y)
    for (int x = std::max(0, x0); x < std::min(f.W, x1); ++x) {
      std::uint8_t* p = f.Pix.data() + (static_cast<std::size_t>(y) * f.W + x) * 3;
      p[0] = c[0], p[1] = c[1], p[2] = c[2];
    }
}

std::uint8_t at(const Gray& g, int x, int y) { return g.Pix[static_cast<std::size_t>(y) * g.W + x]; }

// Grass: a green texture with the same colours everywhere, for a figure to
// stand on.
RGB grass(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  RGB f = img::NewRGB(w, h);
  for (std::size_t i = 0; i < f.Pix.size(); i += 3) {
    f.Pix[i] = static_cast<std::uint8_t>(20 + rng() % 40);
    f.Pix[i + 1] = static_cast<std::uint8_t>(120 + rng() % 50);
    f.Pix[i + 2] = static_cast<std::uint8_t>(40 + rng() % 50);
  }
  return f;
}

// ---------------------------------------------------------------- box

TEST(Portrait, SubjectBoxes) {
  struct Case {
    int W, H;
    std::int64_t fx, sy, sw, sh;
    Box want;
  } cases[] = {
      {1920, 1080, 48, 62, 40, 80, {538, 238, 1306, 1080}},  // the defaults
      {1920, 1080, 48, 62, 5, 5, {778, 589, 1066, 751}},     // 5 % behaves as 15 %
      {1920, 1080, 48, 62, 15, 15, {778, 589, 1066, 751}},
      {100, 100, -10, 200, 40, 40, {0, 80, 20, 100}},  // centre clamped into 0..100
      {100, 100, 100, 0, 15, 15, {92, 0, 100, 8}},
      {12, 12, 100, 100, 15, 15, {10, 10, 12, 12}},  // at least 2 pixels, inside
      {2, 2, 50, 50, 15, 15, {0, 0, 2, 2}},
      {8000, 8, 0, 100, 100, 15, {0, 6, 4000, 8}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(subjectBox(c.W, c.H, c.fx, c.sy, c.sw, c.sh), c.want)
        << c.W << "x" << c.H << " " << c.fx << " " << c.sy << " " << c.sw << " " << c.sh;
}

TEST(Portrait, BoxesStayInsideWithTwoPixelsEachWay) {
  for (int W : {2, 3, 8, 12, 47, 320})
    for (int H : {2, 5, 12, 180})
      for (std::int64_t fx : {-50, 0, 13, 50, 99, 100, 170})
        for (std::int64_t sy : {-1, 0, 62, 100, 101})
          for (std::int64_t s : {0, 15, 40, 100, 300}) {
            const Box b = subjectBox(W, H, fx, sy, s, s);
            EXPECT_GE(b.x0, 0);
            EXPECT_GE(b.y0, 0);
            EXPECT_LE(b.x1, W);
            EXPECT_LE(b.y1, H);
            EXPECT_GE(b.x1 - b.x0, 2) << W << "x" << H << " " << fx << " " << sy << " " << s;
            EXPECT_GE(b.y1 - b.y0, 2) << W << "x" << H << " " << fx << " " << sy << " " << s;
          }
}

// ---------------------------------------------------------------- labels

TEST(Portrait, LabelsMarginsAndCore) {
  // Box 24 by 25 at (10, 5): side margins max(1, 24/12) = 2 columns, a top
  // margin of max(1, 25/15) = 1 row, none at the bottom; the core around
  // (22, 5 + trunc(0.55·25) = 18) reaches 1 pixel each way.
  const std::vector<std::uint8_t> l = subjectLabels(40, 30, {10, 5, 34, 30});
  auto label = [&](int x, int y) { return l[static_cast<std::size_t>(y) * 40 + x]; };
  struct Case {
    int x, y, want;
  } cases[] = {
      {9, 10, 0},  {34, 10, 0}, {20, 4, 0},                // outside
      {10, 10, 1}, {11, 10, 1}, {32, 10, 1}, {33, 29, 1},  // side margins
      {20, 5, 1},                                          // top margin
      {12, 10, 2}, {31, 10, 2}, {20, 6, 2},  {20, 29, 2},  // inside; no bottom margin
      {22, 18, 3}, {21, 17, 3}, {23, 19, 3}, {24, 18, 2}, {22, 20, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(label(c.x, c.y), c.want) << c.x << "," << c.y;
  EXPECT_EQ(std::count(l.begin(), l.end(), 3), 9);

  // A box at the top of the image has no top margin.
  const std::vector<std::uint8_t> top = subjectLabels(40, 30, {10, 0, 34, 25});
  EXPECT_EQ(top[20], 2);
  const std::vector<std::uint8_t> below = subjectLabels(40, 30, {10, 1, 34, 25});
  EXPECT_EQ(below[40 + 20], 1);

  // Boxes partly or wholly outside are limited to the image.
  EXPECT_EQ(subjectLabels(10, 10, {-5, -5, 3, 3}).size(), 100u);
  const std::vector<std::uint8_t> outside = subjectLabels(10, 10, {20, 20, 30, 30});
  EXPECT_EQ(std::count(outside.begin(), outside.end(), 0), 100);
}

// ---------------------------------------------------------------- histograms, regions

TEST(Portrait, SmoothHistSpreadsAQuarterToEachNeighbour) {
  Histogram h{};
  h[static_cast<std::size_t>(colourBin(5 * 16, 5 * 16, 5 * 16))] = 4;
  h[0] = 1;  // a corner bin has 7 neighbours
  smoothHist(h);
  EXPECT_EQ(h[static_cast<std::size_t>(5 * 256 + 5 * 16 + 5)], 4);
  EXPECT_EQ(h[static_cast<std::size_t>(4 * 256 + 6 * 16 + 5)], 1);
  EXPECT_EQ(h[static_cast<std::size_t>(6 * 256 + 6 * 16 + 6)], 1);
  EXPECT_EQ(h[static_cast<std::size_t>(7 * 256 + 5 * 16 + 5)], 0);
  EXPECT_EQ(h[0], 1);
  EXPECT_EQ(h[1], 0.25f);
  EXPECT_EQ(h[256 + 16 + 1], 0.25f);
  EXPECT_EQ(std::accumulate(h.begin(), h.end(), 0.0f), 4 + 26 * 1 + 1 + 7 * 0.25f);
  EXPECT_EQ(colourBin(255, 0, 17), 15 * 256 + 1);
}

// The spreading bin by bin, in double precision: every value it makes is a
// multiple of 0.25 well inside single precision, so it is the exact result.
Histogram spreadExactly(const Histogram& h) {
  std::array<double, 4096> out{};
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 16; ++j)
      for (int k = 0; k < 16; ++k) {
        const double v = h[static_cast<std::size_t>(i * 256 + j * 16 + k)];
        for (int a = std::max(0, i - 1); a <= std::min(15, i + 1); ++a)
          for (int b = std::max(0, j - 1); b <= std::min(15, j + 1); ++b)
            for (int c = std::max(0, k - 1); c <= std::min(15, k + 1); ++c)
              out[static_cast<std::size_t>(a * 256 + b * 16 + c)] += (a == i && b == j && c == k) ? v : 0.25 * v;
      }
  Histogram r{};
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = static_cast<float>(out[i]);
  return r;
}

// Histograms of pixel counts as the segmentation makes them: sparse and
// dense, on the cube's faces and edges, up to the largest reduced image
// (320 by 320) in one bin; and values that are no counts; on every vector
// path.
TEST(Portrait, SmoothHistIsExactForEveryCountHistogram) {
  std::mt19937 rng(5);
  std::vector<std::pair<const char*, Histogram>> cases;
  Histogram sparse{}, dense{}, edges{}, oneBin{}, quarters{};
  for (int i = 0; i < 40; ++i) sparse[rng() % 4096] += static_cast<float>(rng() % 3000);
  for (float& v : dense) v = static_cast<float>(rng() % 25);
  for (int i = 0; i < 16; ++i)
    edges[static_cast<std::size_t>(i * 256 + 15 * 16)] = edges[static_cast<std::size_t>(15 * 256 + i)] = 7;
  oneBin[static_cast<std::size_t>(colourBin(255, 255, 255))] = 320 * 320;
  for (float& v : quarters) v = static_cast<float>(rng() % 9) * 0.25f;
  cases = {{"sparse", sparse}, {"dense", dense}, {"edges", edges}, {"one bin", oneBin}, {"quarters", quarters}};
  for (VectorPath path : {VectorPath::Widest, VectorPath::Avx2, VectorPath::Baseline}) {
    SetVectorPath(path);
    for (const auto& [name, h] : cases) {
      Histogram got = h;
      smoothHist(got);
      EXPECT_TRUE(got == spreadExactly(h)) << name << ", " << vectorPathName(path);
    }
  }
  SetVectorPath(VectorPath::Widest);
}

TEST(Portrait, ComponentsAreEightConnected) {
  struct Case {
    const char* name;
    int W, H;
    std::vector<std::uint8_t> fg;
    std::vector<int> labels, counts;
  } cases[] = {
      {"diagonal touch joins", 3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 3}},
      {"two regions in row order", 4, 2, {0, 1, 0, 1, 0, 1, 0, 0}, {0, 1, 0, 2, 0, 1, 0, 0}, {0, 2, 1}},
      {"a U is one region", 3, 2, {1, 0, 1, 1, 1, 1}, {1, 0, 1, 1, 1, 1}, {0, 5}},
      {"nothing", 2, 1, {0, 0}, {0, 0}, {0}},
  };
  for (const Case& c : cases) {
    const Regions r = components(c.fg, c.W, c.H);
    EXPECT_EQ(r.labels, c.labels) << c.name;
    EXPECT_EQ(r.counts, c.counts) << c.name;
  }
  // A flag array of the wrong size gives no regions.
  EXPECT_TRUE(components(std::vector<std::uint8_t>(5, 1), 2, 3).labels.empty());
  // One region of a million pixels and a long snake: the fill uses no
  // call stack.
  const int n = 1000;
  const Regions full = components(std::vector<std::uint8_t>(static_cast<std::size_t>(n) * n, 1), n, n);
  ASSERT_EQ(full.counts.size(), 2u);
  EXPECT_EQ(full.counts[1], n * n);
  std::vector<std::uint8_t> snake(static_cast<std::size_t>(n) * n, 0);
  for (int y = 0; y < n; y += 2) {
    for (int x = 0; x < n; ++x) snake[static_cast<std::size_t>(y) * n + x] = 1;
    snake[static_cast<std::size_t>(y + 1) * n + ((y / 2) % 2 ? 0 : n - 1)] = 1;
  }
  const Regions s = components(snake, n, n);
  EXPECT_EQ(s.counts.size(), 2u);
}

// The regions written out plainly: a breadth-first fill from every flagged
// pixel not yet labelled, in row order, over the eight neighbours.
Regions fillRegions(const std::vector<std::uint8_t>& fg, int W, int H) {
  Regions r{std::vector<int>(fg.size(), 0), {0}};
  for (int start = 0; start < W * H; ++start) {
    if (!fg[static_cast<std::size_t>(start)] || r.labels[static_cast<std::size_t>(start)]) continue;
    const int id = static_cast<int>(r.counts.size());
    r.counts.push_back(0);
    std::deque<int> queue{start};
    r.labels[static_cast<std::size_t>(start)] = id;
    while (!queue.empty()) {
      const int p = queue.front();
      queue.pop_front();
      ++r.counts.back();
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int x = p % W + dx, y = p / W + dy;
          if (x < 0 || x >= W || y < 0 || y >= H) continue;
          const auto q = static_cast<std::size_t>(y * W + x);
          if (fg[q] && !r.labels[q]) r.labels[q] = id, queue.push_back(static_cast<int>(q));
        }
    }
  }
  return r;
}

TEST(Portrait, ComponentsAreThoseOfAPlainFill) {
  // Random flags of every density: many small regions, diagonal touches,
  // runs that join above and below, single rows and columns; flags other
  // than 1 count as set.
  std::mt19937 rng(7);
  const int sizes[][2] = {{1, 1}, {1, 37}, {41, 1}, {2, 2}, {3, 50}, {17, 13}, {64, 48}, {97, 5}};
  for (const auto& [W, H] : sizes)
    for (int density : {5, 30, 50, 70, 95}) {
      std::vector<std::uint8_t> fg(static_cast<std::size_t>(W) * H);
      for (std::uint8_t& v : fg)
        v = static_cast<int>(rng() % 100) < density ? static_cast<std::uint8_t>(1 + rng() % 255) : 0;
      const Regions got = components(fg, W, H), want = fillRegions(fg, W, H);
      EXPECT_EQ(got.labels, want.labels) << W << "x" << H << ", " << density << " %";
      EXPECT_EQ(got.counts, want.counts) << W << "x" << H << ", " << density << " %";
    }
}

// ---------------------------------------------------------------- segmentation

TEST(Portrait, CutOutFindsAFigureOfItsOwnColour) {
  // 200 by 200, box (50, 50)–(150, 150); a red block of 30 by 60 around the
  // core (100, 105) on a blue ground.
  RGB small = filled(200, 200, Blue);
  fillRect(small, 85, 70, 115, 130, Red);
  const std::optional<Gray> mask = cutOut(small, {50, 50, 150, 150});
  ASSERT_TRUE(mask.has_value());
  EXPECT_EQ(mask->W, 200);
  EXPECT_EQ(at(*mask, 100, 100), 255);
  EXPECT_EQ(at(*mask, 86, 71), 255);
  EXPECT_GT(at(*mask, 84, 100), 128) << "dilated by one pixel";
  EXPECT_EQ(at(*mask, 70, 100), 0) << "blue inside the box";
  EXPECT_EQ(at(*mask, 10, 10), 0);
  EXPECT_EQ(at(*mask, 100, 145), 0);
}

TEST(Portrait, CutOutKeepsTheCoreRegionAndLargeOnes) {
  // The box is 100 by 100: other regions stay from max(12, 250) pixels on.
  RGB small = filled(200, 200, Blue);
  fillRect(small, 90, 90, 110, 120, Red);  // around the core
  fillRect(small, 60, 60, 80, 80, Red);    // 400 pixels: kept
  fillRect(small, 125, 60, 135, 70, Red);  // 100 pixels: dropped
  const std::optional<Gray> mask = cutOut(small, {50, 50, 150, 150});
  ASSERT_TRUE(mask.has_value());
  EXPECT_EQ(at(*mask, 100, 105), 255);
  EXPECT_EQ(at(*mask, 70, 70), 255);
  EXPECT_EQ(at(*mask, 130, 65), 0);
}

TEST(Portrait, RoundProbabilitiesAreThoseOfBlurFAndPinning) {
  // The rule: each pixel's chance, blurF, the certain pixels pinned, twice;
  // the same bits on every thread count (bands down to single rows, fewer
  // than the blur's reach) and vector path.
  std::mt19937 rng(11);
  const int sizes[][2] = {{1, 1}, {37, 1}, {1, 29}, {9, 2}, {61, 7}, {83, 41}, {320, 180}};
  std::vector<float> chance(70);
  for (float& c : chance) c = static_cast<float>(rng() % 1000000) / 1e6f;
  for (const auto& [W, H] : sizes) {
    const std::size_t n = static_cast<std::size_t>(W) * H;
    std::vector<std::uint16_t> keys(n);
    std::vector<std::uint8_t> labels(n);
    for (std::size_t i = 0; i < n; ++i)
      keys[i] = static_cast<std::uint16_t>(rng() % chance.size()), labels[i] = rng() % 4;
    std::vector<float> want(n);
    for (std::size_t i = 0; i < n; ++i) want[i] = chance[keys[i]];
    for (int pass = 0; pass < 2; ++pass) {
      img::blurF(want, W, H, 1, 0.9);
      for (std::size_t i = 0; i < n; ++i)
        want[i] = labels[i] == CertainBackground ? 0.0f : labels[i] == CertainForeground ? 1.0f : want[i];
    }
    detail::SetMinWork(1);
    for (VectorPath path : {VectorPath::Widest, VectorPath::Avx2, VectorPath::Baseline}) {
      SetVectorPath(path);
      for (int threads : {1, 2, 3, 8}) {
        SetThreads(threads);
        const std::vector<float> got = roundProbabilities(keys, chance, labels, W, H);
        ASSERT_EQ(got.size(), n);
        EXPECT_EQ(std::memcmp(got.data(), want.data(), n * sizeof(float)), 0)
            << W << "x" << H << ", " << vectorPathName(path) << ", " << threads << " threads";
      }
    }
    SetVectorPath(VectorPath::Widest);
    detail::SetMinWork(0);
    SetThreads(0);
  }
  EXPECT_TRUE(roundProbabilities(std::vector<std::uint16_t>(4, 70), chance, std::vector<std::uint8_t>(4), 2, 2).empty())
      << "a key past the chances";
}

// The segmentation written out plainly, step by step over the whole image.
std::optional<Gray> plainCutOut(const RGB& small, const Box& b) {
  const int W = small.W, H = small.H;
  const std::size_t n = static_cast<std::size_t>(W) * H;
  const std::vector<std::uint8_t> labels = subjectLabels(W, H, b);
  std::vector<int> bins(n);
  std::vector<std::uint8_t> fg(n);
  for (std::size_t i = 0; i < n; ++i) {
    bins[i] = colourBin(small.Pix[3 * i], small.Pix[3 * i + 1], small.Pix[3 * i + 2]);
    fg[i] = labels[i] >= ProbableForeground;
  }
  const auto pin = [&](std::vector<float>& p) {
    for (std::size_t i = 0; i < n; ++i)
      p[i] = labels[i] == CertainBackground ? 0.0f : labels[i] == CertainForeground ? 1.0f : p[i];
  };
  for (int round = 0; round < 3; ++round) {
    Histogram fh{}, bh{};
    float nf = 0, nb = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const bool isFg = labels[i] == CertainForeground || (labels[i] != CertainBackground && fg[i]);
      (isFg ? fh : bh)[static_cast<std::size_t>(bins[i])] += 1;
      (isFg ? nf : nb) += 1;
    }
    if (nf == 0 || nb == 0) return std::nullopt;
    smoothHist(fh);
    smoothHist(bh);
    std::vector<float> p(n);
    for (std::size_t i = 0; i < n; ++i) {
      const float pf = (fh[static_cast<std::size_t>(bins[i])] + 0.02f) / nf;
      const float pb = (bh[static_cast<std::size_t>(bins[i])] + 0.02f) / nb;
      p[i] = pf / (pb + pf);
    }
    pin(p);
    for (int pass = 0; pass < 2; ++pass) {
      img::blurF(p, W, H, 1, 0.9);
      pin(p);
    }
    for (std::size_t i = 0; i < n; ++i) fg[i] = p[i] > 0.5f;
  }
  const Regions r = fillRegions(fg, W, H);
  const int bw = b.x1 - b.x0, bh = b.y1 - b.y0;
  const int main = r.labels[static_cast<std::size_t>(b.y0 + static_cast<int>(0.55 * bh)) * W + (b.x0 + b.x1) / 2];
  const int large = std::max(12, static_cast<int>(0.025 * bh * bw));
  std::vector<std::uint8_t> kept(n);
  int count = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (r.labels[i] && (r.labels[i] == main || r.counts[static_cast<std::size_t>(r.labels[i])] >= large))
      kept[i] = 1, ++count;
  const double share = static_cast<double>(count) / (static_cast<double>(bw) * bh);
  if (share <= 0.045 || share >= 0.95) return std::nullopt;
  Gray mask = img::NewGray(W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int u = x + dx, v = y + dy;
          if (u >= 0 && u < W && v >= 0 && v < H && kept[static_cast<std::size_t>(v) * W + u])
            mask.Pix[static_cast<std::size_t>(y) * W + x] = 255;
        }
  return mask.Blur(0.65);
}

TEST(Portrait, CutOutIsThePlainSegmentationOnEveryThreadCount) {
  // A figure of red and grass pixels mixed, from none to half of them red
  // left to right, on grass: the grass's colours are seen on both sides, so
  // that probabilities cross the threshold everywhere along the rows and a
  // flag turns on a small difference; bands down to single rows, fewer than
  // the blurs' reach; boxes apart from the edges and at each of them.
  struct Size {
    int W, H;
  };
  const std::int64_t boxes[][4] = {{48, 62, 40, 80}, {50, 45, 50, 40}, {12, 30, 40, 50}, {88, 20, 40, 45}};
  int compared = 0;
  for (const Size s : {Size{200, 12}, Size{97, 23}, Size{41, 60}})
    for (unsigned seed = 0; seed < 8; ++seed) {
      RGB small = grass(s.W, s.H, seed);
      const auto& [fx, sy, sw, sh] = boxes[seed % 4];
      const Box box = subjectBox(s.W, s.H, fx, sy, sw, sh);
      std::mt19937 rng(seed);
      const int x0 = (box.x0 * 3 + box.x1) / 4, x1 = (box.x0 + box.x1 * 3) / 4;
      for (int y = box.y0; y < box.y1; ++y)
        for (int x = x0; x < x1; ++x)
          if (static_cast<int>(rng() % 1000) < 500 * (x - x0) / (x1 - x0))
            std::memcpy(small.Pix.data() + (static_cast<std::size_t>(y) * s.W + x) * 3, Red.data(), 3);
      const std::optional<Gray> want = plainCutOut(small, box);
      compared += want.has_value();
      detail::SetMinWork(1);
      for (int threads : {1, 2, 3, 8}) {
        SetThreads(threads);
        const std::optional<Gray> got = cutOut(small, box);
        ASSERT_EQ(got.has_value(), want.has_value()) << s.W << "x" << s.H << ", seed " << seed << ", " << threads;
        if (want) {
          EXPECT_TRUE(got->Pix == want->Pix) << s.W << "x" << s.H << ", seed " << seed << ", " << threads;
        }
      }
      detail::SetMinWork(0);
      SetThreads(0);
    }
  EXPECT_GT(compared, 12) << "most of the images are segmented";
}

TEST(Portrait, CutOutFailsOnImplausibleAreas) {
  struct Case {
    const char* name;
    RGB small;
    Box box;
  };
  std::vector<Case> cases;
  // Only the core differs: the kept area is about 2 % of the box.
  RGB tiny = filled(200, 200, Blue);
  fillRect(tiny, 93, 100, 108, 111, Red);
  cases.push_back({"tiny subject", tiny, {50, 50, 150, 150}});
  // The whole box differs from the outside: 100 % of it.
  RGB whole = filled(200, 200, Blue);
  fillRect(whole, 50, 50, 150, 150, Red);
  cases.push_back({"whole box", whole, {50, 50, 150, 150}});
  // One colour everywhere and the box over the whole image: only the core
  // and its rim remain.
  cases.push_back({"uniform, box over all", filled(200, 200, Blue), {0, 0, 200, 200}});
  for (const Case& c : cases) EXPECT_FALSE(cutOut(c.small, c.box).has_value()) << c.name;
  // Degenerate boxes and images.
  EXPECT_FALSE(cutOut(filled(20, 20, Blue), {30, 30, 40, 40}).has_value());
  EXPECT_FALSE(cutOut(filled(20, 20, Blue), {5, 5, 5, 9}).has_value());
  EXPECT_FALSE(cutOut(img::NewRGB(0, 0), {0, 0, 2, 2}).has_value());
}

TEST(Portrait, SubjectMaskFallsBackToTheSoftRectangle) {
  // 640 by 360 is reduced to 320 by 180 for the segmentation; the whole box
  // in one colour makes it fail, and the mask is the rounded rectangle over
  // the frame's own box.
  const Graphics d = DefaultGraphics();
  RGB frame = filled(640, 360, Blue);
  const Box box = subjectBox(640, 360, d.FocusX, d.SubjectY, d.SubjectWidth, d.SubjectHeight);
  fillRect(frame, box.x0, box.y0, box.x1, box.y1, Red);
  const Gray mask = SubjectMask(frame, d.FocusX, d.SubjectY, d.SubjectWidth, d.SubjectHeight);
  EXPECT_EQ(mask, fallbackMask(640, 360, box));
  // The soft rectangle: full inside, rounded corners, soft edges, black
  // away from the box.
  EXPECT_EQ(at(mask, (box.x0 + box.x1) / 2, (box.y0 + box.y1) / 2), 255);
  EXPECT_LT(at(mask, box.x0 + 1, box.y0 + 1), at(mask, (box.x0 + box.x1) / 2, box.y0 + 1));
  EXPECT_GT(at(mask, box.x0 - 1, (box.y0 + box.y1) / 2), 0);
  EXPECT_EQ(at(mask, 5, 5), 0);
  EXPECT_EQ(at(mask, box.x0 - 20, box.y1 - 1), 0);
}

TEST(Portrait, SubjectMaskOnAFigure) {
  // A red figure standing in the default box of a 960 by 540 frame.
  RGB frame = grass(960, 540, 1);
  fillRect(frame, 420, 200, 500, 520, Red);
  const Graphics d = DefaultGraphics();
  const Gray mask = SubjectMask(frame, d.FocusX, d.SubjectY, d.SubjectWidth, d.SubjectHeight);
  ASSERT_EQ(mask.W, 960);
  ASSERT_EQ(mask.H, 540);
  EXPECT_EQ(at(mask, 460, 360), 255);
  EXPECT_EQ(at(mask, 430, 210), 255);
  EXPECT_EQ(at(mask, 100, 100), 0);
  EXPECT_EQ(at(mask, 300, 400), 0) << "ground inside the box";
}

// Whatever the game shows: no crash, no read outside the buffers (the
// sanitizers watch), a mask of the frame's size, and frames under 12 pixels
// kept sharp.
TEST(Portrait, AnyFrameAndAnyBox) {
  struct Frame {
    const char* name;
    RGB f;
  };
  std::mt19937 rng(3);
  auto noise = [&](int w, int h) {
    RGB f = img::NewRGB(w, h);
    for (auto& v : f.Pix) v = static_cast<std::uint8_t>(rng());
    return f;
  };
  std::vector<Frame> frames = {
      {"black", img::NewRGB(64, 48)},  {"white", filled(64, 48, {255, 255, 255})},
      {"noise", noise(64, 48)},        {"12 by 12", noise(12, 12)},
      {"11 by 40", noise(11, 40)},     {"1 by 1", noise(1, 1)},
      {"8000 by 8", noise(8000, 8)},   {"8 by 8000", noise(8, 8000)},
      {"8000 by 12", noise(8000, 12)}, {"12 by 8000", filled(12, 8000, Green)},
      {"stripes", grass(200, 12, 4)},
  };
  struct Place {
    std::int64_t fx, sy, sw, sh;
  } places[] = {{0, 0, 15, 15},     {100, 100, 15, 15}, {0, 100, 100, 100},  {100, 0, 5, 500},
                {50, 50, 100, 100}, {48, 62, 40, 80},   {-20, 130, -5, 1000}};
  for (const Frame& fr : frames)
    for (const Place& p : places) {
      const Gray mask = SubjectMask(fr.f, p.fx, p.sy, p.sw, p.sh);
      ASSERT_EQ(mask.W, fr.f.W) << fr.name;
      ASSERT_EQ(mask.H, fr.f.H) << fr.name;
      const RGB out = PortraitBlur(fr.f, 100, p.fx, p.sy, p.sw, p.sh);
      ASSERT_EQ(out.W, fr.f.W) << fr.name;
      ASSERT_EQ(out.H, fr.f.H) << fr.name;
      if (std::min(fr.f.W, fr.f.H) < 12) {
        EXPECT_TRUE(std::all_of(mask.Pix.begin(), mask.Pix.end(), [](std::uint8_t v) { return v == 255; })) << fr.name;
        // A full mask selects the frame; the compositing rule can land one
        // above it where the blur is brighter.
        for (std::size_t i = 0; i < out.Pix.size(); ++i) ASSERT_LE(std::abs(out.Pix[i] - fr.f.Pix[i]), 1) << fr.name;
      }
    }
  // Empty frames come back as they are.
  EXPECT_EQ(PortraitBlur(img::NewRGB(0, 7), 100, 48, 62, 40, 80), img::NewRGB(0, 7));
  EXPECT_EQ(SubjectMask(img::NewRGB(0, 7), 48, 62, 40, 80), img::NewGray(0, 7));
}

// ---------------------------------------------------------------- background blur

TEST(Portrait, BlurScales) {
  struct Case {
    int W, H;
    std::int64_t blur;
    double sigma, k;
    int w, h;
    double s;
  } cases[] = {
      {1920, 1080, 100, 43.2, 0.25, 480, 270, 10.8},
      {1920, 1080, 250, 43.2, 0.25, 480, 270, 10.8},
      {100, 50, 100, 2, 1, 100, 50, 2},
      {100, 50, 1, 0.5, 1, 100, 50, 0.5},
      {8000, 8, 100, 0.5, 0.06, 480, 1, 0.5},  // 8·0.06 = 0.48 rounds to 0, then 1
  };
  for (const Case& c : cases) {
    const PortraitScale p = portraitScale(c.W, c.H, c.blur);
    EXPECT_NEAR(p.sigma, c.sigma, 1e-12) << c.W << "x" << c.H;
    EXPECT_NEAR(p.k, c.k, 1e-15) << c.W << "x" << c.H;
    EXPECT_EQ(p.w, c.w) << c.W << "x" << c.H;
    EXPECT_EQ(p.h, c.h) << c.W << "x" << c.H;
    EXPECT_NEAR(p.s, c.s, 1e-12) << c.W << "x" << c.H;
  }
}

TEST(Portrait, BackgroundBlurLeavesTheSubjectsColourOut) {
  // Red subject on the left half, blue background on the right.
  const int W = 200, H = 40;
  RGB frame = filled(W, H, Blue);
  fillRect(frame, 0, 0, 100, H, Red);
  Gray mask = img::NewGray(W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < 100; ++x) mask.Pix[static_cast<std::size_t>(y) * W + x] = 255;
  const RGB bg = portraitBackground(frame, mask, 100);  // sigma max(0.5, 0.04·40) = 1.6
  auto px = [&](int x) {
    const std::uint8_t* p = bg.Pix.data() + (static_cast<std::size_t>(20) * W + x) * 3;
    return std::array<std::uint8_t, 3>{p[0], p[1], p[2]};
  };
  // Just left of the edge the weight is above 0.025: the colour comes from
  // the background only, with no red halo.
  EXPECT_EQ(px(98), Blue);
  EXPECT_EQ(px(130), Blue);
  // Deep inside the subject the weight is 0: the plain blur, red.
  EXPECT_EQ(px(20), Red);
  // A plain blur would have mixed red into the background's edge.
  const RGB plain = frame.Blur(1.6);
  EXPECT_GT(plain.Pix[(static_cast<std::size_t>(20) * W + 101) * 3], Blue[0] + 20);

  // With no subject at all the normalised blur is the plain blur.
  const RGB none = portraitBackground(frame, img::NewGray(W, H), 100);
  for (std::size_t i = 0; i < none.Pix.size(); ++i) ASSERT_LE(std::abs(none.Pix[i] - plain.Pix[i]), 1) << i;
}

// The normalised convolution step by step in plain loops: the weights, the
// three blurs, the division where the weight allows it, the plain blur
// elsewhere. Noise and a soft mask with every level give every pixel
// its own weight; odd sizes give every tail length of the vector loops.
RGB refPortraitBackground(const RGB& frame, const Gray& mask, std::int64_t blur) {
  const PortraitScale ps = portraitScale(frame.W, frame.H, blur);
  const RGB small = frame.Resize(ps.w, ps.h);
  const Gray smallMask = mask.Resize(ps.w, ps.h);
  const std::size_t n = static_cast<std::size_t>(ps.w) * static_cast<std::size_t>(ps.h);
  std::vector<float> weighted(3 * n), weights(n), plain(3 * n);
  for (std::size_t i = 0; i < n; ++i) {
    weights[i] = 1.0f - static_cast<float>(smallMask.Pix[i]) / 255.0f;
    for (std::size_t c = 0; c < 3; ++c) {
      plain[3 * i + c] = small.Pix[3 * i + c];
      weighted[3 * i + c] = plain[3 * i + c] * weights[i];
    }
  }
  img::blurF(weighted, ps.w, ps.h, 3, ps.s);
  img::blurF(weights, ps.w, ps.h, 1, ps.s);
  img::blurF(plain, ps.w, ps.h, 3, ps.s);
  RGB out{ps.w, ps.h, img::Bytes(3 * n)};
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t c = 0; c < 3; ++c)
      out.Pix[3 * i + c] =
          byteRound(weights[i] > 0.025f ? weighted[3 * i + c] / weights[i] : plain[3 * i + c]);
  return out.Resize(frame.W, frame.H);
}

TEST(Portrait, BackgroundMatchesTheStepsWrittenOut) {
  std::mt19937 rng(11);
  for (auto [W, H] : {std::pair{97, 61}, std::pair{61, 1}, std::pair{5, 3}, std::pair{1, 1}, std::pair{503, 287}}) {
    RGB frame{W, H, img::Bytes(static_cast<std::size_t>(W) * H * 3)};
    for (auto& b : frame.Pix) b = static_cast<std::uint8_t>(rng());
    Gray mask{W, H, img::Bytes(static_cast<std::size_t>(W) * H)};
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)  // 255 on the left, falling to 0 on the right
        mask.Pix[static_cast<std::size_t>(y) * W + x] = static_cast<std::uint8_t>(255 - 255 * x / std::max(1, W - 1));
    for (std::int64_t blur : {100, 35}) {
      const RGB want = refPortraitBackground(frame, mask, blur);
      kivra::testing::forEachVectorPath([&](const char* path) {
        EXPECT_EQ(portraitBackground(frame, mask, blur), want) << path << " " << W << "x" << H << " blur " << blur;
      });
    }
  }
}

TEST(Portrait, PortraitBlurKeepsTheFigureSharp) {
  RGB frame = grass(320, 180, 5);
  fillRect(frame, 140, 70, 166, 172, Red);
  const Graphics d = DefaultGraphics();
  const RGB out = PortraitBlur(frame, 100, d.FocusX, d.SubjectY, d.SubjectWidth, d.SubjectHeight);
  auto px = [&](const RGB& f, int x, int y) {
    const std::uint8_t* p = f.Pix.data() + (static_cast<std::size_t>(y) * f.W + x) * 3;
    return std::array<std::uint8_t, 3>{p[0], p[1], p[2]};
  };
  // On the subject the frame itself, up to the compositing rule's one step.
  for (int c = 0; c < 3; ++c)
    EXPECT_NEAR(px(out, 153, 120)[static_cast<std::size_t>(c)], px(frame, 153, 120)[static_cast<std::size_t>(c)], 1);
  // The textured background is smoothed: far fewer differences between
  // neighbours than in the frame.
  long rough = 0, smooth = 0;
  for (int y = 5; y < 60; ++y)
    for (int x = 5; x < 60; ++x) {
      rough += std::abs(px(frame, x + 1, y)[2] - px(frame, x, y)[2]);
      smooth += std::abs(px(out, x + 1, y)[2] - px(out, x, y)[2]);
    }
  EXPECT_LT(smooth * 5, rough);
  // blur 0 hands the frame back.
  RGB copy = frame;
  const std::uint8_t* data = copy.Pix.data();
  EXPECT_EQ(PortraitBlur(std::move(copy), 0, 48, 62, 40, 80).Pix.data(), data);
  // The chain runs the portrait blur in place of the focus blur.
  Graphics g = d;
  g.Blur = 100;
  g.Portrait = true;
  EXPECT_EQ(ApplyGraphics(frame, 0, g), out);
}

}  // namespace
}  // namespace kivra::scene
