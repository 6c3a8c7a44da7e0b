// The effects overlay: one borderless, click-through, always-on-top layered
// window "KIVRA Weather" over the game, showing a layer with per-pixel
// alpha. Everything runs on the message-loop thread.
#pragma once

#include <cstdint>

#include "engine/core/error.hpp"
#include "engine/img/buffers.hpp"
#include "engine/platform.hpp"

struct HWND__;
struct HDC__;
struct HBITMAP__;
struct HINSTANCE__;

namespace kivra::win32 {

// The window is marked to be left out of screen copies; true only when the
// system confirms the affinity (older systems accept the call but keep
// another value).
bool ExcludeFromCapture(HWND__* window);

// Straight-alpha RGBA to premultiplied BGRA, one pass:
// channel = (c × a + 127) / 255, alpha kept.
void PremultiplyToBGRA(const img::Layer& layer, std::uint8_t* out);

class Overlay {
 public:
  // Until the window exists, the overlay counts as excluded from screen
  // copies where the system has the call for it; Make puts the real answer.
  Overlay();
  ~Overlay() { Destroy(); }
  Overlay(const Overlay&) = delete;
  Overlay& operator=(const Overlay&) = delete;

  // Makes the window and its memory context (hidden); on failure the overlay
  // is unavailable for the rest of the run.
  void Make(HINSTANCE__* instance);
  // Hides, frees the surface and the context, destroys the window.
  void Destroy();

  bool Available() const { return ok_; }
  bool Excluded() const { return ok_ && excluded_; }
  [[nodiscard]] Status Show(const Target& target, const img::Layer& layer);
  void Hide();

  // For tests: the window (0 before Make), whether it is shown, the surface.
  HWND__* Window() const { return window_; }
  bool Shown() const { return shown_; }
  HBITMAP__* Surface() const { return bmp_; }
  int SurfacesMade() const { return surfacesMade_; }

 private:
  [[nodiscard]] Status surface(int w, int h);
  void freeSurface();

  HWND__* window_ = nullptr;
  HDC__* dc_ = nullptr;
  HBITMAP__* bmp_ = nullptr;
  void* old_ = nullptr;
  void* bits_ = nullptr;
  int w_ = 0, h_ = 0;
  bool shown_ = false;
  bool ok_ = true;  // usable until making the window fails
  bool excluded_ = false;
  int surfacesMade_ = 0;
};

}  // namespace kivra::win32
