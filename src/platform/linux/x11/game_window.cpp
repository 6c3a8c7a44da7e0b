#include "platform/linux/x11/game_window.hpp"

#include <unistd.h>
#include "platform/linux/x11/x_headers.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <string>

#include "platform/linux/x11/x_conn.hpp"

namespace kivra::x11 {

namespace {

bool sameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The executable of a process, from /proc; empty when it cannot be read.
std::string exeOfPid(long pid) {
  if (pid <= 0) return {};
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  char buf[PATH_MAX];
  ssize_t n = readlink(link.c_str(), buf, sizeof buf);
  if (n <= 0) return {};
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace

bool IsGameExe(std::string_view exePath) {
  std::size_t slash = exePath.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? exePath : exePath.substr(slash + 1);
  return sameText(name, GameExe);
}

bool IsGameClass(std::string_view instance, std::string_view className) {
  for (std::string_view c : GameClasses)
    if (sameText(instance, c) || sameText(className, c)) return true;
  return false;
}

GameFinder::GameFinder(Display* d) : d_(d), root_(DefaultRootWindow(d)) {
  netActive_ = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  netCheck_ = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  netPid_ = XInternAtom(d, "_NET_WM_PID", False);
  netState_ = XInternAtom(d, "_NET_WM_STATE", False);
  netHidden_ = XInternAtom(d, "_NET_WM_STATE_HIDDEN", False);
  wmState_ = XInternAtom(d, "WM_STATE", False);
  XSelectInput(d, root_, PropertyChangeMask);
}

std::optional<long> GameFinder::cardinal(Window w, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  ErrorTrap trap(d_);
  int r = XGetWindowProperty(d_, w, property, 0, 1, False, AnyPropertyType, &type, &format, &count, &after, &data);
  std::optional<long> v;
  if (r == Success && data != nullptr && format == 32 && count >= 1) v = *reinterpret_cast<long*>(data);
  if (data != nullptr) XFree(data);
  return v;
}

bool GameFinder::windowManagerRuns() {
  // An EWMH window manager names its check window on the root and on itself.
  std::optional<long> check = cardinal(root_, netCheck_);
  return check && *check != 0 && cardinal(static_cast<Window>(*check), netCheck_) == check;
}

Window GameFinder::topLevel(Window w) {
  // Up the tree to the child of the root, stopping early at a window that
  // carries WM_STATE or WM_CLASS (the client window under a reparenting
  // window manager's frame).
  ErrorTrap trap(d_);
  for (int depth = 0; w != None && w != root_ && depth < 64; ++depth) {
    XClassHint hint{};
    if (XGetClassHint(d_, w, &hint) != 0) {
      if (hint.res_name != nullptr) XFree(hint.res_name);
      if (hint.res_class != nullptr) XFree(hint.res_class);
      return w;
    }
    Window rootRet = None, parent = None;
    Window* children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(d_, w, &rootRet, &parent, &children, &n) == 0) return None;
    if (children != nullptr) XFree(children);
    if (parent == root_ || parent == None) return w;
    w = parent;
  }
  return None;
}

void GameFinder::drain() {
  // Events of this connection: changes of the root's active-window and
  // window-manager properties, and the destruction of the cached window
  // (the server may hand its id to the next client's window).
  while (XPending(d_) > 0) {
    XEvent e;
    XNextEvent(d_, &e);
    if (e.type == PropertyNotify && e.xproperty.window == root_ &&
        (e.xproperty.atom == netActive_ || e.xproperty.atom == netCheck_))
      activeKnown_ = false;
    if (e.type == DestroyNotify && e.xdestroywindow.window == cached_) cached_ = None;
  }
}

Window GameFinder::Foreground() {
  drain();
  // Whether a window manager runs is asked again every 2 s (one that died
  // leaves its properties behind) and whenever they change.
  const auto now = std::chrono::steady_clock::now();
  if (!wmKnown_ || !activeKnown_ || now - wmCheckedAt_ > std::chrono::seconds(2)) {
    wm_ = windowManagerRuns();
    wmKnown_ = true;
    wmCheckedAt_ = now;
  }
  if (wm_) {
    // The active window is read again only after the root said it changed:
    // the loop's focus checks cost no round trip while nothing changes.
    if (!activeKnown_) {
      std::optional<long> active = cardinal(root_, netActive_);
      active_ = active ? static_cast<Window>(*active) : None;
      activeKnown_ = true;
    }
    return active_;
  }
  Window focus = None;
  int revert = 0;
  XGetInputFocus(d_, &focus, &revert);
  if (focus == None || focus == PointerRoot || focus == root_) return None;
  return topLevel(focus);
}

bool GameFinder::IsGame(Window w) {
  if (w == None) return false;
  drain();
  if (w == cached_) return cachedGame_;
  cached_ = None;
  {
    ErrorTrap trap(d_);
    XSelectInput(d_, w, StructureNotifyMask);
    if (!trap.ok()) return false;  // gone already
  }
  bool game = false;
  {
    ErrorTrap trap(d_);
    XClassHint hint{};
    if (XGetClassHint(d_, w, &hint) != 0) {
      game =
          IsGameClass(hint.res_name != nullptr ? hint.res_name : "", hint.res_class != nullptr ? hint.res_class : "");
      if (hint.res_name != nullptr) XFree(hint.res_name);
      if (hint.res_class != nullptr) XFree(hint.res_class);
    }
  }
  if (!game) {
    std::optional<long> pid = cardinal(w, netPid_);
    if (pid) game = IsGameExe(exeOfPid(*pid));
  }
  cached_ = w;
  cachedGame_ = game;
  return game;
}

bool GameFinder::Showing(Window w) {
  ErrorTrap trap(d_);
  XWindowAttributes a{};
  if (XGetWindowAttributes(d_, w, &a) == 0) return false;
  if (a.map_state != IsViewable) return false;
  if (std::optional<long> s = cardinal(w, wmState_); s && *s == IconicState) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool hidden = false;
  if (XGetWindowProperty(d_, w, netState_, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) == Success &&
      data != nullptr && format == 32) {
    const Atom* atoms = reinterpret_cast<const Atom*>(data);
    hidden = std::find(atoms, atoms + count, netHidden_) != atoms + count;
  }
  if (data != nullptr) XFree(data);
  return !hidden;
}

std::optional<Target> GameFinder::ClientArea(Window w) {
  ErrorTrap trap(d_);
  XWindowAttributes a{};
  if (XGetWindowAttributes(d_, w, &a) == 0) return std::nullopt;
  int x = 0, y = 0;
  Window child = None;
  // Both requests have replies: a vanished window shows in their results,
  // without a wait for the server.
  if (XTranslateCoordinates(d_, w, root_, 0, 0, &x, &y, &child) == 0 || trap.code() != Success) return std::nullopt;
  return Target{static_cast<std::uint64_t>(w), x, y, static_cast<std::int64_t>(x) + a.width,
                static_cast<std::int64_t>(y) + a.height};
}

bool GameFinder::ForegroundIsGame() {
  Window w = Foreground();
  if (w == None) return false;
  const bool known = w == cached_;
  if (!IsGame(w)) return false;
  // Asked again after a look-up, as the front may have changed meanwhile.
  return known || Foreground() == w;
}

std::pair<Target, bool> GameFinder::CaptureTarget() {
  Window w = Foreground();
  if (w == None || !IsGame(w) || !Showing(w)) return {Target{}, false};
  std::optional<Target> t = ClientArea(w);
  if (!t || t->W() < 32 || t->H() < 32 || Foreground() != w) return {Target{}, false};
  return {*t, true};
}

}  // namespace kivra::x11
