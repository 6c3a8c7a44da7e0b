// The desktop program: finds its data folder, takes the page files carried
// with it, makes the App and runs the window until it closes.
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#include <csignal>
#endif

#include "app/app.hpp"
#include "app/page_files.hpp"
#include "app/update/install.hpp"
#include "app/update/stage.hpp"
#include "app/shell/window_shell.hpp"
#include "engine/core/file.hpp"
#include "engine/core/log.hpp"
#include "engine/core/memory.hpp"
#include "platform/system.hpp"

#if KIVRA_HAVE_VIDEO_FFMPEG
#include "platform/linux/video/ffmpeg_writer.hpp"
#endif
#if KIVRA_HAVE_VIDEO_MF
#include "platform/windows/video/mf_writer.hpp"
#endif

namespace {

using namespace kivra;

// The data folder, made with its parents (0755).
Result<std::string> dataFolder() {
  UserEnvironment env = SystemEnvironment();
  if (!toPath(ConfigDir(env)).is_absolute())
    return fail(env.Rules == FolderRules::Windows ? "the user's application-data folder is not known (APPDATA)"
                                                  : "the user's configuration folder is not known (HOME)");
  std::string dir = app::DataDir(env);
  std::error_code ec;
  std::filesystem::path p = toPath(dir);
  std::filesystem::create_directories(p, ec);
  if (ec) return fail(dir + ": " + ec.message());
  std::filesystem::permissions(p, std::filesystem::perms(0755), ec);
  return dir;
}

capture::VideoFactory videoWriter() {
#if KIVRA_HAVE_VIDEO_FFMPEG
  return video::NewFFmpegWriter;
#elif KIVRA_HAVE_VIDEO_MF
  return video::NewMFWriter;
#else
  return {};
#endif
}

#if !defined(_WIN32)
// SIGTERM, SIGINT and SIGHUP (the session ending, Ctrl+C in a terminal)
// close the window like the user does, so shutdown runs: the engine stops,
// the screen's colours come back and app.pid goes. The handler only writes
// a byte to a pipe; a thread of ours reads it and asks the window to close.
int quitPipe[2] = {-1, -1};

extern "C" void onQuitSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(quitPipe[1], &byte, 1);
}

class QuitOnSignal {
 public:
  // Wraps the handlers so that the window is known while it is open.
  explicit QuitOnSignal(shell::Handlers& h) {
    if (::pipe2(quitPipe, O_CLOEXEC) != 0) return;
    auto startup = std::move(h.startup);
    h.startup = [this, startup = std::move(startup)](shell::Window& w) {
      if (startup) startup(w);
      std::lock_guard lock(mu_);
      window_ = &w;
      if (asked_) w.Quit();  // the signal came while the window was opening
    };
    auto shutdown = std::move(h.shutdown);
    h.shutdown = [this, shutdown = std::move(shutdown)] {
      {
        std::lock_guard lock(mu_);
        window_ = nullptr;
      }
      if (shutdown) shutdown();
    };
    reader_ = std::thread([this] {
      char byte = 0;
      while (::read(quitPipe[0], &byte, 1) == 1 && byte == 1) {
        std::lock_guard lock(mu_);
        logf("closing the window: the system asked the program to end");
        asked_ = true;
        if (window_) window_->Quit();
      }
    });
    struct sigaction sa {};
    sa.sa_handler = onQuitSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
  }
  ~QuitOnSignal() {
    if (!reader_.joinable()) return;
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
    const char end = 0;
    [[maybe_unused]] const ssize_t n = ::write(quitPipe[1], &end, 1);
    reader_.join();
    ::close(quitPipe[0]);
    ::close(quitPipe[1]);
  }
  QuitOnSignal(const QuitOnSignal&) = delete;
  QuitOnSignal& operator=(const QuitOnSignal&) = delete;

 private:
  std::mutex mu_;
  shell::Window* window_ = nullptr;
  bool asked_ = false;
  std::thread reader_;
};
#endif

int run(std::vector<std::string> args) {
  TuneAllocator();
  auto dir = dataFolder();
  if (!dir) {
    logf("find data folder: {}", dir.error().message);
    return 1;
  }
  // The self-install step and the update hand-off may end this process in
  // favour of another copy of the program.
  {
    update::System sys = update::SystemNow(args);
    sys.version = app::ThisBuild().version;
    if (update::settleLocation(sys, *dir)) return 0;
    if (update::startupUpdate(sys, *dir)) return 0;
  }
  auto files = app::FrontendFiles();
  if (!files) {
    logf("load frontend: {}", files.error().message);
    return 1;
  }
  app::AppOptions options;
  options.platform = [] {
    platform::SystemOptions o;
    o.video = videoWriter();
    return platform::NewSystemPlatform(std::move(o));
  };
  std::unique_ptr<app::App> a = app::App::newApp(*dir, std::move(options));

  shell::WindowOptions w;  // title, sizes, background and frame theme
  w.userDataDir = fromPath(toPath(*dir) / "webview");
  w.singleInstanceId = std::string(app::SingleInstanceId);
  w.args = std::move(args);
  w.files = std::move(*files);
  w.contentSecurityPolicy = app::PagePolicy();
  shell::Handlers handlers = a->handlers();
  Status st = [&] {
#if !defined(_WIN32)
    QuitOnSignal quitOnSignal(handlers);
#endif
    return shell::Run(w, std::move(handlers));
  }();
  a->shutdown();  // when the shell ended without its shutdown call
  if (!st) {
    logf("run: {}", st.error().message);
    return 1;
  }
  return 0;
}

}  // namespace

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>

#include "engine/core/utf16.hpp"

// A GUI program: the arguments come from the system as UTF-16.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  std::vector<std::string> args;
  int n = 0;
  if (wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &n)) {
    for (int i = 1; i < n; ++i) args.push_back(kivra::Narrow(argv[i]));
    LocalFree(argv);
  }
  return run(std::move(args));
}
#else
int main(int argc, char** argv) { return run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
