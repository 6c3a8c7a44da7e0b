#include "platform/windows/win32/win_platform.hpp"

#include <filesystem>
#include <system_error>

#include "engine/core/user_dirs.hpp"
#include "platform/system.hpp"
#include "platform/windows/win32/game_window.hpp"
#include "platform/windows/win32/win32_util.hpp"

namespace kivra::win32 {

namespace {

DpiAwareness declareDpiAwareness() {
  using ContextFn = BOOL(WINAPI*)(HANDLE);
  using ShcoreFn = HRESULT(WINAPI*)(int);
  using LegacyFn = BOOL(WINAPI*)();
  const auto perMonitorV2 = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-4));
  const auto perMonitor = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-3));
  if (auto setContext = SystemFunction<ContextFn>(L"user32.dll", "SetProcessDpiAwarenessContext")) {
    if (setContext(perMonitorV2)) return DpiAwareness::PerMonitorV2;
    DWORD err = GetLastError();
    if (err == ERROR_ACCESS_DENIED) return DpiAwareness::Unchanged;
    // Systems before the Creators Update (and Wine) reject version 2 as an
    // invalid parameter; version 1 is the next best.
    if (setContext(perMonitor)) return DpiAwareness::PerMonitor;
    if (GetLastError() == ERROR_ACCESS_DENIED) return DpiAwareness::Unchanged;
  }
  if (auto setShcore = SystemFunction<ShcoreFn>(L"shcore.dll", "SetProcessDpiAwareness")) {
    HRESULT hr = setShcore(2);  // per-monitor aware
    if (SUCCEEDED(hr)) return DpiAwareness::PerMonitor;
    if (hr == E_ACCESSDENIED) return DpiAwareness::Unchanged;
  }
  if (auto legacy = SystemFunction<LegacyFn>(L"user32.dll", "SetProcessDPIAware")) {
    if (legacy()) return DpiAwareness::System;
  }
  return DpiAwareness::Unchanged;
}

}  // namespace

DpiAwareness DeclareDpiAwareness() {
  // Once per process: later calls would only meet "access denied".
  static const DpiAwareness declared = declareDpiAwareness();
  return declared;
}

WinPlatform::WinPlatform(WinOptions options) : options_(std::move(options)), color_(options_.MagnificationLibrary) {
  DeclareDpiAwareness();
  instance_ = GetModuleHandleW(nullptr);
  wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

WinPlatform::~WinPlatform() {
  if (wake_ != nullptr) CloseHandle(wake_);
}

void WinPlatform::Wake() {
  if (wake_ != nullptr) SetEvent(wake_);
}

void WinPlatform::Beep() { MessageBeep(0); }

std::pair<Target, bool> WinPlatform::CaptureTarget() { return win32::CaptureTarget(); }
bool WinPlatform::ForegroundIsRoblox() { return win32::ForegroundIsRoblox(); }
Result<img::RGB> WinPlatform::Grab(const Target& target) { return win32::Grab(target); }

std::string WinPlatform::DownloadsDir() { return UserDownloadsDir(SystemEnvironment()); }

Result<std::unique_ptr<capture::VideoWriter>> WinPlatform::NewVideo(const std::string& path, std::int64_t width,
                                                                    std::int64_t height, std::int64_t fps) {
  if (!options_.Video) return Unexpected(Error{"โปรแกรมรุ่นนี้ไม่มีระบบบันทึกวิดีโอ"});
  return options_.Video(path, width, height, fps);
}

Status WinPlatform::OpenFolder(const std::string& path) {
  std::error_code ec;
  std::filesystem::path dir(Wide(path));
  std::filesystem::create_directories(dir, ec);
  if (ec) return Unexpected(Error{ec.message()});
  // The file manager from the Windows folder, never one found on the search
  // path; the folder as its one quoted argument (Windows paths hold no '"').
  wchar_t windows[MAX_PATH] = {};
  UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return Unexpected(Error{ErrorText(GetLastError())});
  std::wstring exe = std::wstring(windows, n) + L"\\explorer.exe";
  std::wstring folder = dir.wstring();
  if (folder.find(L'"') != std::wstring::npos) return Unexpected(Error{ErrorText(ERROR_INVALID_NAME)});
  std::wstring cmd = L"\"" + exe + L"\" \"" + folder + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return Unexpected(Error{ErrorText(GetLastError())});
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

void WinPlatform::Run(StepFunc step, Queue<std::string>& events, ReadyFunc ready) {
  // The calling thread is the loop thread for the whole run: the windows,
  // the hotkeys and the colour effect belong to it.
  loopThread_ = GetCurrentThreadId();
  events_ = &events;
  MSG msg{};
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // gives the thread its message queue
  overlay_.Make(instance_);
  mini_ = MiniBar::New(instance_, &events);

  std::vector<int> ids;
  std::vector<std::string> names;
  struct CleanUp {
    WinPlatform& p;
    std::vector<int>& ids;
    ~CleanUp() {
      for (int id : ids) UnregisterHotKey(nullptr, id);
      p.overlay_.Destroy();
      p.mini_.reset();
      p.color_.Stop();
      p.events_ = nullptr;
      p.loopThread_ = 0;
    }
  } cleanUp{*this, ids};

  for (std::size_t i = 0; i < Hotkeys.size(); ++i) {
    int id = static_cast<int>(i) + 1;
    if (!RegisterHotKey(nullptr, id, HotkeyModifiers, Hotkeys[i].Key)) continue;
    ids.push_back(id);
    names.emplace_back(Hotkeys[i].Event);
  }
  ready(std::move(names));

  for (;;) {
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (!step()) break;
      // Until a message, Wake, or the idle step's 15 ms.
      HANDLE wake = wake_;
      MsgWaitForMultipleObjectsEx(wake != nullptr ? 1 : 0, wake != nullptr ? &wake : nullptr, 15, QS_ALLINPUT,
                                  MWMO_INPUTAVAILABLE);
      continue;
    }
    if (msg.message == WM_HOTKEY && msg.hwnd == nullptr) {
      // The table's ids, 1..6; anything else is ignored.
      WPARAM index = msg.wParam - 1;
      if (msg.wParam >= 1 && index < Hotkeys.size()) events.try_push(std::string(Hotkeys[index].Event));
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

}  // namespace kivra::win32

namespace kivra::platform {

std::unique_ptr<Platform> NewSystemPlatform(SystemOptions options) {
  return std::make_unique<win32::WinPlatform>(win32::WinOptions{{}, std::move(options.video)});
}

}  // namespace kivra::platform
