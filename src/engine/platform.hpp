// The engine's one door to the operating system. The controller and the
// capture worker reach windows, the screen, the colour effect, hotkeys and
// folders only through a Platform; each system implements it in its own
// folder under src/platform (the simulated one in src/platform/sim).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/capture/video_writer.hpp"
#include "engine/core/error.hpp"
#include "engine/core/queue.hpp"
#include "engine/img/buffers.hpp"
#include "engine/look/look.hpp"

namespace kivra {

// The game's client area on screen in physical pixels: left and top
// inclusive, right and bottom exclusive. Two targets are the same only when
// all five fields are equal (a moved, resized or replaced window differs).
struct Target {
  std::uint64_t HWND = 0;
  std::int64_t L = 0;
  std::int64_t T = 0;
  std::int64_t R = 0;
  std::int64_t B = 0;

  std::int64_t W() const { return R - L; }
  std::int64_t H() const { return B - T; }

  bool operator==(const Target&) const = default;
};

// Event names of the global hotkeys (Ctrl+Alt+F8, F9, F10, F11, F6, F7), in
// the order the platform registers them.
inline constexpr std::array<std::string_view, 6> HotkeyEvents = {"panel", "toggle", "level", "reset", "photo", "video"};

// The loop's step: true while the loop goes on.
using StepFunc = std::function<bool()>;
// Called once by Run, before the first step, with the event names of the
// hotkeys that were registered (in table order) or the error that prevented
// registration as a whole.
using ReadyFunc = std::function<void(Result<std::vector<std::string>>)>;

// Operations in slot order. Unless said otherwise they are called on the
// loop thread (the thread that runs Run).
class Platform {
 public:
  virtual ~Platform() = default;

  // Puts the (already scaled) look on the whole screen; no error means the
  // look is visible.
  [[nodiscard]] virtual Status ApplyColor(const look::Look& look) = 0;
  // Whether the full-screen colour effect and game detection can work on
  // this system at all.
  virtual bool Available() = 0;
  // A short system sound; never blocks.
  virtual void Beep() = 0;
  // The game's client rectangle while the game window is in front, not
  // minimised and at least 32 × 32 pixels; false otherwise. Any thread.
  virtual std::pair<Target, bool> CaptureTarget() = 0;
  // The user's downloads folder; never fails. Called once, while the
  // controller is made.
  virtual std::string DownloadsDir() = 0;
  // The foreground window belongs to the game. Any thread.
  virtual bool ForegroundIsRoblox() = 0;
  // A copy of the target's screen area, exactly target-sized. Any thread.
  [[nodiscard]] virtual Result<img::RGB> Grab(const Target& target) = 0;
  // The mini capture bar exists on this system.
  virtual bool MiniAvailable() = 0;
  // Hides the mini bar; harmless when hidden or absent.
  virtual void MiniHide() = 0;
  // Shows the mini bar placed for the target in its idle, recording or
  // stopping look; false when it cannot be shown.
  virtual bool MiniShow(const Target& target, bool recording, bool stopping) = 0;
  virtual bool MiniVisible() = 0;
  // Opens a video file for writing; used by the capture worker, any thread.
  [[nodiscard]] virtual Result<std::unique_ptr<capture::VideoWriter>> NewVideo(const std::string& path,
                                                                               std::int64_t width, std::int64_t height,
                                                                               std::int64_t fps) = 0;
  // Creates the folder if needed and opens it in the file browser. Any
  // thread.
  [[nodiscard]] virtual Status OpenFolder(const std::string& path) = 0;
  // The overlay window can be used; read once, while the controller is made.
  virtual bool OverlayAvailable() = 0;
  // The overlay window is left out of screen grabs.
  virtual bool OverlayExcluded() = 0;
  virtual void OverlayHide() = 0;
  // Shows the layer (straight alpha, target-sized) over the target,
  // click-through.
  [[nodiscard]] virtual Status OverlayShow(const Target& target, const img::Layer& layer) = 0;
  // Puts back the screen colours in force before the first ApplyColor;
  // succeeds when nothing was applied.
  [[nodiscard]] virtual Status RestoreColor() = 0;
  // Blocks for the life of the engine on the thread that calls it, which
  // becomes the loop thread: calls ready once, then step whenever its own
  // message queue is empty and about every 15 ms while idle, until step
  // returns false; then cleans up its windows, hotkeys and the screen
  // colours. Event names go to events with try_push only (a full queue
  // drops them).
  virtual void Run(StepFunc step, Queue<std::string>& events, ReadyFunc ready) = 0;
  // Makes a waiting Run step as soon as it can instead of at its next tick
  // (the engine calls it after posting a command, so that a page's call is
  // answered without waiting for the idle pace). Any thread; never blocks;
  // harmless before or after Run. The default does nothing: the loop then
  // takes the command at its next step.
  virtual void Wake() {}
  // How the status texts name the key that sends a hotkey event (one of
  // HotkeyEvents), e.g. "Ctrl+Alt+F9". Systems whose keys differ from the
  // table's say which key really works there. Loop thread.
  virtual std::string HotkeyName(std::string_view event);
};

// The table's keys: "Ctrl+Alt+F8" for "panel" and so on; empty for other
// names.
std::string DefaultHotkeyName(std::string_view event);

inline std::string Platform::HotkeyName(std::string_view event) { return DefaultHotkeyName(event); }

inline std::string DefaultHotkeyName(std::string_view event) {
  constexpr std::array<std::string_view, 6> keys = {"F8", "F9", "F10", "F11", "F6", "F7"};
  for (std::size_t i = 0; i < HotkeyEvents.size(); ++i)
    if (HotkeyEvents[i] == event) return "Ctrl+Alt+" + std::string(keys[i]);
  return {};
}

}  // namespace kivra
