// The real window shell with Debian's chromium on a private Xvfb display
// with a window manager: the test page reports through the bridge what the
// tests look for; the window is checked with the X tools from outside.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/shell/window_shell.hpp"
#include "embedded/ShellTestPages.hpp"
#include "support/scratch_dir.hpp"
#include "desktop_env.hpp"

namespace kivra::shell {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using test_support::commandOutput;

test_support::DesktopEnvironment* desktop = nullptr;

// Real-time bound for waits on the browser (a failure bound, not a measured
// time): generous, as the machine is shared.
constexpr auto kWait = 30s;

class ShellHarness {
 public:
  ShellHarness() {
    options_.userDataDir = dir_.file("profile");
    options_.files = embedded::ShellTestPages();
    options_.singleInstanceId = "test-" + std::to_string(::getpid());
    options_.args = {"kivra-service"};
    // The lock's folder and the recorder that stands in for the system
    // browser are the test's own.
    runtime_ = dir_.file("run");
    std::filesystem::create_directories(runtime_);
    ::chmod(runtime_.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    opened_ = dir_.file("opened.txt");
    const std::string recorder = dir_.file("open-url");
    std::ofstream(recorder) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened_ << "'\n";
    ::chmod(recorder.c_str(), 0755);
    ::setenv("KIVRA_OPEN_URL", recorder.c_str(), 1);

    handlers_.startup = [this](Window& w) {
      std::lock_guard lock(mu_);
      ++startups_;
      window_ = &w;
      cv_.notify_all();
    };
    handlers_.shutdown = [this] {
      std::lock_guard lock(mu_);
      ++shutdowns_;
      window_ = nullptr;  // gone once Run returns
    };
    handlers_.call = [this](const std::string& name, const json& args) -> CallResult { return call(name, args); };
    handlers_.secondInstance = [this](std::vector<std::string> args, std::string dir) {
      {
        std::lock_guard lock(mu_);
        handOvers_.push_back({std::move(args), std::move(dir)});
        cv_.notify_all();
      }
      // What the program does on a second start: bring the window forward.
      window_->Unminimise();
      window_->ShowApplication();
      window_->Show();
    };
  }

  ~ShellHarness() {
    {
      std::lock_guard lock(mu_);
      if (window_) window_->Quit();
    }
    if (runner_.joinable()) runner_.join();
  }

  void Start() {
    runner_ = std::thread([this] {
      Status result = Run(options_, handlers_);
      std::lock_guard lock(mu_);
      result_ = result;
      cv_.notify_all();
    });
  }

  // Starts and waits for the page's first report.
  json StartAndLoad() {
    Start();
    auto loaded = WaitReport("loaded");
    EXPECT_TRUE(loaded) << "the page did not load";
    return loaded.value_or(json());
  }

  std::optional<json> WaitReport(const std::string& name) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, kWait, [&] { return reports_.count(name) > 0 || result_.has_value(); })) return {};
    auto it = reports_.find(name);
    if (it == reports_.end()) return {};
    return it->second;
  }

  bool HasReport(const std::string& name) {
    std::lock_guard lock(mu_);
    return reports_.count(name) > 0;
  }

  // Runs a step of the test page and gives its result.
  json Do(const std::string& step, json arg = nullptr) {
    Window* w = window();
    if (!w) return "no window";
    {
      std::lock_guard lock(mu_);
      reports_.erase(step);
    }
    w->Emit("do", json{{"step", step}, {"arg", std::move(arg)}}.dump());
    return WaitReport(step).value_or(json("no answer"));
  }

  std::optional<Status> WaitEnd(std::chrono::seconds time = kWait) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, time, [&] { return result_.has_value(); });
    if (result_ && runner_.joinable()) {
      lock.unlock();
      runner_.join();
      lock.lock();
    }
    return result_;
  }

  Window* window() {
    std::lock_guard lock(mu_);
    return window_;
  }
  int startups() {
    std::lock_guard lock(mu_);
    return startups_;
  }
  int shutdowns() {
    std::lock_guard lock(mu_);
    return shutdowns_;
  }
  std::vector<std::string> Opened() {
    std::ifstream in(opened_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::vector<std::string> WaitOpened(std::size_t count) {
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (Opened().size() < count && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
    return Opened();
  }
  std::vector<std::pair<std::vector<std::string>, std::string>> WaitHandOvers() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, kWait, [&] { return !handOvers_.empty(); });
    return handOvers_;
  }
  int echoes() {
    std::lock_guard lock(mu_);
    return echoes_;
  }

  WindowOptions& options() { return options_; }
  Handlers& handlers() { return handlers_; }
  const test_support::ScratchDir& dir() const { return dir_; }

 private:
  CallResult call(const std::string& name, const json& args) {
    if (name == "report") {
      std::lock_guard lock(mu_);
      reports_[args.at(0).get<std::string>()] = args.size() > 1 ? args[1] : json();
      cv_.notify_all();
      return "null";
    }
    if (name == "echo") {
      std::lock_guard lock(mu_);
      ++echoes_;
      return args.at(0).dump();
    }
    if (name == "fail") return std::unexpected("ไม่สำเร็จ: \"ทดสอบ\" </script>");
    if (name == "slow") {
      // Held until the fast call has been handled: a shell that ran calls
      // one at a time would never get there.
      std::unique_lock lock(mu_);
      const bool released = cv_.wait_for(lock, 15s, [&] { return fastDone_; });
      return released ? "\"released\"" : "\"timed out\"";
    }
    if (name == "fast") {
      std::lock_guard lock(mu_);
      fastDone_ = true;
      cv_.notify_all();
      return "\"fast\"";
    }
    return std::unexpected("unknown call " + name);
  }

  test_support::ScratchDir dir_{"kivra-shell"};
  std::string runtime_;
  std::string opened_;
  WindowOptions options_;
  Handlers handlers_;
  std::thread runner_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, json> reports_;
  std::vector<std::pair<std::vector<std::string>, std::string>> handOvers_;
  Window* window_ = nullptr;
  int startups_ = 0;
  int shutdowns_ = 0;
  int echoes_ = 0;
  bool fastDone_ = false;
  std::optional<Status> result_;
};

// The browser process this test started: the child of ours that reads the
// DevTools pipe. The display's own processes (Xvfb, openbox, their watcher)
// are children too, and process ids wrap around on a busy machine, so the
// order of the ids tells nothing.
pid_t browserPid() {
  const pid_t self = ::getpid();
  DIR* proc = ::opendir("/proc");
  pid_t found = -1;
  while (dirent* e = proc ? ::readdir(proc) : nullptr) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), {});
    const auto close = all.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(all.substr(close + 2));
    char state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent != self) continue;
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
    const std::string args((std::istreambuf_iterator<char>(cmdline)), {});
    if (args.find(std::string("--remote-debugging-pipe") + '\0') != std::string::npos) found = pid;
  }
  if (proc) ::closedir(proc);
  return found;
}

// Visible top-level windows of the process, as the X tools see them.
std::string visibleWindows(pid_t pid) {
  return commandOutput("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null");
}

std::string windowState(pid_t pid) {
  const std::string ids = commandOutput("xdotool search --pid " + std::to_string(pid) + " 2>/dev/null");
  std::string all;
  std::istringstream in(ids);
  for (std::string id; in >> id;) {
    all += commandOutput("xprop -id " + id + " WM_STATE _NET_WM_STATE 2>/dev/null");
  }
  return all;
}

template <class F>
bool eventually(F&& condition) {
  const auto until = std::chrono::steady_clock::now() + kWait;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

TEST(ShellDesktop, PageLoadsFromEmbeddedFilesUnderItsPolicy) {
  ShellHarness shell;
  json loaded = shell.StartAndLoad();
  EXPECT_EQ(loaded["title"], "KIVRA SERVICE");
  EXPECT_EQ(shell.startups(), 1);
  // The module script ran; the inline one was blocked by the policy.
  EXPECT_FALSE(shell.HasReport("inline-ran"));
  json outside = shell.Do("outside");
  EXPECT_EQ(outside["fetch"], "refused");
  EXPECT_EQ(outside["img"], "refused");
  EXPECT_EQ(outside["own"], "text/css; charset=utf-8");
  EXPECT_EQ(outside["missing"], 404);
  EXPECT_EQ(shell.Do("replaceBridge"), "function");
  EXPECT_TRUE(shell.Opened().empty()) << "refused requests must not open anything";

  // The page is on the screen: a point of the window's lower part shows the
  // page's background colour, at the window's size.
  const pid_t pid = browserPid();
  std::string id;
  ASSERT_TRUE(eventually([&] {
    id = commandOutput("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null");
    return !id.empty();
  }));
  id = id.substr(0, id.find('\n'));
  const std::string geometry = commandOutput("xdotool getwindowgeometry --shell " + id);
  std::map<std::string, int> g;
  std::istringstream lines(geometry);
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) g[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
  }
  EXPECT_EQ(g["WIDTH"], 1180) << geometry;
  EXPECT_EQ(g["HEIGHT"], 780) << geometry;
  const std::string pixel = fmt::format("import -window root -crop 1x1+{}+{} txt:- 2>/dev/null", g["X"] + g["WIDTH"] / 2,
                                        g["Y"] + g["HEIGHT"] / 2);
  EXPECT_TRUE(eventually([&] { return commandOutput(pixel).find("srgb(243,248,251)") != std::string::npos; }))
      << commandOutput(pixel);
  if (const char* shot = std::getenv("KIVRA_SHELL_SCREENSHOT")) {
    commandOutput(fmt::format("import -window root '{}'", shot));
  }
}

TEST(ShellDesktop, CallsAnswerRejectAndRunConcurrently) {
  ShellHarness shell;
  shell.StartAndLoad();
  const json data = {{"text", "ไทย \"quoted\" </script><script>alert(1)</script>"},
                     {"list", {1, 2.5, nullptr, true}},
                     {"line", "a\u2028b"}};
  EXPECT_EQ(shell.Do("echo", data), data);
  EXPECT_EQ(shell.Do("reject"), "ไม่สำเร็จ: \"ทดสอบ\" </script>");
  json concurrent = shell.Do("concurrent");
  EXPECT_EQ(concurrent["fast"], "fast");
  EXPECT_EQ(concurrent["slow"], "released") << "the slow call held the fast one";
  // Broken calls are refused in the page or by the shell, never reach the
  // handler, and the program goes on.
  const int echoes = shell.echoes();
  EXPECT_NE(shell.Do("tooBig"), "resolved");
  EXPECT_NE(shell.Do("badName"), "resolved");
  EXPECT_EQ(shell.echoes(), echoes);
  EXPECT_EQ(shell.Do("echo", 7), 7);
}

TEST(ShellDesktop, LinksToTheWebOpenInTheSystemBrowser) {
  ShellHarness shell;
  const std::string token = shell.StartAndLoad()["token"];
  EXPECT_EQ(shell.Do("clickBlank"), token);
  EXPECT_EQ(shell.Do("windowOpen"), "null");
  EXPECT_EQ(shell.Do("clickHere"), token);
  auto opened = shell.WaitOpened(3);
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.org/blank", "https://example.org/opened",
                                              "https://example.org/here"}));
  // A navigation the bridge does not see is refused by the interception;
  // the page stays (same token) and the address goes outside.
  EXPECT_EQ(shell.Do("navigate"), token);
  opened = shell.WaitOpened(4);
  ASSERT_EQ(opened.size(), 4u);
  EXPECT_EQ(opened[3], "https://example.org/navigated");
  std::this_thread::sleep_for(300ms);  // let a wrong navigation happen if it would
  EXPECT_EQ(shell.Do("token"), token);
}

TEST(ShellDesktop, WindowOperationsChangeTheXWindow) {
  ShellHarness shell;
  shell.StartAndLoad();
  const pid_t pid = browserPid();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(eventually([&] { return !visibleWindows(pid).empty(); }));
  Window* w = shell.window();
  EXPECT_FALSE(w->IsMinimised());

  w->Minimise();
  EXPECT_TRUE(eventually([&] { return w->IsMinimised(); }));
  EXPECT_NE(windowState(pid).find("Iconic"), std::string::npos) << windowState(pid);
  w->Unminimise();
  EXPECT_TRUE(eventually([&] { return !w->IsMinimised(); }));
  EXPECT_NE(windowState(pid).find("Normal"), std::string::npos) << windowState(pid);

  w->Hide();
  EXPECT_TRUE(eventually([&] { return visibleWindows(pid).empty(); }));
  w->Show();
  EXPECT_TRUE(eventually([&] { return !visibleWindows(pid).empty(); }));

  w->SetAlwaysOnTop(true);
  EXPECT_TRUE(eventually([&] { return windowState(pid).find("_NET_WM_STATE_ABOVE") != std::string::npos; }));
  w->SetAlwaysOnTop(false);
  EXPECT_TRUE(eventually([&] { return windowState(pid).find("_NET_WM_STATE_ABOVE") == std::string::npos; }));

  // The page still answers after all that.
  EXPECT_EQ(shell.Do("echo", "ok"), "ok");
}

TEST(ShellDesktop, SecondStartHandsOverAndBringsTheWindowForward) {
  ShellHarness shell;
  shell.StartAndLoad();
  const pid_t pid = browserPid();
  Window* w = shell.window();
  w->Minimise();
  ASSERT_TRUE(eventually([&] { return w->IsMinimised(); }));

  WindowOptions second = shell.options();
  second.args = {"kivra-service", "--settled", "ไฟล์.json"};
  int calls = 0;
  Handlers counting;
  counting.startup = [&](Window&) { ++calls; };
  counting.shutdown = [&] { ++calls; };
  Status handed = shell::Run(second, counting);
  EXPECT_TRUE(handed) << (handed ? "" : handed.error().message);
  EXPECT_EQ(calls, 0) << "the second copy ran handlers";

  auto handOvers = shell.WaitHandOvers();
  ASSERT_EQ(handOvers.size(), 1u);
  EXPECT_EQ(handOvers[0].first, second.args);
  EXPECT_EQ(handOvers[0].second, std::filesystem::current_path().string());
  EXPECT_TRUE(eventually([&] { return !w->IsMinimised() && !visibleWindows(pid).empty(); }));
}

// The id of the first visible window whose title matches, once there is one.
std::string waitWindowNamed(const std::string& title) {
  std::string id;
  eventually([&] {
    id = commandOutput("xdotool search --onlyvisible --name '" + title + "' 2>/dev/null");
    return !id.empty();
  });
  return id.substr(0, id.find('\n'));
}

void typeInto(const std::string& id, const std::string& keys) {
  commandOutput("xdotool windowactivate --sync " + id + " >/dev/null 2>&1; xdotool " + keys);
}

TEST(ShellDesktop, FileDialogsGiveThePathOrNothing) {
  // Declared first, so that on a failure the shell (which closes the
  // dialogs) ends before these wait for their dialogs.
  std::future<Result<std::string>> picked, cancelled, left;
  ShellHarness shell;
  shell.StartAndLoad();
  Window* w = shell.window();
  const std::string chosen = shell.dir().file("preset test.json");
  std::ofstream(chosen) << "{}";

  DialogOptions open{"นำเข้า Prismo", {"KIVRA Prismo", "*.kivrashade.json;*.json"}, ""};
  picked = std::async(std::launch::async, [&] { return w->OpenFileDialog(open); });
  std::string id = waitWindowNamed("Prismo");
  ASSERT_FALSE(id.empty()) << "no dialog appeared";
  // The chooser's location field (Ctrl+L) takes a typed path.
  std::this_thread::sleep_for(300ms);
  typeInto(id, "key ctrl+l");
  std::this_thread::sleep_for(200ms);
  typeInto(id, "type --delay 10 '" + chosen + "'");
  std::this_thread::sleep_for(300ms);
  typeInto(id, "key Return");
  ASSERT_EQ(picked.wait_for(kWait), std::future_status::ready);
  auto path = picked.get();
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_EQ(*path, chosen);

  DialogOptions save{"ส่งออก LUT", {"3D LUT", "*.cube"}, "KIVRA-SERVICE.cube"};
  cancelled = std::async(std::launch::async, [&] { return w->SaveFileDialog(save); });
  id = waitWindowNamed("LUT");
  ASSERT_FALSE(id.empty()) << "no dialog appeared";
  std::this_thread::sleep_for(300ms);
  typeInto(id, "key Escape");
  ASSERT_EQ(cancelled.wait_for(kWait), std::future_status::ready);
  auto none = cancelled.get();
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "");

  // A dialog still open when the window closes gives nothing, and Run ends.
  left = std::async(std::launch::async, [&] { return w->OpenFileDialog(open); });
  ASSERT_FALSE(waitWindowNamed("Prismo").empty());
  w->Quit();
  ASSERT_EQ(left.wait_for(kWait), std::future_status::ready);
  auto leftPath = left.get();
  EXPECT_TRUE(leftPath && leftPath->empty());
  EXPECT_TRUE(shell.WaitEnd());
}

TEST(ShellDesktop, WindowKeepsItsMinimumSize) {
  ShellHarness shell;
  shell.StartAndLoad();
  const pid_t pid = browserPid();
  std::string id;
  ASSERT_TRUE(eventually([&] {
    id = commandOutput("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null");
    return !id.empty();
  }));
  id = id.substr(0, id.find('\n'));
  const std::string hints = "xprop -id " + id + " WM_NORMAL_HINTS";
  ASSERT_TRUE(eventually([&] { return commandOutput(hints).find("minimum size: 980 by 640") != std::string::npos; }))
      << commandOutput(hints);
  // The window manager holds a user's resize at the minimum.
  commandOutput("xdotool windowsize " + id + " 400 300");
  std::this_thread::sleep_for(300ms);
  const std::string geometry = commandOutput("xdotool getwindowgeometry " + id);
  EXPECT_NE(geometry.find("980x640"), std::string::npos) << geometry;
}

TEST(ShellDesktop, ClosingTheWindowEndsRunAfterShutdown) {
  ShellHarness shell;
  shell.StartAndLoad();
  const pid_t pid = browserPid();
  ASSERT_TRUE(eventually([&] { return !visibleWindows(pid).empty(); }));
  // The window manager's close key (openbox: Alt+F4), as a user presses it.
  // A window found a moment before the browser replaced it (BadWindow) or
  // not yet focused misses the key; the user would press it again.
  std::optional<Status> result;
  for (int attempt = 0; attempt < 5 && !result; ++attempt) {
    const std::string ids = visibleWindows(pid);
    if (!ids.empty())
      commandOutput("xdotool windowactivate --sync " + ids.substr(0, ids.find('\n')) + " key --clearmodifiers alt+F4 2>&1");
    result = shell.WaitEnd(attempt == 4 ? kWait : 4s);
  }
  ASSERT_TRUE(result) << "Run did not return";
  EXPECT_TRUE(*result) << result->error().message;
  EXPECT_EQ(shell.shutdowns(), 1);
}

TEST(ShellDesktop, QuitEndsRunAfterShutdown) {
  ShellHarness shell;
  shell.StartAndLoad();
  shell.window()->Quit();
  auto result = shell.WaitEnd();
  ASSERT_TRUE(result) << "Run did not return";
  EXPECT_TRUE(*result) << result->error().message;
  EXPECT_EQ(shell.shutdowns(), 1);
}

TEST(ShellDesktop, KilledBrowserEndsRunWithAnError) {
  ShellHarness shell;
  shell.StartAndLoad();
  const pid_t pid = browserPid();
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGKILL);
  auto result = shell.WaitEnd();
  ASSERT_TRUE(result) << "Run did not return";
  ASSERT_FALSE(*result);
  EXPECT_NE(result->error().message.find("browser"), std::string::npos) << result->error().message;
  EXPECT_EQ(shell.shutdowns(), 1);
}

TEST(ShellDesktop, NoBrowserIsAnErrorNamingWhatToInstall) {
  ShellHarness shell;
  const std::string display = std::getenv("DISPLAY");
  ::setenv("KIVRA_BROWSER", "/nonexistent/chromium", 1);
  ::unsetenv("DISPLAY");  // the message goes to the log only
  shell.Start();
  auto result = shell.WaitEnd();
  ::unsetenv("KIVRA_BROWSER");
  ::setenv("DISPLAY", display.c_str(), 1);
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_NE(result->error().message.find("chromium"), std::string::npos) << result->error().message;
  EXPECT_EQ(shell.startups(), 0);
  EXPECT_EQ(shell.shutdowns(), 0);

  // Nothing on PATH either.
  ShellHarness bare;
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", bare.dir().file("empty").c_str(), 1);
  ::unsetenv("DISPLAY");
  bare.Start();
  auto none = bare.WaitEnd();
  ::setenv("PATH", path.c_str(), 1);
  ::setenv("DISPLAY", display.c_str(), 1);
  ASSERT_TRUE(none);
  ASSERT_FALSE(*none);
  EXPECT_NE(none->error().message.find("sudo apt install chromium"), std::string::npos) << none->error().message;
}

TEST(ShellDesktop, BrowserSendingGarbageEndsRunWithAClearError) {
  ShellHarness shell;
  // A "browser" that answers the first command with something that is not
  // the protocol, then stays.
  const std::string fake = shell.dir().file("garbage-browser");
  std::ofstream(fake) << "#!/bin/sh\nhead -c 1 <&3 >/dev/null\nprintf 'HTTP/1.1 200 OK\\0' >&4\nexec sleep 60\n";
  ::chmod(fake.c_str(), 0755);
  ::setenv("KIVRA_BROWSER", fake.c_str(), 1);
  shell.Start();
  auto result = shell.WaitEnd();
  ::unsetenv("KIVRA_BROWSER");
  ASSERT_TRUE(result) << "Run did not return";
  ASSERT_FALSE(*result);
  EXPECT_NE(result->error().message.find("malformed"), std::string::npos) << result->error().message;
  EXPECT_EQ(shell.startups(), 0);
}

}  // namespace
}  // namespace kivra::shell

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::signal(SIGPIPE, SIG_IGN);
  kivra::shell::desktop = new kivra::test_support::DesktopEnvironment();
  ::testing::AddGlobalTestEnvironment(kivra::shell::desktop);
  return RUN_ALL_TESTS();
}
