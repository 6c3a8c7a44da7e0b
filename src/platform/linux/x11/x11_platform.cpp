// The Platform on an X11 desktop. Two connections to the server: the loop's
// (Run's thread: hotkeys, the overlay, the mini bar, the screen colour) and
// one for the queries that any thread may make (the game's window and screen
// grabs), kept to one thread at a time by a lock.
#include "platform/linux/x11/x11_platform.hpp"

#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <sys/wait.h>
#include "platform/linux/x11/x_headers.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "engine/core/file.hpp"
#include "engine/core/log.hpp"
#include "engine/core/user_dirs.hpp"
#include "platform/linux/x11/game_window.hpp"
#include "platform/linux/x11/grabber.hpp"
#include "platform/linux/x11/hotkeys.hpp"
#include "platform/linux/x11/mini_bar.hpp"
#include "platform/linux/x11/overlay.hpp"
#include "platform/linux/x11/screen_colour.hpp"
#include "platform/linux/x11/x_conn.hpp"

extern char** environ;

namespace kivra::x11 {

namespace {

// The loop's pace while nothing happens.
constexpr int IdleStepMs = 15;

double screenScale(Display* d) {
  const char* res = XResourceManagerString(d);
  std::optional<double> dpi = res != nullptr ? XftDpi(res) : std::nullopt;
  return MiniScaleForDpi(dpi.value_or(96.0));
}

class X11Platform final : public Platform {
 public:
  X11Platform(platform::SystemOptions options, X11Options x11) : options_(std::move(options)) {
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) logf("x11: no wake-up descriptor ({}); commands wait for the next step", systemMessage(errno));
    query_ = Connection::Open(x11.Display);
    loop_ = Connection::Open(x11.Display);
    if (!query_ || !loop_) {
      logf("x11: cannot open the display {}", x11.Display.empty() ? "(DISPLAY)" : x11.Display);
      return;
    }
    finder_.emplace(query_.get());
    grabber_.emplace(query_.get());
    std::string file = x11.ColourFile.empty() ? SavedColourPath(DisplayString(loop_.get())) : x11.ColourFile;
    colour_.emplace(loop_.get(), file, x11.TrustRamps);
    // A run that was killed with the look on the screen left its saved
    // colours behind: they go back before anything else.
    colour_->RecoverLeftover();
    overlayOk_ = CompositorRuns(loop_.get());
    if (overlayOk_) {
      XVisualInfo want{};
      overlayOk_ = XMatchVisualInfo(loop_.get(), DefaultScreen(loop_.get()), 32, TrueColor, &want) != 0;
    }
  }

  ~X11Platform() override {
    // Run cleans up; this covers a platform that never ran.
    mini_.reset();
    overlay_.reset();
    hotkeys_.reset();
    colour_.reset();
    if (wakeFd_ >= 0) close(wakeFd_);
  }

  Status ApplyColor(const look::Look& look) override {
    if (!colour_) return fail(NoColourText);
    return colour_->Apply(look::Matrix(look));
  }

  bool Available() override { return static_cast<bool>(query_); }

  void Beep() override {
    if (!loop_) return;
    XBell(loop_.get(), 0);
    XFlush(loop_.get());
  }

  std::pair<Target, bool> CaptureTarget() override {
    std::lock_guard lock(queryMu_);
    if (!finder_) return {Target{}, false};
    return finder_->CaptureTarget();
  }

  std::string DownloadsDir() override { return UserDownloadsDir(SystemEnvironment()); }

  bool ForegroundIsRoblox() override {
    std::lock_guard lock(queryMu_);
    return finder_ && finder_->ForegroundIsGame();
  }

  Result<img::RGB> Grab(const Target& target) override {
    std::lock_guard lock(queryMu_);
    if (!grabber_) {
      if (target.W() <= 0 || target.H() <= 0) return fail("หน้าต่างเล็กเกินไป");
      return fail("อ่านภาพหน้าจอไม่ได้");
    }
    return grabber_->Grab(target);
  }

  bool MiniAvailable() override {
    if (!loop_) return false;
    return !running_ || (mini_ && mini_->Made());
  }
  void MiniHide() override {
    if (mini_) mini_->Hide();
  }
  bool MiniShow(const Target& target, bool recording, bool stopping) override {
    return mini_ && mini_->Show(target, recording, stopping);
  }
  bool MiniVisible() override { return mini_ && mini_->Visible(); }

  Result<std::unique_ptr<capture::VideoWriter>> NewVideo(const std::string& path, std::int64_t width,
                                                         std::int64_t height, std::int64_t fps) override {
    if (!options_.video) return fail("บันทึกวิดีโอไม่ได้ในรุ่นนี้ (ไม่มีตัวเขียนวิดีโอ)");
    return options_.video(path, width, height, fps);
  }

  Status OpenFolder(const std::string& path) override {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::absolute(toPath(path), ec);
    if (ec) return fail(fmt::format("{}: {}", path, ec.message()));
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail(fmt::format("{}: {}", path, ec.message()));
    // The desktop's default file manager, given the folder as one argument
    // (absolute, so never taken for an option); no shell in between.
    std::string folder = dir.string();
    char prog[] = "xdg-open";
    char* argv[] = {prog, folder.data(), nullptr};
    pid_t pid = 0;
    if (int err = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ); err != 0)
      return fail(fmt::format("xdg-open: {}", systemMessage(err)));
    // Reaped in the background: the opener may run for as long as it likes.
    std::thread([pid] {
      int status = 0;
      waitpid(pid, &status, 0);
    }).detach();
    return {};
  }

  bool OverlayAvailable() override { return overlayOk_ && (!running_ || (overlay_ && overlay_->Made())); }
  bool OverlayExcluded() override { return false; }
  void OverlayHide() override {
    if (overlay_) overlay_->Hide();
  }
  Status OverlayShow(const Target& target, const img::Layer& layer) override {
    if (!overlay_ || !overlay_->Made()) return fail("ภาพซ้อนใช้ไม่ได้บนเครื่องนี้");
    return overlay_->Show(target, layer);
  }

  Status RestoreColor() override {
    if (!colour_) return {};
    return colour_->Restore();
  }

  std::string HotkeyName(std::string_view event) override {
    if (hotkeys_) return hotkeys_->Label(event);
    for (const HotkeyRow& row : HotkeyTable)
      if (row.Event == event) return HotkeyLabel(row.Key, false);
    return {};
  }

  void Wake() override {
    if (wakeFd_ < 0) return;
    // A full counter (never in practice) already means "wake up".
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
  }

  void Run(StepFunc step, Queue<std::string>& events, ReadyFunc ready) override {
    if (!loop_) {
      ready(fail("ไม่มีหน้าจอ X11"));
      // Without a display the engine still runs (captures fail, the colour
      // refuses); the loop keeps its pace.
      while (step()) waitFor(-1);
      return;
    }
    Display* d = loop_.get();
    running_ = true;
    events_ = &events;
    if (overlayOk_) overlay_ = std::make_unique<Overlay>(d);
    mini_ = std::make_unique<MiniBar>(d, screenScale(d));
    hotkeys_ = std::make_unique<Hotkeys>(d);
    std::vector<std::string> names = hotkeys_->Register();
    XFlush(d);
    ready(std::move(names));
    const int fd = ConnectionNumber(d);
    while (true) {
      while (XPending(d) > 0) {
        XEvent e;
        XNextEvent(d, &e);
        dispatch(e);
      }
      if (!step()) break;
      XFlush(d);
      if (XPending(d) == 0) waitFor(fd);
    }
    // Nothing of ours stays: key grabs, windows, the screen's colours.
    hotkeys_.reset();
    overlay_.reset();
    mini_.reset();
    if (colour_) colour_->Stop();
    XSync(d, False);
    events_ = nullptr;
    running_ = false;
  }

 private:
  // Sleeps until the X connection x (when ≥ 0) has input, Wake was called,
  // or the idle step's 15 ms have passed.
  void waitFor(int x) {
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {x, POLLIN, 0}};
    if (poll(fds, 2, IdleStepMs) > 0 && (fds[0].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] ssize_t n = read(wakeFd_, &count, sizeof count);
    }
  }

  void dispatch(XEvent& e) {
    if (e.type == MappingNotify) {
      XRefreshKeyboardMapping(&e.xmapping);
      if (hotkeys_ && e.xmapping.request != MappingPointer) hotkeys_->Remap();
      return;
    }
    if (e.type == KeyPress || e.type == KeyRelease) {
      if (!hotkeys_) return;
      std::string_view name = hotkeys_->Handle(e);
      if (!name.empty() && events_ != nullptr) (void)events_->try_push(std::string(name));
      return;
    }
    if (mini_ && e.xany.window == mini_->window()) {
      mini_->Handle(e, events_);
      return;
    }
    if (overlay_ && e.xany.window == overlay_->window() && e.type == Expose && e.xexpose.count == 0) overlay_->Redraw();
  }

  platform::SystemOptions options_;
  std::mutex queryMu_;
  Connection query_;
  std::optional<GameFinder> finder_;
  std::optional<Grabber> grabber_;

  Connection loop_;
  std::optional<ScreenColour> colour_;
  std::unique_ptr<Overlay> overlay_;
  std::unique_ptr<MiniBar> mini_;
  std::unique_ptr<Hotkeys> hotkeys_;
  bool overlayOk_ = false;
  std::atomic<bool> running_ = false;  // inside Run
  Queue<std::string>* events_ = nullptr;
  int wakeFd_ = -1;  // an eventfd: Wake's signal to the waiting loop
};

}  // namespace

std::unique_ptr<Platform> NewX11Platform(platform::SystemOptions options, X11Options x11) {
  return std::make_unique<X11Platform>(std::move(options), std::move(x11));
}

}  // namespace kivra::x11

namespace kivra::platform {

std::unique_ptr<Platform> NewSystemPlatform(SystemOptions options) {
  return x11::NewX11Platform(std::move(options), {});
}

}  // namespace kivra::platform
