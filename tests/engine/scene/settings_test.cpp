#include "engine/scene/settings.hpp"

#include <gtest/gtest.h>

namespace kivra::scene {
namespace {

TEST(SceneSettings, ClampingMovesEveryFieldIntoItsRange) {
  Scene s;
  s.Strength = -5;
  s.Amount = 130;
  s.Picture.Width = 0;
  s.Picture.Opacity = 101;
  s.Picture.X = -1;
  s.Picture.Y = 200;
  s.Effects.Width = 20;
  s.Effects.Height = 200;
  s.Effects.Thickness = 0;
  s.Graphics.Horizon = 10;
  s.Graphics.SubjectWidth = 5;
  s.Graphics.SubjectHeight = 500;
  s.Graphics.Bloom = -3;
  s.Graphics.FocusX = 101;
  Scene c = s.clamped();
  EXPECT_EQ(c.Strength, 0);
  EXPECT_EQ(c.Amount, 100);
  EXPECT_EQ(c.Picture.Width, 5);
  EXPECT_EQ(c.Picture.Opacity, 100);
  EXPECT_EQ(c.Picture.X, 0);
  EXPECT_EQ(c.Picture.Y, 100);
  EXPECT_EQ(c.Effects.Width, 35);
  EXPECT_EQ(c.Effects.Height, 150);
  EXPECT_EQ(c.Effects.Thickness, 1);
  EXPECT_EQ(c.Graphics.Horizon, 20);
  EXPECT_EQ(c.Graphics.SubjectWidth, 15);
  EXPECT_EQ(c.Graphics.SubjectHeight, 100);
  EXPECT_EQ(c.Graphics.Bloom, 0);
  EXPECT_EQ(c.Graphics.FocusX, 100);
  Effects e;
  e.Thickness = 40;
  e.Width = 200;
  EXPECT_EQ(e.clamped().Thickness, 12);
  EXPECT_EQ(e.clamped().Width, 150);
  Graphics g;
  g.Horizon = 90;
  EXPECT_EQ(g.clamped().Horizon, 85);
  EXPECT_EQ(DefaultScene().clamped(), DefaultScene());
}

TEST(SceneSettings, NamesAreExact) {
  struct Case {
    std::string layout, frame, tint;
    std::string wantLayout, wantFrame, wantTint;
  } cases[] = {
      {"quad", "", "warm", "Single", "None", "Neutral"},
      {"Duo 60/40", "Photo Border", "Lavender", "Duo 60/40", "Photo Border", "Lavender"},
      {"Quad ", "cinema", "Warm", "Single", "None", "Warm"},
      {"Mirror Duo", "White Lace", "aqua", "Mirror Duo", "White Lace", "Neutral"},
  };
  for (const Case& c : cases) {
    Effects e;
    e.Layout = c.layout;
    e.Frame = c.frame;
    Graphics g;
    g.Tint = c.tint;
    EXPECT_EQ(e.clamped().Layout, c.wantLayout);
    EXPECT_EQ(e.clamped().Frame, c.wantFrame);
    EXPECT_EQ(g.clamped().Tint, c.wantTint);
  }
}

TEST(SceneSettings, Predicates) {
  auto asset = std::make_shared<const PictureAsset>(PictureAsset{img::NewLayer(2, 2), "a.png", 1});
  struct Case {
    const char* what;
    void (*change)(Scene&, const std::shared_ptr<const PictureAsset>&);
    bool enabled, needsSource, effectsEnabled;
  } cases[] = {
      {"defaults", [](Scene&, const auto&) {}, false, false, false},
      {"rain at strength 0", [](Scene& s, const auto&) { s.Rain = true, s.Strength = 0; }, false, false, false},
      {"rain", [](Scene& s, const auto&) { s.Rain = true; }, true, false, false},
      {"wet at amount 0", [](Scene& s, const auto&) { s.Wet = true, s.Amount = 0; }, false, false, false},
      {"glints", [](Scene& s, const auto&) { s.Reflection = true; }, true, false, false},
      {"portrait alone", [](Scene& s, const auto&) { s.Graphics.Portrait = true; }, false, false, false},
      {"mirror floor alone", [](Scene& s, const auto&) { s.Graphics.MirrorFloor = true; }, false, false, false},
      {"frame Cinema", [](Scene& s, const auto&) { s.Effects.Frame = "Cinema"; }, true, false, true},
      {"vignette", [](Scene& s, const auto&) { s.Effects.Vignette = true; }, true, false, true},
      {"tint Warm", [](Scene& s, const auto&) { s.Graphics.Tint = "Warm"; }, true, true, false},
      {"flip", [](Scene& s, const auto&) { s.Effects.FlipY = true; }, true, true, true},
      {"layout", [](Scene& s, const auto&) { s.Effects.Layout = "Quad"; }, true, true, true},
      {"live off, thickness", [](Scene& s, const auto&) { s.Effects.Live = false, s.Effects.Thickness = 9; }, false,
       false, false},
      {"picture without asset", [](Scene&, const auto&) {}, false, false, false},
      {"picture", [](Scene& s, const auto& a) { s.Picture.Asset = a; }, true, false, false},
      {"picture at opacity 0", [](Scene& s, const auto& a) { s.Picture.Asset = a, s.Picture.Opacity = 0; }, false,
       false, false},
      {"hidden picture", [](Scene& s, const auto& a) { s.Picture.Asset = a, s.Picture.Visible = false; }, false, false,
       false},
      {"bloom", [](Scene& s, const auto&) { s.Graphics.Bloom = 1; }, true, true, false},
  };
  for (const Case& c : cases) {
    Scene s = DefaultScene();
    c.change(s, asset);
    EXPECT_EQ(s.Enabled(), c.enabled) << c.what;
    EXPECT_EQ(s.NeedsSource(), c.needsSource) << c.what;
    EXPECT_EQ(s.Effects.Enabled(), c.effectsEnabled) << c.what;
  }
}

TEST(SceneSettings, JsonWritesFieldOrderWithoutTheAsset) {
  Scene s = DefaultScene();
  s.Picture.Asset = std::make_shared<const PictureAsset>(PictureAsset{img::NewLayer(1, 1), "x.png", 3});
  EXPECT_EQ(
      SceneJSON(s),
      R"({"rain":false,"wet":false,"reflection":false,"strength":55,"amount":45,)"
      R"("picture":{"width":25,"opacity":100,"x":95,"y":5,"visible":true},)"
      R"("effects":{"width":100,"height":100,"layout":"Single","flip_x":false,"flip_y":false,"frame":"None","thickness":4,"vignette":false,"live":true},)"
      R"("graphics":{"reflection":0,"horizon":48,"ripple":30,"bloom":0,"blur":0,"clarity":0,"haze":0,"tint":"Neutral","focus_x":48,"portrait":false,"subject_y":62,"subject_width":40,"subject_height":80,"mirror_floor":false}})");
}

TEST(SceneSettings, JsonRoundTripsAndEmptyObjectGivesClampedZeros) {
  Scene s = DefaultScene();
  s.Rain = true;
  s.Effects.Layout = "Triptych";
  s.Graphics.Tint = "Aqua";
  s.Graphics.SubjectY = 7;
  auto back = ParseScene(SceneJSON(s));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, s);

  auto zero = ParseScene("{}");
  ASSERT_TRUE(zero);
  const Scene& z = *zero;
  EXPECT_FALSE(z.Rain || z.Wet || z.Reflection || z.Picture.Visible);
  EXPECT_EQ(z.Strength, 0);
  EXPECT_EQ(z.Amount, 0);
  EXPECT_EQ(z.Picture.Width, 5);
  EXPECT_EQ(z.Effects.Width, 35);
  EXPECT_EQ(z.Effects.Height, 35);
  EXPECT_EQ(z.Effects.Layout, "Single");
  EXPECT_EQ(z.Effects.Frame, "None");
  EXPECT_EQ(z.Effects.Thickness, 1);
  EXPECT_FALSE(z.Effects.Live);
  EXPECT_EQ(z.Graphics.Horizon, 20);
  EXPECT_EQ(z.Graphics.SubjectWidth, 15);
  EXPECT_EQ(z.Graphics.SubjectHeight, 15);
  EXPECT_EQ(z.Graphics.Tint, "Neutral");
  EXPECT_TRUE(z.Enabled());
}

TEST(SceneSettings, JsonReadingIgnoresUnknownKeysAndRejectsWrongTypes) {
  auto ok = ParseScene(R"({"rain":true,"extra":[1,2],"effects":{"frame":"Cinema","zzz":{}},"picture":null})");
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_TRUE(ok->Rain);
  EXPECT_EQ(ok->Effects.Frame, "Cinema");

  const char* bad[] = {
      R"({"rain":1})",
      R"({"strength":"55"})",
      R"({"strength":55.5})",
      R"({"strength":18446744073709551615})",
      R"({"effects":[]})",
      R"({"effects":{"layout":3}})",
      R"({"graphics":{"portrait":"yes"}})",
      R"({"picture":{"visible":0}})",
      R"([])",
      R"(not json)",
  };
  for (const char* text : bad) {
    auto r = ParseScene(text);
    EXPECT_FALSE(r) << text;
    if (!r) {
      EXPECT_FALSE(r.error().message.empty()) << text;
    }
  }
  auto nested = ParseScene(R"({"graphics":{"bloom":true}})");
  ASSERT_FALSE(nested);
  EXPECT_NE(nested.error().message.find("graphics.bloom"), std::string::npos) << nested.error().message;
}

}  // namespace
}  // namespace kivra::scene
