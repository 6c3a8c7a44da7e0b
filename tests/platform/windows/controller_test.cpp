// The engine on the Win32 platform: the controller's loop runs in the
// platform's Run, the stand-in game is in front, the colour effect goes to
// the Magnification double. Engine time is a manual clock; the waits below
// only bound how long a failing test takes.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "engine/controller/controller.hpp"
#include "engine/core/clock.hpp"
#include "engine/core/user_dirs.hpp"
#include "platform/sim/fake_host.hpp"
#include "platform/windows/desktop.hpp"
#include "platform/windows/win32/win_platform.hpp"

namespace kivra::win32 {
namespace {

using test_support::Game;
using test_support::MagnificationDouble;
using test_support::WaitFor;

TEST(ControllerOnWindows, ToggleInFrontOfTheGameThenTheTrialRunsOut) {
  MagnificationDouble mag;
  ASSERT_TRUE(mag.Loaded());
  mag.Reset();
  Game game(L"robloxplayerbeta.exe", 100, 100, 640, 360);
  ASSERT_TRUE(game.Front());

  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  std::filesystem::path home =
      std::filesystem::path(tmp) / ("kivra-controller-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::path presets = home / "local" / "KIVRATonelab" / "Presets";
  std::filesystem::create_directories(presets);
  const look::Look wanted{12, 6, -8, 4};
  {
    FILE* f = _wfopen((presets / L"grade.kivrashade.json").c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    std::fputs(R"({"format": "kivra-service-prismo-v1", "name": "KIVRA3", "look": )"
               R"({"brightness": 12, "contrast": 6, "saturation": -8, "warmth": 4}})",
               f);
    std::fclose(f);
  }
  auto clock = std::make_shared<ManualClock>(100);
  controller::Options options;
  options.clock = clock;
  options.env = MapEnvironment(FolderRules::Windows,
                               {{"USERPROFILE", home.string()}, {"LOCALAPPDATA", (home / "local").string()}});
  sim::FakeHost host(std::make_shared<sim::CallLog>());
  auto platform =
      std::make_unique<WinPlatform>(WinOptions{MagnificationDouble::besideProgram(L"Magnification.dll"), {}});
  auto c = controller::Controller::New(host, std::move(platform), options);
  c->Start();
  ASSERT_TRUE(WaitFor([&] { return c->Snapshot().KeyStatus == "พร้อมใช้งานทุกปุ่ม"; })) << c->Snapshot().KeyStatus;
  EXPECT_EQ(mag.Calls(), "");

  c->Toggle();
  controller::Snapshot s = c->Snapshot();
  EXPECT_TRUE(s.Applied);
  EXPECT_EQ(s.Badge, "TEST");
  EXPECT_EQ(s.Status, "ทดลองใช้ 12 วิ • กด Ctrl+Alt+F9 เพื่อยืนยัน");
  EXPECT_EQ(mag.Matrix(), look::Matrix(wanted)) << "the look is on the screen";

  // Another program in front: the earlier colours come back; the game in
  // front again: the look returns. The loop checks the foreground every step.
  {
    Game other(L"notepad_like.exe", 400, 300, 300, 200);
    ASSERT_TRUE(other.Front());
    EXPECT_TRUE(WaitFor([&] { return mag.Matrix() == MagnificationDouble::Start(); }));
    ASSERT_TRUE(game.Front());
    EXPECT_TRUE(WaitFor([&] { return mag.Matrix() == look::Matrix(wanted); }));
  }

  // Twelve seconds of engine time without a confirmation put the colours back.
  for (int i = 0; i < 20 && mag.Matrix() != MagnificationDouble::Start(); ++i) {
    clock->advance(1.25);
    // Commands run early in a step, the countdown later in it: the second
    // command runs in a step after the one that saw the new time.
    c->Snapshot();
    c->Snapshot();
  }
  EXPECT_EQ(mag.Matrix(), MagnificationDouble::Start());
  s = c->Snapshot();
  EXPECT_FALSE(s.Applied);
  EXPECT_FALSE(s.Testing);

  c->Stop();
  EXPECT_EQ(mag.Initialised(), 0) << "the loop's end uninitialises";
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
}

TEST(ControllerOnWindows, AMatrixTheSystemRefusesShowsItsMessage) {
  MagnificationDouble mag;
  ASSERT_TRUE(mag.Loaded());
  mag.Reset();
  mag.Fail("set");
  Game game(L"robloxplayerbeta.exe", 100, 100, 640, 360);
  ASSERT_TRUE(game.Front());
  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  std::filesystem::path home = std::filesystem::path(tmp) / ("kivra-refuse-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::path presets = home / "local" / "KIVRATonelab" / "Presets";
  std::filesystem::create_directories(presets);
  {
    FILE* f = _wfopen((presets / L"grade.kivrashade.json").c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    std::fputs(R"({"format": "kivra-service-prismo-v1", "name": "KIVRA3", "look": )"
               R"({"brightness": 5, "contrast": 0, "saturation": 0, "warmth": 0}})",
               f);
    std::fclose(f);
  }
  controller::Options options;
  options.clock = std::make_shared<ManualClock>(0);
  options.env = MapEnvironment(FolderRules::Windows,
                               {{"USERPROFILE", home.string()}, {"LOCALAPPDATA", (home / "local").string()}});
  sim::FakeHost host(std::make_shared<sim::CallLog>());
  auto c = controller::Controller::New(
      host, std::make_unique<WinPlatform>(WinOptions{MagnificationDouble::besideProgram(L"Magnification.dll"), {}}),
      options);
  c->Start();
  c->Toggle();
  controller::Snapshot s = c->Snapshot();
  EXPECT_EQ(s.Status, "Windows ไม่ยอมใช้สีนี้");
  EXPECT_FALSE(s.Applied);
  EXPECT_EQ(mag.Matrix(), MagnificationDouble::Start());
  c->Stop();
  // Started, so the loop's end put the saved matrix back (refused too) and
  // uninitialised.
  EXPECT_EQ(mag.Initialised(), 0);
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
}

TEST(ControllerOnWindows, AKeyTakenByAnotherProgramShowsInTheKeyStatus) {
  ASSERT_TRUE(RegisterHotKey(nullptr, 98, MOD_CONTROL | MOD_ALT | MOD_NOREPEAT, VK_F9));
  sim::FakeHost host(std::make_shared<sim::CallLog>());
  controller::Options options;
  options.clock = std::make_shared<ManualClock>(0);
  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  std::filesystem::path home = std::filesystem::path(tmp) / ("kivra-keys-" + std::to_string(GetCurrentProcessId()));
  options.env = MapEnvironment(FolderRules::Windows, {{"USERPROFILE", home.string()}});
  auto c = controller::Controller::New(
      host, std::make_unique<WinPlatform>(WinOptions{MagnificationDouble::besideProgram(L"Magnification.dll"), {}}),
      options);
  c->Start();
  EXPECT_TRUE(WaitFor([&] { return c->Snapshot().KeyStatus == "พร้อม 5/6 ปุ่ม • บางปุ่มอาจถูกโปรแกรมอื่นใช้"; }))
      << c->Snapshot().KeyStatus;
  c->Stop();
  UnregisterHotKey(nullptr, 98);
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
}

}  // namespace
}  // namespace kivra::win32
