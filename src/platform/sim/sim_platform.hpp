// The simulated platform: every platform operation over scriptable state, on
// a virtual clock, recording each call it receives. The engine runs on it in
// tests and in "kivra-cli simulate".
//
// Its Run keeps the loop's contract (ready once before the first step, events
// offered without blocking, step until it returns false) but steps only when
// told: once whenever the controller posted a command or the driver sent
// events (Wake), and every 15 ms of virtual time while the driver advances
// the clock. A posted command thus runs at the current virtual time without
// the clock moving, and a run is the same every time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/clock.hpp"
#include "engine/platform.hpp"
#include "platform/sim/call_log.hpp"

namespace kivra::sim {

// What the driver scripts.
struct SimState {
  bool available = true;                    // colour effect and game detection work
  bool front = false;                       // the game window is the foreground window
  Target target{1, 0, 0, 1920, 1080};       // the game's client area
  bool minimised = false;                   // the game window is minimised (no capture target)
  std::optional<std::string> applyError;    // ApplyColor fails with this text
  std::optional<std::string> restoreError;  // RestoreColor fails with this text
  bool overlayAvailable = true;
  bool overlayExcluded = true;
  std::optional<std::string> overlayError;  // OverlayShow fails with this text
  bool miniAvailable = true;
  // Event names of the hotkeys that register (all six when unset), or the
  // error that makes registration fail as a whole.
  std::optional<std::vector<std::string>> hotkeys;
  std::optional<std::string> hotkeyError;
  std::optional<std::string> grabError;
  std::optional<std::string> openError;
  std::optional<std::string> videoError;
  std::array<std::uint8_t, 3> grabColour{90, 120, 150};  // every grabbed pixel
  // Grabs fade the colour to black from left to right (so that flips show).
  bool grabGradient = false;
  // Grabs see the overlay's last picture where it is shown over the target,
  // as when the overlay window is not really left out of screen grabs.
  bool grabFeedback = false;
  std::string downloads;  // DownloadsDir
};

// What the platform shows now.
struct SimView {
  std::optional<look::Look> screen;  // the look on the screen, none when restored
  bool overlayShown = false;
  Target overlayTarget;
  img::Layer overlayLayer;  // the picture last shown
  bool miniShown = false;
  bool miniRecording = false;
  bool miniStopping = false;
  std::vector<std::string> hotkeys;  // registered now
  bool running = false;              // inside Run
  std::int64_t steps = 0;            // steps so far
};

class SimPlatform final : public Platform {
 public:
  SimPlatform(std::shared_ptr<ManualClock> clock, std::shared_ptr<CallLog> log);

  // --- driver side, any thread but the loop's
  template <class F>
  void Update(F&& change) {
    std::lock_guard lock(stateMu_);
    change(state_);
  }
  SimState State() const;
  SimView View() const;
  const std::shared_ptr<ManualClock>& clock() const { return clock_; }

  // Asks the loop for a step; never blocks. The controller calls it after
  // posting a command.
  void Wake();
  // Offers event names to the engine's event queue (dropped when full, or
  // when Run is not running) and wakes the loop once. Returns how many were
  // queued.
  int SendEvents(const std::vector<std::string>& names);
  // Moves the virtual clock forward, stepping at least every 15 ms of virtual
  // time (and at the end time), and returns when done.
  void Advance(double seconds);
  // Returns when the loop has handled every wake and is between steps, or is
  // not running.
  void WaitIdle();
  // Returns once Run has called ready and made its first step (or has
  // already ended).
  void WaitStarted();

  // --- Platform
  Status ApplyColor(const look::Look& look) override;
  bool Available() override;
  void Beep() override;
  std::pair<Target, bool> CaptureTarget() override;
  std::string DownloadsDir() override;
  bool ForegroundIsRoblox() override;
  Result<img::RGB> Grab(const Target& target) override;
  bool MiniAvailable() override;
  void MiniHide() override;
  bool MiniShow(const Target& target, bool recording, bool stopping) override;
  bool MiniVisible() override;
  Result<std::unique_ptr<capture::VideoWriter>> NewVideo(const std::string& path, std::int64_t width,
                                                         std::int64_t height, std::int64_t fps) override;
  Status OpenFolder(const std::string& path) override;
  bool OverlayAvailable() override;
  bool OverlayExcluded() override;
  void OverlayHide() override;
  Status OverlayShow(const Target& target, const img::Layer& layer) override;
  Status RestoreColor() override;
  void Run(StepFunc step, Queue<std::string>& events, ReadyFunc ready) override;

  static constexpr double StepInterval = 0.015;

 private:
  void record(std::string text, bool query = false) { log_->add(std::move(text), query); }
  bool runStep(const StepFunc& step);

  std::shared_ptr<ManualClock> clock_;
  std::shared_ptr<CallLog> log_;

  mutable std::mutex stateMu_;  // state_ and view_
  SimState state_;
  SimView view_;

  // Loop control, guarded by loopMu_.
  std::mutex loopMu_;
  std::condition_variable loopCv_;
  bool running_ = false;
  bool firstStepDone_ = false;
  bool ended_ = false;
  bool wakePending_ = false;
  bool inStep_ = false;
  std::optional<double> advanceTo_;  // an advance the loop has yet to finish
  Queue<std::string>* events_ = nullptr;
};

}  // namespace kivra::sim
