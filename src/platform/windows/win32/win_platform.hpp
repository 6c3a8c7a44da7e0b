// The Win32 platform: the full-screen colour effect, game targeting and
// grabs, the message loop with the global hotkeys, the effects overlay and
// the mini capture bar, folders and the system sound.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "engine/platform.hpp"
#include "platform/windows/win32/color_effect.hpp"
#include "platform/windows/win32/mini_bar.hpp"
#include "platform/windows/win32/overlay.hpp"

namespace kivra::win32 {

// One row of the hotkey table: id = row number from 1.
struct Hotkey {
  unsigned Key = 0;  // virtual-key code
  std::string_view Event;
};
inline constexpr std::array<Hotkey, 6> Hotkeys = {
    {{0x77, "panel"}, {0x78, "toggle"}, {0x79, "level"}, {0x7A, "reset"}, {0x75, "photo"}, {0x76, "video"}}};
// Ctrl + Alt, auto-repeat suppressed.
inline constexpr unsigned HotkeyModifiers = 0x4003;

struct WinOptions {
  // The Magnification library to load; empty: the system's own.
  std::wstring MagnificationLibrary;
  capture::VideoFactory Video;
};

// How the process's DPI awareness was declared, for the log and tests.
enum class DpiAwareness { PerMonitorV2, PerMonitor, System, Unchanged };
// Declares per-monitor awareness (version 2, else version 1, else system
// awareness) unless the process already has one (its manifest, an earlier
// call): an "access denied" answer means it was set before.
DpiAwareness DeclareDpiAwareness();

class WinPlatform final : public Platform {
 public:
  explicit WinPlatform(WinOptions options);
  ~WinPlatform() override;

  Status ApplyColor(const look::Look& look) override { return color_.ApplyColor(look); }
  bool Available() override { return color_.Available(); }
  void Beep() override;
  std::pair<Target, bool> CaptureTarget() override;
  std::string DownloadsDir() override;
  bool ForegroundIsRoblox() override;
  Result<img::RGB> Grab(const Target& target) override;
  bool MiniAvailable() override { return mini_ != nullptr; }
  void MiniHide() override {
    if (mini_) mini_->Hide();
  }
  bool MiniShow(const Target& target, bool recording, bool stopping) override {
    return mini_ != nullptr && mini_->Show(target, recording, stopping);
  }
  bool MiniVisible() override { return mini_ != nullptr && mini_->Visible(); }
  Result<std::unique_ptr<capture::VideoWriter>> NewVideo(const std::string& path, std::int64_t width,
                                                         std::int64_t height, std::int64_t fps) override;
  Status OpenFolder(const std::string& path) override;
  bool OverlayAvailable() override { return overlay_.Available(); }
  bool OverlayExcluded() override { return overlay_.Excluded(); }
  void OverlayHide() override { overlay_.Hide(); }
  Status OverlayShow(const Target& target, const img::Layer& layer) override { return overlay_.Show(target, layer); }
  Status RestoreColor() override { return color_.RestoreColor(); }
  void Run(StepFunc step, Queue<std::string>& events, ReadyFunc ready) override;
  void Wake() override;

  // For tests, on the loop thread.
  ColorEffect& Color() { return color_; }
  Overlay& OverlayWindow() { return overlay_; }
  MiniBar* Mini() { return mini_.get(); }
  // The thread id of the running loop (0 when not running), so a test can
  // post messages to it.
  unsigned long LoopThread() const { return loopThread_; }

 private:
  WinOptions options_;
  ColorEffect color_;
  Overlay overlay_;
  std::unique_ptr<MiniBar> mini_;
  HINSTANCE__* instance_ = nullptr;
  Queue<std::string>* events_ = nullptr;
  std::atomic<unsigned long> loopThread_ = 0;
  void* wake_ = nullptr;  // an auto-reset event: Wake's signal to the waiting loop
};

}  // namespace kivra::win32
