#include "engine/img/resample.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "engine/core/parallel.hpp"
#include "engine/img/compositing.hpp"
#include "engine/img/resample_rows.hpp"
#include "reference.hpp"

namespace kivra::img {
namespace {

using testing::forEachVectorPath;
using testing::randomBytes;
using testing::randomLayerBytes;

TEST(Resample, WeightsOfFourToTwoAndTwoToFour) {
  detail::ClearCoeffCache();
  auto down = weightsFor(4, 2, triangleKernel);
  // filterscale 2: output 0 has center 1, taps 0, 1, 2 with raw weights
  // 0.75, 0.75, 0.25 (sum 1.75).
  EXPECT_EQ(down->stride, 5);
  EXPECT_EQ(down->start, (std::vector<int>{0, 1}));
  EXPECT_EQ(down->count, (std::vector<int>{3, 3}));
  EXPECT_EQ(down->w[0], static_cast<float>(0.75 / 1.75));
  EXPECT_EQ(down->w[1], static_cast<float>(0.75 / 1.75));
  EXPECT_EQ(down->w[2], static_cast<float>(0.25 / 1.75));
  EXPECT_EQ(down->w[3], 0.0f);
  EXPECT_EQ(down->w[5], static_cast<float>(0.25 / 1.75));  // output 1: source 1, 2, 3

  auto up = weightsFor(2, 4, triangleKernel);
  EXPECT_EQ(up->stride, 3);
  EXPECT_EQ(up->start, (std::vector<int>{0, 0, 0, 1}));
  EXPECT_EQ(up->count, (std::vector<int>{1, 2, 2, 1}));
  EXPECT_EQ(up->w[0], 1.0f);
  EXPECT_EQ(up->w[3], 0.75f);
  EXPECT_EQ(up->w[4], 0.25f);
  EXPECT_EQ(up->w[6], 0.25f);
  EXPECT_EQ(up->w[7], 0.75f);
  EXPECT_EQ(up->w[9], 1.0f);

  // The same rows through resampleN: (3·p0 + 3·p1 + p2) / 7 and the
  // interpolation p0, ¾p0 + ¼p1, ¼p0 + ¾p1, p1.
  forEachVectorPath([&](const char* path) {
    Bytes row = resampleN(Bytes{70, 140, 210, 0}, 4, 1, 1, 2, 1, triangleKernel);
    EXPECT_EQ(row, (Bytes{ref::round(3 * 70.0 / 7 + 3 * 140.0 / 7 + 210.0 / 7), ref::round(140.0 / 7 + 3 * 210.0 / 7)}))
        << path;
    EXPECT_EQ(resampleN(Bytes{0, 200}, 2, 1, 1, 4, 1, triangleKernel), (Bytes{0, 50, 150, 200})) << path;
    // The same along columns.
    EXPECT_EQ(resampleN(Bytes{0, 200}, 1, 2, 1, 1, 4, triangleKernel), (Bytes{0, 50, 150, 200})) << path;
  });
}

TEST(Resample, WeightsMatchTheirDefinition) {
  for (auto [in, out] : {std::pair{1920, 1280}, {1920, 480}, {7, 3}, {3, 7}, {1, 5}, {5, 1}, {1080, 721}}) {
    for (const Kernel* k : {&triangleKernel, &lanczos3Kernel}) {
      auto got = weightsFor(in, out, *k);
      ref::Weights want = ref::weights(in, out, *k);
      ASSERT_EQ(got->start, want.start) << in << "→" << out;
      ASSERT_EQ(got->count, want.count) << in << "→" << out;
      for (int i = 0; i < out; ++i)
        for (int t = 0; t < got->stride; ++t) {
          float w = t < want.count[i] ? want.w[i][t] : 0.0f;
          ASSERT_EQ(got->w[static_cast<std::size_t>(i) * got->stride + t], w)
              << in << "→" << out << " at " << i << "," << t;
        }
    }
  }
}

TEST(Resample, CacheHoldsAtMost257TablesAndSharesThem) {
  detail::ClearCoeffCache();
  auto first = weightsFor(10, 1, triangleKernel);
  EXPECT_EQ(weightsFor(10, 1, triangleKernel), first) << "a hit returns the stored table";
  EXPECT_NE(weightsFor(10, 1, lanczos3Kernel), first) << "the kernel is part of the key";
  const Kernel copy = triangleKernel;
  EXPECT_EQ(weightsFor(10, 1, copy), first) << "a kernel is known by its filter, not its address";
  EXPECT_EQ(detail::CoeffCacheSize(), 2u);
  for (int out = 2; detail::CoeffCacheSize() < 257; ++out) (void)weightsFor(10, out, triangleKernel);
  EXPECT_EQ(detail::CoeffCacheSize(), 257u);
  EXPECT_EQ(weightsFor(10, 1, triangleKernel), first) << "still cached at 257";
  (void)weightsFor(11, 1, triangleKernel);
  EXPECT_EQ(detail::CoeffCacheSize(), 1u) << "the 258th table empties the cache first";
  EXPECT_NE(weightsFor(10, 1, triangleKernel), first);
}

// Several threads resizing to many sizes at once, so that the cache is filled,
// shared and emptied under them: every result is still the plain rule's.
TEST(Resample, ConcurrentResizesShareTheCacheSafely) {
  std::mt19937 rng(21);
  RGB src{61, 37, randomBytes(61 * 37 * 3, rng)};
  std::vector<std::pair<int, int>> sizes;
  // Up to 410 coefficient tables: more than the cache keeps.
  for (int i = 0; i < 300; ++i) sizes.push_back({1 + i % 211, 1 + (i * 7) % 199});
  std::vector<Bytes> want;
  for (auto [w, h] : sizes) want.push_back(ref::resample(src.Pix, 61, 37, 3, w, h, triangleKernel));
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round)
        for (std::size_t i = 0; i < sizes.size(); ++i) {
          std::size_t k = (i * (t + 1) + round) % sizes.size();
          if (src.Resize(sizes[k].first, sizes[k].second).Pix != want[k]) ++wrong[t];
        }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST(Resample, SameSizeCopiesAndSizesBelowOneBecomeOne) {
  std::mt19937 rng(3);
  RGB im{9, 4, randomBytes(9 * 4 * 3, rng)};
  RGB same = im.Resize(9, 4);
  EXPECT_EQ(same, im);
  EXPECT_NE(same.Pix.data(), im.Pix.data());
  for (auto [w, h] : {std::pair{0, 0}, {-5, 3}, {3, -1}}) {
    RGB out = im.Resize(w, h);
    EXPECT_EQ(out.W, std::max(w, 1));
    EXPECT_EQ(out.H, std::max(h, 1));
    EXPECT_EQ(out.Pix.size(), static_cast<std::size_t>(out.W * out.H * 3));
  }
  Gray g{1, 1, {77}};
  EXPECT_EQ(g.Resize(0, 0), g);
  Layer l{1, 1, {1, 2, 3, 4}};
  EXPECT_EQ(l.Resize(1, 1, lanczos3Kernel), l);
}

TEST(Resample, ConstantImagesStayConstant) {
  for (auto [w, h] : {std::pair{37, 11}, {640, 360}, {5, 200}}) {
    RGB im = NewRGB(101, 57);
    im.Fill({13, 200, 255});
    RGB out = im.Resize(w, h);
    for (std::size_t i = 0; i < out.Pix.size(); i += 3)
      ASSERT_EQ((std::array{out.Pix[i], out.Pix[i + 1], out.Pix[i + 2]}), (std::array<std::uint8_t, 3>{13, 200, 255}))
          << w << "×" << h;
  }
}

TEST(Resample, AnEmptySourceGivesBlack) {
  for (int round = 0; round < 2; ++round) {
    Bytes junk(24);  // leaves 0xFF in a block of the output's size
    std::fill(junk.begin(), junk.end(), 0xFF);
  }
  EXPECT_EQ(resampleN(Bytes{}, 0, 0, 3, 4, 2, triangleKernel), Bytes(24, 0));
  EXPECT_EQ(resampleN(Bytes{}, 0, 5, 1, 3, 1, lanczos3Kernel), Bytes(3, 0));
}

TEST(Resample, LanczosOvershootIsClampedIntoBytes) {
  // A sharp step enlarged: the lobes overshoot above 255 and below 0.
  Bytes row(8, 0);
  for (int i = 4; i < 8; ++i) row[static_cast<std::size_t>(i)] = 255;
  forEachVectorPath([&](const char* path) {
    Bytes out = resampleN(row, 8, 1, 1, 29, 1, lanczos3Kernel);
    EXPECT_EQ(out, ref::resample(row, 8, 1, 1, 29, 1, lanczos3Kernel)) << path;
    EXPECT_EQ(out.front(), 0) << path;
    EXPECT_EQ(out.back(), 255) << path;
  });
  // The raw sums really leave 0..255 there.
  auto k = weightsFor(8, 29, lanczos3Kernel);
  double lowest = 0, highest = 0;
  for (int i = 0; i < 29; ++i) {
    double s = 0;
    for (int t = 0; t < k->count[i]; ++t)
      s += row[static_cast<std::size_t>(k->start[i] + t)] *
           static_cast<double>(k->w[static_cast<std::size_t>(i) * k->stride + t]);
    lowest = std::min(lowest, s), highest = std::max(highest, s);
  }
  EXPECT_LT(lowest, -0.5);
  EXPECT_GT(highest, 255.5);
}

TEST(Resample, LayerResizeDoesNotBleedTransparentColour) {
  // Opaque blue next to transparent pixels that carry pure red.
  Layer l = NewLayer(8, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) l.set(x, y, x < 4 ? RGBA{0, 0, 255, 255} : RGBA{255, 0, 0, 0});
  for (const Kernel* k : {&triangleKernel, &lanczos3Kernel}) {
    Layer out = l.Resize(5, 3, *k);
    for (std::size_t p = 0; p < out.Pix.size(); p += 4) {
      const std::uint8_t* px = &out.Pix[p];
      if (px[3] == 0) {
        EXPECT_EQ((std::array{px[0], px[1], px[2]}), (std::array<std::uint8_t, 3>{0, 0, 0}))
            << "transparent is 0,0,0,0";
      } else {
        EXPECT_EQ(px[0], 0) << "no red in pixel " << p / 4;
      }
    }
  }
}

// Odd sizes, both kernels, all channel counts, up and down on either axis,
// against the plain two-pass rule, on both vector paths.
TEST(Resample, MatchesThePlainRuleOnRandomInput) {
  std::mt19937 rng(11);
  struct Case {
    int inW, inH, ch, outW, outH;
  } cases[] = {
      {37, 11, 3, 19, 5},   {37, 11, 3, 80, 23}, {33, 17, 4, 61, 9},  {33, 17, 4, 7, 40}, {29, 13, 1, 11, 29},
      {29, 13, 1, 29, 7},   {29, 13, 3, 12, 13}, {1, 9, 3, 5, 2},     {9, 1, 4, 2, 5},    {200, 19, 3, 67, 19},
      {123, 45, 2, 50, 44}, {17, 23, 5, 9, 31},  {64, 64, 4, 16, 16}, {3, 3, 3, 300, 2},
  };
  for (const Case& c : cases) {
    Bytes pix = randomBytes(static_cast<std::size_t>(c.inW) * c.inH * c.ch, rng);
    for (const Kernel* k : {&triangleKernel, &lanczos3Kernel}) {
      Bytes want = ref::resample(pix, c.inW, c.inH, c.ch, c.outW, c.outH, *k);
      forEachVectorPath([&](const char* path) {
        EXPECT_EQ(resampleN(pix, c.inW, c.inH, c.ch, c.outW, c.outH, *k), want)
            << path << " " << c.inW << "×" << c.inH << "×" << c.ch << " → " << c.outW << "×" << c.outH << " support "
            << k->support;
      });
    }
  }
  // Layer::Resize is premultiply, resample, unpremultiply: both axes (the
  // rows premultiplied in the bands of the fused passes), one axis, in bands
  // on several threads.
  Layer l{41, 13, randomLayerBytes(41 * 13, rng)};
  kivra::detail::SetMinWork(1);
  for (auto [w, h] : {std::pair{20, 30}, std::pair{41, 30}, std::pair{20, 13}, std::pair{90, 4}, std::pair{1, 1}}) {
    Bytes want = ref::resample(ref::premultiply(l.Pix), 41, 13, 4, w, h, lanczos3Kernel);
    ref::unpremultiply(want);
    forEachVectorPath([&](const char* path) {
      for (int threads : {1, 3}) {
        SetThreads(threads);
        EXPECT_EQ(l.Resize(w, h, lanczos3Kernel).Pix, want) << path << " " << w << "×" << h << " on " << threads;
      }
    });
  }
  SetThreads(0);
  kivra::detail::SetMinWork(0);
}

// make(finish) on every vector path and 1, 3 and 8 threads gives the bytes
// of plain (rows of `row` bytes) with finish run once on each row after the
// row was made. The finish adds each row's number to its bytes: a row
// finished twice, or before it was made, gives other bytes.
template <class Make>
void expectEachRowFinishedOnceAfterItIsMade(const Bytes& plain, std::size_t row, Make make, const std::string& what) {
  const std::size_t rows = row == 0 ? 0 : plain.size() / row;
  Bytes want = plain;
  for (std::size_t i = 0; i < want.size(); ++i) want[i] = static_cast<std::uint8_t>(want[i] + i / row + 1);
  forEachVectorPath([&](const char* path) {
    for (int threads : {1, 3, 8}) {
      SetThreads(threads);
      std::vector<std::atomic<int>> seen(rows);
      const FinishRows addRow = [&](std::uint8_t* out, int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
          seen[static_cast<std::size_t>(y)] += 1;
          for (std::size_t i = 0; i < row; ++i)
            out[static_cast<std::size_t>(y) * row + i] += static_cast<std::uint8_t>(y + 1);
        }
      };
      EXPECT_EQ(make(addRow), want) << what << ", " << path << " on " << threads << " threads";
      for (std::size_t y = 0; y < rows; ++y) ASSERT_EQ(seen[y], 1) << what << ", " << path << " row " << y;
    }
  });
  SetThreads(0);
}

// The mirrored resize reads the rows mirrored itself on the row-lane paths
// and a mirrored copy on the others: either way the bytes of FlipX and then
// ResizeThen, each row finished once. Widths around the 64-pixel steps of
// the row flip, reductions and enlargements on either axis, one axis or
// none changing.
TEST(Resample, MirroredResizeIsTheResizeOfTheMirroredImage) {
  std::mt19937 rng(32);
  struct Case {
    int inW, inH, outW, outH;
  } cases[] = {{1, 1, 3, 2},     {7, 5, 3, 9},     {64, 9, 30, 4},   {65, 12, 131, 12}, {130, 7, 130, 19},
               {200, 21, 77, 9}, {191, 3, 191, 3}, {96, 54, 48, 27}, {300, 2, 37, 5}};
  kivra::detail::SetMinWork(1);
  for (const Case& c : cases) {
    const RGB im{c.inW, c.inH, randomBytes(static_cast<std::size_t>(c.inW) * c.inH * 3, rng)};
    expectEachRowFinishedOnceAfterItIsMade(
        im.FlipX().Resize(c.outW, c.outH).Pix, static_cast<std::size_t>(c.outW) * 3,
        [&](const FinishRows& finish) { return ResizeMirroredThen(im, c.outW, c.outH, finish).Pix; },
        fmt::format("{}×{} → {}×{}", c.inW, c.inH, c.outW, c.outH));
  }
  kivra::detail::SetMinWork(0);
}

// A band of rows read upside down from the image: the bytes of Crop, FlipY
// and ResizeThen, each row finished once, whether the height changes (the
// vertical pass reads the rows from the bottom up), stays (a copy) or the
// width changes too (the band is made first).
TEST(Resample, FlippedRowsResizeIsTheResizeOfTheFlippedBand) {
  std::mt19937 rng(33);
  struct Case {
    int W, H, y0, y1, w, h;
  } cases[] = {{37, 30, 4, 22, 37, 29}, {37, 30, 0, 30, 37, 11}, {70, 9, 3, 9, 70, 6}, {5, 40, 39, 40, 5, 7},
               {64, 20, 2, 19, 31, 40}, {1, 3, 0, 2, 1, 5},      {0, 5, 1, 4, 3, 2}};
  kivra::detail::SetMinWork(1);
  for (const Case& c : cases) {
    const RGB im{c.W, c.H, randomBytes(static_cast<std::size_t>(c.W) * c.H * 3, rng)};
    expectEachRowFinishedOnceAfterItIsMade(
        im.Crop(0, c.y0, c.W, c.y1).FlipY().Resize(c.w, c.h).Pix, static_cast<std::size_t>(c.w) * 3,
        [&](const FinishRows& finish) { return ResizeFlippedRowsThen(im, c.y0, c.y1, c.w, c.h, finish).Pix; },
        fmt::format("rows {}–{} of {}×{} → {}×{}", c.y0, c.y1, c.W, c.H, c.w, c.h));
  }
  kivra::detail::SetMinWork(0);
}

// finish sees every output row exactly once, after the row is made, on every
// way through resampleN: a copy, an empty source, one axis, both, the row
// lanes and the column passes, cut into bands on several threads.
TEST(Resample, FinishRunsOnceOnEveryMadeRow) {
  std::mt19937 rng(31);
  struct Case {
    int inW, inH, ch, outW, outH;
  } cases[] = {
      {37, 11, 3, 37, 11}, {0, 5, 3, 6, 4},     {37, 11, 3, 19, 11}, {37, 11, 4, 37, 30},
      {37, 11, 3, 80, 23}, {600, 9, 4, 131, 4}, {33, 17, 1, 7, 40},
  };
  kivra::detail::SetMinWork(1);
  for (const Case& c : cases) {
    const Bytes pix = randomBytes(static_cast<std::size_t>(c.inW) * c.inH * c.ch, rng);
    expectEachRowFinishedOnceAfterItIsMade(
        resampleN(pix, c.inW, c.inH, c.ch, c.outW, c.outH, lanczos3Kernel), static_cast<std::size_t>(c.outW) * c.ch,
        [&](const FinishRows& finish) {
          return resampleN(pix, c.inW, c.inH, c.ch, c.outW, c.outH, lanczos3Kernel, finish);
        },
        fmt::format("{}×{} → {}×{}", c.inW, c.inH, c.outW, c.outH));
  }
  kivra::detail::SetMinWork(0);
  // ResizeThen is RGB::Resize with the triangle kernel.
  const RGB im{29, 13, randomBytes(29 * 13 * 3, rng)};
  std::atomic<int> rows = 0;
  EXPECT_EQ(ResizeThen(im, 11, 40, [&](std::uint8_t*, int y0, int y1) { rows += y1 - y0; }), im.Resize(11, 40));
  EXPECT_EQ(rows, 40);
}

// The passes with lanes along the output row (byte permutes), fused in bands
// of rows, against the plain rule: rows whose last blocks are short or end in
// windows cut at the row's end, rows narrower than one window, reductions
// strong enough that some blocks are summed lane by lane, enlargements, one
// row or one column, and bands that start anywhere (their intermediate rows
// recomputed). Every vector path and several thread counts.
TEST(Resample, RowLanePathMatchesThePlainRule) {
  std::mt19937 rng(29);
  struct Case {
    int inW, inH, ch, outW, outH;
  } cases[] = {
      {1920, 7, 3, 1280, 5}, {1920, 9, 3, 480, 4},  {1921, 6, 3, 1279, 6},  {997, 31, 3, 661, 20},
      {997, 31, 1, 661, 20}, {997, 31, 4, 661, 21}, {301, 17, 4, 1000, 40}, {301, 17, 1, 1001, 3},
      {130, 1, 3, 87, 1},    {130, 2, 3, 87, 1},    {1, 23, 3, 5, 9},       {23, 1, 4, 9, 5},
      {5, 5, 3, 3, 2},       {7, 3, 1, 20, 6},      {600, 5, 1, 152, 3},    {600, 5, 3, 149, 7},
      {600, 4, 3, 131, 2},   {2000, 3, 1, 9, 3},    {19, 40, 2, 13, 77},    {29, 13, 5, 31, 7},
  };
  const std::vector<int> threadCounts = {1, 3, 8};
  kivra::detail::SetMinWork(1);  // bands even on these small images
  for (const Case& c : cases) {
    Bytes pix = randomBytes(static_cast<std::size_t>(c.inW) * c.inH * c.ch, rng);
    for (const Kernel* k : {&triangleKernel, &lanczos3Kernel}) {
      Bytes want = ref::resample(pix, c.inW, c.inH, c.ch, c.outW, c.outH, *k);
      forEachVectorPath([&](const char* path) {
        for (int threads : threadCounts) {
          SetThreads(threads);
          EXPECT_EQ(resampleN(pix, c.inW, c.inH, c.ch, c.outW, c.outH, *k), want)
              << path << " on " << threads << " threads: " << c.inW << "×" << c.inH << "×" << c.ch << " → " << c.outW
              << "×" << c.outH << " support " << k->support;
        }
      });
    }
  }
  SetThreads(0);
  kivra::detail::SetMinWork(0);

  // The table holds the kinds of block the cases above are meant to reach.
  auto kinds = [](int in, int out, int ch, detail::LaneKind kind = detail::LaneKind::Vbmi) {
    auto h = detail::rowLanesFor(in, out, ch, triangleKernel, kind);
    int plain = 0, masked = 0, laneByLane = 0;
    for (int b = 0; b < h->blocks; ++b) {
      const auto i = static_cast<std::size_t>(b);
      (h->taps[i] == 0 ? laneByLane : h->masked[i] ? masked : plain) += 1;
    }
    return std::array{plain, masked, laneByLane, h->usable ? 1 : 0};
  };
  auto hd = kinds(1920, 1280, 3);
  EXPECT_EQ(hd[0], 239);
  EXPECT_EQ(hd[1], 1) << "the last block's windows end at the row's end";
  EXPECT_EQ(hd[3], 1);
  auto narrow = kinds(7, 20, 1);
  EXPECT_EQ(narrow[0], 0);
  EXPECT_EQ(narrow[1], 2) << "a row narrower than a window";
  auto strong = kinds(600, 149, 3);
  EXPECT_GT(strong[0], 0);
  EXPECT_GT(strong[2], 0) << "some blocks too wide for a window";
  EXPECT_EQ(strong[3], 1);
  EXPECT_EQ(kinds(2000, 9, 1)[3], 0) << "a reduction this strong keeps the column passes";
  // AVX2: no masked loads, so the last block goes lane by lane.
  EXPECT_EQ(kinds(1920, 1280, 3, detail::LaneKind::Avx2), (std::array{479, 0, 1, 1}));
  EXPECT_EQ(kinds(7, 20, 1, detail::LaneKind::Avx2)[3], 0) << "a row narrower than a window";
  auto strong2 = kinds(600, 149, 3, detail::LaneKind::Avx2);
  EXPECT_GT(strong2[0], 0);
  EXPECT_GT(strong2[2], 0);
}

}  // namespace
}  // namespace kivra::img
