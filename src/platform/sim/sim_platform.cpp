#include "platform/sim/sim_platform.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <filesystem>
#include <thread>

#include "engine/core/file.hpp"

namespace kivra::sim {

namespace {

std::string rect(const Target& t) { return fmt::format("{} {} {} {}", t.L, t.T, t.R, t.B); }

// A video writer that records what it was given into the platform's video
// list. Over a real writer (a factory's) it forwards every call; alone it is
// the fake: the file exists from the start (as a real writer's would) and
// holds a one-line summary once closed.
class SimVideo final : public capture::VideoWriter {
 public:
  SimVideo(std::unique_ptr<capture::VideoWriter> inner, std::size_t index, std::string path, std::int64_t w,
           std::int64_t h, std::int64_t fps, std::optional<std::string> writeError,
           std::optional<std::string> closeError, std::shared_ptr<ManualClock> clock, std::shared_ptr<CallLog> log,
           std::mutex& mu, std::shared_ptr<std::vector<VideoRecord>> videos)
      : inner_(std::move(inner)),
        index_(index),
        path_(std::move(path)),
        w_(w),
        h_(h),
        fps_(fps),
        writeError_(std::move(writeError)),
        closeError_(std::move(closeError)),
        clock_(std::move(clock)),
        log_(std::move(log)),
        mu_(mu),
        videos_(std::move(videos)) {}

  void Abort() override {
    log_->add("Video.Abort", false);
    if (closed_) return;  // after Close: nothing left to stop
    closed_ = true;
    change([](VideoRecord& r) { r.aborted = true; });
    if (inner_) inner_->Abort();
  }
  Status Close() override {
    log_->add("Video.Close", false);
    if (closed_) return fail("ปิดไฟล์วิดีโอไปแล้ว");
    closed_ = true;
    change([](VideoRecord& r) { r.closed = true; });
    if (closeError_) {
      if (inner_) inner_->Abort();
      return fail(*closeError_);
    }
    if (inner_) return inner_->Close();
    return WriteFileAtomic(path_, fmt::format("sim video {}x{} at {} fps, {} frames\n", w_, h_, fps_, frames_));
  }
  Status Write(const img::RGB& image, std::int64_t count) override {
    if (image.W != w_ || image.H != h_) return fail("ขนาดภาพเปลี่ยนระหว่างอัด");
    if (closed_) return fail("ปิดไฟล์วิดีโอไปแล้ว");
    const std::int64_t n = std::max<std::int64_t>(count, 1);
    const double at = clock_->now();
    change([&](VideoRecord& r) { r.writes.push_back({n, at}); });
    if (writeError_) return fail(*writeError_);
    if (inner_)
      if (Status s = inner_->Write(image, n); !s) return s;
    frames_ += n;
    return {};
  }

 private:
  template <class F>
  void change(F&& f) {
    std::lock_guard lock(mu_);
    f((*videos_)[index_]);
  }

  std::unique_ptr<capture::VideoWriter> inner_;
  std::size_t index_;
  std::string path_;
  std::int64_t w_, h_, fps_;
  std::optional<std::string> writeError_, closeError_;
  std::shared_ptr<ManualClock> clock_;
  std::shared_ptr<CallLog> log_;
  std::mutex& mu_;
  std::shared_ptr<std::vector<VideoRecord>> videos_;
  std::int64_t frames_ = 0;
  bool closed_ = false;
};

}  // namespace

std::int64_t VideoRecord::slots() const {
  std::int64_t n = 0;
  for (const Write& w : writes) n += w.count;
  return n;
}

SimPlatform::SimPlatform(std::shared_ptr<ManualClock> clock, std::shared_ptr<CallLog> log)
    : clock_(std::move(clock)), log_(std::move(log)) {}

std::vector<VideoRecord> SimPlatform::Videos() const {
  std::lock_guard lock(stateMu_);
  return *videos_;
}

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
  if (clock_->now() < to) {
    clock_->WaitSettled();
    clock_->set(to);
    clock_->WaitSettled();
  }
}

void SimPlatform::WaitIdle() {
  {
    std::unique_lock lock(loopMu_);
    loopCv_.wait(lock, [&] { return !running_ || (!wakePending_ && !inStep_ && !advanceTo_); });
  }
  // A capture the last step started runs to its first sleep (or its end);
  // it never wakes the loop, so the loop stays idle meanwhile.
  clock_->WaitSettled();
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
  // Whatever the step set going on the clock (a capture started or told to
  // stop) runs now, to its next sleep or its end, before anything else.
  clock_->WaitSettled();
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
  loopThread_.store(std::this_thread::get_id());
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
        // Background work finishes what it does at this time before the
        // clock moves, and what the new time wakes before the step.
        clock_->WaitSettled();
        clock_->set(t);
        clock_->WaitSettled();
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
  runEnded_.store(true);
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
  double seconds = 0;
  {
    std::lock_guard lock(stateMu_);
    seconds = state_.grabSeconds;
  }
  // A slow screen copy: the capture worker waits on the virtual clock. (The
  // loop thread, which moves the clock, never waits on it.)
  // Once Run has ended the clock moves no more, so the wait ends then too.
  if (seconds > 0 && std::this_thread::get_id() != loopThread_.load())
    clock_->sleepUntil(clock_->now() + seconds, &runEnded_);
  std::lock_guard lock(stateMu_);
  const std::int64_t number = ++view_.grabs;
  if (state_.moveAfterGrab && number == *state_.moveAfterGrab) {
    state_.target.L += 10;
    state_.target.R += 10;
  }
  if (state_.loseAfterGrab && number == *state_.loseAfterGrab) state_.front = false;
  if (t.W() <= 0 || t.H() <= 0) return fail("หน้าต่างเล็กเกินไป");
  if (state_.grabError && number >= state_.grabErrorFrom) return fail(*state_.grabError);
  img::RGB image = img::NewRGB(static_cast<int>(t.W()), static_cast<int>(t.H()));
  // Every row is the same: one is made, then copied.
  const std::size_t rowBytes = static_cast<std::size_t>(image.W) * 3;
  for (int x = 0; x < image.W; ++x)
    for (int c = 0; c < 3; ++c) {
      int v = state_.grabColour[c];
      if (state_.grabGradient) v = v * (image.W - x) / image.W;
      image.Pix[static_cast<std::size_t>(x) * 3 + c] = static_cast<std::uint8_t>(v);
    }
  for (int y = 1; y < image.H; ++y)
    std::copy_n(image.Pix.begin(), rowBytes, image.Pix.begin() + static_cast<std::ptrdiff_t>(rowBytes * y));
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

// The bar's calls are logged as changes only when they change what is on
// the screen; the controller repeats them every step, and the repeats are
// logged as queries (seen with "all").
void SimPlatform::MiniHide() {
  std::lock_guard lock(stateMu_);
  record("MiniHide", !view_.miniShown);
  view_.miniShown = false;
}

bool SimPlatform::MiniShow(const Target& t, bool recording, bool stopping) {
  std::lock_guard lock(stateMu_);
  const bool same =
      view_.miniShown && view_.miniTarget == t && view_.miniRecording == recording && view_.miniStopping == stopping;
  record(fmt::format("MiniShow {} {} {}", rect(t), recording, stopping), same || !state_.miniAvailable);
  if (!state_.miniAvailable) return false;
  view_.miniShown = true;
  view_.miniTarget = t;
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
  SimState s = State();
  if (s.videoError) return fail(*s.videoError);
  fps = std::max<std::int64_t>(fps, 1);
  std::unique_ptr<capture::VideoWriter> inner;
  if (s.videoFactory) {
    auto made = s.videoFactory(path, width, height, fps);
    if (!made) return fail(made.error());
    inner = std::move(*made);
  } else if (Status w = WriteFileAtomic(path, std::string_view()); !w) {
    return fail(w.error());
  }
  std::size_t index = 0;
  {
    std::lock_guard lock(stateMu_);
    index = videos_->size();
    videos_->push_back(VideoRecord{path, width, height, fps, {}, false, false});
  }
  return std::unique_ptr<capture::VideoWriter>(std::make_unique<SimVideo>(std::move(inner), index, path, width, height,
                                                                          fps, s.videoWriteError, s.videoCloseError,
                                                                          clock_, log_, stateMu_, videos_));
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
