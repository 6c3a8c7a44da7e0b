#include "engine/scene/weather.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <set>
#include <thread>
#include <vector>

namespace kivra::scene {
namespace {

int alphaAt(const img::Layer& l, int x, int y) {
  return l.Pix[(static_cast<std::size_t>(y) * static_cast<std::size_t>(l.W) + static_cast<std::size_t>(x)) * 4 + 3];
}

img::RGBA pixelAt(const img::Layer& l, int x, int y) {
  const std::uint8_t* p = l.Pix.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(l.W) + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

bool fullyTransparent(const img::Layer& l) {
  for (std::size_t i = 3; i < l.Pix.size(); i += 4)
    if (l.Pix[i] != 0) return false;
  return true;
}

bool hasColour(const img::Layer& l, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  for (std::size_t i = 0; i < l.Pix.size(); i += 4)
    if (l.Pix[i + 3] != 0 && l.Pix[i] == r && l.Pix[i + 1] == g && l.Pix[i + 2] == b) return true;
  return false;
}

int maxAlpha(const img::Layer& l) {
  int m = 0;
  for (std::size_t i = 3; i < l.Pix.size(); i += 4) m = std::max(m, static_cast<int>(l.Pix[i]));
  return m;
}

// The generator is std::mt19937_64 with u = (output >> 11)·2^-53; these are
// its first draws for the seeds 4031 and 4032 (the same on every system, so
// this also holds in the Windows build).
TEST(Weather, TablesComeFromTheSeededGenerator) {
  const Particle& p = rainParticles()[0];
  EXPECT_EQ(p.x, 0x1.99f38a782440cp-2);
  EXPECT_EQ(p.y, 0x1.dd37fdad3c7a1p-1);
  EXPECT_EQ(p.z, 0x1.8df191f6dcb7p-1);
  EXPECT_EQ(p.variation, 0.78 + 0x1.def7c4d18d6f8p-2 * (1.22 - 0.78));
  EXPECT_EQ(p.opacity, 0.65 + 0x1.a16f9874156dap-2 * 0.35);
  EXPECT_EQ(p.phase, 0x1.e140e017719d9p-1 * 2 * std::numbers::pi);
  const LensBead& b = lensBeads()[0];
  EXPECT_EQ(b.x, 0.055 + 0x1.58d1d8a7187ecp-3 * (0.945 - 0.055));
  EXPECT_EQ(b.y, 0.07 + 0x1.b7eb398b4feaep-1 * (0.9 - 0.07));
  EXPECT_EQ(b.z, 0x1.cc68ebf9fcf44p-1);
  EXPECT_EQ(b.phase, 0x1.33e53e56c278p-2 * 2 * std::numbers::pi);

  std::set<double> xs;
  for (const Particle& q : rainParticles()) {
    EXPECT_TRUE(q.x >= 0 && q.x < 1 && q.y >= 0 && q.y < 1 && q.z >= 0 && q.z < 1);
    EXPECT_TRUE(q.variation >= 0.78 && q.variation < 1.22);
    EXPECT_TRUE(q.opacity >= 0.65 && q.opacity < 1);
    EXPECT_TRUE(q.phase >= 0 && q.phase < 2 * std::numbers::pi);
    xs.insert(q.x);
  }
  EXPECT_EQ(xs.size(), 300u) << "300 different particles";
  for (const LensBead& q : lensBeads()) {
    EXPECT_TRUE(q.x >= 0.055 && q.x < 0.945 && q.y >= 0.07 && q.y < 0.9);
    EXPECT_TRUE(q.z >= 0 && q.z < 1 && q.phase >= 0 && q.phase < 2 * std::numbers::pi);
  }
}

TEST(Weather, StrengthSetsTheNumberOfDropsAndBeads) {
  struct Case {
    std::int64_t strength;
    int drops, beads;
  } cases[] = {
      {0, 0, 0},     {-5, 0, 0},    {1, 30, 0},  // pyRound(30.35)
      {45, 134, 0},                              // pyRound(133.75); beads only above 0.45
      {46, 136, 3},                              // pyRound(136.1); pyRound(3.3)
      {100, 263, 6}, {130, 263, 6},
  };
  for (const Case& c : cases) {
    int drops = 0, beads = 0;
    for (const SpritePlacement& s : rainPlan(850, 478, c.strength, 2.5)) (s.key.kind == 0 ? drops : beads)++;
    EXPECT_EQ(drops, c.drops) << "strength " << c.strength;
    EXPECT_EQ(beads, c.beads) << "strength " << c.strength;
  }
  EXPECT_TRUE(fullyTransparent(RainLayer(120, 80, 0, 1.0)));
  EXPECT_FALSE(fullyTransparent(RainLayer(120, 80, 100, 1.0)));
}

TEST(Weather, SpriteParametersStayInTheirRanges) {
  for (int W : {100, 850, 2000})
    for (std::int64_t strength : {1, 30, 60, 100})
      for (double t : {0.0, 0.7, 13.0, 1234.5}) {
        for (const SpritePlacement& s : rainPlan(W, W * 9 / 16, strength, t)) {
          if (s.key.kind == 0) {
            EXPECT_TRUE(s.key.a >= 1 && s.key.a <= 8) << "drop size " << s.key.a;
            EXPECT_TRUE(s.key.b >= 1 && s.key.b <= 14) << "drop length " << s.key.b;
            EXPECT_TRUE(s.key.c >= 20 && s.key.c <= 180) << "drop alpha " << s.key.c;
            EXPECT_TRUE(s.key.c == 20 || s.key.c % 15 == 0) << "drop alpha " << s.key.c;
          } else {
            EXPECT_TRUE(s.key.a >= 3 && s.key.a <= 15) << "bead size " << s.key.a;
            EXPECT_TRUE(s.key.b >= 15 && s.key.b <= 105 && s.key.b % 15 == 0) << "bead alpha " << s.key.b;
          }
        }
      }
}

TEST(Weather, FarDropsAreDrawnFirst) {
  // The length grows with the depth alone, so in drawing order it never
  // shrinks (at twice the base scale the lengths spread over 4..14).
  int last = 0, beadsSeen = 0;
  for (const SpritePlacement& s : rainPlan(1700, 956, 100, 4.0)) {
    if (s.key.kind == 1) {
      ++beadsSeen;
      continue;
    }
    EXPECT_EQ(beadsSeen, 0) << "beads come after every drop";
    EXPECT_GE(s.key.b, last);
    last = s.key.b;
  }
  EXPECT_EQ(last, 14);
}

TEST(Weather, DropsFallDownAndSlightlyRight) {
  const int W = 8500, H = 4780;
  const auto a = rainPlan(W, H, 100, 10.0), b = rainPlan(W, H, 100, 10.05);
  ASSERT_EQ(a.size(), b.size());
  int moved = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].key.kind != 0) continue;
    ASSERT_EQ(a[i].key, b[i].key) << "the same drops in the same order";
    const int dx = b[i].x - a[i].x, dy = b[i].y - a[i].y;
    if (dy < -H || dx < -W) continue;  // wrapped around at 1.16 of the height or 1.1 of the width
    ++moved;
    EXPECT_GT(dy, 40) << "drop " << i;
    EXPECT_GT(dx, 0) << "drop " << i;
    EXPECT_LT(dx * H, dy * W / 4) << "drop " << i << " slants only slightly";
  }
  EXPECT_GT(moved, 250);
}

TEST(Weather, SameArgumentsGiveIdenticalBytes) {
  const img::Layer a = RainLayer(300, 170, 80, 7.25);
  detail::ClearSpriteCache();  // the sprites are drawn again
  const img::Layer b = RainLayer(300, 170, 80, 7.25);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, RainLayer(300, 170, 80, 7.3));
  EXPECT_EQ(RainLayer(64, 48, 50, NAN), RainLayer(64, 48, 50, 0.0)) << "a time that is not a number counts as 0";
  EXPECT_EQ(detail::drawWet(200, 120, WetParts::Both, 70), detail::drawWet(200, 120, WetParts::Both, 70));
}

// FNV-1a of the bytes: pins the drawing so that the Linux and the Windows
// builds, and later optimisations of the imaging loops, give the same layers.
std::uint64_t fnv(const img::Layer& l) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::uint8_t c : l.Pix) h = (h ^ c) * 1099511628211ull;
  return h;
}

TEST(Weather, LayersAreTheSameOnEverySystem) {
  EXPECT_EQ(fnv(RainLayer(850, 478, 100, 33.3)), 0x80c7a7287db9eed0ull);
  EXPECT_EQ(fnv(RainLayer(640, 360, 46, 1234.56)), 0x0808420c2216f395ull);
  EXPECT_EQ(fnv(detail::drawWet(850, 478, WetParts::Both, 45)), 0x1215da9560126f32ull);
}

TEST(Weather, DropSpriteSizeAndDetails) {
  struct Case {
    int size, length, alpha, w, h;
  } cases[] = {
      {1, 1, 20, 8, 9},      // d = 2: ceil(7.24) by 9
      {3, 5, 90, 11, 16},    // d = 4.05: ceil(10.2) by ceil(15.05)
      {4, 5, 180, 12, 17},   // d = 5.4
      {8, 14, 180, 18, 31},  // d = 10.8: ceil(17.36) by ceil(30.8)
  };
  for (const Case& c : cases) {
    const auto s = dropSprite(c.size, c.length, c.alpha);
    EXPECT_EQ(s->W, c.w) << "size " << c.size;
    EXPECT_EQ(s->H, c.h) << "size " << c.size;
    EXPECT_EQ(s, dropSprite(c.size, c.length, c.alpha)) << "cached";
    EXPECT_FALSE(fullyTransparent(*s));

    const img::Layer canvas = detail::dropCanvas(c.size, c.length, c.alpha);
    EXPECT_EQ(canvas.W, 4 * c.w);
    EXPECT_EQ(*s, downsample(canvas, 4));
    // The shadow and the sparkle only from size 4 on; the sparkle is the
    // most opaque part, at alpha + 35, else the highlight at alpha.
    const bool details = c.size >= 4;
    EXPECT_EQ(hasColour(canvas, 22, 47, 66), details) << "shadow, size " << c.size;
    EXPECT_EQ(hasColour(canvas, 255, 255, 255), details) << "sparkle, size " << c.size;
    EXPECT_EQ(maxAlpha(canvas), details ? std::min(255, c.alpha + 35) : c.alpha) << "size " << c.size;
    EXPECT_LE(maxAlpha(*s), maxAlpha(canvas));
  }
  // A size-4 drop at the highest alpha: its sparkle has alpha 215.
  const img::Layer big = detail::dropCanvas(4, 8, 180);
  bool sparkle = false;
  for (int y = 0; y < big.H; ++y)
    for (int x = 0; x < big.W; ++x)
      if (pixelAt(big, x, y) == img::RGBA{255, 255, 255, 215}) sparkle = true;
  EXPECT_TRUE(sparkle);
}

TEST(Weather, LensSpriteIsSixPixelsLargerThanItsSize) {
  for (int size : {3, 8, 15}) {
    const auto s = lensSprite(size, 105);
    EXPECT_EQ(s->W, size + 6);
    EXPECT_EQ(s->H, size + 6);
    EXPECT_EQ(*s, downsample(detail::lensCanvas(size, 105), 3));
    // Lit rim at the upper left, dark inner rim at the lower right.
    const img::Layer c = detail::lensCanvas(size, 105);
    EXPECT_TRUE(hasColour(c, 225, 240, 247)) << size;
    EXPECT_TRUE(hasColour(c, 13, 32, 47)) << size;
    EXPECT_EQ(maxAlpha(c), 105) << size;
  }
}

TEST(Weather, DownsampleAveragesPremultipliedBlocks) {
  img::Layer l = img::NewLayer(5, 3);  // floor(5/2) by floor(3/2)
  l.set(0, 0, {255, 0, 0, 255});
  l.set(1, 0, {0, 0, 255, 255});
  l.set(2, 0, {100, 200, 50, 255});
  l.set(3, 0, {100, 200, 50, 255});
  l.set(2, 1, {100, 200, 50, 255});
  l.set(3, 1, {100, 200, 50, 255});
  l.set(4, 2, {9, 9, 9, 255});  // outside every block
  const img::Layer d = downsample(l, 2);
  ASSERT_EQ(d.W, 2);
  ASSERT_EQ(d.H, 1);
  // Sums 255, 0, 255, 510 → (s + 2)/4 = 64, 0, 64, 128 → unpremultiplied
  // (64·255 + 64)/128 = 128.
  EXPECT_EQ(pixelAt(d, 0, 0), (img::RGBA{128, 0, 128, 128}));
  EXPECT_EQ(pixelAt(d, 1, 0), (img::RGBA{100, 200, 50, 255}));
  EXPECT_EQ(downsample(l, 1), l) << "opaque and transparent-black pixels survive factor 1";
  EXPECT_EQ(downsample(l, 6).W, 0);
}

TEST(Weather, WetGroundRows) {
  const int W = 200, H = 200;  // rows from floor(0.59·200) = 118 down get the gradient
  const auto wet = wetLayer(W, H, WetParts::Ground, 100);
  for (int y = 0; y < 118; ++y)
    for (int x = 0; x < W; ++x) ASSERT_EQ(pixelAt(*wet, x, y), (img::RGBA{0, 0, 0, 0})) << x << "," << y;
  struct Case {
    std::int64_t amount;
    int y, alpha;
  } cases[] = {
      {100, 118, 0},  {100, 119, 0},  // the gradient starts at nothing
      {100, 160, 17},                 // int(47·((0.8 − 0.59)/0.41)^1.5) = int(17.2)
      {45, 160, 7},                   // int(0.45·17.2)
      {100, 199, 46},                 // int(47·0.9878^1.5) = int(46.1)
  };
  for (const Case& c : cases) {
    // Column 0 lies clear of the puddles (their blur reaches 5 pixels).
    EXPECT_EQ(pixelAt(*wetLayer(W, H, WetParts::Ground, c.amount), 0, c.y),
              (img::RGBA{21, 49, 67, static_cast<std::uint8_t>(c.alpha)}))
        << "amount " << c.amount << " row " << c.y;
  }
  // The puddles are lighter and more opaque than the gradient around them:
  // the centre of the first one, (0.19, 0.79).
  EXPECT_GT(alphaAt(*wet, 38, 158), 17);

  for (int h : {60, 101, 478, 600}) {
    const auto l = wetLayer(h * 16 / 9, h, WetParts::Both, 100);
    for (int y = 0; y < static_cast<int>(0.59 * h); ++y)
      for (int x = 0; x < l->W; ++x) ASSERT_EQ(alphaAt(*l, x, y), 0) << "height " << h << " at " << x << "," << y;
  }
}

TEST(Weather, WetGroundWithoutWetnessIsTransparent) {
  EXPECT_TRUE(fullyTransparent(*wetLayer(160, 90, WetParts::Both, 0)));
  EXPECT_TRUE(fullyTransparent(*wetLayer(160, 90, WetParts::None, 100)));
  EXPECT_FALSE(fullyTransparent(*wetLayer(160, 90, WetParts::Glints, 100)));
  EXPECT_TRUE(fullyTransparent(*wetLayer(0, 0, WetParts::Both, 100)));
}

TEST(Weather, WetLayersAreSharedAndTheCacheIsBounded) {
  detail::ClearWetCache();
  const auto a = wetLayer(40, 30, WetParts::Both, 50);
  EXPECT_EQ(a, wetLayer(40, 30, WetParts::Both, 50)) << "the same shared layer";
  EXPECT_NE(a, wetLayer(40, 30, WetParts::Both, 51));
  EXPECT_EQ(*a, detail::drawWet(40, 30, WetParts::Both, 50));
  for (int i = 0; i < 10; ++i) (void)wetLayer(10 + i, 10, WetParts::Ground, 50);
  EXPECT_EQ(detail::WetCacheSize(), 12u);
  (void)wetLayer(99, 10, WetParts::Ground, 50);
  EXPECT_EQ(detail::WetCacheSize(), 1u) << "a thirteenth layer empties the cache first";
  EXPECT_NE(a, wetLayer(40, 30, WetParts::Both, 50)) << "drawn again";
}

TEST(Weather, SpriteCacheBuildsOnceAndIsBounded) {
  detail::ClearSpriteCache();
  int builds = 0;
  auto build = [&] {
    ++builds;
    return img::NewLayer(1, 1);
  };
  for (int i = 0; i < 161; ++i) (void)cachedSprite({7, i, 0, 0}, build);
  EXPECT_EQ(builds, 161);
  (void)cachedSprite({7, 5, 0, 0}, build);
  EXPECT_EQ(builds, 161) << "a hit does not build";
  EXPECT_EQ(detail::SpriteCacheSize(), 161u);
  (void)cachedSprite({7, 500, 0, 0}, build);
  EXPECT_EQ(detail::SpriteCacheSize(), 1u) << "a miss with 161 sprites empties the cache first";

  // Threads asking for one sprite at once: it is drawn once.
  std::atomic<int> drawn{0};
  std::vector<std::shared_ptr<const img::Layer>> got(8);
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < got.size(); ++i)
      threads.emplace_back([&, i] {
        got[i] = cachedSprite({8, 1, 2, 3}, [&] {
          ++drawn;
          return img::NewLayer(2, 2);
        });
      });
  }
  EXPECT_EQ(drawn.load(), 1);
  for (const auto& g : got) EXPECT_EQ(g, got[0]);
  detail::ClearSpriteCache();
}

}  // namespace
}  // namespace kivra::scene
