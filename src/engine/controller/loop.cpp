// Controller core: construction, the loop task, step, event routing, the
// command queue (onLoop/after) and Stop.
#include <fmt/format.h>
#include <chrono>

#include "engine/controller/controller.hpp"
#include "engine/core/log.hpp"
#include "engine/look/cube.hpp"

namespace kivra::controller {

namespace {

// Seconds between two rescans of the preset folder while the panel shows.
constexpr double LibraryRescanInterval = 3.5;

// Stop's waits on other threads, in real time: how long a recording gets to
// finish its file, how often that is checked, and how long the loop gets to end.
constexpr auto StopRecordingGrace = std::chrono::seconds(20);
constexpr auto StopRecordingPoll = std::chrono::milliseconds(50);
constexpr auto StopLoopGrace = std::chrono::seconds(5);

// The engine clock of a real run: seconds since the first engine use.
std::shared_ptr<const Clock> processClock() {
  static const std::shared_ptr<const Clock> c = std::make_shared<SteadyClock>();
  return c;
}

// Closes a command's acknowledgement when the command is destroyed: after it
// ran, or when it is dropped unrun because the loop has ended. The waiting
// caller is released either way.
class AckGuard {
 public:
  explicit AckGuard(std::shared_ptr<Signal> ack) : ack_(std::move(ack)) {}
  AckGuard(AckGuard&& o) noexcept = default;
  AckGuard& operator=(AckGuard&&) = delete;
  ~AckGuard() {
    if (ack_) ack_->close();
  }

 private:
  std::shared_ptr<Signal> ack_;
};

}  // namespace

std::unique_ptr<Controller> Controller::New(Host& host, std::unique_ptr<Platform> platform, Options options) {
  return std::unique_ptr<Controller>(new Controller(host, std::move(platform), std::move(options)));
}

Controller::Controller(Host& h, std::unique_ptr<Platform> platform, Options options)
    : p(std::move(platform)),
      host(h),
      clock(options.clock ? std::move(options.clock) : processClock()),
      wake(options.wake ? std::move(options.wake) : [pl = p.get()] { pl->Wake(); }),
      env(options.env ? std::move(*options.env) : SystemEnvironment()) {
  presetDir = presets::LibraryDir(env);
  downloadDir = p->DownloadsDir();
  scene = scene::DefaultScene();
  ovAvailable = p->OverlayAvailable();
  capture::Options capOptions;
  capOptions.clock = clock;
  capOptions.dir = capture::CaptureDir(env);
  cap = std::make_shared<capture::Capture>(*p, std::move(capOptions));
  strength = 100;
  level = "Strong";
  recipeReset = true;
  perf = Profiles[0];
  status = "ปิด Prismo • พร้อมใช้งาน";
  captureStatus = "Capture พร้อมใช้งาน";
  fxStatus = "พร้อมใช้งาน";
  weatherStatus = "Weather ปิดอยู่";
  keyStatus = "กำลังตรวจสอบปุ่มลัด...";
  presets = library();
  if (!presets.empty()) {
    selected = presets.front();
    for (std::size_t i = 1; i < presets.size(); ++i)
      if (presets[i].Name == "KIVRA3") selected = presets[i];
  }
  if (!p->Available()) {
    status = "Prismo ใช้ได้บน Windows 10/11 เท่านั้น";
    keyStatus = "ปุ่มลัดใช้ได้เฉพาะ Windows";
  }
}

Controller::~Controller() {
  Stop();
  if (loop.joinable()) loop.join();
}

void Controller::Start() {
  std::lock_guard lock(lifeMu);
  if (started || stopped) return;
  started = true;
  loop = std::thread([this] { loopTask(); });
}

void Controller::loopTask() {
  try {
    p->Run([this] { return step(); }, evts,
           [this](Result<std::vector<std::string>> names) {
             // Runs on the loop thread before the first step. The result goes
             // through the command queue like any command; when the queue is
             // full (callers that posted before Start) it waits beside it,
             // since this thread is the queue's only reader.
             auto shared = std::make_shared<Result<std::vector<std::string>>>(std::move(names));
             if (!cmds.try_push([this, shared] { hotkeysReady(*shared); })) readyLater = std::move(*shared);
           });
  } catch (const std::exception& e) {
    logf("engine loop: {}", e.what());
  } catch (...) {
    logf("engine loop: unknown failure");
  }
  drainAfterEnd();
}

// The loop has ended: no command will run any more. Callers waiting to post
// or waiting for a queued command are released with the empty result.
void Controller::drainAfterEnd() {
  done.close();
  cmds.close();
  while (auto c = cmds.try_pop()) {
    Command dropped = std::move(*c);
  }
}

void Controller::Stop() {
  std::call_once(once, [this] {
    {
      std::lock_guard lock(lifeMu);
      stopped = true;
      if (!started) {
        // The loop never ran and never will: end as if it had.
        quit.close();
        drainAfterEnd();
        return;
      }
    }
    if (!done.closed()) {
      onLoop([this] {
        miniEnabled = false;
        miniReq.reset();
        pending.reset();
        scene = scene::DefaultScene();
        p->MiniHide();
        hideOverlay();
        cap->stop.store(true);
      });
    }
    // A recording gets time to finish its file. These waits are on other
    // threads' work, so they are measured in real time.
    auto deadline = std::chrono::steady_clock::now() + StopRecordingGrace;
    while (cap->busy.load() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(StopRecordingPoll);
    quit.close();
    if (wake) wake();
    done.wait_for(StopLoopGrace);
  });
}

void Controller::onLoop(std::move_only_function<void()> f) {
  if (done.closed()) return;
  auto ack = std::make_shared<Signal>();
  Command cmd = [f = std::move(f), guard = AckGuard(ack)]() mutable { f(); };
  // push fails once the loop has ended; the command is then dropped unrun.
  if (!cmds.push(std::move(cmd))) return;
  if (wake) wake();
  ack->wait();
}

void Controller::after(std::move_only_function<void()> f) {
  onLoop([this, f = std::move(f)]() mutable {
    f();
    emit(Publish::Now);
  });
}

bool Controller::step() {
  if (quit.closed()) {
    shutDown();
    return false;
  }
  if (readyLater) {
    auto names = std::move(*readyLater);
    readyLater.reset();
    hotkeysReady(names);
  }
  // Both queues, one item at a time from each in turn, until both are empty.
  for (;;) {
    bool any = false;
    if (auto e = evts.try_pop()) {
      event(*e);
      any = true;
    }
    if (auto c = cmds.try_pop()) {
      (*c)();
      any = true;
    }
    if (!any) break;
  }
  if (active || applied) syncFocus(Reapply::IfNotApplied);
  if (testing && trialStarted && nextTick && now() > *nextTick) tick();
  pollPending();
  pollCapture();
  pollOverlay();
  pollMini();
  if ((!lastScan || now() - *lastScan > LibraryRescanInterval) && !host.PanelHidden()) {
    lastScan = now();
    reloadLibrary("");
  }
  emit(Publish::Throttled);
  return true;
}

void Controller::shutDown() {
  stopTest();
  active = false;
  if (applied) {
    (void)p->RestoreColor();  // Run's own clean-up restores once more
    applied = false;
  }
  p->MiniHide();
  hideOverlay();
}

void Controller::event(const std::string& name) {
  if (name == "toggle") {
    toggle();
  } else if (name == "level") {
    cycle();
  } else if (name == "reset") {
    reset(ResetScope::LookAndScene);
  } else if (name == "panel") {
    togglePanel();
  } else if (name == "photo" || name == "video") {
    startCapture(name);
  } else if (name == "mini:menu") {
    miniMenu();
  } else if (name == "mini:stop") {
    stopCapture();
  } else if (name == "mini:photo" || name == "mini:video") {
    if (p->MiniVisible()) deferMini(name.substr(5));
  }
  // Every other name is ignored.
}

void Controller::hotkeysReady(const Result<std::vector<std::string>>& names) {
  if (!names) {
    keyStatus = "ปุ่มลัดไม่พร้อม • ใช้ปุ่มบนแอปแทน";
    registered.clear();
    host.ShowPanel();
    return;
  }
  registered = *names;
  if (registered.size() == HotkeyEvents.size()) {
    keyStatus = "พร้อมใช้งานทุกปุ่ม";
  } else {
    keyStatus = fmt::format("พร้อม {}/{} ปุ่ม • บางปุ่มอาจถูกโปรแกรมอื่นใช้", registered.size(), HotkeyEvents.size());
  }
}

look::Look Controller::look() const { return look::Scaled(selected.Look, strength); }

void Controller::hideOverlay() {
  if (ovVisible) p->OverlayHide();
  ovVisible = false;
  ovLastProj.reset();
}

void Controller::beep() { p->Beep(); }

Status Controller::openDir(const std::string& dir) { return p->OpenFolder(dir); }

void Controller::stopTest() {
  nextTick.reset();
  testing = false;
  trialStarted = false;
}

// --- public operations of the core

controller::Snapshot Controller::Snapshot() {
  controller::Snapshot s;
  onLoop([&] { s = snapshot(); });
  return s;
}

Status Controller::ExportLUT(const std::string& path) {
  Status result;
  after([&] {
    result = look::WriteCube(path, look());
    if (result) captureStatus = "ส่งออก LUT สำเร็จ";
  });
  return result;
}

Status Controller::OpenPresetFolder() {
  if (done.closed()) return {};
  return openDir(presetDir);
}

Status Controller::OpenCaptureFolder() {
  if (done.closed()) return {};
  return openDir(capture::CaptureDir(env));
}

}  // namespace kivra::controller
