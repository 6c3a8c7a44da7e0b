// The Win32 platform on a real (virtual) screen under Wine: the stand-in
// game in front, screen copies, hotkeys pressed with xdotool, the overlay
// and the mini bar over the game.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/windows/desktop.hpp"
#include "platform/windows/win32/game_window.hpp"
#include "platform/windows/win32/win_platform.hpp"

namespace kivra::win32 {
namespace {

using test_support::Game;
using test_support::Loop;
using test_support::MagnificationDouble;
using test_support::RunUnix;
using test_support::WaitFor;

std::array<std::uint8_t, 3> patternAt(int x, int y) {
  return {static_cast<std::uint8_t>(x & 255), static_cast<std::uint8_t>(y & 255),
          static_cast<std::uint8_t>((x ^ y) & 255)};
}

std::array<std::uint8_t, 3> pixel(const img::RGB& im, int x, int y) {
  const std::uint8_t* p = im.Pix.data() + (static_cast<std::size_t>(y) * im.W + x) * 3;
  return {p[0], p[1], p[2]};
}

// Writes an image as a binary PPM when KIVRA_SCREENSHOTS names a folder, so
// a person can look at what a test saw.
void keepScreenshot(const img::RGB& im, const char* name) {
  const char* dir = std::getenv("KIVRA_SCREENSHOTS");
  if (dir == nullptr) return;
  std::string path = std::string(dir) + "\\" + name + ".ppm";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  std::fprintf(f, "P6 %d %d 255\n", im.W, im.H);
  std::fwrite(im.Pix.data(), 1, im.Pix.size(), f);
  std::fclose(f);
}

WinPlatform makePlatform() {
  return WinPlatform(WinOptions{MagnificationDouble::besideProgram(L"Magnification.dll"), {}});
}

TEST(GameWindow, OnlyTheGameInFrontIsATarget) {
  struct Case {
    const wchar_t* exe;
    bool isGame;
  };
  const Case cases[] = {
      {L"robloxplayerbeta.exe", true},
      {L"RobloxPlayerBeta.EXE", true},  // letter case does not matter
      {L"RobloxStudioBeta.exe", false},
      {L"notepad_like.exe", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::string(c.exe, c.exe + wcslen(c.exe)));
    Game game(c.exe, 100, 120, 400, 300);
    ASSERT_NE(game.Window(), nullptr);
    ASSERT_TRUE(game.Front());
    EXPECT_EQ(ForegroundIsRoblox(), c.isGame);
    auto [target, found] = CaptureTarget();
    EXPECT_EQ(found, c.isGame);
    Target want = c.isGame ? Target{game.Handle(), 100, 120, 500, 420} : Target{};
    EXPECT_EQ(target, want);
  }
}

TEST(GameWindow, AnotherProgramInFrontHidesTheGame) {
  Game game(L"robloxplayerbeta.exe", 100, 100, 400, 300);
  ASSERT_TRUE(game.Front());
  ASSERT_TRUE(ForegroundIsRoblox());
  Game other(L"notepad_like.exe", 300, 300, 300, 200);
  ASSERT_TRUE(other.Front());
  EXPECT_FALSE(ForegroundIsRoblox());
  EXPECT_FALSE(CaptureTarget().second);
}

TEST(GameWindow, SizeLimitMinimisedAndGone) {
  {
    Game narrow(L"robloxplayerbeta.exe", 100, 100, 31, 600, true);
    ASSERT_TRUE(narrow.Front());
    EXPECT_TRUE(ForegroundIsRoblox());
    EXPECT_FALSE(CaptureTarget().second) << "31 × 600 is too small";
  }
  {
    Game small(L"robloxplayerbeta.exe", 100, 100, 32, 32, true);
    ASSERT_TRUE(small.Front());
    auto [target, found] = CaptureTarget();
    EXPECT_TRUE(found);
    EXPECT_EQ(target.W(), 32);
    EXPECT_EQ(target.H(), 32);
  }
  Game game(L"robloxplayerbeta.exe", 100, 100, 400, 300);
  ASSERT_TRUE(game.Front());
  auto [target, found] = CaptureTarget();
  ASSERT_TRUE(found);
  ShowWindow(game.Window(), SW_MINIMIZE);
  ASSERT_TRUE(WaitFor([&] { return IsIconic(game.Window()) != 0; }));
  EXPECT_FALSE(CaptureTarget().second) << "a minimised game has no target";
  game.Close();
  EXPECT_FALSE(ForegroundIsRoblox());
  EXPECT_FALSE(CaptureTarget().second);
  EXPECT_EQ(ExeOfWindow(target.HWND), L"") << "a window that is gone has no process";
  // The rectangle of the closed window can still be copied.
  Result<img::RGB> im = Grab(target);
  ASSERT_TRUE(im);
  EXPECT_EQ(im->W, 400);
  EXPECT_EQ(im->H, 300);
}

TEST(GameWindow, GrabCopiesTheGamePixelForPixel) {
  Game game(L"robloxplayerbeta.exe", 200, 150, 320, 260);
  ASSERT_TRUE(game.Front());
  auto [target, found] = CaptureTarget();
  ASSERT_TRUE(found);
  Result<img::RGB> im;
  // The game paints once it is shown; wait for its first frame.
  ASSERT_TRUE(WaitFor([&] {
    im = Grab(target);
    return im && pixel(*im, 300, 250) == patternAt(300, 250);
  }));
  keepScreenshot(*im, "grab");
  ASSERT_EQ(im->W, 320);
  ASSERT_EQ(im->H, 260);
  int wrong = 0;
  for (int y = 0; y < im->H; ++y)
    for (int x = 0; x < im->W; ++x) wrong += pixel(*im, x, y) != patternAt(x, y);
  EXPECT_EQ(wrong, 0);
}

TEST(GameWindow, GrabEdgeCases) {
  struct Case {
    Target t;
    const char* error;  // nullptr: an image of the target's size
  };
  const Case cases[] = {
      {{0, 10, 10, 10, 50}, "หน้าต่างเล็กเกินไป"},
      {{0, 10, 10, 50, 5}, "หน้าต่างเล็กเกินไป"},
      {{0, -40, -30, 60, 50}, nullptr},        // partly off-screen
      {{0, 1900, 1060, 1980, 1100}, nullptr},  // past the bottom-right corner
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.t.L << "," << c.t.T << "," << c.t.R << "," << c.t.B);
    Result<img::RGB> im = Grab(c.t);
    if (c.error != nullptr) {
      ASSERT_FALSE(im);
      EXPECT_EQ(im.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(im) << im.error().message;
    EXPECT_EQ(im->W, c.t.W());
    EXPECT_EQ(im->H, c.t.H());
  }
}

TEST(Loop, HotkeysGiveOneEventPerPress) {
  Game game(L"robloxplayerbeta.exe", 100, 100, 400, 300);
  ASSERT_TRUE(game.Front());
  WinPlatform p = makePlatform();
  Loop loop(p);
  ASSERT_TRUE(WaitFor([&] { return loop.ReadyCalls() == 1; }));
  EXPECT_EQ(loop.Ready(), (std::vector<std::string>{"panel", "toggle", "level", "reset", "photo", "video"}));
  // Held down for a while, F6 still gives one event; F10 after it marks the
  // end of the presses.
  // Without a window manager the keyboard follows the pointer: over the game.
  ASSERT_TRUE(RunUnix("xdotool mousemove 300 250"));
  ASSERT_TRUE(RunUnix("xdotool keydown ctrl+alt+F6 sleep 0.5 keyup ctrl+alt+F6 key ctrl+alt+F9 key ctrl+alt+F10"));
  std::vector<std::string> got;
  ASSERT_TRUE(WaitFor([&] {
    for (auto& e : loop.Take()) got.push_back(e);
    return !got.empty() && got.back() == "level";
  })) << "events so far: "
      << got.size();
  EXPECT_EQ(got, (std::vector<std::string>{"photo", "toggle", "level"}));
}

TEST(Loop, AHotkeyOwnedElsewhereIsLeftOut) {
  // This thread takes Ctrl+Alt+F9 first, as another program would.
  ASSERT_TRUE(RegisterHotKey(nullptr, 99, MOD_CONTROL | MOD_ALT | MOD_NOREPEAT, VK_F9));
  {
    WinPlatform p = makePlatform();
    Loop loop(p);
    ASSERT_TRUE(WaitFor([&] { return loop.ReadyCalls() == 1; }));
    EXPECT_EQ(loop.Ready(), (std::vector<std::string>{"panel", "level", "reset", "photo", "video"}));
  }
  UnregisterHotKey(nullptr, 99);
}

TEST(Loop, HotkeyMessagesOutsideTheTableAreIgnoredAndAFullQueueDrops) {
  WinPlatform p = makePlatform();
  Loop loop(p);
  ASSERT_TRUE(WaitFor([&] { return p.LoopThread() != 0 && loop.ReadyCalls() == 1; }));
  DWORD thread = p.LoopThread();
  for (WPARAM id : {WPARAM{0}, WPARAM{7}, WPARAM{2}}) PostThreadMessageW(thread, WM_HOTKEY, id, 0);
  std::vector<std::string> got;
  ASSERT_TRUE(WaitFor([&] {
    for (auto& e : loop.Take()) got.push_back(e);
    return !got.empty();
  }));
  EXPECT_EQ(got, std::vector<std::string>{"toggle"});
  // 32 undelivered events: the next press is lost and the loop goes on.
  for (int i = 0; i < 32; ++i) ASSERT_TRUE(loop.Events().try_push("x"));
  PostThreadMessageW(thread, WM_HOTKEY, 1, 0);
  long before = loop.Steps();
  ASSERT_TRUE(WaitFor([&] { return loop.Steps() > before + 3; }));
  got = loop.Take();
  EXPECT_EQ(got.size(), 32u);
  EXPECT_EQ(got.back(), "x");
}

TEST(Loop, EndsCleanlyWhenTheFirstStepSaysStop) {
  WinPlatform p = makePlatform();
  MagnificationDouble mag;
  mag.Reset();
  Queue<std::string> events(32);
  bool overlayMade = false, miniMade = false;
  int readyCalls = 0;
  p.Run(
      [&] {
        overlayMade = p.OverlayWindow().Window() != nullptr;
        miniMade = p.Mini() != nullptr;
        return false;
      },
      events, [&](Result<std::vector<std::string>> names) { readyCalls += names ? 1 : 100; });
  EXPECT_EQ(readyCalls, 1);
  EXPECT_TRUE(overlayMade);
  EXPECT_TRUE(miniMade);
  EXPECT_EQ(p.OverlayWindow().Window(), nullptr);
  EXPECT_EQ(p.Mini(), nullptr);
  EXPECT_EQ(FindWindowW(L"KIVRA_Capture_Bar", nullptr), nullptr);
  EXPECT_EQ(mag.Calls(), "") << "no colour call without an apply";
  // The hotkeys are free again.
  for (std::size_t i = 0; i < Hotkeys.size(); ++i) {
    EXPECT_TRUE(RegisterHotKey(nullptr, 50 + static_cast<int>(i), HotkeyModifiers, Hotkeys[i].Key));
    UnregisterHotKey(nullptr, 50 + static_cast<int>(i));
  }
}

TEST(Loop, TheScreenColourIsRestoredWhenTheLoopEnds) {
  MagnificationDouble mag;
  mag.Reset();
  {
    WinPlatform p = makePlatform();
    Loop loop(p);
    loop.OnLoop([&] { ASSERT_TRUE(p.ApplyColor(look::Look{20, 10, 0, -5})); });
    EXPECT_EQ(mag.Matrix(), look::Matrix(look::Look{20, 10, 0, -5}));
  }
  EXPECT_EQ(mag.Matrix(), MagnificationDouble::Start());
  EXPECT_EQ(mag.Initialised(), 0);
  EXPECT_EQ(mag.Calls(), "init get set set uninit");
}

img::Layer solidLayer(int w, int h, img::RGBA c) {
  img::Layer l;
  l.W = w;
  l.H = h;
  l.Pix.resize(static_cast<std::size_t>(w) * h * 4);
  l.Fill(c);
  return l;
}

RECT windowRect(HWND h) {
  RECT r{};
  GetWindowRect(h, &r);
  return r;
}

TEST(Overlay, ShownOverTheGameClickThroughAndFollowingIt) {
  Game game(L"robloxplayerbeta.exe", 100, 100, 400, 300);
  ASSERT_TRUE(game.Front());
  auto [target, found] = CaptureTarget();
  ASSERT_TRUE(found);
  WinPlatform p = makePlatform();
  Loop loop(p);
  bool available = false, excluded = true;
  loop.OnLoop([&] {
    available = p.OverlayAvailable();
    excluded = p.OverlayExcluded();
  });
  ASSERT_TRUE(available);
  // An opaque layer: a grab shows it unless the window is left out of
  // screen copies, which OverlayExcluded must then report.
  loop.OnLoop([&] { ASSERT_TRUE(p.OverlayShow(target, solidLayer(400, 300, {255, 0, 0, 255}))); });
  HWND overlay = p.OverlayWindow().Window();
  RECT r = windowRect(overlay);
  EXPECT_EQ(r.left, 100);
  EXPECT_EQ(r.top, 100);
  EXPECT_EQ(r.right, 500);
  EXPECT_EQ(r.bottom, 400);
  wchar_t title[32] = {};
  GetWindowTextW(overlay, title, 32);
  EXPECT_STREQ(title, L"KIVRA Weather");
  bool covered = WaitFor(
      [&] {
        Result<img::RGB> im = Grab(target);
        return im && pixel(*im, 200, 150) == (std::array<std::uint8_t, 3>{255, 0, 0});
      },
      3000);
  EXPECT_EQ(covered, !excluded) << "OverlayExcluded must tell whether grabs see the overlay";
  // Clicks go through to the game, which stays in front.
  int before = game.Clicks();
  ASSERT_TRUE(RunUnix("xdotool mousemove 300 250 click 1"));
  EXPECT_TRUE(WaitFor([&] { return game.Clicks() == before + 1; }));
  EXPECT_EQ(GetForegroundWindow(), game.Window());
  // A fully transparent layer: the game shows through, the window is still shown.
  loop.OnLoop([&] { ASSERT_TRUE(p.OverlayShow(target, solidLayer(400, 300, {0, 0, 0, 0}))); });
  EXPECT_TRUE(p.OverlayWindow().Shown());
  EXPECT_TRUE(WaitFor([&] {
    Result<img::RGB> im = Grab(target);
    return im && pixel(*im, 200, 150) == patternAt(200, 150);
  }));
  // The game moves: the next frame puts the overlay over it again.
  MoveWindow(game.Window(), 300, 200, windowRect(game.Window()).right - windowRect(game.Window()).left,
             windowRect(game.Window()).bottom - windowRect(game.Window()).top, TRUE);
  Target moved;
  ASSERT_TRUE(WaitFor([&] {
    auto [t, ok] = CaptureTarget();
    moved = t;
    return ok && t != target;
  }));
  loop.OnLoop([&] { ASSERT_TRUE(p.OverlayShow(moved, solidLayer(400, 300, {0, 0, 0, 0}))); });
  r = windowRect(overlay);
  EXPECT_EQ(r.left, moved.L);
  EXPECT_EQ(r.top, moved.T);
  loop.OnLoop([&] { p.OverlayHide(); });
  EXPECT_FALSE(IsWindowVisible(overlay));
}

TEST(Overlay, TheSurfaceIsRemadeOnlyWhenTheSizeChanges) {
  WinPlatform p = makePlatform();
  Loop loop(p);
  std::vector<int> made;
  Target t{0, 10, 10, 1290, 730};
  for (int w : {1280, 1280, 1920}) {
    loop.OnLoop([&] {
      ASSERT_TRUE(p.OverlayShow(t, solidLayer(w, w * 9 / 16, {0, 0, 0, 0})));
      made.push_back(p.OverlayWindow().SurfacesMade());
    });
  }
  EXPECT_EQ(made, (std::vector<int>{1, 1, 2}));
}

TEST(MiniBar, DrawnBesideTheGameAndClickedWithoutTakingTheFocus) {
  Game game(L"robloxplayerbeta.exe", 100, 100, 1280, 720);
  ASSERT_TRUE(game.Front());
  auto [target, found] = CaptureTarget();
  ASSERT_TRUE(found);
  WinPlatform p = makePlatform();
  Loop loop(p);
  bool shown = false;
  loop.OnLoop([&] { shown = p.MiniShow(target, false, false); });
  ASSERT_TRUE(shown);
  HWND bar = p.Mini()->Window();
  RECT r = windowRect(bar);
  EXPECT_EQ(r.left, 1385);
  EXPECT_EQ(r.top, 108);
  EXPECT_EQ(r.right - r.left, 180);
  EXPECT_EQ(r.bottom - r.top, 40);
  EXPECT_TRUE(p.MiniVisible());
  Target barArea{0, r.left, r.top, r.right, r.bottom};
  Result<img::RGB> im;
  // Painted: the background at the corner, each button's colour inside its inset.
  const std::array<std::uint8_t, 3> background{8, 17, 29};
  ASSERT_TRUE(WaitFor([&] {
    im = Grab(barArea);
    return im && pixel(*im, 0, 0) == background && pixel(*im, 4, 4) == (std::array<std::uint8_t, 3>{40, 118, 170});
  }));
  keepScreenshot(*im, "mini_bar");
  EXPECT_EQ(pixel(*im, 179, 39), background);
  EXPECT_EQ(pixel(*im, 60, 20), background) << "the gap between two buttons";
  EXPECT_EQ(pixel(*im, 64, 4), (std::array<std::uint8_t, 3>{103, 37, 50}));
  EXPECT_EQ(pixel(*im, 175, 35), (std::array<std::uint8_t, 3>{35, 55, 77}));
  // Some label pixels in the label colour's direction: text was drawn.
  int bright = 0;
  for (int y = 0; y < im->H; ++y)
    for (int x = 0; x < im->W; ++x) bright += pixel(*im, x, y)[0] > 200 && pixel(*im, x, y)[2] > 200;
  EXPECT_GT(bright, 20);
  // The same target and mode again: no window call.
  int calls = p.Mini()->PositionCalls();
  loop.OnLoop([&] { shown = p.MiniShow(target, false, false); });
  EXPECT_TRUE(shown);
  EXPECT_EQ(p.Mini()->PositionCalls(), calls);
  // A click on "อัด" sends its event; the game keeps the focus.
  ASSERT_TRUE(
      RunUnix("xdotool mousemove " + std::to_string(r.left + 90) + " " + std::to_string(r.top + 20) + " click 1"));
  std::vector<std::string> got;
  ASSERT_TRUE(WaitFor([&] {
    for (auto& e : loop.Take()) got.push_back(e);
    return !got.empty();
  }));
  EXPECT_EQ(got, std::vector<std::string>{"mini:video"});
  EXPECT_EQ(GetForegroundWindow(), game.Window());
  // Recording: the stop button's colour; then the bar follows the moved game.
  loop.OnLoop([&] { shown = p.MiniShow(target, true, false); });
  ASSERT_TRUE(WaitFor([&] {
    im = Grab(barArea);
    return im && pixel(*im, 4, 4) == (std::array<std::uint8_t, 3>{205, 45, 65}) &&
           pixel(*im, 175, 35) == (std::array<std::uint8_t, 3>{35, 55, 77});
  }));
  keepScreenshot(*im, "mini_bar_recording");
  RECT g = windowRect(game.Window());
  MoveWindow(game.Window(), g.left - 50, g.top + 30, g.right - g.left, g.bottom - g.top, TRUE);
  Target moved;
  ASSERT_TRUE(WaitFor([&] {
    auto [t, ok] = CaptureTarget();
    moved = t;
    return ok && t != target;
  }));
  EXPECT_EQ(moved.L, target.L - 50);
  loop.OnLoop([&] { shown = p.MiniShow(moved, true, false); });
  EXPECT_EQ(windowRect(bar).left, 1335);
  EXPECT_EQ(windowRect(bar).top, 138);
  // A full-screen game: inside its corner; hidden when there is no room.
  loop.OnLoop([&] { shown = p.MiniShow(Target{target.HWND, 0, 0, 1920, 1080}, false, false); });
  EXPECT_TRUE(shown);
  EXPECT_EQ(windowRect(bar).left, 1732);
  EXPECT_EQ(windowRect(bar).top, 8);
  // A game area wholly off its monitor leaves no room anywhere.
  loop.OnLoop([&] { shown = p.MiniShow(Target{target.HWND, -1000, -1000, -900, -960}, false, false); });
  EXPECT_FALSE(shown);
  EXPECT_FALSE(p.MiniVisible());
  EXPECT_FALSE(IsWindowVisible(bar));
}

std::atomic<unsigned> fakeDpi = 96;
unsigned fakeDpiOf(HWND) { return fakeDpi; }

TEST(MiniBar, ADpiChangeWhileShownRescalesTheBar) {
  Game game(L"robloxplayerbeta.exe", 100, 100, 1280, 720);
  ASSERT_TRUE(game.Front());
  auto [target, found] = CaptureTarget();
  ASSERT_TRUE(found);
  WinPlatform p = makePlatform();
  Loop loop(p);
  fakeDpi = 96;
  loop.OnLoop([&] { p.Mini()->SetDpiSource(fakeDpiOf); });
  struct Case {
    unsigned dpi;
    int w, h, split;  // the bar's size and where the second button starts
  };
  const Case cases[] = {{96, 180, 40, 60}, {144, 270, 60, 90}, {120, 225, 50, 75}, {72, 180, 40, 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpi);
    fakeDpi = c.dpi;
    bool shown = false;
    loop.OnLoop([&] { shown = p.MiniShow(target, false, false); });
    ASSERT_TRUE(shown);
    RECT r = windowRect(p.Mini()->Window());
    EXPECT_EQ(r.left, 1385);
    EXPECT_EQ(r.right - r.left, c.w);
    EXPECT_EQ(r.bottom - r.top, c.h);
    // Repainted at the new scale: the first pixel of the second button.
    Target bar{0, r.left, r.top, r.right, r.bottom};
    int inset = c.h / 20;
    EXPECT_TRUE(WaitFor([&] {
      Result<img::RGB> im = Grab(bar);
      return im && pixel(*im, c.split + inset, inset) == (std::array<std::uint8_t, 3>{103, 37, 50}) &&
             pixel(*im, c.split + inset - 1, inset) == (std::array<std::uint8_t, 3>{8, 17, 29});
    }));
  }
}

}  // namespace
}  // namespace kivra::win32
