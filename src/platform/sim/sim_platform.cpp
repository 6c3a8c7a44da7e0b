#include "platform/sim/sim_platform.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <filesystem>

#include "engine/core/file.hpp"

namespace kivra::sim {

namespace {

std::string rect(const Target& t) { return fmt::format("{} {} {} {}", t.L, t.T, t.R, t.B); }

// A video file that records what it was given: the file exists from the
// start (as a real writer's would) and holds a one-line summary once closed.
class SimVideo final : public capture::VideoWriter {
 public:
  SimVideo(std::string path, std::int64_t w, std::int64_t h, std::int64_t fps, std::shared_ptr<CallLog> log)
      : path_(std::move(path)), w_(w), h_(h), fps_(fps), log_(std::move(log)) {}

  void Abort() override {
    log_->add("Video.Abort", false);
    closed_ = true;
  }
  Status Close() override {
    log_->add("Video.Close", false);
    if (closed_) return fail("video already closed");
    closed_ = true;
    return WriteFileAtomic(path_, fmt::format("sim video {}x{} at {} fps, {} frames\n", w_, h_, fps_, frames_));
  }
  Status Write(const img::RGB& image, std::int64_t count) override {
    if (closed_) return fail("video already closed");
    if (image.W != w_ || image.H != h_)
      return fail(fmt::format("frame {}x{} in a {}x{} video", image.W, image.H, w_, h_));
    frames_ += std::max<std::int64_t>(count, 1);
    return {};
  }

 private:
  std::string path_;
  std::int64_t w_, h_, fps_;
  std::shared_ptr<CallLog> log_;
  std::int64_t frames_ = 0;
  bool closed_ = false;
};

}  // namespace

SimPlatform::SimPlatform(std::shared_ptr<ManualClock> clock, std::shared_ptr<CallLog> log)
    : clock_(std::move(clock)), log_(std::move(log)) {}

SimState SimPlatform::State() const {
  std::lock_guard lock(stateMu_);
  return state_;
}

SimView SimPlatform::View() const {
  std::lock_guard lock(stateMu_);
  return view_;
}

// --- driver side

void SimPlatform::Wake() {
  {
    std::lock_guard lock(loopMu_);
    wakePending_ = true;
  }
  loopCv_.notify_all();
}

int SimPlatform::SendEvents(const std::vector<std::string>& names) {
  int queued = 0;
  {
    std::lock_guard lock(loopMu_);
    if (events_ == nullptr) return 0;
    for (const std::string& n : names)
      if (events_->try_push(n)) ++queued;
    wakePending_ = true;
  }
  loopCv_.notify_all();
  return queued;
}

void SimPlatform::Advance(double seconds) {
  if (!(seconds > 0)) return;
  std::unique_lock lock(loopMu_);
  const double to = clock_->now() + seconds;
  if (running_) {
    advanceTo_ = to;
    loopCv_.notify_all();
    loopCv_.wait(lock, [&] { return !advanceTo_ || !running_; });
  }
  if (clock_->now() < to) clock_->set(to);
}

void SimPlatform::WaitIdle() {
  std::unique_lock lock(loopMu_);
  loopCv_.wait(lock, [&] { return !running_ || (!wakePending_ && !inStep_ && !advanceTo_); });
}

void SimPlatform::WaitStarted() {
  std::unique_lock lock(loopMu_);
  loopCv_.wait(lock, [&] { return firstStepDone_ || ended_; });
}

// --- the loop

bool SimPlatform::runStep(const StepFunc& step) {
  {
    std::lock_guard lock(loopMu_);
    inStep_ = true;
  }
  const bool more = step();
  {
    std::lock_guard lock(stateMu_);
    view_.steps += 1;
  }
  {
    std::lock_guard lock(loopMu_);
    inStep_ = false;
    firstStepDone_ = true;
  }
  loopCv_.notify_all();
  return more;
}

void SimPlatform::Run(StepFunc step, Queue<std::string>& events, ReadyFunc ready) {
  record("Run");
  Result<std::vector<std::string>> names = std::vector<std::string>{};
  {
    std::lock_guard lock(stateMu_);
    if (state_.hotkeyError) {
      names = fail(*state_.hotkeyError);
    } else if (state_.hotkeys) {
      // Registered in table order, whatever order the script listed them in.
      std::vector<std::string> keep;
      for (std::string_view h : HotkeyEvents)
        if (std::find(state_.hotkeys->begin(), state_.hotkeys->end(), h) != state_.hotkeys->end()) keep.emplace_back(h);
      names = keep;
    } else {
      names = std::vector<std::string>(HotkeyEvents.begin(), HotkeyEvents.end());
    }
    view_.hotkeys = names ? *names : std::vector<std::string>{};
    view_.running = true;
  }
  {
    std::lock_guard lock(loopMu_);
    running_ = true;
    events_ = &events;
  }
  ready(std::move(names));
  bool more = runStep(step);
  while (more) {
    std::unique_lock lock(loopMu_);
    loopCv_.wait(lock, [&] { return wakePending_ || advanceTo_; });
    if (advanceTo_) {
      const double to = *advanceTo_;
      lock.unlock();
      // Step times are computed from the start, so they do not drift.
      const double from = clock_->now();
      for (std::int64_t k = 1; more; ++k) {
        const double t = std::min(from + static_cast<double>(k) * StepInterval, to);
        clock_->set(t);
        more = runStep(step);
        if (t >= to) break;
      }
      lock.lock();
      advanceTo_.reset();
      lock.unlock();
      loopCv_.notify_all();
      continue;
    }
    wakePending_ = false;
    lock.unlock();
    more = runStep(step);
  }
  // Run's own clean-up: hotkeys unregistered, windows gone, the screen's
  // colours restored once more.
  {
    std::lock_guard lock(stateMu_);
    view_.hotkeys.clear();
    view_.overlayShown = false;
    view_.miniShown = false;
    view_.screen.reset();
    view_.running = false;
  }
  {
    std::lock_guard lock(loopMu_);
    running_ = false;
    ended_ = true;
    events_ = nullptr;
    advanceTo_.reset();
  }
  loopCv_.notify_all();
}

// --- Platform operations

Status SimPlatform::ApplyColor(const look::Look& l) {
  record(fmt::format("ApplyColor {} {} {} {}", l.Brightness, l.Contrast, l.Saturation, l.Warmth));
  std::lock_guard lock(stateMu_);
  if (state_.applyError) return fail(*state_.applyError);
  view_.screen = l;
  return {};
}

bool SimPlatform::Available() {
  record("Available", true);
  std::lock_guard lock(stateMu_);
  return state_.available;
}

void SimPlatform::Beep() { record("Beep"); }

std::pair<Target, bool> SimPlatform::CaptureTarget() {
  record("CaptureTarget", true);
  std::lock_guard lock(stateMu_);
  const Target& t = state_.target;
  if (!state_.front || state_.minimised || t.W() < 32 || t.H() < 32) return {Target{}, false};
  return {t, true};
}

std::string SimPlatform::DownloadsDir() {
  record("DownloadsDir", true);
  std::lock_guard lock(stateMu_);
  return state_.downloads;
}

bool SimPlatform::ForegroundIsRoblox() {
  record("ForegroundIsRoblox", true);
  std::lock_guard lock(stateMu_);
  return state_.front;
}

Result<img::RGB> SimPlatform::Grab(const Target& t) {
  record("Grab " + rect(t));
  std::lock_guard lock(stateMu_);
  if (t.W() <= 0 || t.H() <= 0) return fail("หน้าต่างเล็กเกินไป");
  if (state_.grabError) return fail(*state_.grabError);
  img::RGB image = img::NewRGB(static_cast<int>(t.W()), static_cast<int>(t.H()));
  for (int y = 0; y < image.H; ++y)
    for (int x = 0; x < image.W; ++x)
      for (int c = 0; c < 3; ++c) {
        int v = state_.grabColour[c];
        if (state_.grabGradient) v = v * (image.W - x) / image.W;
        image.Pix[(static_cast<std::size_t>(y) * image.W + x) * 3 + c] = static_cast<std::uint8_t>(v);
      }
  // An overlay over the same rectangle that grabs are not kept from seeing:
  // its picture, laid over the game.
  if (state_.grabFeedback && view_.overlayShown && view_.overlayTarget == t && view_.overlayLayer.W == image.W &&
      view_.overlayLayer.H == image.H)
    image.Over(view_.overlayLayer, 0, 0);
  return image;
}

bool SimPlatform::MiniAvailable() {
  record("MiniAvailable", true);
  std::lock_guard lock(stateMu_);
  return state_.miniAvailable;
}

void SimPlatform::MiniHide() {
  record("MiniHide");
  std::lock_guard lock(stateMu_);
  view_.miniShown = false;
}

bool SimPlatform::MiniShow(const Target& t, bool recording, bool stopping) {
  record(fmt::format("MiniShow {} {} {}", rect(t), recording, stopping));
  std::lock_guard lock(stateMu_);
  if (!state_.miniAvailable) return false;
  view_.miniShown = true;
  view_.miniRecording = recording;
  view_.miniStopping = stopping;
  return true;
}

bool SimPlatform::MiniVisible() {
  record("MiniVisible", true);
  std::lock_guard lock(stateMu_);
  return view_.miniShown;
}

Result<std::unique_ptr<capture::VideoWriter>> SimPlatform::NewVideo(const std::string& path, std::int64_t width,
                                                                    std::int64_t height, std::int64_t fps) {
  record(fmt::format("NewVideo {} {} {} {}", path, width, height, fps));
  {
    std::lock_guard lock(stateMu_);
    if (state_.videoError) return fail(*state_.videoError);
  }
  if (Status s = WriteFileAtomic(path, std::string_view()); !s) return fail(s.error());
  return std::unique_ptr<capture::VideoWriter>(
      std::make_unique<SimVideo>(path, width, height, std::max<std::int64_t>(fps, 1), log_));
}

Status SimPlatform::OpenFolder(const std::string& path) {
  record("OpenFolder " + path);
  {
    std::lock_guard lock(stateMu_);
    if (state_.openError) return fail(*state_.openError);
  }
  std::error_code ec;
  std::filesystem::create_directories(toPath(path), ec);
  if (ec) return fail(fmt::format("create {}: {}", path, ec.message()));
  return {};
}

bool SimPlatform::OverlayAvailable() {
  record("OverlayAvailable", true);
  std::lock_guard lock(stateMu_);
  return state_.overlayAvailable;
}

bool SimPlatform::OverlayExcluded() {
  record("OverlayExcluded", true);
  std::lock_guard lock(stateMu_);
  return state_.overlayExcluded;
}

void SimPlatform::OverlayHide() {
  record("OverlayHide");
  std::lock_guard lock(stateMu_);
  view_.overlayShown = false;
}

Status SimPlatform::OverlayShow(const Target& t, const img::Layer& layer) {
  record(fmt::format("OverlayShow {} {}x{}", rect(t), layer.W, layer.H));
  std::lock_guard lock(stateMu_);
  if (state_.overlayError) return fail(*state_.overlayError);
  if (!state_.overlayAvailable) return fail("ภาพซ้อนใช้ไม่ได้บนเครื่องนี้");
  view_.overlayShown = true;
  view_.overlayTarget = t;
  view_.overlayLayer = layer;
  return {};
}

Status SimPlatform::RestoreColor() {
  record("RestoreColor");
  std::lock_guard lock(stateMu_);
  if (state_.restoreError) return fail(*state_.restoreError);
  view_.screen.reset();
  return {};
}

}  // namespace kivra::sim
