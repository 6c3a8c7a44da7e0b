// The browser's top-level window on Windows: the largest unowned top-level
// window of the browser process the shell started, changed with the
// system's own window calls.
#include <windows.h>

#include <mutex>

#include "app/shell/system.hpp"

namespace kivra::shell::sys {
namespace {

struct Search {
  DWORD pid;
  HWND best = nullptr;
  long bestArea = 0;
};

BOOL CALLBACK consider(HWND hwnd, LPARAM data) {
  auto* s = reinterpret_cast<Search*>(data);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid != s->pid || GetWindow(hwnd, GW_OWNER)) return TRUE;
  RECT r{};
  if (!GetWindowRect(hwnd, &r)) return TRUE;
  const long area = (r.right - r.left) * (r.bottom - r.top);
  if (r.right - r.left < 100 || r.bottom - r.top < 100 || area <= s->bestArea) return TRUE;
  s->best = hwnd;
  s->bestArea = area;
  return TRUE;
}

class Win32Window final : public NativeWindow {
 public:
  explicit Win32Window(long pid) : pid_(static_cast<DWORD>(pid)) {}

  bool Found() override { return window() != nullptr; }
  void Hide() override { op([](HWND w) { ShowWindow(w, SW_HIDE); }); }
  void Show() override { op([](HWND w) { ShowWindow(w, SW_SHOW); }); }
  void Raise() override {
    op([](HWND w) {
      if (IsIconic(w)) ShowWindow(w, SW_RESTORE);
      SetWindowPos(w, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
      SetForegroundWindow(w);
    });
  }
  void Minimise() override { op([](HWND w) { ShowWindow(w, SW_MINIMIZE); }); }
  void Unminimise() override {
    op([](HWND w) {
      if (IsIconic(w)) ShowWindow(w, SW_RESTORE);
    });
  }
  bool IsMinimised() override {
    bool minimised = false;
    op([&](HWND w) { minimised = IsIconic(w) != FALSE; });
    return minimised;
  }
  void SetAlwaysOnTop(bool onTop) override {
    op([&](HWND w) {
      SetWindowPos(w, onTop ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    });
  }
  // The window belongs to another process, so its sizing messages are not
  // ours to answer: a window found smaller is set back to the minimum.
  void KeepMinimumSize(int width, int height) override {
    op([&](HWND w) {
      if (IsIconic(w)) return;
      RECT r{};
      if (!GetWindowRect(w, &r)) return;
      const int cw = r.right - r.left, ch = r.bottom - r.top;
      if (cw >= width && ch >= height) return;
      SetWindowPos(w, nullptr, 0, 0, cw < width ? width : cw, ch < height ? height : ch,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    });
  }

 private:
  template <class F>
  void op(F&& f) {
    if (HWND w = window()) f(w);
  }

  HWND window() {
    std::lock_guard lock(mu_);
    if (window_ && IsWindow(window_)) return window_;
    Search s{pid_};
    EnumWindows(consider, reinterpret_cast<LPARAM>(&s));
    window_ = s.best;
    return window_;
  }

  DWORD pid_;
  std::mutex mu_;
  HWND window_ = nullptr;
};

}  // namespace

std::unique_ptr<NativeWindow> WindowOfProcess(long pid, const std::string&) {
  return std::make_unique<Win32Window>(pid);
}

}  // namespace kivra::shell::sys
