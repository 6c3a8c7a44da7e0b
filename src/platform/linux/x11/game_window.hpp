// Finding the game among the X windows: which window is in front, whether it
// is the game's, and where its client area lies on the root window.
#pragma once

#include "platform/linux/x11/x_headers.hpp"

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "engine/platform.hpp"

namespace kivra::x11 {

// The game's executable, compared with the last element of a process's
// executable path without regard to letter case.
inline constexpr std::string_view GameExe = "robloxplayerbeta.exe";

// WM_CLASS values (the instance or the class part, compared without regard
// to case) that name the game's window. Wine names a program's windows after
// its executable; Android containers name an app's window after its package
// (Anbox the package itself, Waydroid's multi-window mode "waydroid." and the
// package).
inline constexpr std::array<std::string_view, 3> GameClasses = {
    "robloxplayerbeta.exe",        // the Windows player under Wine (and launchers built on it)
    "com.roblox.client",           // the Android build
    "waydroid.com.roblox.client",  // the Android build in Waydroid
};

// The executable path's last element is the game's.
bool IsGameExe(std::string_view exePath);
// One of the two WM_CLASS parts is in GameClasses.
bool IsGameClass(std::string_view instance, std::string_view className);

// Queries on one connection; the caller keeps the connection to one thread
// at a time.
class GameFinder {
 public:
  explicit GameFinder(Display* d);

  // The window in front: the window manager's active window, or without a
  // window manager the top-level window holding the input focus. None when
  // nothing is in front.
  Window Foreground();
  // The window belongs to the game (cached per window).
  bool IsGame(Window w);
  // The window is mapped, viewable and not minimised.
  bool Showing(Window w);
  // The client area in root coordinates; none when the window is gone.
  std::optional<Target> ClientArea(Window w);

  bool ForegroundIsGame();
  std::pair<Target, bool> CaptureTarget();

 private:
  Window topLevel(Window w);
  bool windowManagerRuns();
  std::optional<long> cardinal(Window w, Atom property);

  Display* d_;
  Window root_;
  Atom netActive_, netCheck_, netPid_, netState_, netHidden_, wmState_;
  Window cached_ = None;
  bool cachedGame_ = false;
  void drain();

  bool wm_ = false, wmKnown_ = false;
  Window active_ = None;
  bool activeKnown_ = false;
  std::chrono::steady_clock::time_point wmCheckedAt_{};
};

}  // namespace kivra::x11
