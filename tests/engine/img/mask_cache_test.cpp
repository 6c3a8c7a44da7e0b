/*
 * Checks how smallMask turns a function of grid coordinates into a grey mask, and how MaskCache
 * builds a mask on a miss, shares it on a hit and empties itself when full.
 */
#include "engine/img/mask_cache.hpp"

#include <gtest/gtest.h>

namespace kivra::img {
namespace {

TEST(MaskCache, SmallMaskRoundsHalvesToEvenAndClamps) {
  // Values ·255: 0.5 → 0 and 1.5 → 2 (halves to even), 127.5 → 128, beyond the
  // range clamped.
  const double values[] = {0.5 / 255, 1.5 / 255, 0.5, -0.3, 1.7, 1.0};
  Gray m = smallMask(6, 1, 6, 1, [&](int x, int y) { return values[x] + y; });
  EXPECT_EQ(m.Pix, (Bytes{0, 2, 128, 0, 255, 255}));
  // The small grid is resized with Gray::Resize; x and y count grid pixels.
  Gray grid = smallMask(3, 2, 3, 2, [](int x, int y) { return (x + 3 * y) / 5.0; });
  EXPECT_EQ(grid.Pix, (Bytes{0, 51, 102, 153, 204, 255}));
  // The function is still sampled on the 3×2 grid, never at 17×9, so resizing the grid above must
  // give the same bytes.
  Gray big = smallMask(3, 2, 17, 9, [](int x, int y) { return (x + 3 * y) / 5.0; });
  EXPECT_EQ(big, grid.Resize(17, 9));
}

TEST(MaskCache, KeepsEightMasksAndANinthKeyEmptiesIt) {
  MaskCache cache;
  int builds = 0;
  // Each builder carries its own value, so the stored pixel tells which call built the mask.
  auto build = [&](std::uint8_t v) {
    return [&builds, v] {
      ++builds;
      return Gray{1, 1, {v}};
    };
  };
  auto first = cache.get({1, 0, 0, 0}, build(1));
  for (int k = 2; k <= 8; ++k) (void)cache.get({k, 0, 0, 0}, build(static_cast<std::uint8_t>(k)));
  EXPECT_EQ(cache.size(), 8u);
  EXPECT_EQ(builds, 8);
  auto again = cache.get({1, 0, 0, 0}, build(99));
  EXPECT_EQ(again, first) << "a stored mask is shared, not rebuilt";
  EXPECT_EQ(again->Pix[0], 1);
  EXPECT_EQ(builds, 8);
  (void)cache.get({9, 0, 0, 0}, build(9));
  EXPECT_EQ(cache.size(), 1u) << "the ninth key empties the cache first";
  auto rebuilt = cache.get({1, 0, 0, 0}, build(42));
  EXPECT_EQ(rebuilt->Pix[0], 42);
  // Eight first builds, one for key 9 and one for key 1 after the emptying.
  EXPECT_EQ(builds, 10);
  EXPECT_EQ(&maskCache(), &maskCache());
}

}  // namespace
}  // namespace kivra::img
