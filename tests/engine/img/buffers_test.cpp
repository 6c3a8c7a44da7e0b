#include "engine/img/buffers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <random>

#include "engine/core/vector_path.hpp"
#include "reference.hpp"

namespace kivra::img {
namespace {

// A 3×2 image whose pixel (x, y) is (10x + y, 100 + x, 200 + y).
RGB numbered(int w, int h) {
  RGB im = NewRGB(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = &im.Pix[(static_cast<std::size_t>(y) * w + x) * 3];
      p[0] = static_cast<std::uint8_t>(10 * x + y), p[1] = static_cast<std::uint8_t>(100 + x),
      p[2] = static_cast<std::uint8_t>(200 + y);
    }
  return im;
}

std::array<std::uint8_t, 3> pixel(const RGB& im, int x, int y) {
  const std::uint8_t* p = &im.Pix[(static_cast<std::size_t>(y) * im.W + x) * 3];
  return {p[0], p[1], p[2]};
}

// Bytes(n) leaves its bytes as the heap had them; this puts 0xFF there first,
// in blocks of the sizes about to be allocated.
void dirtyHeap(std::initializer_list<std::size_t> sizes) {
  for (std::size_t n : sizes) {
    Bytes junk(n);
    std::fill(junk.begin(), junk.end(), 0xFF);
  }
}

TEST(Buffers, NewBuffersAreZeroAndNegativeSizesAreEmpty) {
  for (int w : {3, 1000}) {
    const std::size_t n = static_cast<std::size_t>(w) * 2;
    dirtyHeap({3 * n});
    EXPECT_EQ(NewRGB(w, 2).Pix, Bytes(3 * n, 0)) << w;
    dirtyHeap({n});
    EXPECT_EQ(NewGray(w, 2).Pix, Bytes(n, 0)) << w;
    dirtyHeap({4 * n});
    EXPECT_EQ(NewLayer(w, 2).Pix, Bytes(4 * n, 0)) << w;
  }
  for (auto [w, h] : {std::pair{-1, 5}, {5, -1}, {-100000, -100000}, {0, 7}}) {
    RGB im = NewRGB(w, h);
    EXPECT_TRUE(im.Pix.empty()) << w << "×" << h;
    EXPECT_GE(im.W, 0);
    EXPECT_GE(im.H, 0);
    EXPECT_TRUE(NewLayer(w, h).Pix.empty());
    EXPECT_TRUE(NewGray(w, h).Pix.empty());
  }
}

TEST(Buffers, CloneIsIndependent) {
  RGB a = numbered(3, 2);
  RGB b = a.Clone();
  b.Pix[0] = 99;
  EXPECT_NE(a.Pix[0], 99);
}

TEST(Buffers, FillSetsEveryPixel) {
  RGB im = NewRGB(5, 3);
  im.Fill({1, 2, 3});
  for (int i = 0; i < 15; ++i) ASSERT_EQ(pixel(im, i % 5, i / 5), (std::array<std::uint8_t, 3>{1, 2, 3}));
  Layer l = NewLayer(7, 3);
  l.Fill({9, 8, 7, 6});
  for (std::size_t i = 0; i < l.Pix.size(); ++i) ASSERT_EQ(l.Pix[i], 9 - i % 4);
}

TEST(Buffers, CropKeepsInsidePixelsAndBlackensTheRest) {
  RGB src = numbered(3, 2);
  struct Case {
    int x0, y0, x1, y1;
    int w, h;
  } cases[] = {
      {1, 0, 3, 2, 2, 2},     // inside
      {-1, 1, 2, 3, 3, 2},    // half outside left and below
      {2, -1, 5, 1, 3, 2},    // outside right and above
      {3, 0, 1, 2, 0, 2},     // x1 < x0: zero width
      {0, 5, 3, 4, 3, 0},     // y1 < y0
      {10, 10, 12, 11, 2, 1}  // wholly outside: black
  };
  for (const Case& c : cases) {
    RGB out = src.Crop(c.x0, c.y0, c.x1, c.y1);
    ASSERT_EQ(out.W, c.w) << c.x0 << "," << c.y0;
    ASSERT_EQ(out.H, c.h);
    ASSERT_EQ(out.Pix.size(), static_cast<std::size_t>(c.w * c.h * 3));
    for (int j = 0; j < c.h; ++j)
      for (int i = 0; i < c.w; ++i) {
        int sx = c.x0 + i, sy = c.y0 + j;
        bool inside = sx >= 0 && sy >= 0 && sx < 3 && sy < 2;
        auto want = inside ? pixel(src, sx, sy) : std::array<std::uint8_t, 3>{0, 0, 0};
        EXPECT_EQ(pixel(out, i, j), want) << "crop " << c.x0 << "," << c.y0 << " pixel " << i << "," << j;
      }
  }
}

TEST(Buffers, PasteCopiesOnlyTheColumnsAndRowsThatLandInside) {
  RGB src = numbered(3, 2);
  struct Case {
    int x, y;
  } cases[] = {{0, 0}, {-2, 0}, {3, 2}, {-1, -1}, {4, 1}, {-3, 0}, {0, 3}, {-5, -5}};
  for (const Case& c : cases) {
    RGB dst = NewRGB(5, 3);
    dst.Fill({7, 7, 7});
    dst.Paste(src, c.x, c.y);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) {
        int sx = x - c.x, sy = y - c.y;
        bool from = sx >= 0 && sy >= 0 && sx < 3 && sy < 2;
        auto want = from ? pixel(src, sx, sy) : std::array<std::uint8_t, 3>{7, 7, 7};
        EXPECT_EQ(pixel(dst, x, y), want) << "paste at " << c.x << "," << c.y << " pixel " << x << "," << y;
      }
  }
}

TEST(Buffers, FlipsMirrorColumnsAndRows) {
  RGB src = numbered(3, 2);
  RGB fx = src.FlipX(), fy = src.FlipY();
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      EXPECT_EQ(pixel(fx, x, y), pixel(src, 2 - x, y));
      EXPECT_EQ(pixel(fy, x, y), pixel(src, x, 1 - y));
    }
  EXPECT_EQ(src.FlipX().FlipX(), src);
}

TEST(Buffers, FlipXVectorLoopMatchesPlainLoopAtEveryWidth) {
  // Up to 140: the widest loop takes 64 pixels a step.
  for (int w = 1; w <= 140; ++w) {
    RGB src = NewRGB(w, 3);
    for (std::size_t i = 0; i < src.Pix.size(); ++i) src.Pix[i] = static_cast<std::uint8_t>(i * 7 + 1);
    SetVectorPath(VectorPath::Baseline);
    RGB plain = src.FlipX();
    SetVectorPath(VectorPath::Widest);
    RGB fast = src.FlipX();
    ASSERT_EQ(fast, plain) << "width " << w;
    for (int x = 0; x < w; ++x) ASSERT_EQ(pixel(fast, x, 2), pixel(src, w - 1 - x, 2)) << "width " << w;
  }
}

TEST(Buffers, LumaAndToLayer) {
  RGB im{4, 1, {255, 255, 255, 0, 0, 0, 255, 0, 0, 10, 200, 30}};
  Gray g = im.Luma();
  // (19595·R + 38470·G + 7471·B + 32768) >> 16
  EXPECT_EQ(g.Pix, (Bytes{255, 0, 76, (19595 * 10 + 38470 * 200 + 7471 * 30 + 32768) >> 16}));
  Layer l = im.ToLayer();
  EXPECT_EQ(l.W, 4);
  EXPECT_EQ(l.Pix, (Bytes{255, 255, 255, 255, 0, 0, 0, 255, 255, 0, 0, 255, 10, 200, 30, 255}));
}

}  // namespace
}  // namespace kivra::img
