// The effects overlay: a borderless 32-bit ARGB window kept over the game's
// client area, outside the window manager's control (override-redirect),
// with an empty input shape so that every click goes through to the game.
// It blends with what lies below only where a compositing manager runs.
#pragma once

#include "platform/linux/x11/x_headers.hpp"

#include <array>
#include <cstdint>

#include "engine/core/error.hpp"
#include "engine/img/buffers.hpp"
#include "engine/platform.hpp"

namespace kivra::x11 {

// A compositing manager owns the screen's _NET_WM_CM_Sn selection.
bool CompositorRuns(Display* d);

// Straight-alpha RGBA to the premultiplied B, G, R, A bytes of an ARGB
// visual (little-endian), each channel (c × a + 127) / 255.
void PremultiplyToBGRA(const img::Layer& layer, std::uint8_t* dst);

class Overlay {
 public:
  explicit Overlay(Display* d);
  ~Overlay();
  Overlay(const Overlay&) = delete;
  Overlay& operator=(const Overlay&) = delete;

  // The window exists (a 32-bit visual was found and the window was made).
  bool Made() const { return window_ != None; }
  Window window() const { return window_; }
  Status Show(const Target& t, const img::Layer& layer);
  void Hide();
  bool Shown() const { return shown_; }
  // Draws the last frame again (an Expose event).
  void Redraw();
  // Plain images from now on, as where the server refuses shared memory
  // (tests of the fall-back).
  void DisableSharedMemory() {
    freeSurfaces();
    shm_ = false;
  }

 private:
  // A frame's pixels as the server reads them: a shared-memory image, or a
  // plain one where the server refuses shared memory. busy: a copy from it
  // was sent and no round trip has followed yet.
  struct Surface {
    XImage* image = nullptr;
    XShmSegmentInfo info{};
    bool busy = false;
  };
  bool surfaces(int w, int h);
  XImage* makeShared(XShmSegmentInfo& info, int w, int h);
  void freeSurfaces();

  Display* d_;
  Window window_ = None;
  Colormap colormap_ = None;
  Visual* visual_ = nullptr;
  GC gc_ = nullptr;
  bool shm_ = false;
  std::array<Surface, 2> surfaces_{};
  int current_ = 0;  // the surface of the frame on the screen
  bool shown_ = false;
  Target at_{};
};

}  // namespace kivra::x11
