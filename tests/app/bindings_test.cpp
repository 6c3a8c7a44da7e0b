// The page's operations: forwarding to the engine, argument checking, the
// three dialogs and the address rule.
#include "app/bindings.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "app_fixture.hpp"

namespace kivra::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

json call(AppRig& r, const std::string& name, json args = json::array()) {
  auto res = r.a->Call(name, args);
  if (!res) {
    ADD_FAILURE() << name << " rejected: " << res.error();
    return nullptr;
  }
  return json::parse(*res);
}

json state(AppRig& r) { return call(r, "PrismoState"); }

presets::Preset storePreset(const std::string& name, look::Look look) {
  presets::Preset p;
  p.Key = "key-" + name;
  p.Name = name;
  p.Look = look;
  p.Source = std::string(presets::StoreSource);
  return p;
}

TEST(Bindings, ForwardToTheEngine) {
  AppRig r;
  r.a->SetStorePresets({storePreset("Alpha", {10, 5, 0, 0}), storePreset("Beta", {-3, 0, 8, 2})});
  r.start();
  EXPECT_EQ(call(r, "PrismoReload"), nullptr);
  json first = state(r);
  ASSERT_GE(first["presets"].size(), 2u);
  std::string secondKey = first["presets"][1]["key"];
  json scene = first["scene"];
  scene["rain"] = true;
  struct Case {
    const char* name;
    json args;
    std::function<void(const json&)> check;
  };
  const Case cases[] = {
      {"PrismoStrength", {60}, [](const json& s) { EXPECT_EQ(s["strength"], 60); }},
      {"PrismoStrength", {70.0}, [](const json& s) { EXPECT_EQ(s["strength"], 70); }},
      {"PrismoLevel", {"Soft"}, [](const json& s) { EXPECT_EQ(s["strength"], 45); }},
      {"PrismoSelect", {secondKey}, [&](const json& s) { EXPECT_EQ(s["selected"], secondKey); }},
      {"PrismoToggle", json::array(), [](const json& s) { EXPECT_EQ(s["active"], true); }},
      {"PrismoReset", {true}, [](const json& s) { EXPECT_EQ(s["active"], false); }},
      {"PrismoScene", {scene}, [](const json& s) { EXPECT_EQ(s["scene"]["rain"], true); }},
      {"PrismoAction", {"weather:Clear"}, [](const json& s) { EXPECT_EQ(s["scene"]["rain"], false); }},
      {"PrismoPerformance", {"Studio"}, [](const json& s) { EXPECT_EQ(s["perf"], "Studio"); }},
      {"PrismoReload", json::array(), [](const json& s) { EXPECT_GE(s["presets"].size(), 2u); }},
      {"PrismoPictureAt", {10.5, 20, 320, 180}, [](const json& s) { EXPECT_TRUE(s.is_object()); }},
      {"PrismoAlreadyGraded", {true}, [](const json& s) { EXPECT_EQ(s["already_graded"], true); }},
      // The game is not in front: the photo waits for it until stopped.
      {"PrismoCapture", {"photo"}, [](const json& s) { EXPECT_EQ(s["pending"], true); }},
      {"PrismoStopCapture", json::array(), [](const json& s) { EXPECT_EQ(s["pending"], false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call(r, c.name, c.args), nullptr) << "no result";
    c.check(state(r));
  }
  r.log->take();
  EXPECT_EQ(call(r, "PrismoOpenPresetFolder"), nullptr);
  auto calls = r.log->take();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().text, "OpenFolder " + r.a->engine().PresetDir());
}

TEST(Bindings, OptionsAndInfo) {
  AppRig r;
  json o = call(r, "PrismoOptions");
  EXPECT_EQ(o, call(r, "PrismoOptions"));
  EXPECT_EQ(o["layouts"][0], "Single");
  EXPECT_EQ(o["frames"].size(), scene::Frames.size());
  EXPECT_EQ(o["tints"].back(), "Warm");
  EXPECT_EQ(o["levels"], json::parse(R"([{"Name":"Soft","Value":45},{"Name":"Balanced","Value":75},{"Name":"Strong","Value":100}])"));
  EXPECT_EQ(o["profiles"][2]["name"], "Studio");
  json info = call(r, "Info");
  EXPECT_EQ(info, (json{{"product", "kivra-service"},
                        {"version", "dev"},
                        {"server", "http://127.0.0.1:9"},
                        {"build", "KIVRAVER:dev:END"}}));
  app::BuildInfo self = app::ThisBuild();
  EXPECT_EQ(self.marker, "KIVRAVER:" + self.version + ":END");
  EXPECT_FALSE(self.defaultServer.empty());
}

TEST(Bindings, PreviewsArePictures) {
  AppRig r;
  r.start();
  for (const char* op : {"PrismoEffectsPreview", "PrismoScenePreview", "PrismoPicturePreview"}) {
    json p = call(r, op, {64, 36});
    ASSERT_TRUE(p.is_string()) << op;
    EXPECT_TRUE(p.get<std::string>().starts_with("data:image/png;base64,")) << op;
  }
}

TEST(Bindings, BadArgumentsNeverReachTheEngine) {
  AppRig r;
  r.start();
  const std::string before = r.a->Call("PrismoState", json::array()).value();
  struct Case {
    std::string name;
    json args;
    std::string error;
  };
  const Case cases[] = {
      {"PrismoStrength", json::array(), "PrismoStrength: takes 1 argument, got 0"},
      {"PrismoStrength", {1, 2}, "PrismoStrength: takes 1 argument, got 2"},
      {"PrismoStrength", {"60"}, "PrismoStrength: argument 1 must be a whole number"},
      {"PrismoStrength", {60.5}, "PrismoStrength: argument 1 must be a whole number"},
      {"PrismoStrength", {nullptr}, "PrismoStrength: argument 1 must be a whole number"},
      {"PrismoReset", {1}, "PrismoReset: argument 1 must be true or false"},
      {"PrismoLevel", {json::object()}, "PrismoLevel: argument 1 must be a text"},
      {"PrismoSelect", {json::array()}, "PrismoSelect: argument 1 must be a text"},
      {"PrismoScene", {"rain"}, "PrismoScene: argument 1 must be a scene object"},
      {"PrismoScene", {{{"rain", "yes"}}}, "PrismoScene: "},
      {"PrismoAction", {7}, "PrismoAction: argument 1 must be a text"},
      {"PrismoPictureAt", {1, 2, 3}, "PrismoPictureAt: takes 4 arguments, got 3"},
      {"PrismoPictureAt", {"1", 2, 3, 4}, "PrismoPictureAt: argument 1 must be a number"},
      {"PrismoPictureAt", {1, 2, 3.5, 4}, "PrismoPictureAt: argument 3 must be a whole number"},
      {"PrismoPerformance", {true}, "PrismoPerformance: argument 1 must be a text"},
      {"PrismoToggle", {true}, "PrismoToggle: takes 0 arguments, got 1"},
      {"Login", {"a@b.c"}, "Login: takes 2 arguments, got 1"},
      {"Request", {"GET", "/api/config", "body"}, "Request: argument 3 must be an object or null"},
      {"OpenURL", {42}, "OpenURL: argument 1 must be a text"},
      {"NoSuchOperation", json::array(), "unknown operation \"NoSuchOperation\""},
      {"PrismoToggle", json::object(), "PrismoToggle: the arguments must be a list"},
  };
  for (const Case& c : cases) {
    auto res = r.a->Call(c.name, c.args);
    ASSERT_FALSE(res) << c.name << " " << c.args.dump();
    EXPECT_TRUE(res.error().starts_with(c.error)) << c.name << " " << c.args.dump() << ": " << res.error();
  }
  EXPECT_EQ(r.a->Call("PrismoState", json::array()).value(), before) << "the engine saw none of them";
  EXPECT_FALSE(fs::exists(toPath(r.stateFile()))) << "PrismoPerformance stored nothing";
}

TEST(Bindings, DialogsTitlesFiltersAndCancel) {
  AppRig r;
  r.start();
  const std::string before = r.a->Call("PrismoState", json::array()).value();
  for (const char* op : {"PrismoImportPreset", "PrismoExportLUT", "PrismoPickPicture"}) {
    r.window.AnswerDialog(std::string());  // the user cancels
    EXPECT_EQ(call(r, op), "") << op;
  }
  EXPECT_EQ(r.a->Call("PrismoState", json::array()).value(), before) << "the engine was not called";
  auto dialogs = r.window.Dialogs();
  ASSERT_GE(dialogs.size(), 2u);
  EXPECT_FALSE(dialogs[0].save);
  EXPECT_EQ(dialogs[0].options.title, "นำเข้า Prismo");
  EXPECT_EQ(dialogs[0].options.filter.name, "KIVRA Prismo");
  EXPECT_EQ(dialogs[0].options.filter.pattern, "*.kivrashade.json;*.json");
  EXPECT_EQ(dialogs[0].options.defaultName, "");
  EXPECT_TRUE(dialogs[1].save);
  EXPECT_EQ(dialogs[1].options.title, "ส่งออก LUT");
  EXPECT_EQ(dialogs[1].options.filter.name, "3D LUT");
  EXPECT_EQ(dialogs[1].options.filter.pattern, "*.cube");
  EXPECT_EQ(dialogs[1].options.defaultName, "KIVRA-SERVICE.cube");
  ASSERT_EQ(dialogs.size(), 3u);
  EXPECT_EQ(dialogs[2].options.title, "เลือกรูปซ้อนบนเกม");
  EXPECT_EQ(dialogs[2].options.filter.name, "รูปภาพ");
  EXPECT_EQ(dialogs[2].options.filter.pattern, "*.png;*.jpg;*.jpeg;*.webp");
  // A failing dialog rejects with its own text.
  r.window.AnswerDialog(fail("dialog broke"));
  auto res = r.a->Call("PrismoImportPreset", json::array());
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error(), "dialog broke");
}

TEST(Bindings, ExportAddsCubeOnlyWithoutAnExtension) {
  AppRig r;
  r.start();
  std::string plain = r.scratch.file("out/my-look"), other = r.scratch.file("out/look.txt");
  fs::create_directories(toPath(r.scratch.file("out")));
  r.window.AnswerDialog(plain);
  EXPECT_EQ(call(r, "PrismoExportLUT"), plain + ".cube");
  EXPECT_TRUE(fs::exists(toPath(plain + ".cube")));
  EXPECT_EQ(state(r)["capture_status"], "ส่งออก LUT สำเร็จ");
  r.window.AnswerDialog(other);
  EXPECT_EQ(call(r, "PrismoExportLUT"), other);
  EXPECT_TRUE(fs::exists(toPath(other)));
  // The engine's error comes back as the rejection.
  r.window.AnswerDialog(r.scratch.file("missing-folder/x.cube"));
  EXPECT_FALSE(r.a->Call("PrismoExportLUT", json::array()));

  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"/a/b", "/a/b.cube"},          {"/a.d/b", "/a.d/b.cube"},     {"C:\\x.y\\name", "C:\\x.y\\name.cube"},
      {"/a/b.txt", "/a/b.txt"},       {"C:\\a\\b.x", "C:\\a\\b.x"},  {"/a/.hidden", "/a/.hidden"},
      {"name", "name.cube"},          {"/a/b.cube", "/a/b.cube"},
  };
  for (const Case& c : cases) EXPECT_EQ(app::WithCubeExtension(c.in), c.out) << c.in;
}

TEST(Bindings, ImportPresetFromTheDialog) {
  AppRig r;
  r.start();
  std::string file = r.scratch.file("mine.kivrashade.json");
  ASSERT_TRUE(WriteFileAtomic(file, R"({"format":"kivra-service-prismo-v1","name":"Mine","look":{"brightness":5,"contrast":0,"saturation":0,"warmth":0}})"));
  r.window.AnswerDialog(file);
  EXPECT_EQ(call(r, "PrismoImportPreset"), file);
  bool found = false;
  json after = state(r);
  for (const auto& p : after["presets"]) found = found || p["name"] == "Mine";
  EXPECT_TRUE(found);
  // A file that is not a preset: the engine's message.
  std::string bad = r.scratch.file("bad.json");
  ASSERT_TRUE(WriteFileAtomic(bad, "[]"));
  r.window.AnswerDialog(bad);
  auto res = r.a->Call("PrismoImportPreset", json::array());
  ASSERT_FALSE(res);
  EXPECT_FALSE(res.error().empty());
}

TEST(Bindings, OpenURLOnlyForLowerCaseWebSchemes) {
  AppRig r;
  r.start();
  struct Case {
    std::string url;
    bool opens;
  };
  const Case cases[] = {
      {"https://example.com/a", true}, {"http://example.com", true}, {"HTTPS://example.com", false},
      {"ftp://example.com", false},    {"", false},                  {" https://example.com", false},
      {"file:///etc/passwd", false},   {"javascript:alert(1)", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call(r, "OpenURL", {c.url}), nullptr) << "never an error: " << c.url;
    auto calls = r.window.TakeCalls();
    EXPECT_EQ(calls, c.opens ? std::vector<std::string>{"OpenURL " + c.url} : std::vector<std::string>{}) << c.url;
  }
}

TEST(Bindings, EveryOperationOfThePageIsBound) {
  const std::vector<std::string> page = {
      "CancelGoogleLogin", "GoogleLogin", "Info", "Login", "Logout", "Me", "OpenURL", "PrismoAction",
      "PrismoAlreadyGraded", "PrismoBackToGame", "PrismoCapture", "PrismoExportLUT", "PrismoImportPreset",
      "PrismoLevel", "PrismoMini", "PrismoOpenCaptureFolder", "PrismoOpenPresetFolder", "PrismoOptions",
      "PrismoPerformance", "PrismoPictureAt", "PrismoReload", "PrismoReset", "PrismoScene", "PrismoSelect",
      "PrismoState", "PrismoStopCapture", "PrismoStrength", "PrismoToggle", "Register", "Request",
      "RestartToUpdate", "UpdateInfo",
      "PrismoEffectsPreview", "PrismoPickPicture", "PrismoPicturePreview", "PrismoScenePreview",
  };
  auto names = app::BindingNames();
  for (const auto& n : page) EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
  EXPECT_EQ(names.size(), page.size());
}

}  // namespace
}  // namespace kivra::testing
