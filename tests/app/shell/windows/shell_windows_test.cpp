// The window shell's Windows layer under Wine with a stand-in browser of
// ours: the start with the pipe as the browser's descriptors 3 and 4,
// finding the browser through App Paths, the page served and called, window
// operations on the browser's window, the single-instance hand-over, and the
// ends of a run.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/shell/window_shell.hpp"

namespace kivra::shell {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// The stand-in's path as Windows sees it (Wine maps the Unix root to Z:).
std::string fakeBrowser() {
  std::string path = KIVRA_FAKE_BROWSER;
  if (!path.empty() && path[0] == '/') {
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
    path = "Z:" + path;
  }
  return path;
}

void setEnv(const char* name, const std::string& value) {
  SetEnvironmentVariableA(name, value.empty() ? nullptr : value.c_str());
}

class Harness {
 public:
  Harness() {
    setEnv("KIVRA_BROWSER", fakeBrowser());
    options_.files = {{"index.html", "<!doctype html><title>KIVRA SERVICE</title>"}};
    options_.singleInstanceId = "wine-test-" + std::to_string(GetCurrentProcessId());
    handlers_.startup = [this](Window& w) {
      std::lock_guard lock(mu_);
      window_ = &w;
      ++startups_;
    };
    handlers_.shutdown = [this] {
      std::lock_guard lock(mu_);
      window_ = nullptr;
      ++shutdowns_;
    };
    handlers_.call = [this](const std::string& name, const json& args) -> CallResult {
      if (name == "echo") return args.at(0).dump();
      std::lock_guard lock(mu_);
      reports_[args.at(0).get<std::string>()] = args.at(1);
      cv_.notify_all();
      return "null";
    };
    handlers_.secondInstance = [this](std::vector<std::string> args, std::string dir) {
      std::lock_guard lock(mu_);
      handOvers_.emplace_back(std::move(args), std::move(dir));
      cv_.notify_all();
    };
  }
  ~Harness() {
    {
      std::lock_guard lock(mu_);
      if (window_) window_->Quit();
    }
    if (thread_.joinable()) thread_.join();
    setEnv("KIVRA_BROWSER", "");
  }

  void Start() {
    thread_ = std::thread([this] {
      Status r = Run(options_, handlers_);
      std::lock_guard lock(mu_);
      result_ = r;
      cv_.notify_all();
    });
  }
  std::optional<json> Wait(const std::string& name) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 30s, [&] { return reports_.count(name) || result_; });
    if (!reports_.count(name)) return {};
    return reports_[name];
  }
  std::optional<Status> WaitEnd() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 30s, [&] { return result_.has_value(); });
    return result_;
  }
  Window* window() {
    std::lock_guard lock(mu_);
    return window_;
  }
  std::vector<std::pair<std::vector<std::string>, std::string>> WaitHandOvers() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 30s, [&] { return !handOvers_.empty(); });
    return handOvers_;
  }
  int shutdowns() {
    std::lock_guard lock(mu_);
    return shutdowns_;
  }

  WindowOptions options_;
  Handlers handlers_;

 private:
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, json> reports_;
  std::vector<std::pair<std::vector<std::string>, std::string>> handOvers_;
  Window* window_ = nullptr;
  int startups_ = 0;
  int shutdowns_ = 0;
  std::optional<Status> result_;
};

template <class F>
bool eventually(F&& condition) {
  for (int i = 0; i < 300; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

TEST(ShellWindows, BrowserGetsThePipeServesThePageAndAnswersCalls) {
  Harness h;
  h.Start();
  auto loaded = h.Wait("loaded");
  ASSERT_TRUE(loaded) << "the stand-in browser never reported the page";
  EXPECT_EQ((*loaded)["status"], 200);
  // "<!doctype html><title>KIVRA SERVICE</title>" in Base64.
  EXPECT_EQ((*loaded)["body"], "PCFkb2N0eXBlIGh0bWw+PHRpdGxlPktJVlJBIFNFUlZJQ0U8L3RpdGxlPg==");
  EXPECT_NE((*loaded)["policy"].get<std::string>().find("script-src 'self'"), std::string::npos);
  auto answered = h.Wait("answered");
  ASSERT_TRUE(answered);
  EXPECT_NE(answered->get<std::string>().find(json(json("ไทย \"x\"").dump()).dump()), std::string::npos)
      << answered->get<std::string>();

  h.window()->Emit("prismo", R"({"On":true})");
  auto event = h.Wait("event");
  ASSERT_TRUE(event);
  EXPECT_NE(event->get<std::string>().find(R"("prismo")"), std::string::npos);

  h.window()->Quit();
  auto result = h.WaitEnd();
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result) << result->error().message;
  EXPECT_EQ(h.shutdowns(), 1);
}

TEST(ShellWindows, WindowOperationsReachTheBrowsersWindow) {
  Harness h;
  h.Start();
  auto loaded = h.Wait("loaded");
  ASSERT_TRUE(loaded);
  // The stand-in's own window (other tests may run theirs at the same time).
  struct Find {
    DWORD pid;
    HWND found = nullptr;
  } find{(*loaded)["pid"].get<DWORD>()};
  EnumWindows(
      [](HWND hwnd, LPARAM data) -> BOOL {
        auto* f = reinterpret_cast<Find*>(data);
        DWORD pid = 0;
        GetWindowThreadProcessId(hwnd, &pid);
        wchar_t name[64] = {};
        GetClassNameW(hwnd, name, 64);
        if (pid == f->pid && std::wstring(name) == L"KivraFakeBrowser") f->found = hwnd;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&find));
  HWND fake = find.found;
  ASSERT_NE(fake, nullptr);
  Window* w = h.window();
  EXPECT_FALSE(w->IsMinimised());
  w->Minimise();
  EXPECT_TRUE(eventually([&] { return IsIconic(fake) != FALSE; }));
  EXPECT_TRUE(w->IsMinimised());
  w->Unminimise();
  EXPECT_TRUE(eventually([&] { return IsIconic(fake) == FALSE; }));
  w->Hide();
  EXPECT_TRUE(eventually([&] { return IsWindowVisible(fake) == FALSE; }));
  w->Show();
  EXPECT_TRUE(eventually([&] { return IsWindowVisible(fake) != FALSE; }));
  w->SetAlwaysOnTop(true);
  EXPECT_TRUE(eventually([&] { return (GetWindowLongW(fake, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }));
  w->SetAlwaysOnTop(false);
  EXPECT_TRUE(eventually([&] { return (GetWindowLongW(fake, GWL_EXSTYLE) & WS_EX_TOPMOST) == 0; }));
  // Smaller than the minimum: set back.
  SetWindowPos(fake, nullptr, 0, 0, 400, 300, SWP_NOMOVE | SWP_NOZORDER);
  EXPECT_TRUE(eventually([&] {
    RECT r{};
    GetWindowRect(fake, &r);
    return r.right - r.left >= 980 && r.bottom - r.top >= 640;
  }));
}

TEST(ShellWindows, SecondStartHandsOverItsArguments) {
  Harness h;
  h.Start();
  ASSERT_TRUE(h.Wait("loaded"));
  WindowOptions second = h.options_;
  second.args = {"KIVRA SERVICE.exe", "--settled", "ไฟล์.json"};
  int calls = 0;
  Handlers none;
  none.startup = [&](Window&) { ++calls; };
  Status handed = shell::Run(second, none);
  EXPECT_TRUE(handed) << (handed ? "" : handed.error().message);
  EXPECT_EQ(calls, 0);
  auto got = h.WaitHandOvers();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, second.args);
  EXPECT_FALSE(got[0].second.empty());
}

TEST(ShellWindows, KilledBrowserEndsRunWithAnError) {
  Harness h;
  h.Start();
  auto loaded = h.Wait("loaded");
  ASSERT_TRUE(loaded);
  HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, (*loaded)["pid"].get<DWORD>());
  ASSERT_NE(process, nullptr);
  TerminateProcess(process, 137);
  CloseHandle(process);
  auto result = h.WaitEnd();
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_NE(result->error().message.find("137"), std::string::npos) << result->error().message;
  EXPECT_EQ(h.shutdowns(), 1);
}

TEST(ShellWindows, FileDialogsCancelledOrClosedWithTheWindowGiveNothing) {
  std::future<Result<std::string>> cancelled, left;  // outlive the shell
  Harness h;
  h.Start();
  ASSERT_TRUE(h.Wait("loaded"));
  Window* w = h.window();
  const DialogOptions save{"ส่งออก LUT", {"3D LUT", "*.cube"}, "KIVRA-SERVICE.cube"};
  const std::wstring title = L"\u0E2A\u0E48\u0E07\u0E2D\u0E2D\u0E01 LUT";
  cancelled = std::async(std::launch::async, [&] { return w->SaveFileDialog(save); });
  HWND dialog = nullptr;
  ASSERT_TRUE(eventually([&] { return (dialog = FindWindowW(nullptr, title.c_str())) != nullptr; }))
      << "no dialog with the title";
  PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  ASSERT_EQ(cancelled.wait_for(30s), std::future_status::ready);
  auto none = cancelled.get();
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_EQ(*none, "");

  const DialogOptions open{"นำเข้า Prismo", {"KIVRA Prismo", "*.kivrashade.json;*.json"}, ""};
  left = std::async(std::launch::async, [&] { return w->OpenFileDialog(open); });
  ASSERT_TRUE(eventually([&] { return FindWindowW(nullptr, L"\u0E19\u0E33\u0E40\u0E02\u0E49\u0E32 Prismo") != nullptr; }));
  w->Quit();
  ASSERT_EQ(left.wait_for(30s), std::future_status::ready);
  auto leftPath = left.get();
  EXPECT_TRUE(leftPath && leftPath->empty());
  EXPECT_TRUE(h.WaitEnd());
}

TEST(ShellWindows, FindsTheBrowserThroughAppPaths) {
  Harness h;
  setEnv("KIVRA_BROWSER", "");
  const wchar_t* key = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  std::wstring path;
  for (char c : fakeBrowser()) path.push_back(static_cast<wchar_t>(c));
  RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                 static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(k);
  h.Start();
  EXPECT_TRUE(h.Wait("loaded")) << "the browser named in App Paths did not start";
  RegDeleteKeyW(HKEY_CURRENT_USER, key);
}

}  // namespace
}  // namespace kivra::shell
