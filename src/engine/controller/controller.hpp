// The engine controller: the one owner of the engine's state, running on the
// loop thread that the platform's Run provides. Everything else reaches it
// through two queues that step() drains: commands (closures posted by the
// public operations, which wait until the loop ran them) and event names
// (hotkeys, mini bar). It reaches the system only through its Platform and
// the application only through its Host.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/capture/capture.hpp"
#include "engine/controller/host.hpp"
#include "engine/controller/snapshot.hpp"
#include "engine/controller/tables.hpp"
#include "engine/core/clock.hpp"
#include "engine/core/error.hpp"
#include "engine/core/queue.hpp"
#include "engine/core/signal.hpp"
#include "engine/core/user_dirs.hpp"
#include "engine/img/buffers.hpp"
#include "engine/look/look.hpp"
#include "engine/platform.hpp"
#include "engine/presets/folder.hpp"
#include "engine/presets/preset.hpp"
#include "engine/scene/settings.hpp"

namespace kivra::controller {

inline constexpr std::size_t CommandCapacity = 64;
inline constexpr std::size_t EventCapacity = 32;

// A capture queued from the page, waiting for the game.
struct PendingCapture {
  std::string mode;
  double deadline = 0;                // give up after this (queued + 12 s)
  std::optional<double> targetSince;  // since when the game has been in front without a break
};

// A capture asked for on the mini bar.
struct MiniRequest {
  std::string mode;
  Target target;  // the game rectangle when the button was clicked
  double at = 0;  // start no earlier than this (click + 200 ms)
};

// How a controller is made besides its host and platform.
struct Options {
  // The engine clock; the process-wide steady clock when null.
  std::shared_ptr<const Clock> clock;
  // Where the user's folders are (the preset folder, the captures folder);
  // the running system's when none.
  std::optional<UserEnvironment> env;
  // Called (from any thread, never blocking) after a command was posted and
  // after Stop asked the loop to end; the platform's Wake when empty.
  std::function<void()> wake;
};

class Controller {
 public:
  // Builds the controller around its platform; nothing runs yet.
  static std::unique_ptr<Controller> New(Host& host, std::unique_ptr<Platform> platform, Options options = {});
  // Stops the engine (when it still runs) and waits for the loop thread.
  ~Controller();
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // Starts the loop thread (the platform's Run). Only the first call counts.
  void Start();
  // Stops the engine: a recording gets up to 20 s to finish its file, then
  // the loop up to 5 s to end. Any thread, any number of times; only the
  // first call does anything and the others wait for it.
  void Stop();

  // Public operations: safe from any thread at any time. Before Start they
  // wait until the loop runs them; after the loop ended they return at once
  // with the empty result (an empty Snapshot, no error).
  controller::Snapshot Snapshot();

  void Toggle();
  void Reset(bool full);
  void ChooseLevel(const std::string& name);
  void SetStrength(std::int64_t percent);

  void SelectPreset(const std::string& key);
  void ReloadPresets();
  [[nodiscard]] Status ImportPreset(const std::string& path);

  void SetScene(const scene::Scene& scene);
  void Action(const std::string& name);
  void SetPerformance(const std::string& name);
  // Loads the overlay picture and shows it; refused (no error, a status
  // text) while a capture runs. The error is the picture's own message.
  [[nodiscard]] Status SetPicture(const std::string& path);
  // Preview pictures as PNG data URLs, drawn on the caller's thread (sizes
  // clamped into 32..960 by 18..540): the effects alone on the test card, the
  // whole scene on it at the current time, the overlay picture alone.
  [[nodiscard]] Result<std::string> EffectsPreview(std::int64_t width, std::int64_t height);
  [[nodiscard]] Result<std::string> ScenePreview(std::int64_t width, std::int64_t height);
  [[nodiscard]] Result<std::string> PicturePreview(std::int64_t width, std::int64_t height);
  // Centres the overlay picture on the pointer at (x, y) of a picture
  // preview of width by height, as far as the canvas allows.
  void PictureAt(double x, double y, std::int64_t width, std::int64_t height);

  // Captures. QueueCapture ("photo" or "video") hides the window and starts
  // the capture once the game has been in front for 1.5 s (gives up after
  // 12 s); while a capture waits or runs, "video" asks it to stop and
  // "photo" does nothing. StopCapture ends a waiting or running capture.
  // EnableMini turns the floating capture bar on and minimises the window;
  // BackToGame does the same where the bar exists (both stop a running
  // capture instead). TogglePanel is the panel hotkey's work. With
  // SetAlreadyGraded, captures are not graded again while the look is on the
  // screen (the screen grab already shows it).
  void QueueCapture(const std::string& mode);
  void StopCapture();
  void EnableMini();
  void BackToGame();
  void TogglePanel();
  void SetAlreadyGraded(bool on);

  // Writes the 3D LUT of the current look (the selected preset at the
  // current strength).
  [[nodiscard]] Status ExportLUT(const std::string& path);

  // These two run on the caller's thread.
  [[nodiscard]] Status OpenPresetFolder();
  [[nodiscard]] Status OpenCaptureFolder();

  // The preset folder; fixed once the controller is made.
  const std::string& PresetDir() const { return presetDir_; }

 private:
  Controller(Host& host, std::unique_ptr<Platform> platform, Options options);

  using Command = std::move_only_function<void()>;

  // --- loop (loop.cpp)
  double now() const { return clock_->now(); }
  look::Look look() const;
  bool step();
  void event(const std::string& name);
  void hotkeysReady(const Result<std::vector<std::string>>& names);
  void shutDown();
  void loopTask();
  void drainAfterEnd();
  void onLoop(std::move_only_function<void()> f);
  void after(std::move_only_function<void()> f);
  void hideOverlay();
  void beep();
  Status openDir(const std::string& dir);
  void stopTest();

  // What reset turns off: the look only, or the scene's effects too.
  enum class ResetScope { Look, LookAndScene };
  // When syncFocus applies the look to a game in front: only while it is not
  // on the screen yet, or again (after the look changed).
  enum class Reapply { IfNotApplied, Always };
  // Whether updateOverlay may project the re-rendered game or shows only the
  // transparent scene layer.
  enum class OverlayMode { Layer, Live };
  // Whether emit publishes at once or at most once per snapshot throttle.
  enum class Publish { Throttled, Now };

  // --- colour on/off (colour.cpp)
  void toggle();
  void cycle();
  void reset(ResetScope scope);
  void syncFocus(Reapply reapply);
  void tick();
  Status applyCurrent();
  void sliderChanged();
  void choose(const std::string& name);
  void keep();

  // --- library (library.cpp)
  std::vector<presets::Preset> library();
  bool usable(const presets::Preset& preset);
  void reloadLibrary(const std::string& key);
  void selectPreset(const std::string& key);
  void applyRecipe(const presets::Preset* previous, const presets::Preset& preset);

  // --- scene (scene_ops.cpp)
  void readScene();
  void setScene(scene::Scene next);
  void action(const std::string& name);
  void clearEffects();
  void setPerformance(const std::string& name);

  // --- live overlay (overlay.cpp)
  void pollOverlay();
  bool updateOverlay(const Target& target, OverlayMode mode, const scene::Scene& s);

  // --- previews (previews.cpp)
  scene::Scene sceneCopy();

  // --- capture control (capture_control.cpp)
  void hidePanelForCapture();
  void stopCapture();
  void queueCapture(const std::string& mode);
  void pollPending();
  void startCapture(const std::string& mode);
  void pollCapture();
  void enableMini();
  void backToGame();
  void miniMenu();
  void deferMini(const std::string& mode);
  void pollMini();
  void togglePanel();

  // --- snapshot (snapshot.cpp)
  controller::Snapshot snapshot() const;
  void emit(Publish publish);

  // Fields, in the order of the controller's record. All are touched only
  // on the loop thread, except: cap_'s atomic flags (the capture worker and
  // Stop), presetDir_ (read-only after New) and done_ (every public
  // operation).
  std::unique_ptr<Platform> p_;
  Host& host_;
  Queue<Command> cmds_{CommandCapacity};
  Queue<std::string> evts_{EventCapacity};
  Signal quit_;  // closed by Stop
  Signal done_;  // closed when the loop task ends
  std::once_flag once_;
  bool active_ = false;        // the user has turned the look on
  bool applied_ = false;       // the look is on the screen now
  bool testing_ = false;       // confirm-or-revert countdown armed
  bool trialStarted_ = false;  // countdown running
  bool focusError_ = false;    // the last apply or restore failed
  std::int64_t seconds_ = 0;   // countdown seconds left
  std::optional<double> nextTick_;
  std::int64_t strength_ = 100;
  std::string level_ = "Strong";
  std::vector<presets::Preset> presets_;
  presets::Preset selected_;  // empty key: nothing selected
  std::string presetDir_;
  std::string downloadDir_;
  std::optional<double> lastScan_;  // none: never scanned
  scene::Scene scene_;
  bool recipeReset_ = true;
  std::int64_t rev_ = 0;
  Performance perf_ = Profiles[0];
  bool ovVisible_ = false;
  Target ovTarget_;
  scene::Scene ovScene_;
  double ovLast_ = 0;
  bool ovBlocked_ = false;
  bool ovAvailable_ = false;
  std::string ovError_;
  std::optional<img::RGB> ovLastProj_;
  std::shared_ptr<capture::Capture> cap_;
  std::optional<PendingCapture> pending_;
  bool miniEnabled_ = false;
  std::optional<MiniRequest> miniReq_;
  bool alreadyGraded_ = false;
  std::vector<std::string> registered_;  // event names of the registered hotkeys
  std::string status_;
  std::string captureStatus_;
  std::string fxStatus_;
  std::string weatherStatus_;
  std::string keyStatus_;
  std::string lastEmit_;  // JSON of the last snapshot handed to the host
  std::optional<double> emitAt_;

  // Machinery of this implementation.
  std::shared_ptr<const Clock> clock_;
  std::function<void()> wake_;
  UserEnvironment env_;
  std::mutex lifeMu_;  // Start against Stop
  bool started_ = false;
  bool stopped_ = false;
  std::thread loop_;
  // The hotkey result when the command queue had no room for it (the ready
  // callback runs on the loop thread, which must not wait for room).
  std::optional<Result<std::vector<std::string>>> readyLater_;
};

}  // namespace kivra::controller
