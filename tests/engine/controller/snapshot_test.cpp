#include "engine/controller/snapshot.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivra::controller {
namespace {

TEST(SnapshotJSON, KeysInFieldOrderAndEmptyListsAsArrays) {
  Result<std::string> text = SnapshotJSON(Snapshot{});
  ASSERT_TRUE(text.has_value());
  nlohmann::ordered_json j = nlohmann::ordered_json::parse(*text);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  const std::vector<std::string> want = {
      "platform",       "badge",     "applied",        "active",     "testing",        "toggle_label",   "status",
      "capture_status", "fx_status", "weather_status", "key_status", "panel_key",      "hotkeys",      "strength",       "selected",
      "presets",        "swatches",  "scene",          "rev",        "picture_name",   "perf",           "profiles",
      "busy",           "mode",      "stopping",       "pending",    "mini_available", "already_graded", "capture_dir"};
  EXPECT_EQ(keys, want);
  EXPECT_EQ(j["presets"].dump(), "[]");
  EXPECT_EQ(j["swatches"].dump(), "[]");
  EXPECT_EQ(j["profiles"].dump(), "[]");
  EXPECT_EQ(j["scene"].dump(), scene::SceneJSON(scene::Scene{}));
}

TEST(SnapshotJSON, NestedRecordsAndInvalidText) {
  Snapshot s;
  s.Presets.push_back({"k", "ชื่อ", "d", true, false});
  s.Swatches.push_back({"#000000", "#ffffff"});
  s.Profiles.push_back(Profiles[1]);
  s.Status = std::string("bad \xff byte");
  Result<std::string> text = SnapshotJSON(s);
  ASSERT_TRUE(text.has_value()) << "invalid UTF-8 is replaced, not a failure";
  nlohmann::ordered_json j = nlohmann::ordered_json::parse(*text);
  EXPECT_EQ(j["presets"].dump(), R"([{"key":"k","name":"ชื่อ","description":"d","imported":true,"special":false}])");
  EXPECT_EQ(j["swatches"].dump(), R"([["#000000","#ffffff"]])");
  EXPECT_EQ(j["profiles"].dump(),
            R"j([{"name":"Balanced","label":"สมดุล (Balanced)","note":"เอฟเฟกต์สดความละเอียดต่ำ • อาจเห็นภาพหน่วง",)j"
            R"j("video_w":1280,"video_h":720,"video_fps":20}])j");
  EXPECT_EQ(j["status"], "bad \xef\xbf\xbd byte");
  EXPECT_EQ(j["hotkeys"].dump(), "{}");
}

// The encoder writes the bytes of nlohmann's compact writer (with invalid
// UTF-8 replaced), however unusual the texts.
TEST(SnapshotJSON, SameBytesAsTheJSONLibrary) {
  std::string controls;
  for (int c = 1; c < 0x20; ++c) controls += static_cast<char>(c);
  const std::vector<std::string> texts = {
      "",
      "plain",
      "ทดลองใช้ 12 วิ • กด Ctrl+Alt+F9 เพื่อยืนยัน",
      "quote \" and backslash \\ and slash /",
      controls,
      std::string("nul \0 inside", 12),
      "\x7f delete",
      "emoji \xf0\x9f\x98\x80 ok",
      "\xff lone byte",
      "overlong \xc0\xaf",
      "surrogate \xed\xa0\x80",
      "above the range \xf4\x90\x80\x80",
      "cut short \xe0\xa4",
      "\xe0\xa4",
      "mixed ไทย \xc3\x28 end",
      "last byte \xc3",
  };
  for (const std::string& t : texts) {
    Snapshot s;
    s.Platform = true;
    s.Badge = t;
    s.Status = t;
    s.Strength = -7;
    s.Rev = 1234567890123;
    s.Selected = t;
    s.Presets.push_back({t, t, t, true, false});
    s.Presets.push_back({"k2", "n", "", false, true});
    s.Swatches.push_back({t, "#123456"});
    s.Scene.Effects.Layout = t;
    s.Profiles.assign(Profiles.begin(), Profiles.end());
    s.Mode = t;
    s.CaptureDir = t;
    s.Hotkeys = {{"toggle", t}, {"reset", "Ctrl+Alt+F11"}};
    Result<std::string> got = SnapshotJSON(s);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, ToJSON(s).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace))
        << "text: " << nlohmann::json(t).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  }
}

TEST(Tables, ProfileByNameFallsBackToTheFirst) {
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {{"Smooth", "Smooth"}, {"Balanced", "Balanced"}, {"Studio", "Studio"},
               {"studio", "Smooth"}, {"", "Smooth"},           {"Studio ", "Smooth"}};
  for (const Case& c : cases) EXPECT_EQ(ProfileByName(c.name).Name, c.want) << c.name;
  EXPECT_EQ(hexColour({0x0a, 0xbc, 0xff}), "#0abcff");
}

}  // namespace
}  // namespace kivra::controller
