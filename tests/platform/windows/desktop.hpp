// Helpers of the tests that need a screen: the stand-in game as a child
// process, Unix tools (xdotool) run from Wine, and the platform's loop on a
// thread of its own with closures run inside its steps.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/queue.hpp"
#include "engine/platform.hpp"
#include "platform/windows/magnification_double.hpp"

namespace kivra::test_support {

// Waits, without sleeping longer than 20 ms at a time, until pred holds or
// the limit passes; true when it held. The limit only bounds a failing
// test's wait.
inline bool WaitFor(const std::function<bool()>& pred, int limitMs = 10000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    if (pred()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Runs a Unix shell command (xdotool) and waits until it has finished: Wine
// starts Unix programs but cannot wait for them, so the command touches a
// marker file last.
inline bool RunUnix(const std::string& command) {
  static int serial = 0;
  std::string marker = "/tmp/kivra-wine-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++serial);
  std::string shell = command + "; touch " + marker;
  std::wstring cmd = L"Z:\\bin\\sh -c \"";
  for (char c : shell) cmd += static_cast<wchar_t>(c);
  cmd += L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(L"Z:\\bin\\sh", cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  std::wstring winMarker = L"Z:" + std::wstring(marker.begin(), marker.end());
  for (auto& c : winMarker)
    if (c == L'/') c = L'\\';
  bool done = WaitFor([&] { return GetFileAttributesW(winMarker.c_str()) != INVALID_FILE_ATTRIBUTES; });
  DeleteFileW(winMarker.c_str());
  return done;
}

// The stand-in game, started from beside the test program under a given
// executable name, with its client area at (x, y), w × h.
class Game {
 public:
  Game(const wchar_t* exe, int x, int y, int w, int h, bool popup = false) {
    std::wstring path = MagnificationDouble::besideProgram(exe);
    std::wstring cmd = L"\"" + path + L"\" " + std::to_wstring(x) + L" " + std::to_wstring(y) + L" " +
                       std::to_wstring(w) + L" " + std::to_wstring(h) + (popup ? L" popup" : L"");
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    if (!CreateProcessW(path.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi_)) return;
    WaitForInputIdle(pi_.hProcess, 10000);
    WaitFor([&] {
      window_ = find(pi_.dwProcessId);
      return window_ != nullptr && IsWindowVisible(window_);
    });
  }
  ~Game() { Close(); }
  Game(const Game&) = delete;
  Game& operator=(const Game&) = delete;

  HWND Window() const { return window_; }
  std::uint64_t Handle() const { return reinterpret_cast<std::uintptr_t>(window_); }
  // Brings the game to the front and waits until it is there.
  bool Front() {
    if (window_ == nullptr) return false;
    return WaitFor([&] {
      if (GetForegroundWindow() == window_) return true;
      SetForegroundWindow(window_);
      return false;
    });
  }
  int Clicks() const {
    wchar_t title[64] = {};
    GetWindowTextW(window_, title, 64);
    std::wstring t(title);
    return t.rfind(L"clicks ", 0) == 0 ? std::stoi(t.substr(7)) : -1;
  }
  void Close() {
    if (pi_.hProcess == nullptr) return;
    TerminateProcess(pi_.hProcess, 0);
    WaitForSingleObject(pi_.hProcess, 10000);
    CloseHandle(pi_.hThread);
    CloseHandle(pi_.hProcess);
    pi_ = {};
    window_ = nullptr;
  }

 private:
  static HWND find(DWORD pid) {
    struct Search {
      DWORD pid;
      HWND found;
    } s{pid, nullptr};
    EnumWindows(
        [](HWND h, LPARAM p) -> BOOL {
          auto* s = reinterpret_cast<Search*>(p);
          DWORD owner = 0;
          GetWindowThreadProcessId(h, &owner);
          if (owner != s->pid) return TRUE;
          s->found = h;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&s));
    return s.found;
  }

  PROCESS_INFORMATION pi_{};
  HWND window_ = nullptr;
};

// The platform's Run on a thread of its own. Closures given to OnLoop run
// inside a step, on the loop thread; Stop makes the next step return false
// and waits for Run to return.
class Loop {
 public:
  explicit Loop(Platform& p) : events_(32) {
    thread_ = std::thread([this, &p] {
      p.Run(
          [this] {
            ++steps_;
            std::deque<std::function<void()>> work;
            {
              std::lock_guard lock(mu_);
              work.swap(work_);
            }
            for (auto& f : work) f();
            cv_.notify_all();
            return !stop_;
          },
          events_,
          [this](Result<std::vector<std::string>> names) {
            std::lock_guard lock(mu_);
            ready_ = names ? *names : std::vector<std::string>{"error"};
            readyCalls_++;
          });
    });
  }
  ~Loop() { Stop(); }

  void OnLoop(std::function<void()> f) {
    std::unique_lock lock(mu_);
    bool done = false;
    work_.push_back([&] {
      f();
      std::lock_guard inner(doneMu_);
      done = true;
    });
    cv_.wait(lock, [&] {
      std::lock_guard inner(doneMu_);
      return done;
    });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::vector<std::string> Ready() {
    std::lock_guard lock(mu_);
    return ready_;
  }
  int ReadyCalls() {
    std::lock_guard lock(mu_);
    return readyCalls_;
  }
  long Steps() const { return steps_; }
  Queue<std::string>& Events() { return events_; }
  // The events sent so far, taken from the queue.
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    while (auto e = events_.try_pop()) out.push_back(*e);
    return out;
  }

 private:
  Queue<std::string> events_;
  std::mutex mu_, doneMu_;
  std::condition_variable_any cv_;
  std::deque<std::function<void()>> work_;
  std::vector<std::string> ready_;
  int readyCalls_ = 0;
  std::atomic<bool> stop_ = false;
  std::atomic<long> steps_ = 0;
  std::thread thread_;
};

}  // namespace kivra::test_support
