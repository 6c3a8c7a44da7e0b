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
    : p_(std::move(platform)),
      host_(h),
      clock_(options.clock ? std::move(options.clock) : processClock()),
      wake_(options.wake ? std::move(options.wake) : [pl = p_.get()] { pl->Wake(); }),
      env_(options.env ? std::move(*options.env) : SystemEnvironment()) {
  presetDir_ = presets::LibraryDir(env_);
  downloadDir_ = p_->DownloadsDir();
  scene_ = scene::DefaultScene();
  ovAvailable_ = p_->OverlayAvailable();
  capture::Options capOptions;
  capOptions.clock = clock_;
  capOptions.dir = capture::CaptureDir(env_);
  cap_ = std::make_shared<capture::Capture>(*p_, std::move(capOptions));
  strength_ = 100;
  level_ = "Strong";
  recipeReset_ = true;
  perf_ = Profiles[0];
  status_ = "ปิด Prismo • พร้อมใช้งาน";
  captureStatus_ = "Capture พร้อมใช้งาน";
  fxStatus_ = "พร้อมใช้งาน";
  weatherStatus_ = "Weather ปิดอยู่";
  keyStatus_ = "กำลังตรวจสอบปุ่มลัด...";
  presets_ = library();
  if (!presets_.empty()) {
    selected_ = presets_.front();
    for (std::size_t i = 1; i < presets_.size(); ++i)
      if (presets_[i].Name == "KIVRA3") selected_ = presets_[i];
  }
  if (!p_->Available()) {
    status_ = "Prismo ใช้ได้บน Windows 10/11 เท่านั้น";
    keyStatus_ = "ปุ่มลัดใช้ได้เฉพาะ Windows";
  }
}

Controller::~Controller() {
  Stop();
  if (loop_.joinable()) loop_.join();
}

void Controller::Start() {
  std::lock_guard lock(lifeMu_);
  if (started_ || stopped_) return;
  started_ = true;
  loop_ = std::thread([this] { loopTask(); });
}

void Controller::loopTask() {
  try {
    p_->Run([this] { return step(); }, evts_,
            [this](Result<std::vector<std::string>> names) {
              // Runs on the loop thread before the first step. The result goes
              // through the command queue like any command; when the queue is
              // full (callers that posted before Start) it waits beside it,
              // since this thread is the queue's only reader.
              auto shared = std::make_shared<Result<std::vector<std::string>>>(std::move(names));
              if (!cmds_.try_push([this, shared] { hotkeysReady(*shared); })) readyLater_ = std::move(*shared);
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
  done_.close();
  cmds_.close();
  while (auto c = cmds_.try_pop()) {
    Command dropped = std::move(*c);
  }
}

void Controller::Stop() {
  std::call_once(once_, [this] {
    {
      std::lock_guard lock(lifeMu_);
      stopped_ = true;
      if (!started_) {
        // The loop never ran and never will: end as if it had.
        quit_.close();
        drainAfterEnd();
        return;
      }
    }
    if (!done_.closed()) {
      onLoop([this] {
        miniEnabled_ = false;
        miniReq_.reset();
        pending_.reset();
        scene_ = scene::DefaultScene();
        p_->MiniHide();
        hideOverlay();
        cap_->stop.store(true);
      });
    }
    // A recording gets time to finish its file. These waits are on other
    // threads' work, so they are measured in real time.
    auto deadline = std::chrono::steady_clock::now() + StopRecordingGrace;
    while (cap_->busy.load() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(StopRecordingPoll);
    quit_.close();
    if (wake_) wake_();
    done_.wait_for(StopLoopGrace);
  });
}

void Controller::onLoop(std::move_only_function<void()> f) {
  if (done_.closed()) return;
  auto ack = std::make_shared<Signal>();
  Command cmd = [f = std::move(f), guard = AckGuard(ack)]() mutable { f(); };
  // push fails once the loop has ended; the command is then dropped unrun.
  if (!cmds_.push(std::move(cmd))) return;
  if (wake_) wake_();
  ack->wait();
}

void Controller::after(std::move_only_function<void()> f) {
  onLoop([this, f = std::move(f)]() mutable {
    f();
    emit(Publish::Now);
  });
}

bool Controller::step() {
  if (quit_.closed()) {
    shutDown();
    return false;
  }
  if (readyLater_) {
    auto names = std::move(*readyLater_);
    readyLater_.reset();
    hotkeysReady(names);
  }
  // Both queues, one item at a time from each in turn, until both are empty.
  for (;;) {
    bool any = false;
    if (auto e = evts_.try_pop()) {
      event(*e);
      any = true;
    }
    if (auto c = cmds_.try_pop()) {
      (*c)();
      any = true;
    }
    if (!any) break;
  }
  if (active_ || applied_) syncFocus(Reapply::IfNotApplied);
  if (testing_ && trialStarted_ && nextTick_ && now() > *nextTick_) tick();
  pollPending();
  pollCapture();
  pollOverlay();
  pollMini();
  if ((!lastScan_ || now() - *lastScan_ > LibraryRescanInterval) && !host_.PanelHidden()) {
    lastScan_ = now();
    reloadLibrary("");
  }
  emit(Publish::Throttled);
  return true;
}

void Controller::shutDown() {
  stopTest();
  active_ = false;
  if (applied_) {
    (void)p_->RestoreColor();  // Run's own clean-up restores once more
    applied_ = false;
  }
  p_->MiniHide();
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
    if (p_->MiniVisible()) deferMini(name.substr(5));
  }
  // Every other name is ignored.
}

void Controller::hotkeysReady(const Result<std::vector<std::string>>& names) {
  if (!names) {
    keyStatus_ = "ปุ่มลัดไม่พร้อม • ใช้ปุ่มบนแอปแทน";
    registered_.clear();
    host_.ShowPanel();
    return;
  }
  registered_ = *names;
  if (registered_.size() == HotkeyEvents.size()) {
    keyStatus_ = "พร้อมใช้งานทุกปุ่ม";
  } else {
    keyStatus_ = fmt::format("พร้อม {}/{} ปุ่ม • บางปุ่มอาจถูกโปรแกรมอื่นใช้", registered_.size(), HotkeyEvents.size());
  }
}

look::Look Controller::look() const { return look::Scaled(selected_.Look, strength_); }

void Controller::hideOverlay() {
  if (ovVisible_) p_->OverlayHide();
  ovVisible_ = false;
  ovLastProj_.reset();
}

void Controller::beep() { p_->Beep(); }

Status Controller::openDir(const std::string& dir) { return p_->OpenFolder(dir); }

void Controller::stopTest() {
  nextTick_.reset();
  testing_ = false;
  trialStarted_ = false;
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
    if (result) captureStatus_ = "ส่งออก LUT สำเร็จ";
  });
  return result;
}

Status Controller::OpenPresetFolder() {
  if (done_.closed()) return {};
  return openDir(presetDir_);
}

Status Controller::OpenCaptureFolder() {
  if (done_.closed()) return {};
  return openDir(capture::CaptureDir(env_));
}

}  // namespace kivra::controller
