// The mini capture bar "KIVRA Capture": a small always-on-top bar beside the
// game with photo, video and menu buttons (stop and menu while recording).
// Clicks never take the focus from the game; they become event names on
// the controller's event queue. Everything runs on the message-loop thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/queue.hpp"
#include "engine/platform.hpp"

struct HWND__;
struct HFONT__;
struct HINSTANCE__;

namespace kivra::win32 {

// Sizes at a drawing scale (1 = 96 DPI), each truncated toward zero.
struct MiniLayout {
  int W = 0, H = 0;    // the bar
  int Unit = 0;        // one button's width
  int Inset = 0;       // gap inside each button's rectangle
  int FontHeight = 0;  // negative: a character height
};
MiniLayout MiniLayoutAt(double scale);

struct MiniButton {
  int Left = 0, Right = 0;
  std::string_view Label;
  std::array<std::uint8_t, 3> Colour{};
};
// The buttons of a mode at a layout, left to right.
std::vector<MiniButton> MiniButtons(const MiniLayout& layout, bool recording, bool stopping);

struct Rect {
  std::int64_t L = 0, T = 0, R = 0, B = 0;
};
struct Place {
  std::int64_t X = 0, Y = 0;
  bool operator==(const Place&) const = default;
};
// Where a w × h bar goes for the game rectangle on its monitor: right of,
// above, below or left of the game, else inside its visible top-right
// corner; nothing when even that has no room.
std::optional<Place> MiniPlacement(std::int64_t w, std::int64_t h, const Rect& game, const Rect& monitor);

// The event a click at x (bar pixels) sends in a mode; empty for none.
std::string_view MiniAction(int x, double scale, bool recording, bool stopping);

class MiniBar {
 public:
  // Registers the class and makes the hidden window; nothing when that
  // fails.
  static std::unique_ptr<MiniBar> New(HINSTANCE__* instance, Queue<std::string>* events);
  ~MiniBar();
  MiniBar(const MiniBar&) = delete;
  MiniBar& operator=(const MiniBar&) = delete;

  bool Show(const Target& target, bool recording, bool stopping);
  void Hide();
  bool Visible() const { return hwnd_ != nullptr && visible_; }

  // For tests: where the DPI of the game window comes from (the system's
  // GetDpiForWindow unless replaced; 0 means unknown).
  void SetDpiSource(unsigned (*dpiOf)(HWND__*)) { dpiOf_ = dpiOf; }
  HWND__* Window() const { return hwnd_; }
  double Scale() const { return scale_; }
  // Window calls made by Show (repositioning); a repeated Show with the same
  // target and mode makes none.
  int PositionCalls() const { return positionCalls_; }

 private:
  MiniBar(HINSTANCE__* instance, Queue<std::string>* events) : instance_(instance), events_(events) {}
  friend struct MiniBarProc;
  void paint();
  void click(int x, int y);
  void close();

  HWND__* hwnd_ = nullptr;
  HINSTANCE__* instance_ = nullptr;
  Queue<std::string>* events_ = nullptr;
  bool registered_ = false;
  bool visible_ = false;
  bool recording_ = false;
  bool stopping_ = false;
  std::array<int, 4> pos_{};
  double scale_ = 1;
  HFONT__* font_ = nullptr;
  double fontScale_ = 0;
  int positionCalls_ = 0;
  unsigned (*dpiOf_)(HWND__*) = nullptr;
};

}  // namespace kivra::win32
