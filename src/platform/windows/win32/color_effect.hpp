// The full-screen colour effect of the Magnification API: the screen's
// earlier matrix is saved before the first change and every restore puts
// exactly that matrix back. Used only on the message-loop thread.
#pragma once

#include <array>
#include <string>

#include "engine/core/error.hpp"
#include "engine/look/look.hpp"

struct HINSTANCE__;

namespace kivra::win32 {

class ColorEffect {
 public:
  // Loads the Magnification library: by default Windows' own, from the
  // system folder only (a DLL of that name elsewhere on the search path is
  // never picked up); a full path loads that file instead.
  explicit ColorEffect(const std::wstring& libraryPath = {});
  ~ColorEffect();
  ColorEffect(const ColorEffect&) = delete;
  ColorEffect& operator=(const ColorEffect&) = delete;

  // The library loaded and has MagSetFullscreenColorEffect; decided once.
  bool Available() const { return magOK_; }
  [[nodiscard]] Status ApplyColor(const look::Look& look);
  [[nodiscard]] Status RestoreColor();
  // The final restore when the message loop ends: restores the saved matrix
  // and uninitialises, only after a successful start.
  void Stop();

  bool Ready() const { return magReady_; }

 private:
  using BoolFn = int(__stdcall*)();
  using MatrixFn = int(__stdcall*)(float*);

  [[nodiscard]] Status start();

  HINSTANCE__* library_ = nullptr;
  BoolFn initialize_ = nullptr;
  BoolFn uninitialize_ = nullptr;
  MatrixFn get_ = nullptr;
  MatrixFn set_ = nullptr;

  bool magOK_ = false;
  bool magReady_ = false;
  std::array<float, 25> magInitial_{};
};

}  // namespace kivra::win32
