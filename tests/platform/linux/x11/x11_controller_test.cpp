// The whole engine on the X11 platform with the test game in front: the
// keys reach the controller, and the colour path reports what this server
// cannot do (a virtual frame buffer has neither a colour matrix nor gamma
// ramps that reach a screen).
#include <gtest/gtest.h>

#include "engine/controller/controller.hpp"
#include "engine/controller/snapshot.hpp"
#include "engine/core/user_dirs.hpp"
#include "engine/presets/builtins.hpp"
#include "platform/linux/x11/screen_colour.hpp"
#include "platform/linux/x11/x11_platform.hpp"
#include "platform/linux/x11/x11_session.hpp"
#include "platform/sim/fake_host.hpp"
#include "support/scratch_dir.hpp"

namespace kivra::x11 {
namespace {

using x11test::Game;
using x11test::WaitFor;
using x11test::Xdotool;

TEST(X11Controller, TogglingALookWithTheGameInFront) {
  test_support::ScratchDir dir("kivra-x11-engine");
  auto log = std::make_shared<sim::CallLog>();
  sim::FakeHost host(log);
  host.SetStore(presets::builtinPresets());
  controller::Options options;
  options.env = MapEnvironment(FolderRules::Xdg, {{"HOME", dir.file("home")}});
  std::unique_ptr<controller::Controller> c =
      controller::Controller::New(host, NewX11Platform({}, X11Options{"", dir.file("colour"), false}), options);
  Game game({"--size", "640x400"});
  ASSERT_NE(game.window(), 0u);
  ASSERT_EQ(Xdotool({"windowactivate", "--sync", std::to_string(game.window())}), 0);
  c->Start();
  auto statusIs = [&](const std::string& want) { return WaitFor([&] { return c->Snapshot().Status == want; }); };
  EXPECT_TRUE(WaitFor([&] { return c->Snapshot().KeyStatus == "พร้อมใช้งานทุกปุ่ม"; }));
  EXPECT_TRUE(c->Snapshot().PanelKey);
  const std::vector<std::array<std::string, 2>> keys = {
      {"panel", "Ctrl+Alt+Shift+F8"},  {"toggle", "Ctrl+Alt+Shift+F9"}, {"level", "Ctrl+Alt+Shift+F10"},
      {"reset", "Ctrl+Alt+Shift+F11"}, {"photo", "Ctrl+Alt+Shift+F6"},  {"video", "Ctrl+Alt+Shift+F7"}};
  EXPECT_EQ(c->Snapshot().Hotkeys, keys);

  // On with the game in front: the colour cannot reach this screen, and the
  // status says why.
  c->Toggle();
  EXPECT_TRUE(statusIs(NoColourText)) << c->Snapshot().Status;
  c->Toggle();
  EXPECT_TRUE(statusIs("คืนสีหน้าจอเดิมแล้ว")) << c->Snapshot().Status;

  // The keys that work here, and the texts naming them.
  ASSERT_EQ(Xdotool({"key", "ctrl+alt+shift+F10"}), 0);
  EXPECT_TRUE(statusIs("ระดับ Soft • กด Ctrl+Alt+Shift+F9 เพื่อเปิด")) << c->Snapshot().Status;
  ASSERT_EQ(Xdotool({"key", "ctrl+alt+shift+F9"}), 0);
  EXPECT_TRUE(statusIs(NoColourText)) << c->Snapshot().Status;
  ASSERT_EQ(Xdotool({"key", "ctrl+alt+shift+F11"}), 0);
  EXPECT_TRUE(statusIs("คืนสีหน้าจอเดิมแล้ว")) << c->Snapshot().Status;
  c->Stop();
  EXPECT_EQ(c->Snapshot().Status, "");  // the engine has ended
}

}  // namespace
}  // namespace kivra::x11
