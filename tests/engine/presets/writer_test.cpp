#include "engine/presets/writer.hpp"

#include <gtest/gtest.h>

#include "engine/presets/canonical.hpp"
#include "fixtures.hpp"

namespace kivra::presets {
namespace {

TEST(PresetJSON, WritesTheExactFileText) {
  Preset p;
  p.Key = "ignored";
  p.Source = "ignored too";
  p.Name = "Test";
  EXPECT_EQ(PresetJSON(p), R"({
  "description": "",
  "format": "kivra-service-prismo-v1",
  "look": {
    "brightness": 0,
    "contrast": 0,
    "saturation": 0,
    "warmth": 0
  },
  "name": "Test"
})");

  p.Name = "ฝน <b> & \"q\" \\ \u2028\u2029 ok";
  p.Description = "</script> \x7f é";
  p.Look = {-30, 30, 1, -1};
  p.Effects = scene::Effects{150, 35, "Quad", true, false, "Neon Blue", 12, true, false};
  p.Graphics = scene::Graphics{1, 20, 2, 3, 4, 5, 6, "Blue", 7, true, 8, 15, 100, true};
  EXPECT_EQ(PresetJSON(p), R"({
  "description": "\u003c/script\u003e )"
                           "\x7f"
                           R"( é",
  "effects": {
    "width": 150,
    "height": 35,
    "layout": "Quad",
    "flip_x": true,
    "flip_y": false,
    "frame": "Neon Blue",
    "thickness": 12,
    "vignette": true,
    "live": false
  },
  "format": "kivra-service-prismo-v1",
  "graphics": {
    "reflection": 1,
    "horizon": 20,
    "ripple": 2,
    "bloom": 3,
    "blur": 4,
    "clarity": 5,
    "haze": 6,
    "tint": "Blue",
    "focus_x": 7,
    "portrait": true,
    "subject_y": 8,
    "subject_width": 15,
    "subject_height": 100,
    "mirror_floor": true
  },
  "look": {
    "brightness": -30,
    "contrast": 30,
    "saturation": 1,
    "warmth": -1
  },
  "name": "ฝน \u003cb\u003e \u0026 \"q\" \\ \u2028\u2029 ok"
})");
}

TEST(PresetJSON, TextsNoFileCouldHoldStillMakeValidJSON) {
  Preset p;
  p.Name = std::string("a\n\t\x01\xFF\xE0\x80z", 8);
  const std::string text = PresetJSON(p);
  EXPECT_NE(text.find(R"("name": "a\n\t\u0001\ufffd\ufffd\ufffdz")"), std::string::npos) << text;
  // Readable again; the name is rejected for its control characters.
  Result<Preset> back = ParsePreset(text, "x");
  ASSERT_FALSE(back);
  EXPECT_EQ(back.error().message, "ชื่อพรีเซ็ตไม่ถูกต้อง");
}

TEST(PresetJSON, ReadsBackToTheSamePresetAndKey) {
  using testing::presetFile;
  const std::string files[] = {
      presetFile(),
      presetFile(R"("name": "  ชื่อ  ", "description": " <&> \u2028 \"x\" \\ ")"),
      presetFile(R"("effects": {}, "graphics": null)"),
      presetFile(R"("graphics": {"portrait": true, "subject_y": 10, "mirror_floor": true, "tint": "Warm"})"),
      presetFile(R"("effects": {"layout": "Triptych", "live": false}, "graphics": {"bloom": 100})"
                 ", " +
                 testing::lookOf("12.5", "-29.5", "1e1", "0")),
  };
  for (const std::string& f : files) {
    Result<Preset> p = ParsePreset(f, "first");
    ASSERT_TRUE(p) << f;
    Result<Preset> q = ParsePreset(PresetJSON(*p), "second");
    ASSERT_TRUE(q) << PresetJSON(*p) << ": " << q.error().message;
    EXPECT_EQ(q->Source, "second");
    q->Source = p->Source;
    EXPECT_EQ(*q, *p) << f;
    EXPECT_EQ(PresetJSON(*q), PresetJSON(*p));
  }
}

}  // namespace
}  // namespace kivra::presets
