#include "engine/presets/canonical.hpp"

#include <gtest/gtest.h>

#include "engine/presets/preset.hpp"
#include "fixtures.hpp"

namespace kivra::presets {
namespace {

using V = CanonValue;

// The expected texts and digests below were computed independently of this
// code base (a general JSON writer with sorted keys and the system's SHA-256).

TEST(PresetKey, WorkedExample) {
  const std::string want = R"(["Test", "", {"brightness": 0, "contrast": 0, "saturation": 0, "warmth": 0}])";
  ASSERT_EQ(want.size(), 76u);
  EXPECT_EQ(presetText("Test", "", look::Look{}, std::nullopt, std::nullopt), want);
  EXPECT_EQ(presetKey("Test", "", look::Look{}, std::nullopt, std::nullopt),
            "f7ee1e7e8810c7ffc5e9a2975da14b1610e9b3026a2d4798832067fdddfd12f9");
  Result<Preset> p = ParsePreset(testing::presetFile(), "x");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Key, "f7ee1e7e8810c7ffc5e9a2975da14b1610e9b3026a2d4798832067fdddfd12f9");
}

TEST(PresetKey, TextsAndDigestsOfContent) {
  scene::Graphics portrait = scene::DefaultGraphics();
  portrait.Bloom = 35;
  portrait.Tint = "Aqua";
  portrait.Portrait = true;
  portrait.MirrorFloor = true;
  struct Case {
    const char* what;
    std::string name, description;
    look::Look look;
    std::optional<scene::Effects> effects;
    std::optional<scene::Graphics> graphics;
    std::string text, key;
  };
  const Case cases[] = {
      {"Thai description and trimmed name",
       " Realistic Clear\u3000",
       "สีธรรมชาติ เพิ่มความเปรียบต่าง",
       {3, 13, 5, 2},
       std::nullopt,
       std::nullopt,
       R"(["Realistic Clear", "สีธรรมชาติ เพิ่มความเปรียบต่าง", {"brightness": 3, "contrast": 13, )"
       R"("saturation": 5, "warmth": 2}])",
       "0f39aabbd1197517829133c1dfb34057fdd63753a73dc882ee2658fd9d3de553"},
      {"default effects, no graphics",
       "Rain Day",
       "ฝน",
       {1, -2, 3, -4},
       scene::DefaultEffects(),
       std::nullopt,
       R"(["Rain Day", "ฝน", {"brightness": 1, "contrast": -2, "saturation": 3, "warmth": -4}, {"flip_x": false, )"
       R"("flip_y": false, "frame": "None", "height": 100, "layout": "Single", "live": true, "thickness": 4, )"
       R"("vignette": false, "width": 100}, null])",
       "7c55786b460fb3c0b2e55c4a96c7fdc2f019f0865b3b64e755931f4148bfbd16"},
      {"graphics with portrait and mirror floor",
       "Mirror",
       "",
       {0, 5, 0, 0},
       std::nullopt,
       portrait,
       R"(["Mirror", "", {"brightness": 0, "contrast": 5, "saturation": 0, "warmth": 0}, null, {"bloom": 35, )"
       R"("blur": 0, "clarity": 0, "focus_x": 48, "haze": 0, "horizon": 48, "mirror_floor": true, "portrait": true, )"
       R"("reflection": 0, "ripple": 30, "subject_height": 80, "subject_width": 40, "subject_y": 62, "tint": "Aqua"}])",
       "fb775a2b647e2033f52d075abbb56bf2f0b17fce91e5d3585a9a4a8cd0ab3197"},
      {"default graphics drop the portrait and floor members",
       "Mirror",
       "",
       {0, 5, 0, 0},
       std::nullopt,
       scene::DefaultGraphics(),
       R"(["Mirror", "", {"brightness": 0, "contrast": 5, "saturation": 0, "warmth": 0}, null, {"bloom": 0, )"
       R"("blur": 0, "clarity": 0, "focus_x": 48, "haze": 0, "horizon": 48, "reflection": 0, "ripple": 30, )"
       R"("tint": "Neutral"}])",
       "9bbb5d470fba8590aaa9fcab0ed1fa024bf56a3ac67be087c13ac6dbca31c1d3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(presetText(c.name, c.description, c.look, c.effects, c.graphics), c.text) << c.what;
    EXPECT_EQ(presetKey(c.name, c.description, c.look, c.effects, c.graphics), c.key) << c.what;
  }
}

TEST(PyJSON, EscapesAndOrder) {
  struct Case {
    const char* what;
    CanonValue value;
    std::string text;
  };
  const Case cases[] = {
      {"none", V::None(), "null"},
      {"booleans", V::List({V::Bool(true), V::Bool(false)}), "[true, false]"},
      {"integers", V::List({V::Int(0), V::Int(-7), V::Int(INT64_MIN), V::Int(INT64_MAX)}),
       "[0, -7, -9223372036854775808, 9223372036854775807]"},
      {"escapes",
       V::Text("a\"b\\c\b\f\n\r\t\x01\x1f\x7f"
               "é<>&\u2028/"),
       "\"a\\\"b\\\\c\\b\\f\\n\\r\\t\\u0001\\u001f\x7f"
       "é<>&\u2028/\""},
      {"NUL", V::Text(std::string("a\0b", 3)), R"("a\u0000b")"},
      {"map in byte order",
       V::Map({{"b", V::Int(1)},
               {"a", V::List({V::Bool(true), V::None(), V::Int(-7)})},
               {"é", V::Text("x")},
               {"B", V::Map({})},
               {"", V::Text("")}}),
       R"({"": "", "B": {}, "a": [true, null, -7], "b": 1, "é": "x"})"},
      {"empty list", V::List({}), "[]"},
      {"nested", V::List({V::List({V::List({})}), V::Map({{"k", V::List({V::Int(1), V::Int(2)})}})}),
       R"([[[]], {"k": [1, 2]}])"},
  };
  for (const Case& c : cases) {
    std::string out = "prefix:";
    pyJSON(out, c.value);
    EXPECT_EQ(out, "prefix:" + c.text) << c.what;
  }
}

TEST(GraphicsMap, PortraitAndFloorMembersOnlyWhenNotOff) {
  auto names = [](const scene::Graphics& g) {
    std::string out;
    pyJSON(out, graphicsMap(g));
    return out;
  };
  scene::Graphics g = scene::DefaultGraphics();
  const std::string plain = names(g);
  EXPECT_EQ(plain.find("portrait"), std::string::npos);
  EXPECT_EQ(plain.find("subject"), std::string::npos);
  EXPECT_EQ(plain.find("mirror_floor"), std::string::npos);

  struct Case {
    const char* what;
    void (*change)(scene::Graphics&);
    bool portraitMembers, floor;
  };
  const Case cases[] = {
      {"portrait on", [](scene::Graphics& x) { x.Portrait = true; }, true, false},
      {"subject_y moved", [](scene::Graphics& x) { x.SubjectY = 61; }, true, false},
      {"subject_width moved", [](scene::Graphics& x) { x.SubjectWidth = 41; }, true, false},
      {"subject_height moved", [](scene::Graphics& x) { x.SubjectHeight = 79; }, true, false},
      {"mirror floor on", [](scene::Graphics& x) { x.MirrorFloor = true; }, false, true},
      {"other fields", [](scene::Graphics& x) { x.Blur = 5, x.FocusX = 10; }, false, false},
  };
  for (const Case& c : cases) {
    scene::Graphics x = scene::DefaultGraphics();
    c.change(x);
    std::string text = names(x);
    EXPECT_EQ(text.find("\"portrait\": ") != std::string::npos, c.portraitMembers) << c.what;
    EXPECT_EQ(text.find("\"subject_width\": ") != std::string::npos, c.portraitMembers) << c.what;
    EXPECT_EQ(text.find("\"mirror_floor\": true") != std::string::npos, c.floor) << c.what;
  }
}

}  // namespace
}  // namespace kivra::presets
