#include "engine/scene/graphics.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <random>
#include <thread>

#include "engine/core/numeric.hpp"
#include "engine/img/blur.hpp"
#include "engine/img/compositing.hpp"
#include "engine/img/mask_cache.hpp"
#include "engine/scene/graphics_loops.hpp"
#include "engine/scene/portrait.hpp"
#include "engine/vector_paths.hpp"

namespace kivra::scene {
namespace {

using img::Gray;
using img::RGB;

using kivra::testing::forEachVectorPath;

RGB randomFrame(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  RGB f = img::NewRGB(w, h);
  for (auto& v : f.Pix) v = static_cast<std::uint8_t>(rng());
  return f;
}

// A frame with smooth regions of sky, grey ground and colourful patches, plus
// some noise, so that every rule of the reflection mask has something to do.
RGB sceneFrame(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  RGB f = img::NewRGB(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = f.Pix.data() + (static_cast<std::size_t>(y) * w + x) * 3;
      const int noise = static_cast<int>(rng() % 21) - 10;
      int r, g, b;
      if (y < h / 2) {
        r = 60 + 150 * y / h, g = 100 + 120 * y / h, b = 220;
      } else if ((x / 5 + y / 3) % 4 == 0) {
        r = 200, g = 40, b = 60;  // colourful patch
      } else if ((x / 7) % 5 == 0) {
        r = g = b = 20;  // dark patch
      } else {
        r = g = b = 110 + 100 * x / w;  // grey ground
      }
      p[0] = static_cast<std::uint8_t>(std::clamp(r + noise, 0, 255));
      p[1] = static_cast<std::uint8_t>(std::clamp(g + noise, 0, 255));
      p[2] = static_cast<std::uint8_t>(std::clamp(b + noise, 0, 255));
    }
  return f;
}

// ---------------------------------------------------------------- plain rules
// Written straight from the rules, with the real arithmetic where the rules
// use it; the engine's loops must give the same bytes.

RGB refTint(const RGB& frame, std::array<int, 3> shift) {
  RGB out = frame;
  for (std::size_t i = 0; i < out.Pix.size(); i += 3) {
    std::uint8_t* p = out.Pix.data() + i;
    const std::int64_t w = std::min<std::int64_t>(220, pyRound(2.2 * std::max(0, p[2] - p[0])));
    for (int c = 0; c < 3; ++c) {
      const int m = static_cast<int>(clampI(p[c] + shift[static_cast<std::size_t>(c)], 0, 255));
      p[c] = static_cast<std::uint8_t>(p[c] + ((m - p[c]) * w + 127) / 255);
    }
  }
  return out;
}

RGB refReflect(const RGB& frame, std::int64_t reflection, std::int64_t horizon, std::int64_t ripple, bool mirror,
               std::int64_t focusX, std::int64_t subjectWidth, double t) {
  const int W = frame.W, H = frame.H;
  if (reflection <= 0 || W <= 7 || H <= 7) return frame;
  const int A = static_cast<int>(
      std::max<std::int64_t>(2, std::min<std::int64_t>(pyRound(clampF(horizon, 20, 85) * H / 100), H - 2)));
  const int F = H - A;
  const double u = mirror ? 1 : 0.86;
  const int S = static_cast<int>(std::max<std::int64_t>(2, std::min<std::int64_t>(pyRound(u * F), A)));
  RGB refl = frame.Crop(0, A - S, W, A).FlipY().Resize(W, F);
  const double r = clampF(static_cast<double>(ripple), 0, 100) / 100;
  if (r > 0) {
    RGB shifted = refl;
    const int s = std::max(2, F / 85);
    const double a = mirror ? 0.0045 : 0.009;
    for (int y = 0; y < F; ++y) {
      const int i = y / s * s;
      const auto shift = pyRound(std::sin(0.19 * i + 2.1 * t) * W * a * r * (0.8 * i / F + 0.2));
      for (int x = 0; x < W; ++x) {
        const auto from = clampI(x - shift, 0, W - 1);
        for (int c = 0; c < 3; ++c)
          shifted.Pix[(static_cast<std::size_t>(y) * W + x) * 3 + c] =
              refl.Pix[(static_cast<std::size_t>(y) * W + static_cast<std::size_t>(from)) * 3 + c];
      }
    }
    refl = shifted;
  }
  const double b = mirror ? 0.0003 : 0.0015;
  refl = refl.Blur(std::max(0.15, (0.5 + r) * b * W));
  const RGB floor = frame.Crop(0, A, W, H);
  const Gray l = floor.Luma();
  const std::int64_t fx = clampI(focusX, 0, 100), sw = clampI(subjectWidth, 0, 100);
  const Gray P = mirror ? img::smallMask(128, 96, W, F,
                                         [&](int x, int y) {
                                           const double c = fx / 100.0;
                                           const double half = clampF(sw / 200.0, 0.075, 0.36);
                                           const double d = y / 95.0;
                                           const double e = clampF((std::abs(x / 127.0 - c) - half) / 0.07, 0, 1);
                                           return (1 - 0.52 * d) * std::min(1.0, (0.035 + d) / 0.045) *
                                                  std::min(1.0, (1 - d) / 0.1) * (3 - 2 * e) * (e * e);
                                         })
                        : img::smallMask(128, 96, W, F, [](int x, int y) {
                            return clampF((std::abs(x / 127.0 - 0.5) - 0.13) / 0.19, 0, 1) *
                                   std::pow(std::max(0.0, 1 - y / 95.0), 0.75) * std::min(1.0, 0.25 * y);
                          });
  const double k = std::min<std::int64_t>(reflection, 100) / 100.0 * (mirror ? 0.92 : 0.78);
  Gray mask = img::NewGray(W, F);
  for (std::size_t i = 0; i < mask.Pix.size(); ++i) {
    const std::uint8_t* p = floor.Pix.data() + 3 * i;
    const int q = std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
    std::int64_t h, v;
    if (mirror) {
      h = clampI(pyRound(280 - 1.8 * q), 0, 255);
      v = clampI(5 * l.Pix[i] - 120, 0, 255);
    } else {
      h = std::max<std::int64_t>(0, 255 - static_cast<std::int64_t>(2.7 * q));
      v = clampI(5 * l.Pix[i] - 160, 0, 255);
    }
    mask.Pix[i] = static_cast<std::uint8_t>(clampI(pyRound(((v * ((h * P.Pix[i]) / 255)) / 255) * k), 0, 255));
  }
  RGB out = frame;
  out.Paste(img::Composite(refl, floor, mask), 0, A);
  return out;
}

RGB refUnsharp(const RGB& frame, double amount, int threshold, double sigma) {
  const img::Bytes blurred = img::blurN(frame.Pix, frame.W, frame.H, 3, sigma);
  RGB out = frame;
  for (std::size_t i = 0; i < out.Pix.size(); ++i) {
    const int o = frame.Pix[i], b = blurred[i], d = o - b;
    if (d < threshold && b - o < threshold) continue;
    out.Pix[i] = byteRound(o + amount / 100 * d);
  }
  return out;
}

RGB refBloom(const RGB& frame, std::int64_t bloom, double sigma) {
  const int W = frame.W, H = frame.H;
  RGB small = frame.Resize(std::max(1, W / 4), std::max(1, H / 4));
  const Gray luma = small.Luma();
  for (std::size_t i = 0; i < small.Pix.size(); ++i) {
    const int f = std::max(0, 3 * luma.Pix[i / 3] - 510);
    small.Pix[i] = static_cast<std::uint8_t>((f * small.Pix[i] + 127) / 255);
  }
  const RGB glow = small.Blur(sigma).Resize(W, H);
  RGB s = frame;
  for (std::size_t i = 0; i < s.Pix.size(); ++i)
    s.Pix[i] = static_cast<std::uint8_t>(255 - ((255 - frame.Pix[i]) * (255 - glow.Pix[i]) + 127) / 255);
  return img::Blend(frame, s, clampF(static_cast<double>(bloom), 0, 100) / 100 * 0.62);
}

// ---------------------------------------------------------------- the chain

TEST(Graphics, NothingEnabledHandsBackTheSameBuffer) {
  struct Case {
    const char* name;
    Graphics g;
  };
  std::vector<Case> cases;
  cases.push_back({"defaults", DefaultGraphics()});
  Graphics portrait = DefaultGraphics();
  portrait.Portrait = true;
  cases.push_back({"portrait only", portrait});
  Graphics mirror = DefaultGraphics();
  mirror.MirrorFloor = true;
  mirror.Horizon = 70;
  mirror.Ripple = 100;
  mirror.FocusX = 10;
  cases.push_back({"mirror floor, horizon, ripple, focus only", mirror});
  Graphics unknown = DefaultGraphics();
  unknown.Tint = "Sepia";  // enabled, but no step changes anything
  cases.push_back({"a tint that is not in the table", unknown});
  for (const Case& c : cases) {
    RGB frame = randomFrame(16, 12, 1);
    const RGB copy = frame;
    const std::uint8_t* data = frame.Pix.data();
    RGB out = ApplyGraphics(std::move(frame), 3.0, c.g);
    EXPECT_EQ(out.Pix.data(), data) << c.name;
    EXPECT_EQ(out, copy) << c.name;
    EXPECT_EQ(ApplyGraphics(copy, 3.0, c.g), copy) << c.name;
  }
  // Each control on its own, and an empty frame with all of them.
  Graphics all = DefaultGraphics();
  all.Reflection = all.Bloom = all.Blur = all.Clarity = all.Haze = 50;
  all.Tint = "Blue";
  EXPECT_EQ(ApplyGraphics(img::NewRGB(0, 5), 0, all), img::NewRGB(0, 5));
  EXPECT_EQ(ApplyGraphics(img::NewRGB(7, 0), 0, all), img::NewRGB(7, 0));
}

TEST(Graphics, StepsRunInTheirFixedOrder) {
  const RGB frame = sceneFrame(90, 60, 2);
  for (bool portrait : {false, true}) {
    Graphics g = DefaultGraphics();
    g.Reflection = 80, g.Ripple = 40, g.Clarity = 33, g.Bloom = 70, g.Haze = 30, g.Blur = 60, g.Tint = "Aqua";
    g.Portrait = portrait, g.MirrorFloor = portrait, g.FocusX = 30;
    RGB want = tint(frame, "Aqua");
    want = ReflectFloor(want, 80, g.Horizon, 40, portrait, 30, g.SubjectWidth, 1.25);
    want = unsharp(want, 50, 3, 1.2);  // pyRound(33 × 1.5) = pyRound(49.5) = 50
    want = bloom(want, 70);
    want = haze(want, 30);
    want = portrait ? PortraitBlur(want, 60, 30, g.SubjectY, g.SubjectWidth, g.SubjectHeight) : focusBlur(want, 60, 30);
    EXPECT_EQ(ApplyGraphics(frame, 1.25, g), want) << "portrait " << portrait;
  }
  // Clarity 100 sharpens with 150 %.
  Graphics g = DefaultGraphics();
  g.Clarity = 100;
  EXPECT_EQ(ApplyGraphics(frame, 0, g), refUnsharp(frame, 150, 3, 1.2));
}

TEST(Graphics, SameTimeGivesTheSameBytesAndTheRippleMovesWithTime) {
  const RGB frame = sceneFrame(120, 80, 3);
  Graphics g = DefaultGraphics();
  g.Reflection = 100;
  g.Ripple = 100;
  const RGB a = ApplyGraphics(frame, 2.0, g);
  EXPECT_EQ(ApplyGraphics(frame, 2.0, g), a);
  EXPECT_NE(ApplyGraphics(frame, 2.7, g), a);
  g.Ripple = 0;
  EXPECT_EQ(ApplyGraphics(frame, 2.0, g), ApplyGraphics(frame, 2.7, g)) << "no ripple, nothing moves";
}

TEST(Graphics, ThreadsShareOnlyTheMaskCache) {
  const RGB frame = sceneFrame(64, 48, 4);
  std::vector<Graphics> gs;
  for (int i = 0; i < 6; ++i) {
    Graphics g = DefaultGraphics();
    g.Reflection = 90, g.Blur = 70, g.FocusX = 10 + 15 * i, g.MirrorFloor = i % 2 == 1;
    gs.push_back(g);
  }
  std::vector<RGB> want;
  for (const Graphics& g : gs) want.push_back(ApplyGraphics(frame, 0.5, g));
  std::vector<RGB> got(gs.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < gs.size(); ++i)
    threads.emplace_back([&, i] {
      for (int rep = 0; rep < 5; ++rep) got[i] = ApplyGraphics(frame, 0.5, gs[i]);
    });
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < gs.size(); ++i) EXPECT_EQ(got[i], want[i]) << i;
}

// ---------------------------------------------------------------- tint

TEST(Graphics, TintWeightsFollowTheBlueOverRed) {
  struct Case {
    const char* tint;
    std::array<std::uint8_t, 3> in, want;
  } cases[] = {
      {"Warm", {255, 0, 0}, {255, 0, 0}},          // B − R ≤ 0: no weight
      {"Warm", {0, 0, 200}, {8, 2, 188}},          // w 220: blue 200 + (−15·220 + 127)/255
      {"Aqua", {0, 255, 250}, {0, 255, 254}},      // green held at 255, blue 250 + (5·220 + 127)/255
      {"Blue", {100, 100, 101}, {100, 100, 101}},  // w = pyRound(2.2) = 2: every move rounds away
      {"Lavender", {10, 100, 20}, {13, 100, 22}},  // w 22: +809/255, (−308 + 127)/255 → 0, +523/255
      {"Neutral", {0, 0, 200}, {0, 0, 200}},      {"warm", {0, 0, 200}, {0, 0, 200}},  // not a tint name
  };
  for (const Case& c : cases) {
    // 40 pixels, so that the vector loops see the pixel, not only the tail.
    RGB frame = img::NewRGB(40, 1);
    frame.Fill(c.in);
    forEachVectorPath([&](const char* path) {
      const RGB out = tint(frame, c.tint);
      EXPECT_EQ((std::array<std::uint8_t, 3>{out.Pix[60], out.Pix[61], out.Pix[62]}), c.want) << c.tint << " " << path;
      EXPECT_EQ((std::array<std::uint8_t, 3>{out.Pix[117], out.Pix[118], out.Pix[119]}), c.want)
          << c.tint << " " << path;
    });
  }
  // Neutral and unknown names hand the buffer back.
  RGB frame = randomFrame(4, 4, 5);
  const std::uint8_t* data = frame.Pix.data();
  frame = tint(std::move(frame), "Neutral");
  frame = tint(std::move(frame), "Sepia");
  EXPECT_EQ(frame.Pix.data(), data);
}

TEST(Graphics, TintMatchesThePlainRuleForEveryRedBluePair) {
  // Pixel (x, y) has red x and blue y, so every weight and every byte meets
  // every shift.
  RGB frame = img::NewRGB(259, 256);  // 259: the last row ends in a vector loop's tail
  for (int y = 0; y < frame.H; ++y)
    for (int x = 0; x < frame.W; ++x) {
      std::uint8_t* p = frame.Pix.data() + (static_cast<std::size_t>(y) * frame.W + x) * 3;
      p[0] = static_cast<std::uint8_t>(x), p[1] = static_cast<std::uint8_t>(x * 7 + y * 13),
      p[2] = static_cast<std::uint8_t>(y);
    }
  for (const char* name : {"Warm", "Aqua", "Blue", "Lavender"})
    forEachVectorPath([&](const char* path) {
      EXPECT_EQ(tint(frame, name), refTint(frame, *tintShift(name))) << name << " " << path;
    });
}

// ---------------------------------------------------------------- reflection

TEST(Graphics, HorizonAndBandRows) {
  struct Case {
    int H;
    std::int64_t horizon;
    bool mirror;
    FloorRows want;
  } cases[] = {
      {1080, 48, false, {518, 562, 483}},  // 518.4; 0.86·562 = 483.3
      {1080, 48, true, {518, 562, 518}},   // the band is limited by A
      {1080, 10, false, {216, 864, 216}},  // horizon 20 at least; 743 rows wanted, A = 216 at most
      {1080, 90, false, {918, 162, 139}},  // horizon 85 at most
      {8, 20, false, {2, 6, 2}},           // 1.6 → 2; the band at least 2 and at most A
      {8, 85, true, {6, 2, 2}},            // 6.8 → 7 limited to H − 2
      {10, 25, false, {2, 8, 2}},          // 2.5 rounds to the even 2
      {30, 25, false, {8, 22, 8}},         // 7.5 rounds to the even 8; 18.9 → 19 limited by A
  };
  for (const Case& c : cases)
    EXPECT_EQ(floorRows(c.H, c.horizon, c.mirror), c.want) << c.H << " " << c.horizon << " " << c.mirror;
}

TEST(Graphics, ReflectionMatchesThePlainRule) {
  struct Case {
    int W, H;
    std::int64_t reflection, horizon, ripple;
    bool mirror;
    std::int64_t focusX, subjectWidth;
    double t;
  } cases[] = {
      {96, 72, 100, 48, 30, false, 48, 40, 0.0},   {96, 72, 100, 48, 0, false, 48, 40, 5.0},
      {96, 72, 60, 30, 100, true, 20, 60, 1.7},    {61, 43, 100, 85, 100, false, 48, 40, 12.5},
      {61, 43, 150, 20, 55, true, 100, 0, 0.3},    {8, 8, 100, 48, 100, true, 0, 100, 2.0},
      {400, 180, 100, 48, 30, false, 48, 40, 0.9},  // more than 85 floor rows: strips of 2
      {33, 300, 100, 40, 100, false, 48, 40, 7.0},  // strips of 2 rows
  };
  for (const Case& c : cases) {
    const RGB frame = sceneFrame(c.W, c.H, static_cast<unsigned>(c.W * 31 + c.H));
    const RGB want = refReflect(frame, c.reflection, c.horizon, c.ripple, c.mirror, c.focusX, c.subjectWidth, c.t);
    EXPECT_NE(want, frame) << c.W << "x" << c.H << ": the case must show a reflection";
    forEachVectorPath([&](const char* path) {
      const RGB got = ReflectFloor(frame, c.reflection, c.horizon, c.ripple, c.mirror, c.focusX, c.subjectWidth, c.t);
      EXPECT_EQ(got, want) << c.W << "x" << c.H << " mirror " << c.mirror << " ripple " << c.ripple << " " << path;
      // Nothing above the horizon changes.
      const int A = floorRows(c.H, c.horizon, c.mirror).A;
      EXPECT_TRUE(std::equal(got.Pix.begin(), got.Pix.begin() + 3 * A * c.W, frame.Pix.begin())) << path;
    });
  }
}

TEST(Graphics, ReflectionLeavesSmallFramesAndZeroStrengthAlone) {
  struct Case {
    int W, H;
    std::int64_t reflection;
  } cases[] = {{7, 100, 100}, {100, 7, 100}, {1, 1, 100}, {100, 100, 0}, {100, 100, -20}};
  for (const Case& c : cases) {
    RGB frame = sceneFrame(c.W, c.H, 6);
    const RGB copy = frame;
    const std::uint8_t* data = frame.Pix.data();
    RGB out = ReflectFloor(std::move(frame), c.reflection, 48, 30, false, 48, 40, 1.0);
    EXPECT_EQ(out.Pix.data(), data) << c.W << "x" << c.H;
    EXPECT_EQ(out, copy);
  }
}

TEST(Graphics, ReflectionShowsOnGreyGroundOnly) {
  // Sky of one colour above, a floor of grey, red and dark columns below.
  const int W = 128, H = 100;
  RGB frame = img::NewRGB(W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      std::uint8_t* p = frame.Pix.data() + (static_cast<std::size_t>(y) * W + x) * 3;
      std::array<std::uint8_t, 3> c = {250, 250, 250};  // bright sky
      if (y >= 50)
        c = x < 40   ? std::array<std::uint8_t, 3>{120, 120, 120}  // grey
            : x < 80 ? std::array<std::uint8_t, 3>{200, 30, 30}    // red
                     : std::array<std::uint8_t, 3>{30, 30, 30};    // dark
      p[0] = c[0], p[1] = c[1], p[2] = c[2];
    }
  const RGB out = ReflectFloor(frame, 100, 50, 0, false, 48, 40, 0);
  auto at = [&](const RGB& f, int x, int y) { return f.Pix[(static_cast<std::size_t>(y) * W + x) * 3]; };
  // Grey ground near the left edge, just below the horizon: the sky shows.
  EXPECT_GT(at(out, 5, 56), at(frame, 5, 56) + 60);
  // Colourful and dark ground: nothing.
  EXPECT_EQ(at(out, 70, 56), at(frame, 70, 56));
  EXPECT_EQ(at(out, 110, 56), at(frame, 110, 56));
  // The first floor rows fade in.
  EXPECT_LT(at(out, 5, 50) - at(frame, 5, 50), (at(out, 5, 56) - at(frame, 5, 56)) / 2);
}

TEST(Graphics, RippleShiftsGrowTowardTheViewer) {
  // Strip i moves by pyRound(sin(0.19·i + 2.1·t)·W·a·r·(0.8·i/F + 0.2)).
  EXPECT_EQ(rippleShift(0, 562, 1920, 1.0, false, 0.0), 0);  // sin 0
  // t with 2.1·t = π/2: the first strip moves by 1920·0.009·0.2 = 3.456 → 3.
  EXPECT_EQ(rippleShift(0, 562, 1920, 1.0, false, std::numbers::pi / 4.2), 3);
  EXPECT_EQ(rippleShift(0, 562, 1920, 1.0, true, std::numbers::pi / 4.2), 2);  // 1.728
  int largest = 0;
  for (int i = 0; i < 562; i += 6) largest = std::max(largest, std::abs(rippleShift(i, 562, 1920, 1.0, false, 0.4)));
  EXPECT_GE(largest, 15);  // about 1920·0.009 near the bottom
  EXPECT_LE(largest, 18);
  EXPECT_EQ(rippleShift(100, 562, 1920, 0.0, false, 0.4), 0);
}

TEST(Graphics, SigmaChoices) {
  EXPECT_DOUBLE_EQ(reflectionSigma(1920, 0, false), 0.5 * 0.0015 * 1920);  // ripple 0: still blurred
  EXPECT_DOUBLE_EQ(reflectionSigma(1920, 0.3, true), 0.8 * 0.0003 * 1920);
  EXPECT_DOUBLE_EQ(reflectionSigma(100, 0, true), 0.15);
  EXPECT_DOUBLE_EQ(bloomSigma(1920), 1920 / 360.0);  // a real division: 5.33
  EXPECT_DOUBLE_EQ(bloomSigma(200), 1);
  EXPECT_NEAR(focusSigma(1920, 1080, 100), 19.44, 1e-12);  // box branch
  EXPECT_GT(focusSigma(1920, 1080, 100), 3);
  EXPECT_DOUBLE_EQ(focusSigma(1920, 1080, 250), focusSigma(1920, 1080, 100));
  EXPECT_DOUBLE_EQ(focusSigma(20, 10, 1), 0.5);
}

// ---------------------------------------------------------------- masks

TEST(Graphics, PositionMasks) {
  // Reflection: zero in the central column and in the first row, strongest
  // at the sides just below the horizon.
  EXPECT_EQ(reflectionMaskAt(64, 20), 0);
  EXPECT_EQ(reflectionMaskAt(0, 0), 0);
  EXPECT_DOUBLE_EQ(reflectionMaskAt(0, 4), std::pow(1 - 4 / 95.0, 0.75));
  EXPECT_EQ(reflectionMaskAt(127, 95), 0);
  // Mirror: zero in the subject's column, zero at the bottom row.
  EXPECT_EQ(mirrorMaskAt(64, 30, 50, 40), 0);
  EXPECT_GT(mirrorMaskAt(5, 30, 50, 40), 0.5);
  EXPECT_EQ(mirrorMaskAt(5, 95, 50, 40), 0);
  EXPECT_EQ(mirrorMaskAt(5, 30, 0, 40), 0) << "subject at the left edge";
  // Focus: zero in the ellipse around (FocusX, 54 %), 1 in the corners.
  EXPECT_EQ(focusMaskAt(38, 34, 40), 0);
  EXPECT_EQ(focusMaskAt(0, 0, 100), 1);
  EXPECT_EQ(focusMaskAt(95, 63, 0), 1);

  const std::shared_ptr<const Gray> f = focusMask(300, 200, 40);
  EXPECT_EQ(f->W, 300);
  EXPECT_EQ(f->H, 200);
  EXPECT_EQ(f->Pix[108 * 300 + 120], 0);  // 40 %, 54 %
  EXPECT_EQ(f->Pix[0], 255);
  // The masks live in the shared cache under their keys.
  EXPECT_EQ(focusMask(300, 200, 40), f);
  EXPECT_EQ(img::maskCache().get({3, 300, 200, 40}, [] { return Gray{}; }), f);
  const std::shared_ptr<const Gray> m = mirrorMask(300, 200, 40, 25);
  EXPECT_EQ(img::maskCache().get({2, 300, 200, 25 + 40 * 1000}, [] { return Gray{}; }), m);
  EXPECT_NE(mirrorMask(300, 200, 41, 25), m);
  const std::shared_ptr<const Gray> r = reflectionMask(300, 200);
  EXPECT_EQ(img::maskCache().get({1, 300, 200, 0}, [] { return Gray{}; }), r);
  EXPECT_EQ(*r, img::smallMask(128, 96, 300, 200, [](int x, int y) { return reflectionMaskAt(x, y); }));
}

TEST(Graphics, FloorFactorsMatchTheRealExpressions) {
  for (int q = 0; q < 256; ++q) {
    EXPECT_EQ(loops::floorHue(q, loops::Floor::Plain),
              std::max<std::int64_t>(0, 255 - static_cast<std::int64_t>(2.7 * q)))
        << q;
    EXPECT_EQ(loops::floorHue(q, loops::Floor::Mirror), clampI(pyRound(280 - 1.8 * q), 0, 255)) << q;
  }
  for (int l = 0; l < 256; ++l) {
    EXPECT_EQ(loops::floorValue(l, loops::Floor::Plain), clampI(5 * l - 160, 0, 255));
    EXPECT_EQ(loops::floorValue(l, loops::Floor::Mirror), clampI(5 * l - 120, 0, 255));
  }
}

// The weights of colours of every channel value (at positions that vary from pixel to pixel)
// on every vector path against the rule written out: the loops must agree
// on every lane and at every tail length.
TEST(Graphics, FloorWeightsMatchTheRuleOnEveryChannelValue) {
  // Every red and green with 32 blues each, every blue value among them.
  constexpr std::size_t n = std::size_t{1} << 21;
  std::vector<std::uint8_t> pix(3 * n), position(n);
  for (std::size_t i = 0; i < n; ++i) {
    pix[3 * i] = static_cast<std::uint8_t>(i >> 13), pix[3 * i + 1] = static_cast<std::uint8_t>(i >> 5);
    pix[3 * i + 2] = static_cast<std::uint8_t>((i & 31) * 8 + ((i >> 5) & 7));
    position[i] = static_cast<std::uint8_t>((i * 97) >> 3);
  }
  for (loops::Floor floor : {loops::Floor::Plain, loops::Floor::Mirror}) {
    std::vector<std::uint8_t> want(n);
    for (std::size_t i = 0; i < n; ++i) {
      const int R = pix[3 * i], G = pix[3 * i + 1], B = pix[3 * i + 2];
      const int l = static_cast<int>((19595u * R + 38470u * G + 7471u * B + 32768u) >> 16);
      const int q = std::max({R, G, B}) - std::min({R, G, B});
      want[i] = static_cast<std::uint8_t>(loops::floorValue(l, floor) * (loops::floorHue(q, floor) * position[i] / 255) / 255);
    }
    forEachVectorPath([&](const char* path) {
      std::vector<std::uint8_t> got(n);
      loops::floorWeights(pix.data(), position.data(), got.data(), n, floor);
      EXPECT_TRUE(got == want) << path;
      // Short runs: only the tails of each loop.
      for (std::size_t len : {1u, 15u, 21u, 22u, 23u, 37u}) {
        std::vector<std::uint8_t> part(len);
        loops::floorWeights(pix.data() + 3 * 5000, position.data() + 5000, part.data(), len, floor);
        EXPECT_TRUE(std::equal(part.begin(), part.end(), want.begin() + 5000)) << path << " " << len;
      }
    });
  }
}

// Bloom's bright pass on every red and green with 32 blues each (every blue
// value among them), on every vector path and at tail lengths.
TEST(Graphics, BrightPassMatchesTheRule) {
  constexpr std::size_t n = std::size_t{1} << 21;
  std::vector<std::uint8_t> pix(3 * n), want(3 * n);
  for (std::size_t i = 0; i < n; ++i) {
    pix[3 * i] = static_cast<std::uint8_t>(i >> 13), pix[3 * i + 1] = static_cast<std::uint8_t>(i >> 5);
    pix[3 * i + 2] = static_cast<std::uint8_t>((i & 31) * 8 + ((i >> 5) & 7));
    const int l = img::RGB{1, 1, {pix[3 * i], pix[3 * i + 1], pix[3 * i + 2]}}.Luma().Pix[0];
    const int f = std::max(0, 3 * l - 510);
    for (int c = 0; c < 3; ++c) want[3 * i + c] = static_cast<std::uint8_t>((f * pix[3 * i + c] + 127) / 255);
  }
  forEachVectorPath([&](const char* path) {
    for (std::size_t len : {n, std::size_t{1}, std::size_t{15}, std::size_t{17}, std::size_t{40}}) {
      const auto from = static_cast<std::ptrdiff_t>(len == n ? 0 : 4000);
      std::vector<std::uint8_t> got(pix.begin() + 3 * from,
                                    pix.begin() + 3 * (from + static_cast<std::ptrdiff_t>(len)));
      loops::brightPass(got.data(), len);
      EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin() + 3 * from)) << path << " " << len;
    }
  });
}

// The screen of every pair of bytes, and a byte map through a table, on every
// vector path and at tail lengths, against the rules written out.
TEST(Graphics, ScreenAndByteMapMatchTheirRules) {
  constexpr std::size_t n = std::size_t{1} << 16;
  std::vector<std::uint8_t> f(n), g(n), screened(n);
  for (std::size_t i = 0; i < n; ++i) {
    f[i] = static_cast<std::uint8_t>(i >> 8), g[i] = static_cast<std::uint8_t>(i);
    screened[i] = static_cast<std::uint8_t>(255 - ((255 - f[i]) * (255 - g[i]) + 127) / 255);
  }
  std::array<std::uint8_t, 256> table{};
  for (int b = 0; b < 256; ++b)
    table[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>((b * 167 + 13) ^ (b >> 3));
  forEachVectorPath([&](const char* path) {
    for (std::size_t at : {std::size_t{0}, std::size_t{3}})
      for (std::size_t len :
           {n - 3, std::size_t{1}, std::size_t{15}, std::size_t{33}, std::size_t{63}, std::size_t{127}}) {
        std::vector<std::uint8_t> got(g.begin() + static_cast<std::ptrdiff_t>(at),
                                      g.begin() + static_cast<std::ptrdiff_t>(at + len));
        loops::screenBytes(f.data() + at, got.data(), len);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), screened.begin() + static_cast<std::ptrdiff_t>(at)))
            << path << " " << at << " " << len;
        loops::mapBytes(got.data(), len, table);
        for (std::size_t i = 0; i < len; ++i)
          ASSERT_EQ(got[i], table[screened[at + i]]) << path << " " << at << " " << len << " " << i;
      }
  });
}

// ---------------------------------------------------------------- clarity

TEST(Graphics, UnsharpLeavesSmallDifferencesAlone) {
  // One pixel 2 above a flat 100 stays; 3 above is sharpened.
  for (int bump : {1, 2, 3, 10}) {
    RGB frame = img::NewRGB(9, 9);
    frame.Fill({100, 100, 100});
    frame.Pix[(4 * 9 + 4) * 3] = static_cast<std::uint8_t>(100 + bump);
    const RGB out = unsharp(frame, 150, 3, 1.2);
    const int b = img::blurN(frame.Pix, 9, 9, 3, 1.2)[(4 * 9 + 4) * 3];
    const int o = 100 + bump;
    const int want = o - b < 3 ? o : byteRound(o + 1.5 * (o - b));
    EXPECT_EQ(out.Pix[(4 * 9 + 4) * 3], want) << bump;
    if (bump <= 2) {
      EXPECT_EQ(out, frame) << bump;
    } else {
      EXPECT_GT(out.Pix[(4 * 9 + 4) * 3], o) << bump;
    }
  }
}

TEST(Graphics, UnsharpMatchesThePlainRule) {
  const RGB frame = sceneFrame(83, 41, 7);
  const RGB noisy = randomFrame(50, 9, 8);
  // 63 bytes: after the loops' two-vector steps, one more single vector on
  // every back end (and the last bytes one by one).
  const RGB small = randomFrame(7, 3, 9);
  for (double amount : {150.0, 15.0, 73.0, 1.0, 0.0})
    for (int threshold : {3, 0, 40})
      forEachVectorPath([&](const char* path) {
        EXPECT_EQ(unsharp(frame, amount, threshold, 1.2), refUnsharp(frame, amount, threshold, 1.2))
            << amount << " " << threshold << " " << path;
        EXPECT_EQ(unsharp(noisy, amount, threshold, 2.5), refUnsharp(noisy, amount, threshold, 2.5))
            << amount << " " << threshold << " " << path;
        EXPECT_EQ(unsharp(small, amount, threshold, 1.2), refUnsharp(small, amount, threshold, 1.2))
            << amount << " " << threshold << " " << path << " 7×3";
      });
}

// ---------------------------------------------------------------- bloom, haze, focus

TEST(Graphics, BloomMatchesThePlainRuleWithARealSigma) {
  // W = 400: sigma 400/360 = 1.11, not the 1 of an integer division.
  RGB frame = sceneFrame(400, 60, 9);
  img::Layer spots = img::NewLayer(400, 60);
  spots.Ellipse(30, 10, 60, 40, {255, 255, 240, 255}, std::nullopt, 0);
  spots.Rect(300, 20, 340, 30, {250, 210, 120, 255});
  frame.Over(spots, 0, 0);
  const RGB want = refBloom(frame, 100, 400 / 360.0);
  EXPECT_NE(want, frame);
  EXPECT_NE(want, refBloom(frame, 100, 1.0)) << "the case must tell the two sigmas apart";
  forEachVectorPath([&](const char* path) { EXPECT_EQ(bloom(frame, 100), want) << path; });
  EXPECT_EQ(bloom(frame, 45), refBloom(frame, 45, 400 / 360.0));
  EXPECT_EQ(bloom(frame, 300), want) << "clamped to 100";
  // Tiny frames: the quarter size is at least 1 by 1.
  const RGB tiny = randomFrame(3, 2, 10);
  EXPECT_EQ(bloom(tiny, 100), refBloom(tiny, 100, 1.0));
}

TEST(Graphics, BloomLeavesDarkFramesAlone) {
  // Luma below 170 everywhere: the bright pass is black and the screen gives
  // the frame back.
  RGB frame = sceneFrame(64, 48, 11);
  for (auto& v : frame.Pix) v = static_cast<std::uint8_t>(v / 2);
  EXPECT_EQ(bloom(frame, 100), frame);
}

TEST(Graphics, HazeBlendsTowardThePaleVeil) {
  struct Case {
    std::int64_t haze;
    std::array<std::uint8_t, 3> in, want;
  } cases[] = {
      {100, {0, 0, 0}, {64, 65, 67}},           // 229·0.28 = 64.1, 65.2, 66.6
      {50, {0, 0, 0}, {32, 33, 33}},            // 0.14: 32.1, 32.6, 33.3
      {100, {255, 255, 255}, {248, 249, 250}},  // 255 − 26·0.28 = 247.7, 248.8, 250.2
      {-5, {10, 20, 30}, {10, 20, 30}},
  };
  for (const Case& c : cases) {
    const RGB out = haze(RGB{1, 1, {c.in[0], c.in[1], c.in[2]}}, c.haze);
    EXPECT_EQ((std::array<std::uint8_t, 3>{out.Pix[0], out.Pix[1], out.Pix[2]}), c.want) << c.haze;
  }
}

TEST(Graphics, FocusBlurKeepsTheEllipseSharp) {
  const int W = 320, H = 180;
  const RGB frame = randomFrame(W, H, 12);
  const RGB out = focusBlur(frame, 100, 25);
  const RGB blurred = frame.Blur(0.018 * H);
  auto px = [&](const RGB& f, int x, int y) {
    const std::uint8_t* p = f.Pix.data() + (static_cast<std::size_t>(y) * W + x) * 3;
    return std::array<std::uint8_t, 3>{p[0], p[1], p[2]};
  };
  EXPECT_EQ(px(out, 80, 97), px(frame, 80, 97));  // the ellipse's centre: 25 %, 54 %
  EXPECT_EQ(px(out, 60, 90), px(frame, 60, 90));
  for (auto [x, y] : {std::pair{319, 0}, std::pair{300, 170}, std::pair{319, 179}})
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(px(out, x, y)[static_cast<std::size_t>(c)], px(blurred, x, y)[static_cast<std::size_t>(c)], 1)
          << x << "," << y;
}

}  // namespace
}  // namespace kivra::scene
