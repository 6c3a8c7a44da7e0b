#include "engine/scene/layout.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "engine/img/resample.hpp"
#include "engine/scene/weather.hpp"

namespace kivra::scene {
namespace {

// A frame in which every pixel differs from its mirror images.
img::RGB gradientFrame(int W, int H) {
  img::RGB f = img::NewRGB(W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      std::uint8_t* p = f.Pix.data() + (static_cast<std::size_t>(y) * W + x) * 3;
      p[0] = static_cast<std::uint8_t>(x * 255 / std::max(1, W - 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / std::max(1, H - 1));
      p[2] = static_cast<std::uint8_t>((x * 7 + y * 13) % 256);
    }
  return f;
}

img::RGB navy(int w, int h) {
  img::RGB n = img::NewRGB(w, h);
  n.Fill(PanelBackground);
  return n;
}

img::RGBA pixelAt(const img::Layer& l, int x, int y) {
  const std::uint8_t* p = l.Pix.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(l.W) + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

Effects effectsWith(const std::string& layout, std::int64_t width = 100, std::int64_t height = 100, bool flipX = false,
                    bool flipY = false) {
  Effects e;
  e.Layout = layout, e.Width = width, e.Height = height, e.FlipX = flipX, e.FlipY = flipY;
  return e;
}

TEST(Layout, PanelSplits) {
  struct Case {
    const char* layout;
    int W, H;
    std::vector<Panel> want;
  } cases[] = {
      {"Single", 1920, 1080, {{0, 0, 1920, 1080, false}}},
      {"quad", 1920, 1080, {{0, 0, 1920, 1080, false}}},  // names are exact
      {"Mirror Duo", 1920, 1080, {{0, 0, 960, 1080, false}, {960, 0, 1920, 1080, true}}},
      {"Mirror Duo", 7, 3, {{0, 0, 3, 3, false}, {3, 0, 7, 3, true}}},
      {"Duo 60/40", 1000, 500, {{0, 0, 600, 500, false}, {600, 0, 1000, 500, true}}},
      {"Duo 60/40", 1001, 500, {{0, 0, 601, 500, false}, {601, 0, 1001, 500, true}}},  // pyRound(600.6)
      {"Duo 60/40", 5, 2, {{0, 0, 3, 2, false}, {3, 0, 5, 2, true}}},                  // pyRound(3.0)
      {"Triptych", 100, 50, {{0, 0, 33, 50, false}, {33, 0, 66, 50, true}, {66, 0, 100, 50, false}}},
      {"Quad",
       1921,
       1081,
       {{0, 0, 960, 540, false}, {960, 0, 1921, 540, true}, {0, 540, 960, 1081, true}, {960, 540, 1921, 1081, false}}},
  };
  for (const Case& c : cases) EXPECT_EQ(panels(c.W, c.H, c.layout), c.want) << c.layout << " " << c.W << "x" << c.H;
}

TEST(Layout, NothingToChangeGivesTheSameBuffer) {
  img::RGB frame = gradientFrame(64, 36);
  const img::RGB copy = frame;
  const std::uint8_t* pix = frame.Pix.data();
  img::RGB out = TransformScene(std::move(frame), effectsWith("Single"));
  EXPECT_EQ(out.Pix.data(), pix) << "the very same buffer";
  EXPECT_EQ(out, copy);
  EXPECT_EQ(TransformScene(copy, effectsWith("Single")), copy);
}

TEST(Layout, PanelsShowTheWholeFrameScaledAndMirrored) {
  const img::RGB src = gradientFrame(96, 54);
  const img::RGB mirrored = src.FlipX();
  struct Case {
    const char* what;
    Effects fx;
    img::RGB left, right;  // the expected halves (Mirror Duo) or the whole
  } cases[] = {
      {"mirror duo", effectsWith("Mirror Duo"), src.Resize(48, 54), mirrored.Resize(48, 54)},
      {"mirror duo with FlipX", effectsWith("Mirror Duo", 100, 100, true), mirrored.Resize(48, 54), src.Resize(48, 54)},
      {"mirror duo with FlipY", effectsWith("Mirror Duo", 100, 100, false, true), src.FlipY().Resize(48, 54),
       mirrored.FlipY().Resize(48, 54)},
  };
  for (const Case& c : cases) {
    const img::RGB out = TransformScene(src, c.fx);
    ASSERT_EQ(out.W, 96);
    ASSERT_EQ(out.H, 54);
    EXPECT_EQ(out.Crop(0, 0, 48, 54), c.left) << c.what;
    EXPECT_EQ(out.Crop(48, 0, 96, 54), c.right) << c.what;
  }
  EXPECT_EQ(TransformScene(src, effectsWith("Single", 100, 100, true)), mirrored);
  EXPECT_EQ(TransformScene(src, effectsWith("Single", 100, 100, true, true)), mirrored.FlipY());
  EXPECT_EQ(TransformScene(src, effectsWith("nonsense", 100, 100)), src) << "an unknown layout is one panel";

  // Quad: the panels where row + column is odd are mirrored.
  const img::RGB quad = TransformScene(src, effectsWith("Quad"));
  EXPECT_EQ(quad.Crop(0, 0, 48, 27), src.Resize(48, 27));
  EXPECT_EQ(quad.Crop(48, 0, 96, 27), mirrored.Resize(48, 27));
  EXPECT_EQ(quad.Crop(0, 27, 48, 54), mirrored.Resize(48, 27));
  EXPECT_EQ(quad.Crop(48, 27, 96, 54), src.Resize(48, 27));
}

TEST(Layout, ScalingCentresTheFrameOnNavy) {
  const img::RGB src = gradientFrame(40, 20);
  // Width 50: half width, centred, navy at both sides.
  img::RGB want = navy(40, 20);
  want.Paste(src.Resize(20, 20), 10, 0);
  EXPECT_EQ(TransformScene(src, effectsWith("Single", 50)), want);
  // Width 150: 60 wide, a sixth cut off at each side.
  EXPECT_EQ(TransformScene(src, effectsWith("Single", 150)), src.Resize(60, 20).Crop(10, 0, 50, 20));
  // Width 20 counts as 35: pyRound(14) = 14 wide at floorDiv(26, 2) = 13; height
  // 150 of 20 is 30, cut by 5 rows at the top.
  want = navy(40, 20);
  want.Paste(src.Resize(14, 30).Crop(0, 5, 14, 25), 13, 0);
  EXPECT_EQ(TransformScene(src, effectsWith("Single", 20, 150)), want);
  // In "Quad" each 20 by 10 panel gets a 14 by 7 frame at (3, 1) (pyRound(7.0), floorDiv(3, 2)).
  const img::RGB q = TransformScene(src, effectsWith("Quad", 70, 70));
  img::RGB panel = navy(20, 10);
  panel.Paste(src.Resize(14, 7), 3, 1);
  EXPECT_EQ(q.Crop(0, 0, 20, 10), panel);
  img::RGB mirroredPanel = navy(20, 10);
  mirroredPanel.Paste(src.FlipX().Resize(14, 7), 3, 1);
  EXPECT_EQ(q.Crop(20, 0, 40, 10), mirroredPanel);
}

TEST(Layout, TinyFramesDoNotBreak) {
  for (const char* layout : {"Mirror Duo", "Duo 60/40", "Triptych", "Quad"})
    for (int w : {0, 1, 2})
      for (int h : {0, 1}) {
        const img::RGB out = TransformScene(gradientFrame(w, h), effectsWith(layout, 35, 150));
        EXPECT_EQ(out.W, w);
        EXPECT_EQ(out.H, h);
      }
}

TEST(Layout, FrameWidths) {
  struct Case {
    int W, H;
    std::int64_t thickness;
    int g;
  } cases[] = {
      {1920, 1080, 4, 43},    // pyRound(43.2)
      {1920, 1080, 12, 130},  // pyRound(129.6)
      {1920, 1080, 0, 11},    // clamped to 1: pyRound(10.8)
      {1920, 1080, 40, 130},  // clamped to 12
      {100, 60, 12, 7},       // pyRound(7.2), within 60/4
      {1080, 1920, 4, 43},    // the shorter side
      {10, 10, 12, 1},        // pyRound(1.2)
      {2, 50, 12, 1},         // at least 1 even above 2/4 = 0
  };
  for (const Case& c : cases)
    EXPECT_EQ(frameWidth(c.W, c.H, c.thickness), c.g) << c.W << "x" << c.H << " " << c.thickness;
}

TEST(Layout, VignetteGrid) {
  const img::Layer v = detail::vignetteGrid();
  ASSERT_EQ(v.W, 96);
  ASSERT_EQ(v.H, 64);
  struct Case {
    int x, y, alpha;
  } cases[] = {
      {0, 0, 125},  {95, 63, 125}, {47, 31, 0},
      {20, 10, 31}, {0, 31, 47},  // pyRound(125·((1 + (0.5/31.5)²) − 0.4)/1.6) = pyRound(46.9)
  };
  for (const Case& c : cases)
    EXPECT_EQ(pixelAt(v, c.x, c.y), (img::RGBA{4, 7, 15, static_cast<std::uint8_t>(c.alpha)})) << c.x << "," << c.y;
}

TEST(Layout, FramesOn1080p) {
  const img::RGBA transparent{0, 0, 0, 0};
  struct Probe {
    int x, y;
    img::RGBA want;
  };
  struct Case {
    const char* frame;
    std::int64_t thickness;
    std::vector<Probe> probes;
  } cases[] = {
      // g = 43, u = 5: the border, then the inner line at columns 42..46.
      {"Photo Border",
       4,
       {{41, 500, {250, 248, 244, 255}},
        {42, 500, {157, 144, 131, 240}},
        {46, 500, {157, 144, 131, 240}},
        {47, 500, transparent},
        {960, 0, {250, 248, 244, 255}},
        {960, 1079, {250, 248, 244, 255}},
        {1919, 600, {250, 248, 244, 255}},
        {960, 540, transparent}}},
      // Dots of radius 10 every 20 pixels along y = 21: outline at the rim,
      // fill at the centre; the inner line in the dot fill colour.
      {"White Lace",
       4,
       {{10, 21, {255, 255, 255, 248}},
        {0, 21, {212, 202, 193, 235}},
        {960, 21, {212, 202, 193, 235}},
        {950, 21, {255, 255, 255, 248}},
        {30, 21, {255, 255, 255, 248}},
        {21, 30, {255, 255, 255, 248}},
        {42, 540, {255, 255, 255, 248}},
        {46, 540, {255, 255, 255, 248}},
        {47, 540, transparent}}},
      {"Pink Pearl",
       4,
       {{10, 21, {255, 229, 245, 250}}, {0, 21, {183, 103, 143, 220}}, {960, 1, {237, 174, 201, 242}}}},
      // Neon lines at int(43·0.28) = 12, int(21.5) = 21, int(32.68) = 32, each 5 wide.
      {"Neon Blue",
       4,
       {{960, 11, {11, 31, 57, 225}},
        {960, 12, {48, 121, 208, 240}},
        {960, 16, {48, 121, 208, 240}},
        {960, 17, {11, 31, 57, 225}},
        {960, 21, {110, 211, 255, 255}},
        {960, 36, {36, 81, 158, 245}},
        {960, 37, {11, 31, 57, 225}}}},
      // The outer line at 5..9, the corner ornament from (43, 43).
      {"Dark Gothic",
       4,
       {{960, 4, {15, 18, 27, 250}},
        {960, 5, {156, 170, 187, 245}},
        {960, 10, {15, 18, 27, 250}},
        {43, 43, {156, 170, 187, 245}},
        {50, 50, {32, 38, 50, 235}},
        {1869, 50, {32, 38, 50, 235}},
        {300, 300, transparent}}},
      // Bars of min(2·130, 270) = 260 rows; with thickness 4 of 86.
      {"Cinema",
       12,
       {{0, 0, {0, 0, 0, 255}},
        {1919, 259, {0, 0, 0, 255}},
        {5, 260, transparent},
        {5, 819, transparent},
        {5, 820, {0, 0, 0, 255}},
        {1919, 1079, {0, 0, 0, 255}}}},
      {"Cinema", 4, {{7, 85, {0, 0, 0, 255}}, {7, 86, transparent}, {7, 993, transparent}, {7, 994, {0, 0, 0, 255}}}},
      {"None", 4, {{0, 0, transparent}, {960, 540, transparent}}},
  };
  for (const Case& c : cases) {
    const img::Layer d = drawDecoration(1920, 1080, c.frame, c.thickness, false, "Single");
    ASSERT_EQ(d.W, 1920);
    ASSERT_EQ(d.H, 1080);
    for (const Probe& p : c.probes)
      EXPECT_EQ(pixelAt(d, p.x, p.y), p.want) << c.frame << " " << c.thickness << " at " << p.x << "," << p.y;
  }
}

TEST(Layout, DividersBetweenPanels) {
  // No frame, vignette, "Quad": the vignette, clear in the middle, and grey
  // navy dividers max(1, pyRound(3.24)) = 3 wide at the centre lines.
  const img::RGBA grey{22, 28, 39, 245};
  const img::Layer q = drawDecoration(1920, 1080, "None", 4, true, "Quad");
  for (int x : {959, 960, 961}) EXPECT_EQ(pixelAt(q, x, 300), grey) << x;
  for (int y : {539, 540, 541}) EXPECT_EQ(pixelAt(q, 300, y), grey) << y;
  EXPECT_EQ(pixelAt(q, 958, 300).A, 0);
  EXPECT_EQ(pixelAt(q, 962, 300).A, 0);
  EXPECT_EQ(pixelAt(q, 700, 400).A, 0) << "clear around the centre";
  EXPECT_GE(pixelAt(q, 0, 0).A, 120) << "dark in the corners";
  EXPECT_LE(pixelAt(q, 0, 0).A, 125);

  // With a frame the dividers take its colour and are max(1, g/2) = 21 wide.
  const img::RGBA paper{250, 248, 244, 255};
  const img::Layer p = drawDecoration(1920, 1080, "Photo Border", 4, false, "Quad");
  EXPECT_EQ(pixelAt(p, 950, 300), paper);
  EXPECT_EQ(pixelAt(p, 970, 300), paper);
  EXPECT_EQ(pixelAt(p, 949, 300).A, 0);
  EXPECT_EQ(pixelAt(p, 971, 300).A, 0);
  EXPECT_EQ(pixelAt(p, 300, 530), paper);
  EXPECT_EQ(pixelAt(p, 300, 550), paper);
  EXPECT_EQ(pixelAt(p, 300, 551).A, 0);

  // Lace dividers carry dots of radius 21/3 = 7 at odd multiples of 7.
  const img::Layer l = drawDecoration(1920, 1080, "White Lace", 4, false, "Triptych");
  EXPECT_EQ(pixelAt(l, 640, 301), (img::RGBA{255, 255, 255, 248})) << "a dot's centre";
  EXPECT_EQ(pixelAt(l, 640, 294), (img::RGBA{212, 202, 193, 235})) << "between two dots";
  EXPECT_EQ(pixelAt(l, 631, 301), (img::RGBA{248, 244, 239, 245})) << "the divider beside the dot";
  EXPECT_EQ(pixelAt(l, 1280, 301), (img::RGBA{255, 255, 255, 248}));

  EXPECT_EQ(drawDecoration(400, 200, "None", 4, false, "Single"), img::NewLayer(400, 200));
}

// FNV-1a of the bytes: pins the drawing so that the Linux and the Windows
// builds, and later optimisations of the imaging loops, give the same images.
template <class Buffer>
std::uint64_t fnv(const Buffer& b) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::uint8_t c : b.Pix) h = (h ^ c) * 1099511628211ull;
  return h;
}

TEST(Layout, ImagesAreTheSameOnEverySystem) {
  EXPECT_EQ(fnv(drawDecoration(1280, 720, "Dark Gothic", 7, true, "Quad")), 0x2ec2ff622ea81137ull);
  EXPECT_EQ(fnv(drawDecoration(1280, 720, "Pink Pearl", 5, false, "Triptych")), 0x9bf33930980114ffull);
  EXPECT_EQ(fnv(drawDecoration(1280, 720, "Neon Blue", 9, true, "Duo 60/40")), 0x8d6f0981ad0daa8bull);
  EXPECT_EQ(fnv(TransformScene(gradientFrame(1280, 720), effectsWith("Quad", 77, 120, false, true))),
            0x308bf4725d78b41full);
  EXPECT_EQ(fnv(TransformScene(gradientFrame(1280, 720), effectsWith("Triptych", 100, 100, true))),
            0x81b33929c140c9a5ull);
}

TEST(Layout, DecorationsAreSharedAndTheCacheIsBounded) {
  detail::ClearDecorationCache();
  const auto a = Decoration(120, 80, "White Lace", 6, true, "Quad");
  EXPECT_EQ(a, Decoration(120, 80, "White Lace", 6, true, "Quad")) << "the same shared layer";
  EXPECT_EQ(*a, drawDecoration(120, 80, "White Lace", 6, true, "Quad")) << "identical bytes when drawn again";
  EXPECT_NE(a, Decoration(120, 80, "White Lace", 40, true, "Quad")) << "keyed by the thickness as passed";
  EXPECT_EQ(*Decoration(120, 80, "White Lace", 40, true, "Quad"), *Decoration(120, 80, "White Lace", 12, true, "Quad"));
  EXPECT_EQ(detail::DecorationCacheSize(), 3u);
  (void)Decoration(50, 50, "Cinema", 4, false, "Single");
  EXPECT_EQ(detail::DecorationCacheSize(), 4u);
  (void)Decoration(51, 50, "Cinema", 4, false, "Single");
  EXPECT_EQ(detail::DecorationCacheSize(), 1u) << "a fifth decoration empties the cache first";
  EXPECT_NE(a, Decoration(120, 80, "White Lace", 6, true, "Quad"));
}

}  // namespace
}  // namespace kivra::scene

namespace kivra::scene {
namespace {

// The controller thread and the capture worker draw at the same time: every
// thread gets the same layers as a thread alone would.
TEST(SceneEffects, ThreadsDrawTheSameLayers) {
  detail::ClearDecorationCache();
  detail::ClearWetCache();
  detail::ClearSpriteCache();
  const img::Layer rain = RainLayer(200, 120, 90, 4.5);
  const img::Layer wet = detail::drawWet(200, 120, WetParts::Both, 60);
  const img::Layer deco = drawDecoration(200, 120, "White Lace", 5, true, "Quad");
  detail::ClearSpriteCache();
  std::atomic<int> wrong{0};
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < 6; ++i)
      threads.emplace_back([&, i] {
        for (int k = 0; k < 4; ++k) {
          if (RainLayer(200, 120, 90, 4.5) != rain) ++wrong;
          if (*wetLayer(200, 120, WetParts::Both, 60) != wet) ++wrong;
          if (*Decoration(200, 120, "White Lace", 5, true, "Quad") != deco) ++wrong;
          (void)wetLayer(10 + i, 10 + k, WetParts::Ground, 50);  // inserts that empty the caches now and then
          (void)Decoration(10 + i, 10 + k, "Cinema", 4, false, "Single");
        }
      });
  }
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace kivra::scene
