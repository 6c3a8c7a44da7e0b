#include "platform/linux/video/yuv420.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace kivra::video {
namespace {

struct YUV {
  int Y, U, V;
};

// The conversion of one 2×2 block of four pixels (row by row).
YUV convertBlock(const std::array<std::array<int, 3>, 4>& px, std::array<int, 4>* lumas = nullptr) {
  std::uint8_t rgb[12];
  for (int i = 0; i < 4; ++i)
    for (int c = 0; c < 3; ++c) rgb[i * 3 + c] = static_cast<std::uint8_t>(px[i][c]);
  std::uint8_t y[4], u = 0, v = 0;
  RGBToYUV420(rgb, 2, 2, {y, 2, &u, 1, &v, 1});
  if (lumas) *lumas = {y[0], y[1], y[2], y[3]};
  return {y[0], u, v};
}

TEST(RGBToYUV420, KnownColoursGiveTheBT709LimitedRangeValues) {
  const struct {
    const char* name;
    std::array<int, 3> rgb;
    YUV want;
  } cases[] = {
      {"black", {0, 0, 0}, {16, 128, 128}},       {"white", {255, 255, 255}, {235, 128, 128}},
      {"grey", {128, 128, 128}, {126, 128, 128}}, {"red", {255, 0, 0}, {63, 102, 240}},
      {"green", {0, 255, 0}, {173, 42, 26}},      {"blue", {0, 0, 255}, {32, 240, 118}},
      {"yellow", {255, 255, 0}, {219, 16, 138}},  {"cyan", {0, 255, 255}, {188, 154, 16}},
      {"magenta", {255, 0, 255}, {78, 214, 230}},
  };
  for (const auto& c : cases) {
    YUV got = convertBlock({c.rgb, c.rgb, c.rgb, c.rgb});
    EXPECT_EQ(got.Y, c.want.Y) << c.name;
    EXPECT_EQ(got.U, c.want.U) << c.name;
    EXPECT_EQ(got.V, c.want.V) << c.name;
  }
}

// Every colour of a coarse grid against the formula in double precision,
// within the one step that a fixed-point rounding may differ by.
TEST(RGBToYUV420, MatchesTheFormulaAcrossColours) {
  int worst = 0;
  for (int r = 0; r < 256; r += 15)
    for (int g = 0; g < 256; g += 15)
      for (int b = 0; b < 256; b += 15) {
        const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
        const int wantY = static_cast<int>(std::lround(16 + y * 219 / 255));
        const int wantU = static_cast<int>(std::lround(128 + (b - y) / (1 - 0.0722) * 112 / 255));
        const int wantV = static_cast<int>(std::lround(128 + (r - y) / (1 - 0.2126) * 112 / 255));
        YUV got = convertBlock({{{r, g, b}, {r, g, b}, {r, g, b}, {r, g, b}}});
        worst = std::max({worst, std::abs(got.Y - wantY), std::abs(got.U - wantU), std::abs(got.V - wantV)});
      }
  EXPECT_LE(worst, 1);
}

// Luma is per pixel; each chroma sample is the mean of its 2×2 block.
TEST(RGBToYUV420, ChromaAveragesTheBlockAndLumaStaysPerPixel) {
  std::array<int, 4> lumas{};
  YUV got = convertBlock({{{255, 0, 0}, {0, 0, 255}, {0, 0, 0}, {255, 255, 255}}}, &lumas);
  EXPECT_EQ(lumas, (std::array<int, 4>{63, 32, 16, 235}));
  // The mean colour is (127.5, 63.75, 127.5).
  const double y = 0.2126 * 127.5 + 0.7152 * 63.75 + 0.0722 * 127.5;
  EXPECT_EQ(got.U, std::lround(128 + (127.5 - y) / (1 - 0.0722) * 112 / 255));
  EXPECT_EQ(got.V, std::lround(128 + (127.5 - y) / (1 - 0.2126) * 112 / 255));
}

// Planes with strides wider than the picture: every sample lands at its place
// and the padding is never written.
TEST(RGBToYUV420, WritesIntoStridedPlanes) {
  const int w = 6, h = 4;
  std::vector<std::uint8_t> rgb(w * h * 3);
  for (int i = 0; i < w * h; ++i) rgb[i * 3] = rgb[i * 3 + 1] = rgb[i * 3 + 2] = static_cast<std::uint8_t>(i * 10);
  std::vector<std::uint8_t> Y(8 * h, 7), U(5 * h / 2, 7), V(5 * h / 2, 7);
  RGBToYUV420(rgb.data(), w, h, {Y.data(), 8, U.data(), 5, V.data(), 5});
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x)
      EXPECT_EQ(Y[y * 8 + x], static_cast<int>(16 + (y * w + x) * 10 * 219 / 255.0 + 0.5)) << x << "," << y;
    EXPECT_EQ(Y[y * 8 + 6], 7);
    EXPECT_EQ(Y[y * 8 + 7], 7);
  }
  for (int cy = 0; cy < h / 2; ++cy) {
    for (int cx = 0; cx < w / 2; ++cx) EXPECT_EQ(U[cy * 5 + cx], 128) << cx << "," << cy;
    EXPECT_EQ(U[cy * 5 + 3], 7);
    EXPECT_EQ(V[cy * 5 + 4], 7);
  }
}

}  // namespace
}  // namespace kivra::video
