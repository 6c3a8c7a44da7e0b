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
//
// The capture worker runs on its own thread on the same clock: before the
// clock moves and before each step, Run waits until that work has settled
// (ManualClock::WaitSettled), so a recording writes the same frames at the
// same virtual times on every run.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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
  std::int64_t grabErrorFrom = 1;  // grabError applies from this grab on (grabs count from 1)
  double grabSeconds = 0;          // each grab takes this long on the virtual clock
  // After this grab the game window moves 10 pixels to the right, or leaves
  // the front (as when the player switches away).
  std::optional<std::int64_t> moveAfterGrab;
  std::optional<std::int64_t> loseAfterGrab;
  std::optional<std::string> openError;
  std::optional<std::string> videoError;       // NewVideo fails with this text
  std::optional<std::string> videoWriteError;  // every video Write fails with this text
  std::optional<std::string> videoCloseError;  // video Close fails with this text
  // The writer NewVideo opens below its record (a real video file); the
  // recording fake when empty.
  capture::VideoFactory videoFactory;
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
  Target miniTarget;
  bool miniRecording = false;
  bool miniStopping = false;
  std::vector<std::string> hotkeys;  // registered now
  bool running = false;              // inside Run
  std::int64_t steps = 0;            // steps so far
  std::int64_t grabs = 0;            // grabs so far
};

// What one video writer that NewVideo opened was given.
struct VideoRecord {
  struct Write {
    std::int64_t count;  // frame slots the image lasts
    double at;           // virtual time of the call
  };
  std::string path;
  std::int64_t w = 0, h = 0, fps = 0;
  std::vector<Write> writes;
  bool closed = false;
  bool aborted = false;

  std::int64_t slots() const;
  // Slots beyond one per image: how often a slow frame was held.
  std::int64_t held() const { return slots() - static_cast<std::int64_t>(writes.size()); }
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
  // Every video opened so far, oldest first.
  std::vector<VideoRecord> Videos() const;
  const std::shared_ptr<ManualClock>& clock() const { return clock_; }

  // Asks the loop for a step; never blocks. The controller calls it after
  // posting a command.
  void Wake() override;
  // Offers event names to the engine's event queue (dropped when full, or
  // when Run is not running) and wakes the loop once. Returns how many were
  // queued.
  int SendEvents(const std::vector<std::string>& names);
  // Moves the virtual clock forward, stepping at least every 15 ms of virtual
  // time (and at the end time), and returns when done.
  void Advance(double seconds);
  // Returns when the loop has handled every wake and is between steps, or is
  // not running, and background work on the clock (a capture) has settled.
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
  std::shared_ptr<std::vector<VideoRecord>> videos_ = std::make_shared<std::vector<VideoRecord>>();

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
  std::atomic<std::thread::id> loopThread_;
  std::atomic<bool> runEnded_{false};
};

}  // namespace kivra::sim
