#include "engine/look/look.hpp"

#include <gtest/gtest.h>

#include <random>

#include "engine/vector_paths.hpp"

namespace kivra::look {
namespace {

// The per-pixel rule written out literally: nine 256-entry tables, the sum in
// the stated order, then the comparison in double precision. The engine's
// loop computes the products on the fly and must give the same bits.
img::RGB gradeByTables(const img::RGB& src, const Look& look) {
  ColorMatrix m = Matrix(look);
  float t[3][3][256];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int v = 0; v < 256; ++v) t[i][j][v] = static_cast<float>(v) * m[i * 5 + j];
  float o[3];
  for (int j = 0; j < 3; ++j) o[j] = m[20 + j] * 255.0f;
  img::RGB out = img::NewRGB(src.W, src.H);
  for (std::size_t p = 0; p < src.Pix.size(); p += 3) {
    for (int j = 0; j < 3; ++j) {
      float sum = ((t[0][j][src.Pix[p]] + t[1][j][src.Pix[p + 1]]) + t[2][j][src.Pix[p + 2]]) + o[j];
      double d = sum;
      out.Pix[p + j] = !(d > 0) ? 0 : d >= 255 ? 255 : static_cast<std::uint8_t>(static_cast<int>(d + 0.5));
    }
  }
  return out;
}

img::RGB randomImage(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  img::RGB im = img::NewRGB(w, h);
  for (auto& b : im.Pix) b = static_cast<std::uint8_t>(rng());
  return im;
}

TEST(Look, WorkedExampleMatrix) {
  ColorMatrix m = Matrix(Look{10, 20, -10, 15});
  const double want[25] = {1.086851,  0.051024,  0.047197,  0, 0,  //
                           0.184522,  1.131648,  0.158774,  0, 0,  //
                           0.018628,  0.017328,  0.904028,  0, 0,  //
                           0,         0,         0,         1, 0,  //
                           -0.035833, -0.033333, -0.030833, 0, 1};
  for (int i = 0; i < 25; ++i) EXPECT_NEAR(m[i], want[i], 5e-7) << "element " << i;
}

TEST(Look, WorkedExampleColourInPreviewAndGrade) {
  Look look{10, 20, -10, 15};
  EXPECT_EQ(PreviewRGB(look, {128, 64, 200}), (Color{146, 74, 189}));
  img::RGB px{1, 1, {128, 64, 200}};
  EXPECT_EQ(Grade(px, look).Pix, (img::Bytes{146, 74, 189}));
}

TEST(Look, ZeroLookIsIdentity) {
  ColorMatrix m = Matrix(Look{});
  for (int i = 0; i < 25; ++i) EXPECT_EQ(m[i], (i % 6 == 0) ? 1.0f : 0.0f) << i;
  img::RGB im = randomImage(37, 11, 1);
  EXPECT_EQ(Grade(im, Look{}), im);
  for (int v = 0; v < 256; ++v) {
    Color c{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(255 - v), static_cast<std::uint8_t>(v / 2)};
    ASSERT_EQ(PreviewRGB(Look{}, c), c) << v;
  }
}

TEST(Look, OutOfRangeFieldsActAsTheirBound) {
  EXPECT_EQ(Matrix(Look{99, 0, 0, 0}), Matrix(Look{30, 0, 0, 0}));
  EXPECT_EQ(Matrix(Look{-99, -45, 31, -1000}), Matrix(Look{-30, -30, 30, -30}));
  EXPECT_EQ((Look{99, -99, 5, 30}.clamped()), (Look{30, -30, 5, 30}));
}

TEST(Look, ScaledRoundsHalfToEvenAndLimitsStrength) {
  struct Case {
    Look in;
    std::int64_t strength;
    Look want;
  } cases[] = {
      {{30, 5, -30, 10}, 75, {22, 4, -22, 8}},  // 22.5 → 22, 3.75 → 4
      {{5, 30, 0, -5}, 45, {2, 14, 0, -2}},     // 2.25 → 2, 13.5 → 14
      {{30, 30, 30, 30}, -5, {0, 0, 0, 0}},    {{45, -99, 12, 3}, 150, {30, -30, 12, 3}},
      {{7, -7, 1, -1}, 50, {4, -4, 0, 0}},  // 3.5 → 4, 0.5 → 0
  };
  for (const Case& c : cases) EXPECT_EQ(Scaled(c.in, c.strength), c.want) << c.strength;
}

TEST(Look, GradeMatchesTheTableRuleOnEveryCodePath) {
  const Look looks[] = {{10, 20, -10, 15}, {30, 30, 30, 30}, {-30, -30, -30, -30}, {0, 0, 0, 1},
                        {-7, 13, 29, -22}, {30, -30, 0, 0},  {1, 1, 1, 1}};
  // Odd sizes leave tails of every length for the vector loops.
  for (int w : {1, 2, 3, 5, 9, 131}) {
    img::RGB im = randomImage(w, 7, static_cast<unsigned>(w));
    for (const Look& look : looks) {
      img::RGB want = gradeByTables(im, look);
      kivra::testing::forEachVectorPath([&](const char* path) {
        ASSERT_EQ(Grade(im, look), want) << "width " << w << " path " << path << " look " << look.Brightness << ","
                                         << look.Contrast << "," << look.Saturation << "," << look.Warmth;
      });
    }
  }
}

TEST(Look, GradeMatchesTheTableRuleForEveryColour) {
  img::RGB all = img::NewRGB(4096, 4096);
  for (std::size_t i = 0; i < all.Pix.size() / 3; ++i) {
    all.Pix[3 * i] = static_cast<std::uint8_t>(i);
    all.Pix[3 * i + 1] = static_cast<std::uint8_t>(i >> 8);
    all.Pix[3 * i + 2] = static_cast<std::uint8_t>(i >> 16);
  }
  for (const Look& look : {Look{10, 20, -10, 15}, Look{-30, 30, -30, 30}}) {
    img::RGB want = gradeByTables(all, look);
    ASSERT_TRUE(Grade(all, look) == want);
    SetVectorPath(VectorPath::Baseline);
    const bool baselineSame = Grade(all, look) == want;
    SetVectorPath(VectorPath::Widest);
    ASSERT_TRUE(baselineSame);
  }
}

TEST(Look, GradeLeavesInputAndSizeAlone) {
  img::RGB im = randomImage(5, 3, 3);
  img::RGB copy = im;
  img::RGB out = Grade(im, Look{10, 0, 0, 0});
  EXPECT_EQ(im, copy);
  EXPECT_EQ(out.W, 5);
  EXPECT_EQ(out.H, 3);
  EXPECT_TRUE(Grade(img::NewRGB(0, 0), Look{3, 3, 3, 3}).Pix.empty());
}

TEST(Look, ExportUsesTheJsonKeys) {
  auto m = Look{1, -2, 3, -4}.Export();
  EXPECT_EQ(
      m, (std::map<std::string, std::int64_t>{{"brightness", 1}, {"contrast", -2}, {"saturation", 3}, {"warmth", -4}}));
}

}  // namespace
}  // namespace kivra::look
