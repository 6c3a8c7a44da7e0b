// The mini capture bar: a small always-on-top window beside the game with
// photo, video and menu buttons. It is outside the window manager's control
// (override-redirect) and never asks for the input focus, so a click leaves
// the game in front; clicks become event names on the controller's queue.
#pragma once

#include "platform/linux/x11/x_headers.hpp"

#include <string>
#include <string_view>

#include "engine/core/queue.hpp"
#include "engine/platform.hpp"
#include "platform/linux/x11/mini_layout.hpp"

namespace kivra::x11 {

class MiniBar {
 public:
  // scale: the drawing scale (from Xft.dpi).
  MiniBar(Display* d, double scale);
  ~MiniBar();
  MiniBar(const MiniBar&) = delete;
  MiniBar& operator=(const MiniBar&) = delete;

  bool Made() const { return window_ != None; }
  Window window() const { return window_; }
  bool Show(const Target& t, bool recording, bool stopping);
  void Hide();
  bool Visible() const { return visible_; }
  // An event of the bar's window; a click offers its event name to events
  // without waiting.
  void Handle(const XEvent& e, Queue<std::string>* events);
  // Where the bar is now (x, y, width, height).
  MiniRect Placed() const { return pos_; }

 private:
  void paint();

  Display* d_;
  Window window_ = None;
  Cursor cursor_ = None;
  MiniLayout layout_;
  bool visible_ = false;
  bool recording_ = false;
  bool stopping_ = false;
  MiniRect pos_{};
};

// The monitor (RandR) holding the centre of the rectangle, else the nearest,
// else the whole root window.
MiniRect MonitorOf(Display* d, MiniRect r);

}  // namespace kivra::x11
