// The X11 platform on a real X server with openbox and picom (run through
// scripts/x11-session): the test game in front, behind, minimised and
// closed; grabs compared pixel for pixel; keys pressed through xdotool; the
// overlay over the game and click-through; the mini bar; the screen colour.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/linux/x11/colour_plan.hpp"
#include "platform/linux/x11/game_window.hpp"
#include "platform/linux/x11/grabber.hpp"
#include "platform/linux/x11/mini_layout.hpp"
#include "platform/linux/x11/overlay.hpp"
#include "platform/linux/x11/screen_colour.hpp"
#include "platform/linux/x11/test_pattern.hpp"
#include "platform/linux/x11/x11_platform.hpp"
#include "platform/linux/x11/x11_session.hpp"
#include "platform/linux/x11/x_conn.hpp"
#include "support/scratch_dir.hpp"

namespace kivra::x11 {
namespace {

using x11test::Game;
using x11test::Loop;
using x11test::WaitFor;
using x11test::Xdotool;

bool windowManagerRuns(Display* d) {
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False), 0, 1, False,
                     AnyPropertyType, &type, &format, &n, &after, &data);
  const bool wm = data != nullptr && n == 1;
  if (data != nullptr) XFree(data);
  return wm;
}

// The client area as the test's own connection sees it.
Target areaOf(Display* d, Window w) {
  XWindowAttributes a{};
  XGetWindowAttributes(d, w, &a);
  int x = 0, y = 0;
  Window child = None;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  return Target{w, x, y, x + a.width, y + a.height};
}

class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    conn_ = Connection::Open();
    ASSERT_TRUE(conn_) << "no X display: run under scripts/x11-session";
    d_ = conn_.get();
  }
  std::unique_ptr<Platform> platform(X11Options o = {}) {
    if (o.ColourFile.empty()) o.ColourFile = scratch_.file("colour");
    return NewX11Platform({}, o);
  }
  void activate(Window w) {
    ASSERT_EQ(Xdotool({"windowactivate", "--sync", std::to_string(w)}), 0);
    XSync(d_, False);
  }
  // The game's window is in front (the platform's view).
  bool frontIs(Platform& p, bool want) {
    return WaitFor([&] { return p.ForegroundIsRoblox() == want; });
  }

  test_support::ScratchDir scratch_{"kivra-x11"};
  Connection conn_;
  Display* d_ = nullptr;
};

TEST_F(Desktop, GameInFrontBehindMinimisedAndClosed) {
  ASSERT_TRUE(windowManagerRuns(d_));
  std::unique_ptr<Platform> p = platform();
  EXPECT_TRUE(p->Available());
  auto game = std::make_unique<Game>(std::vector<std::string>{"--size", "640x400"});
  ASSERT_NE(game->window(), 0u);
  activate(game->window());
  ASSERT_TRUE(frontIs(*p, true));
  auto [t, found] = p->CaptureTarget();
  ASSERT_TRUE(found);
  EXPECT_EQ(t, areaOf(d_, game->window()));
  EXPECT_EQ(t.W(), 640);
  EXPECT_EQ(t.H(), 400);

  // Another program in front: neither, though the game is still visible.
  Game other({"--class", "gedit", "--size", "300x200"});
  activate(other.window());
  EXPECT_TRUE(frontIs(*p, false));
  EXPECT_FALSE(p->CaptureTarget().second);

  // Back to the game, moved and resized: the new client area.
  activate(game->window());
  ASSERT_TRUE(frontIs(*p, true));
  ASSERT_EQ(Xdotool({"windowsize", "--sync", std::to_string(game->window()), "800", "500"}), 0);
  ASSERT_EQ(Xdotool({"windowmove", "--sync", std::to_string(game->window()), "300", "200"}), 0);
  ASSERT_TRUE(WaitFor([&] { return p->CaptureTarget().first == areaOf(d_, game->window()); }));
  EXPECT_EQ(p->CaptureTarget().first.W(), 800);
  EXPECT_EQ(p->CaptureTarget().first.H(), 500);

  // Minimised: no target.
  ASSERT_EQ(Xdotool({"windowminimize", "--sync", std::to_string(game->window())}), 0);
  EXPECT_TRUE(WaitFor([&] { return !p->CaptureTarget().second; }));

  // Closed: nothing in front is the game, and nothing breaks.
  activate(game->window());
  ASSERT_TRUE(frontIs(*p, true));
  game->Kill();
  EXPECT_TRUE(frontIs(*p, false));
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(p->CaptureTarget().second);
}

TEST_F(Desktop, GameKnownByItsExecutable) {
  // A copy of the test game under the game's executable name, its window
  // classed as something else: known by _NET_WM_PID and /proc only.
  const std::string exe = scratch_.file("RobloxPlayerBeta.exe");
  std::filesystem::copy_file(KIVRA_X11_TEST_GAME, exe);
  std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
  std::unique_ptr<Platform> p = platform();
  {
    Game game({"--class", "launcher", "--pid"}, exe);
    ASSERT_NE(game.window(), 0u);
    activate(game.window());
    EXPECT_TRUE(frontIs(*p, true));
  }
  // The same program without _NET_WM_PID cannot be told apart.
  Game anonymous({"--class", "launcher"}, exe);
  activate(anonymous.window());
  XSync(d_, False);
  EXPECT_FALSE(WaitFor([&] { return p->ForegroundIsRoblox(); }, 0.5));
  // The Android build's window class.
  Game android({"--class", "com.roblox.client"});
  activate(android.window());
  EXPECT_TRUE(frontIs(*p, true));
}

TEST_F(Desktop, GrabIsThePixelsOnScreen) {
  std::unique_ptr<Platform> p = platform();
  Game game({"--size", "333x217"});
  activate(game.window());
  ASSERT_TRUE(frontIs(*p, true));
  auto [t, found] = p->CaptureTarget();
  ASSERT_TRUE(found);
  auto check = [&](const img::RGB& image, const std::string& how) {
    ASSERT_EQ(image.W, t.W());
    ASSERT_EQ(image.H, t.H());
    int wrong = 0;
    for (int y = 0; y < image.H; ++y)
      for (int x = 0; x < image.W; ++x) {
        auto want = x11test::PatternAt(x, y);
        const std::uint8_t* px = &image.Pix[(static_cast<std::size_t>(y) * image.W + x) * 3];
        if (px[0] != want[0] || px[1] != want[1] || px[2] != want[2]) ++wrong;
      }
    EXPECT_EQ(wrong, 0) << how;
  };
  // The compositor may take a frame to show the window.
  ASSERT_TRUE(WaitFor([&] {
    Result<img::RGB> g = p->Grab(t);
    return g && g->Pix[0] == x11test::PatternAt(0, 0)[0] &&
           g->Pix[g->Pix.size() - 1] == x11test::PatternAt(t.W() - 1, t.H() - 1)[2];
  }));
  Result<img::RGB> shm = p->Grab(t);
  ASSERT_TRUE(shm);
  check(*shm, "shared memory");

  Grabber plain(d_);
  EXPECT_TRUE(plain.UsesSharedMemory());
  plain.DisableSharedMemory();
  Result<img::RGB> copy = plain.Grab(t);
  ASSERT_TRUE(copy);
  check(*copy, "XGetImage");

  // Partly off the screen: target-sized, black where there is no screen.
  Grabber g(d_);
  const int sw = DisplayWidth(d_, DefaultScreen(d_));
  Result<img::RGB> edge = g.Grab(Target{1, sw - 10, 0, sw + 30, 20});
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->W, 40);
  EXPECT_EQ(edge->H, 20);
  EXPECT_EQ(edge->Pix[(5 * 40 + 35) * 3], 0);
  Result<img::RGB> outside = g.Grab(Target{1, -500, -500, -400, -450});
  ASSERT_TRUE(outside);
  EXPECT_EQ(outside->W, 100);
  EXPECT_FALSE(g.Grab(Target{1, 10, 10, 10, 50}));
}

// The shared-memory grab comes in strips through a ring of slots: every
// way of cutting gives the bytes of one plain request, on the game, on a
// whole screen (the root's background around it), for odd heights, for
// strips that reuse their slots, and for targets partly off the screen.
TEST_F(Desktop, GrabInStripsIsTheSameAsOneRequest) {
  std::unique_ptr<Platform> p = platform();
  Game game({"--size", "333x217"});
  activate(game.window());
  ASSERT_TRUE(frontIs(*p, true));
  const Target t = p->CaptureTarget().first;
  ASSERT_TRUE(WaitFor([&] {
    Result<img::RGB> g = p->Grab(t);
    return g && g->Pix[0] == x11test::PatternAt(0, 0)[0] &&
           g->Pix[g->Pix.size() - 1] == x11test::PatternAt(t.W() - 1, t.H() - 1)[2];
  }));
  const int sw = DisplayWidth(d_, DefaultScreen(d_)), sh = DisplayHeight(d_, DefaultScreen(d_));
  Grabber plain(d_);
  plain.DisableSharedMemory();
  // The session's compositor may not have drawn the screen around the game
  // yet (a fast build gets here first): the comparisons start once two
  // whole-screen grabs agree.
  ASSERT_TRUE(WaitFor([&] {
    Result<img::RGB> a = plain.Grab(Target{1, 0, 0, sw, sh});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Result<img::RGB> b = plain.Grab(Target{1, 0, 0, sw, sh});
    return a && b && a->Pix == b->Pix;
  }));
  const Target targets[] = {
      t,
      Target{1, 0, 0, sw, sh},
      Target{1, t.L - 7, t.T + 3, t.L + 101, t.T + 4},  // one row
      Target{1, sw - 10, sh - 15, sw + 30, sh + 20},    // off the right and the bottom
      Target{1, -20, -9, 51, 40},                       // off the left and the top
  };
  Grabber strips(d_);
  ASSERT_TRUE(strips.UsesSharedMemory());
  const std::pair<int, int> cuts[] = {{1, 1}, {2, 2}, {3, 2}, {7, 3}, {16, 4}, {64, 16}, {5000, 3}};
  for (const Target& target : targets) {
    Result<img::RGB> want = plain.Grab(target);
    ASSERT_TRUE(want);
    for (auto [n, inFlight] : cuts) {
      strips.SetStrips(n, inFlight);
      Result<img::RGB> got = strips.Grab(target);
      ASSERT_TRUE(got) << n << " strips";
      ASSERT_EQ(got->W, want->W);
      ASSERT_EQ(got->H, want->H);
      EXPECT_TRUE(got->Pix == want->Pix) << n << " strips, " << inFlight << " at once, target " << target.L << ","
                                         << target.T << " " << target.W() << "x" << target.H();
    }
  }
  // The game's own pixels, in strips with one slot reused many times.
  strips.SetStrips(31, 2);
  Result<img::RGB> g = strips.Grab(t);
  ASSERT_TRUE(g);
  int wrong = 0;
  for (int y = 0; y < g->H; ++y)
    for (int x = 0; x < g->W; ++x) {
      auto px = x11test::PatternAt(x, y);
      const std::uint8_t* got = &g->Pix[(static_cast<std::size_t>(y) * g->W + x) * 3];
      if (got[0] != px[0] || got[1] != px[1] || got[2] != px[2]) ++wrong;
    }
  EXPECT_EQ(wrong, 0);
}

TEST_F(Desktop, KeysGiveOneEventPerPress) {
  std::unique_ptr<Platform> p = platform();
  Loop loop(*p);
  ASSERT_TRUE(loop.Ready());
  const std::vector<std::string> all(HotkeyEvents.begin(), HotkeyEvents.end());
  EXPECT_EQ(*loop.Ready(), all);
  // The server keeps Ctrl+Alt+F-keys for its terminals: the Linux keys are
  // the ones that work, and the texts name them.
  EXPECT_EQ(loop.Do([&] { return p->HotkeyName("toggle"); }), "Ctrl+Alt+Shift+F9");
  ASSERT_EQ(Xdotool({"key", "ctrl+alt+shift+F9"}), 0);
  EXPECT_EQ(loop.Events(1), std::vector<std::string>{"toggle"});
  // With Num Lock and Caps Lock on, too.
  ASSERT_EQ(Xdotool({"key", "Num_Lock", "Caps_Lock", "ctrl+alt+shift+F10", "Num_Lock", "Caps_Lock"}), 0);
  EXPECT_EQ(loop.Events(1), std::vector<std::string>{"level"});
  // Held for a second (the server repeats the key): one event.
  ASSERT_EQ(Xdotool({"keydown", "ctrl+alt+shift+F6", "sleep", "1.2", "keyup", "ctrl+alt+shift+F6"}), 0);
  EXPECT_EQ(loop.Events(1), std::vector<std::string>{"photo"});
  // Other combinations of the same key are not ours.
  ASSERT_EQ(Xdotool({"key", "ctrl+shift+F9", "F9", "alt+shift+F9"}), 0);
  EXPECT_TRUE(loop.Events(0).empty());
}

TEST_F(Desktop, WindowsKeysWhereTheServerLetsThemThrough) {
  std::unique_ptr<Platform> p = platform();
  Loop loop(*p);
  ASSERT_EQ(x11test::RunProgram({"setxkbmap", "-option", "srvrkeys:none"}), 0);
  // The keymap change reaches the loop, which grabs again.
  ASSERT_TRUE(WaitFor([&] { return loop.Do([&] { return p->HotkeyName("toggle"); }) == "Ctrl+Alt+F9"; }));
  ASSERT_EQ(Xdotool({"key", "ctrl+alt+F9"}), 0);
  EXPECT_EQ(loop.Events(1), std::vector<std::string>{"toggle"});
  ASSERT_EQ(Xdotool({"key", "ctrl+alt+shift+F11"}), 0);
  EXPECT_EQ(loop.Events(1), std::vector<std::string>{"reset"});
}

TEST_F(Desktop, KeyHeldByAnotherProgramIsLeftOut) {
  // Another program holds both keys of "toggle".
  const KeyCode f9 = XKeysymToKeycode(d_, XStringToKeysym("F9"));
  for (unsigned int mods : {ControlMask | ShiftMask | Mod1Mask, ControlMask | Mod1Mask})
    XGrabKey(d_, f9, mods, DefaultRootWindow(d_), True, GrabModeAsync, GrabModeAsync);
  XSync(d_, False);
  std::unique_ptr<Platform> p = platform();
  {
    Loop loop(*p);
    ASSERT_TRUE(loop.Ready());
    EXPECT_EQ(*loop.Ready(), (std::vector<std::string>{"panel", "level", "reset", "photo", "video"}));
    ASSERT_EQ(Xdotool({"key", "ctrl+alt+shift+F9"}), 0);
    EXPECT_TRUE(loop.Events(0).empty());
  }
  for (unsigned int mods : {ControlMask | ShiftMask | Mod1Mask, ControlMask | Mod1Mask})
    XUngrabKey(d_, f9, mods, DefaultRootWindow(d_));
  XSync(d_, False);
  // After Run nothing of ours is grabbed: every key can be taken.
  ErrorTrap trap(d_);
  for (const char* key : {"F6", "F7", "F8", "F10", "F11"})
    XGrabKey(d_, XKeysymToKeycode(d_, XStringToKeysym(key)), ControlMask | ShiftMask | Mod1Mask, DefaultRootWindow(d_),
             True, GrabModeAsync, GrabModeAsync);
  EXPECT_TRUE(trap.ok());
}

// The picture on the screen at (x, y).
std::array<int, 3> screenAt(Display* d, int x, int y) {
  Grabber g(d);
  Result<img::RGB> px = g.Grab(Target{1, x, y, x + 1, y + 1});
  if (!px) return {-1, -1, -1};
  return {px->Pix[0], px->Pix[1], px->Pix[2]};
}

bool near(std::array<int, 3> a, std::array<int, 3> b, int tolerance = 2) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(a[i] - b[i]) > tolerance) return false;
  return true;
}

TEST_F(Desktop, OverlayOverTheGameLetsClicksThrough) {
  ASSERT_TRUE(WaitFor([&] { return CompositorRuns(d_); })) << "no compositor";
  std::unique_ptr<Platform> p = platform();
  EXPECT_TRUE(p->OverlayAvailable());
  EXPECT_FALSE(p->OverlayExcluded());
  Game game({"--size", "400x300"});
  activate(game.window());
  ASSERT_TRUE(frontIs(*p, true));
  const Target t = p->CaptureTarget().first;
  Loop loop(*p);
  // Left half: red at alpha 128; right half: fully transparent.
  img::Layer layer = img::NewLayer(static_cast<int>(t.W()), static_cast<int>(t.H()));
  for (int y = 0; y < layer.H; ++y)
    for (int x = 0; x < layer.W / 2; ++x) {
      std::uint8_t* px = &layer.Pix[(static_cast<std::size_t>(y) * layer.W + x) * 4];
      px[0] = 255;
      px[3] = 128;
    }
  ASSERT_TRUE(loop.Do([&] { return p->OverlayShow(t, layer); }));
  const int lx = 50, ly = 60, rx = 300;
  const auto under = x11test::PatternAt(lx, ly);
  // Premultiplied red over the game: 128 + c × 127/255.
  const std::array<int, 3> blended{128 + under[0] * 127 / 255, under[1] * 127 / 255, under[2] * 127 / 255};
  EXPECT_TRUE(
      WaitFor([&] { return near(screenAt(d_, static_cast<int>(t.L) + lx, static_cast<int>(t.T) + ly), blended); }));
  const auto right = x11test::PatternAt(rx, ly);
  EXPECT_TRUE(
      near(screenAt(d_, static_cast<int>(t.L) + rx, static_cast<int>(t.T) + ly), {right[0], right[1], right[2]}, 0));

  // A click on the overlay reaches the game, which stays in front.
  ASSERT_EQ(Xdotool({"mousemove", "--sync", std::to_string(t.L + lx), std::to_string(t.T + ly), "click", "1"}), 0);
  std::optional<std::string> click = game.Line();
  ASSERT_TRUE(click);
  EXPECT_EQ(*click, "click 50 60");
  EXPECT_TRUE(p->ForegroundIsRoblox());
  // The click raised the game; the next frame is over it again.
  ASSERT_EQ(Xdotool({"windowactivate", "--sync", std::to_string(game.window())}), 0);
  ASSERT_TRUE(loop.Do([&] { return p->OverlayShow(t, layer); }));
  EXPECT_TRUE(
      WaitFor([&] { return near(screenAt(d_, static_cast<int>(t.L) + lx, static_cast<int>(t.T) + ly), blended); }));

  loop.Do([&] {
    p->OverlayHide();
    return 0;
  });
  EXPECT_TRUE(WaitFor([&] {
    return near(screenAt(d_, static_cast<int>(t.L) + lx, static_cast<int>(t.T) + ly), {under[0], under[1], under[2]},
                0);
  }));
}

TEST_F(Desktop, OverlayComesDownWhenTheCompositorEnds) {
  ASSERT_TRUE(WaitFor([&] { return CompositorRuns(d_); })) << "no compositor";
  const char* compositor = std::getenv("KIVRA_X11_COMPOSITOR_PID");
  ASSERT_NE(compositor, nullptr) << "run under scripts/x11-session";
  std::unique_ptr<Platform> p = platform();
  Game game({"--size", "200x150"});
  activate(game.window());
  ASSERT_TRUE(frontIs(*p, true));
  const Target t = p->CaptureTarget().first;
  Loop loop(*p);
  img::Layer clear = img::NewLayer(static_cast<int>(t.W()), static_cast<int>(t.H()));
  ASSERT_TRUE(loop.Do([&] { return p->OverlayShow(t, clear); }));
  // The session's compositor (started by scripts/x11-session for this test).
  ASSERT_EQ(kill(static_cast<pid_t>(std::atol(compositor)), SIGTERM), 0);
  ASSERT_TRUE(WaitFor([&] { return !CompositorRuns(d_); }));
  Status s = loop.Do([&] { return p->OverlayShow(t, clear); });
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "ภาพซ้อนใช้ไม่ได้บนเครื่องนี้");
  // Nothing black over the game: the window is down.
  const auto want = x11test::PatternAt(20, 20);
  EXPECT_TRUE(WaitFor([&] {
    return near(screenAt(d_, static_cast<int>(t.L) + 20, static_cast<int>(t.T) + 20), {want[0], want[1], want[2]}, 0);
  }));
}

// Frames sent back to back (the overlay takes turns between two surfaces):
// the screen always ends on the newest, also after a change of size and
// after the window was exposed again.
TEST_F(Desktop, OverlayShowsTheNewestFrame) {
  ASSERT_TRUE(WaitFor([&] { return CompositorRuns(d_); })) << "no compositor";
  std::unique_ptr<Platform> p = platform();
  Game game({"--size", "240x160"});
  activate(game.window());
  ASSERT_TRUE(frontIs(*p, true));
  const Target t = p->CaptureTarget().first;
  Loop loop(*p);
  auto solid = [&](int w, int h, std::array<std::uint8_t, 3> c) {
    img::Layer l = img::NewLayer(w, h);
    for (std::size_t i = 0; i < l.Pix.size(); i += 4) {
      l.Pix[i] = c[0];
      l.Pix[i + 1] = c[1];
      l.Pix[i + 2] = c[2];
      l.Pix[i + 3] = 255;
    }
    return l;
  };
  const int w = static_cast<int>(t.W()), h = static_cast<int>(t.H());
  const img::Layer red = solid(w, h, {255, 0, 0}), green = solid(w, h, {0, 255, 0}), blue = solid(w, h, {0, 0, 255});
  const int x = static_cast<int>(t.L) + 30, y = static_cast<int>(t.T) + 20;
  auto shows = [&](std::array<int, 3> want) { return WaitFor([&] { return near(screenAt(d_, x, y), want, 0); }); };
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(loop.Do([&] {
      Status s;
      for (const img::Layer* l : {&red, &green, &blue, &red, &green}) {
        s = p->OverlayShow(t, *l);
        if (!s) return s;
      }
      return s;
    }));
    EXPECT_TRUE(shows({0, 255, 0})) << "round " << round;
    ASSERT_TRUE(loop.Do([&] { return p->OverlayShow(t, blue); }));
    EXPECT_TRUE(shows({0, 0, 255})) << "round " << round;
  }
  // Smaller: the new surfaces, the game again where the overlay no longer is.
  const img::Layer small = solid(40, 30, {255, 0, 0});
  ASSERT_TRUE(loop.Do([&] { return p->OverlayShow(t, small); }));
  EXPECT_TRUE(shows({255, 0, 0}));
  const auto under = x11test::PatternAt(100, 100);
  EXPECT_TRUE(WaitFor([&] {
    return near(screenAt(d_, static_cast<int>(t.L) + 100, static_cast<int>(t.T) + 100), {under[0], under[1], under[2]},
                0);
  }));
  // Covered and uncovered by another window: drawn again from the newest.
  ASSERT_TRUE(loop.Do([&] { return p->OverlayShow(t, green); }));
  EXPECT_TRUE(shows({0, 255, 0}));
  {
    Game cover({"--class", "gedit", "--size", "300x200"});
    ASSERT_EQ(
        Xdotool({"windowmove", "--sync", std::to_string(cover.window()), std::to_string(t.L), std::to_string(t.T)}), 0);
    activate(cover.window());
  }
  EXPECT_TRUE(shows({0, 255, 0}));
  loop.Do([&] {
    p->OverlayHide();
    return 0;
  });
}

// Without shared memory (a server that refuses it) the frames go as plain
// images, still the newest on the screen, and the window still comes down.
TEST_F(Desktop, OverlayWithoutSharedMemory) {
  ASSERT_TRUE(WaitFor([&] { return CompositorRuns(d_); })) << "no compositor";
  Game game({"--size", "200x120"});
  activate(game.window());
  const Target t = areaOf(d_, game.window());
  Overlay overlay(d_);
  ASSERT_TRUE(overlay.Made());
  overlay.DisableSharedMemory();
  img::Layer layer = img::NewLayer(static_cast<int>(t.W()), static_cast<int>(t.H()));
  const int x = static_cast<int>(t.L) + 10, y = static_cast<int>(t.T) + 10;
  for (std::array<std::uint8_t, 3> c : {std::array<std::uint8_t, 3>{255, 0, 0}, {0, 0, 255}, {0, 255, 0}}) {
    for (std::size_t i = 0; i < layer.Pix.size(); i += 4) {
      std::copy(c.begin(), c.end(), layer.Pix.begin() + static_cast<std::ptrdiff_t>(i));
      layer.Pix[i + 3] = 255;
    }
    ASSERT_TRUE(overlay.Show(t, layer));
  }
  XSync(d_, False);
  EXPECT_TRUE(WaitFor([&] { return near(screenAt(d_, x, y), {0, 255, 0}, 0); }));
  overlay.Hide();
  const auto under = x11test::PatternAt(10, 10);
  EXPECT_TRUE(WaitFor([&] { return near(screenAt(d_, x, y), {under[0], under[1], under[2]}, 0); }));
}

TEST_F(Desktop, MiniBarBesideTheGameNeverTakesTheFocus) {
  std::unique_ptr<Platform> p = platform();
  Game game({"--size", "500x300"});
  activate(game.window());
  ASSERT_TRUE(frontIs(*p, true));
  const Target t = p->CaptureTarget().first;
  Loop loop(*p);
  EXPECT_TRUE(p->MiniAvailable());
  ASSERT_TRUE(loop.Do([&] { return p->MiniShow(t, false, false); }));
  EXPECT_TRUE(loop.Do([&] { return p->MiniVisible(); }));
  // Beside the game: right of it, 8 pixels below its top, 180 × 40 at 96 DPI.
  const int bx = static_cast<int>(t.R) + 5, by = static_cast<int>(t.T) + 8;
  EXPECT_TRUE(WaitFor([&] { return near(screenAt(d_, bx + 1, by + 1), {8, 17, 29}, 0); }));
  EXPECT_TRUE(near(screenAt(d_, bx + 4, by + 4), {40, 118, 170}, 0));
  EXPECT_TRUE(near(screenAt(d_, bx + 64, by + 4), {103, 37, 50}, 0));
  EXPECT_TRUE(near(screenAt(d_, bx + 124, by + 4), {35, 55, 77}, 0));
  if (const char* shots = std::getenv("KIVRA_X11_SHOTS"))
    x11test::RunProgram({"import", "-window", "root", std::string(shots) + "/mini-bar.png"});

  Window focusBefore = None;
  int revert = 0;
  XGetInputFocus(d_, &focusBefore, &revert);
  ASSERT_EQ(Xdotool({"mousemove", "--sync", std::to_string(bx + 90), std::to_string(by + 20), "click", "1"}), 0);
  EXPECT_EQ(loop.Events(1), std::vector<std::string>{"mini:video"});
  Window focusAfter = None;
  XGetInputFocus(d_, &focusAfter, &revert);
  EXPECT_EQ(focusAfter, focusBefore);
  EXPECT_TRUE(p->ForegroundIsRoblox());

  // Recording: stop on the left, menu on the right.
  ASSERT_TRUE(loop.Do([&] { return p->MiniShow(t, true, false); }));
  EXPECT_TRUE(WaitFor([&] { return near(screenAt(d_, bx + 64, by + 4), {205, 45, 65}, 0); }));
  if (const char* shots = std::getenv("KIVRA_X11_SHOTS"))
    x11test::RunProgram({"import", "-window", "root", std::string(shots) + "/mini-bar-recording.png"});
  ASSERT_EQ(Xdotool({"click", "1"}), 0);
  EXPECT_EQ(loop.Events(1), std::vector<std::string>{"mini:stop"});
  ASSERT_EQ(Xdotool({"mousemove", "--sync", std::to_string(bx + 150), std::to_string(by + 20), "click", "1"}), 0);
  EXPECT_EQ(loop.Events(1), std::vector<std::string>{"mini:menu"});

  loop.Do([&] {
    p->MiniHide();
    return 0;
  });
  EXPECT_FALSE(loop.Do([&] { return p->MiniVisible(); }));
  loop.Stop();
  // Nothing of ours is left on the screen.
  Window root = None, parent = None, *children = nullptr;
  unsigned int n = 0;
  XQueryTree(d_, DefaultRootWindow(d_), &root, &parent, &children, &n);
  int ours = 0;
  for (unsigned int i = 0; i < n; ++i) {
    char* name = nullptr;
    if (XFetchName(d_, children[i], &name) != 0 && name != nullptr) {
      if (std::string(name).rfind("KIVRA", 0) == 0) ++ours;
      XFree(name);
    }
  }
  if (children != nullptr) XFree(children);
  EXPECT_EQ(ours, 0);
}

TEST_F(Desktop, MiniBarScalesWithTheScreensDpi) {
  const std::string res = scratch_.file("res");
  std::ofstream(res) << "Xft.dpi: 144\n";
  ASSERT_EQ(x11test::RunProgram({"xrdb", "-merge", res}), 0);
  std::unique_ptr<Platform> p = platform();  // reads the resources as it connects
  Game game({"--size", "500x300"});
  activate(game.window());
  ASSERT_TRUE(frontIs(*p, true));
  const Target t = p->CaptureTarget().first;
  Loop loop(*p);
  ASSERT_TRUE(loop.Do([&] { return p->MiniShow(t, false, false); }));
  // 270 × 60 at scale 1.5: buttons split at 90 and 180, inset 3.
  const int bx = static_cast<int>(t.R) + 5, by = static_cast<int>(t.T) + 8;
  EXPECT_TRUE(WaitFor([&] { return near(screenAt(d_, bx + 2, by + 2), {8, 17, 29}, 0); }));
  EXPECT_TRUE(near(screenAt(d_, bx + 3, by + 3), {40, 118, 170}, 0));
  EXPECT_TRUE(near(screenAt(d_, bx + 94, by + 5), {103, 37, 50}, 0));
  EXPECT_TRUE(near(screenAt(d_, bx + 184, by + 5), {35, 55, 77}, 0));
  EXPECT_TRUE(near(screenAt(d_, bx + 266, by + 56), {35, 55, 77}, 0));
  EXPECT_TRUE(near(screenAt(d_, bx + 268, by + 58), {8, 17, 29}, 0));
  EXPECT_FALSE(near(screenAt(d_, bx + 271, by + 30), {8, 17, 29}, 0));
  if (const char* shots = std::getenv("KIVRA_X11_SHOTS"))
    x11test::RunProgram({"import", "-window", "root", std::string(shots) + "/mini-bar-144dpi.png"});
  // A click at 1.5 × 130 = 195 is the menu.
  ASSERT_EQ(Xdotool({"mousemove", "--sync", std::to_string(bx + 195), std::to_string(by + 30), "click", "1"}), 0);
  EXPECT_EQ(loop.Events(1), std::vector<std::string>{"mini:menu"});
}

TEST_F(Desktop, ScreenColourOnAServerWithoutDisplayHardware) {
  std::unique_ptr<Platform> p = platform();
  EXPECT_TRUE(p->RestoreColor());  // nothing applied
  Status s = p->ApplyColor(look::Look{10, 5, 0, 0});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, NoColourText);
  EXPECT_TRUE(p->RestoreColor());
}

// A ramp that is not the identity, so that a restore to "some default" shows.
std::vector<std::uint16_t> oddRamp(std::size_t n, int k) {
  std::vector<std::uint16_t> r(n);
  for (std::size_t i = 0; i < n; ++i) r[i] = static_cast<std::uint16_t>((i * 65535 / (n - 1)) * 3 / 4 + k);
  return r;
}

void setRamps(Display* d, std::uint64_t crtc) {
  const int n = XRRGetCrtcGammaSize(d, crtc);
  XRRCrtcGamma* g = XRRAllocGamma(n);
  auto r = oddRamp(n, 1), gr = oddRamp(n, 2), b = oddRamp(n, 3);
  std::copy(r.begin(), r.end(), g->red);
  std::copy(gr.begin(), gr.end(), g->green);
  std::copy(b.begin(), b.end(), g->blue);
  XRRSetCrtcGamma(d, crtc, g);
  XRRFreeGamma(g);
  XSync(d, False);
}

TEST_F(Desktop, ScreenColourRampsSavedAndRestoredExactly) {
  ScreenColour colour(d_, scratch_.file("colour"), /*trustRamps=*/true);
  ASSERT_EQ(colour.Support(), ColourSupport::RampsOnly);  // no CTM on this server
  std::vector<std::uint64_t> crtcs = colour.ActiveCrtcs();
  ASSERT_FALSE(crtcs.empty());
  setRamps(d_, crtcs[0]);
  std::optional<SavedCrtc> before = colour.Read(crtcs[0]);
  ASSERT_TRUE(before);

  // Saturation needs the matrix.
  Status sat = colour.Apply(look::Matrix(look::Look{0, 0, 20, 0}));
  ASSERT_FALSE(sat);
  EXPECT_EQ(sat.error().message, NoSaturationText);
  EXPECT_EQ(colour.Read(crtcs[0]), before);

  // Two looks, then a restore: what was there before the first.
  const look::Look warm{10, 10, 0, 20};
  ASSERT_TRUE(colour.Apply(look::Matrix(warm)));
  std::optional<SavedCrtc> applied = colour.Read(crtcs[0]);
  ASSERT_TRUE(applied);
  const ColourPlan plan = *PlanRampsOnly(look::Matrix(warm));
  EXPECT_EQ(applied->Red, BuildRamp(before->Red, plan.Gain[0], plan.Offset[0]));
  EXPECT_EQ(applied->Blue, BuildRamp(before->Blue, plan.Gain[2], plan.Offset[2]));
  EXPECT_TRUE(std::filesystem::exists(scratch_.file("colour")));
  ASSERT_TRUE(colour.Apply(look::Matrix(look::Look{-20, 0, 0, -10})));
  ASSERT_TRUE(colour.Restore());
  EXPECT_EQ(colour.Read(crtcs[0]), before);
  // A later look still starts from the first saved state.
  ASSERT_TRUE(colour.Apply(look::Matrix(warm)));
  EXPECT_EQ(colour.Read(crtcs[0]), applied);
  colour.Stop();
  EXPECT_EQ(colour.Read(crtcs[0]), before);
  EXPECT_FALSE(std::filesystem::exists(scratch_.file("colour")));
}

// The server has no colour matrix, but RandR lets a client add the property
// to an output: the matrix path with a CTM that only this test reads.
TEST_F(Desktop, ScreenColourMatrixPathWritesAndRestoresTheCtm) {
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(d_, DefaultRootWindow(d_));
  ASSERT_NE(res, nullptr);
  ASSERT_GT(res->noutput, 0);
  const RROutput output = res->outputs[0];
  XRRFreeScreenResources(res);
  const Atom ctm = XInternAtom(d_, "CTM", False);
  // A matrix already in force (a colour-blindness filter, say): 0.9 on the
  // diagonal.
  const std::array<std::uint32_t, 18> old = CtmWords({0.9, 0, 0, 0, 0.9, 0, 0, 0, 0.9});
  long data[18];
  for (int k = 0; k < 18; ++k) data[k] = static_cast<long>(old[k]);
  XRRChangeOutputProperty(d_, output, ctm, XA_INTEGER, 32, PropModeReplace, reinterpret_cast<unsigned char*>(data), 18);
  XSync(d_, False);

  ScreenColour colour(d_, scratch_.file("colour"), /*trustRamps=*/true);
  ASSERT_EQ(colour.Support(), ColourSupport::Matrix);
  const std::uint64_t crtc = colour.ActiveCrtcs().at(0);
  std::optional<SavedCrtc> before = colour.Read(crtc);
  ASSERT_TRUE(before);
  ASSERT_EQ(before->Ctm.size(), 1u);
  EXPECT_EQ(before->Ctm[0].second, old);

  // Saturation goes into the matrix.
  const look::ColorMatrix m = look::Matrix(look::Look{5, 10, 30, -10});
  ASSERT_TRUE(colour.Apply(m));
  std::optional<SavedCrtc> applied = colour.Read(crtc);
  ASSERT_TRUE(applied);
  ASSERT_EQ(applied->Ctm.size(), 1u);
  const ColourPlan plan = PlanWithCtm(m);
  EXPECT_EQ(applied->Ctm[0].second, CtmWords(plan.Ctm));
  EXPECT_EQ(applied->Green, BuildRamp(before->Green, plan.Gain[1], plan.Offset[1]));
  ASSERT_TRUE(colour.Restore());
  EXPECT_EQ(colour.Read(crtc), before);
}

TEST_F(Desktop, ScreenColourOfAKilledRunComesBackAtTheNextStart) {
  const std::string file = scratch_.file("colour");
  std::uint64_t crtc = 0;
  std::optional<SavedCrtc> before;
  {
    ScreenColour probe(d_, file, true);
    crtc = probe.ActiveCrtcs().at(0);
    setRamps(d_, crtc);
    before = probe.Read(crtc);
  }
  ASSERT_TRUE(before);
  // A run that applies a look and dies without cleaning up.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Display* d = XOpenDisplay(nullptr);
    auto* c = new ScreenColour(d, file, true);  // never destroyed: the process is killed
    const bool ok = static_cast<bool>(c->Apply(look::Matrix(look::Look{25, 0, 0, 0})));
    XSync(d, False);
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ScreenColour next(d_, file, true);
  EXPECT_NE(next.Read(crtc), before);
  next.RecoverLeftover();
  EXPECT_EQ(next.Read(crtc), before);
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(Desktop, NewVideoWithoutWriterSaysSo) {
  std::unique_ptr<Platform> p = platform();
  auto v = p->NewVideo(scratch_.file("a.mp4"), 64, 64, 20);
  ASSERT_FALSE(v);
  EXPECT_FALSE(v.error().message.empty());
  int made = 0;
  std::unique_ptr<Platform> with = NewX11Platform({[&](const std::string&, std::int64_t, std::int64_t,
                                                       std::int64_t) -> Result<std::unique_ptr<capture::VideoWriter>> {
                                                    ++made;
                                                    return fail("writer called");
                                                  }},
                                                  {});
  auto w = with->NewVideo(scratch_.file("b.mp4"), 64, 64, 20);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message, "writer called");
  EXPECT_EQ(made, 1);
}

TEST_F(Desktop, OpenFolderHandsThePathToTheDesktopsOpenerAsIs) {
  // A stand-in for xdg-open that writes down its arguments, one a line.
  const std::string bin = scratch_.file("bin");
  std::filesystem::create_directories(bin);
  const std::string record = scratch_.file("opened");
  {
    std::ofstream f(bin + "/xdg-open");
    f << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record << ".tmp'\nmv '" << record
      << ".tmp' '" << record << "'\n";
  }
  std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
  const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  setenv("PATH", (bin + ":" + path).c_str(), 1);
  std::unique_ptr<Platform> p = platform();
  // Spaces, quotes and shell syntax stay part of the one argument.
  const std::string folder = scratch_.file("my captures/$(touch pwned) 'x' \"y\"; ls");
  ASSERT_TRUE(p->OpenFolder(folder));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(record); }));
  std::ifstream in(record);
  std::string first, more;
  std::getline(in, first);
  EXPECT_EQ(first, folder);
  EXPECT_FALSE(std::getline(in, more));
  EXPECT_FALSE(std::filesystem::exists("pwned"));
  // A relative folder goes as an absolute path (never read as an option).
  std::filesystem::remove(record);
  const std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::current_path(scratch_.path());
  ASSERT_TRUE(p->OpenFolder("-rel"));
  std::filesystem::current_path(here);
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(record); }));
  std::ifstream in2(record);
  std::getline(in2, first);
  EXPECT_EQ(first, scratch_.file("-rel"));
  setenv("PATH", path.c_str(), 1);
}

// Without a window manager the input focus decides, and a compositor is
// missing: run by its own ctest entry (KIVRA_X11_SESSION_WM=0).
class WithoutWindowManager : public Desktop {
 protected:
  void SetUp() override {
    Desktop::SetUp();
    if (d_ != nullptr && windowManagerRuns(d_)) GTEST_SKIP() << "runs in the session without a window manager";
  }
};

TEST_F(WithoutWindowManager, FocusDecidesAndTargetFollowsTheWindow) {
  std::unique_ptr<Platform> p = platform();
  EXPECT_FALSE(p->OverlayAvailable());
  Game game({"--size", "640x400", "--pos", "100,120"});
  ASSERT_NE(game.window(), 0u);
  EXPECT_FALSE(p->ForegroundIsRoblox());
  XSetInputFocus(d_, game.window(), RevertToParent, CurrentTime);
  XSync(d_, False);
  ASSERT_TRUE(frontIs(*p, true));
  EXPECT_EQ(p->CaptureTarget().first, (Target{game.window(), 100, 120, 740, 520}));
  XMoveResizeWindow(d_, game.window(), 40, 30, 300, 200);
  XSync(d_, False);
  EXPECT_TRUE(WaitFor([&] { return p->CaptureTarget().first == Target{game.window(), 40, 30, 340, 230}; }));
  // Smaller than 32 pixels: no target.
  XResizeWindow(d_, game.window(), 31, 600);
  XSync(d_, False);
  EXPECT_TRUE(WaitFor([&] { return !p->CaptureTarget().second; }));
  XResizeWindow(d_, game.window(), 32, 32);
  XSync(d_, False);
  EXPECT_TRUE(WaitFor([&] { return p->CaptureTarget().second; }));
  // Unmapped: no target.
  XUnmapWindow(d_, game.window());
  XSync(d_, False);
  EXPECT_TRUE(WaitFor([&] { return !p->CaptureTarget().second; }));
  // Closed while focused.
  game.Kill();
  EXPECT_TRUE(frontIs(*p, false));
  EXPECT_FALSE(p->CaptureTarget().second);
  // The overlay refuses without a compositor, with the message.
  Loop loop(*p);
  Status s = loop.Do([&] { return p->OverlayShow(Target{1, 0, 0, 64, 64}, img::NewLayer(64, 64)); });
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "ภาพซ้อนใช้ไม่ได้บนเครื่องนี้");
}

}  // namespace
}  // namespace kivra::x11
