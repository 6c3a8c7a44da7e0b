#include "engine/scene/composition.hpp"

#include <gtest/gtest.h>

#include "engine/img/resample.hpp"
#include "engine/scene/layout.hpp"
#include "engine/scene/picture.hpp"
#include "engine/scene/preview.hpp"
#include "engine/scene/weather.hpp"

namespace kivra::scene {
namespace {

bool transparent(const img::Layer& l) {
  for (std::size_t i = 3; i < l.Pix.size(); i += 4)
    if (l.Pix[i] != 0) return false;
  return true;
}

Scene rainOnly() {
  Scene s = DefaultScene();
  s.Rain = true;
  s.Strength = 80;
  return s;
}

TEST(Composition, ASceneThatIsNotEnabledDrawsNothing) {
  Scene off = DefaultScene();
  off.Rain = true;
  off.Strength = 0;  // rain at strength 0 is not enabled
  ASSERT_FALSE(off.Enabled());
  EXPECT_EQ(SceneLayer(64, 36, LayerOver::LaidOutFrame, 1.5, off), img::NewLayer(64, 36));
  img::RGB frame = testCard(64, 36);
  const std::uint8_t* pixels = frame.Pix.data();
  img::RGB out = CompositeScene(std::move(frame), 1.5, off);
  EXPECT_EQ(out.Pix.data(), pixels) << "the very same buffer comes back";
}

TEST(Composition, WeatherIsDrawnAtTheWorkingSizeAndScaledUp) {
  // 1920×1080: k = 850/1920, so 850×478; 640×360 is drawn at full size.
  const Scene s = rainOnly();
  img::Layer small = wetLayer(850, 478, WetParts::None, s.Amount)->Clone();
  small.Over(RainLayer(850, 478, s.Strength, 2.0), 0, 0);
  EXPECT_EQ(SceneLayer(1920, 1080, LayerOver::LaidOutFrame, 2.0, s), small.Resize(1920, 1080, img::triangleKernel));
  img::Layer full = wetLayer(640, 360, WetParts::None, s.Amount)->Clone();
  full.Over(RainLayer(640, 360, s.Strength, 2.0), 0, 0);
  EXPECT_EQ(SceneLayer(640, 360, LayerOver::LaidOutFrame, 2.0, s), full);
}

TEST(Composition, DividersOnlyOverAFrameThatShowsTheLayout) {
  Scene quad = DefaultScene();
  quad.Effects.Layout = "Quad";
  EXPECT_TRUE(transparent(SceneLayer(320, 180, LayerOver::LiveGame, 0, quad))) << "over the live game: no decoration";
  img::Layer with = SceneLayer(320, 180, LayerOver::LaidOutFrame, 0, quad);
  EXPECT_EQ(with, *Decoration(320, 180, "None", quad.Effects.Thickness, false, "Quad"));
  EXPECT_NE(with.Pix[(90 * 320 + 10) * 4 + 3], 0) << "the divider across the middle row";
}

TEST(Composition, StackingIsWetRainDecorationPicture) {
  Scene s = rainOnly();
  s.Wet = true;
  s.Effects.Frame = "Cinema";
  auto asset = std::make_shared<PictureAsset>();
  asset->Image = img::NewLayer(10, 10);
  asset->Image.Fill({0, 255, 0, 255});
  asset->id = nextAssetID();
  s.Picture.Asset = asset;
  s.Picture.X = 0, s.Picture.Y = 0;  // top left, over the cinema bar
  img::Layer l = SceneLayer(200, 100, LayerOver::LaidOutFrame, 0.3, s);
  EXPECT_EQ(l.Pix[1], 255) << "the picture lies over the bar";
  EXPECT_EQ(l.Pix[(99 * 200 + 199) * 4 + 3], 255) << "the bar covers the weather";
}

TEST(Composition, CompositeRendersTheTransformThenTheLayer) {
  Scene s = DefaultScene();
  s.Effects.FlipX = true;
  img::RGB card = testCard(480, 270);
  EXPECT_EQ(CompositeScene(card, 0, s), card.FlipX()) << "a flip alone mirrors the test card";
  s.Rain = true;
  img::RGB a = CompositeScene(card, 4.25, s), b = CompositeScene(card, 4.25, s);
  EXPECT_EQ(a, b) << "the same frame at the same time renders identically";
  img::RGB want = card.FlipX();
  want.Over(SceneLayer(480, 270, LayerOver::LaidOutFrame, 4.25, s), 0, 0);
  EXPECT_EQ(a, want);
}

TEST(Composition, LiveSceneKeepsWhatTheOverlayMayShow) {
  Scene s = DefaultScene();
  s.Rain = s.Wet = true;
  s.Effects.Layout = "Quad";
  s.Effects.Width = 80;
  s.Effects.FlipX = true;
  s.Effects.Frame = "Neon Blue";
  s.Effects.Thickness = 9;
  s.Effects.Vignette = true;
  s.Graphics.Bloom = 40;
  struct Case {
    const char* what;
    LiveLimits limits;
    bool capturing;
    bool unchanged, rain;
  } cases[] = {
      {"source allowed, no capture", {true, false}, false, true, true},
      {"source allowed, capturing", {true, true}, true, false, false},
      {"no source, rain allowed", {false, true}, false, false, true},
      {"no source, no rain", {false, false}, false, false, false},
  };
  for (const Case& c : cases) {
    Scene live = LiveScene(s, c.limits, c.capturing);
    EXPECT_EQ(live.Rain, c.rain) << c.what;
    if (c.unchanged) {
      EXPECT_EQ(live, s) << c.what;
      continue;
    }
    EXPECT_FALSE(live.NeedsSource()) << c.what;
    EXPECT_EQ(live.Effects.Layout, "Single") << c.what;
    EXPECT_EQ(live.Effects.Width, 100) << c.what;
    EXPECT_FALSE(live.Effects.FlipX) << c.what;
    EXPECT_FALSE(live.Effects.Live) << c.what;
    EXPECT_EQ(live.Effects.Frame, "Neon Blue") << c.what;
    EXPECT_EQ(live.Effects.Thickness, 9) << c.what;
    EXPECT_TRUE(live.Effects.Vignette) << c.what;
    EXPECT_EQ(live.Graphics, DefaultGraphics()) << c.what;
    EXPECT_TRUE(live.Wet) << c.what;
  }
}

TEST(Composition, TestCardHasItsLettersAndShapes) {
  img::RGB card = testCard(480, 270);
  auto at = [&](int x, int y) {
    const std::uint8_t* p = &card.Pix[(static_cast<std::size_t>(y) * card.W + x) * 3];
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  using C = std::array<int, 3>;
  EXPECT_EQ(at(4, 4), (C{255, 255, 255})) << "L";
  EXPECT_EQ(at(9, 12), (C{255, 255, 255})) << "foot of the L";
  EXPECT_EQ(at(9, 4), (C{0x1b, 0x2d, 0x40})) << "beside the L: sky";
  EXPECT_EQ(at(470, 4), (C{255, 255, 255})) << "R";
  EXPECT_EQ(at(470, 12), (C{255, 255, 255})) << "R stem";
  EXPECT_EQ(at(10, 269), (C{0x29, 0x39, 0x43})) << "ground";
  EXPECT_EQ(at(98, 62), (C{0xf5, 0xc4, 0x73})) << "sun centre";
  EXPECT_EQ(at(163, 67), (C{0x55, 0xa1, 0xcf})) << "figure 1 head";
  EXPECT_EQ(at(302, 200), (C{0xd0, 0x7d, 0xa4})) << "figure 2 body";
}

}  // namespace
}  // namespace kivra::scene
