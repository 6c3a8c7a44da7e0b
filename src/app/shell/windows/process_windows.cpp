// Finding and starting the browser on Windows: Edge (part of Windows 10 and
// 11), else Chrome, from the registry's App Paths or the usual folders. The
// DevTools pipe reaches the browser as its C runtime's descriptors 3 and 4,
// handed over in STARTUPINFO's cbReserved2/lpReserved2 block: a 32-bit
// count, one flag byte per descriptor, then one handle per descriptor.
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/shell/system.hpp"
#include "app/shell/windows/wide.hpp"
#include "engine/core/log.hpp"

namespace kivra::shell {
namespace {

using win::Narrow;
using win::Wide;

std::wstring env(const wchar_t* name) {
  std::wstring value(32767, L'\0');
  const DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
  if (n == 0 || n >= value.size()) return {};
  value.resize(n);
  return value;
}

bool isFile(const std::wstring& path) {
  const DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// The default value (REG_EXPAND_SZ comes expanded) of HKxx\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\<exe>.
std::wstring appPath(HKEY root, const wchar_t* exe) {
  const std::wstring key = std::wstring(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\") + exe;
  wchar_t value[MAX_PATH * 2];
  DWORD size = sizeof value;
  if (RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value, &size) !=
      ERROR_SUCCESS) {
    return {};
  }
  std::wstring path(value);
  if (path.size() >= 2 && path.front() == L'"' && path.back() == L'"') path = path.substr(1, path.size() - 2);
  return path;
}

class HandlePipe final : public Pipe {
 public:
  HandlePipe(HANDLE read, HANDLE write)
      : read_(read),
        write_(write),
        readEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        cancel_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~HandlePipe() override {
    CloseWrite();
    CloseHandle(read_);
    CloseHandle(readEvent_);
    CloseHandle(cancel_);
  }

  // Our reading end is overlapped, so a read can always be given up.
  Result<std::size_t> Read(char* buffer, std::size_t size) override {
    if (WaitForSingleObject(cancel_, 0) == WAIT_OBJECT_0) return std::size_t{0};
    OVERLAPPED ov{};
    ov.hEvent = readEvent_;
    ResetEvent(readEvent_);
    DWORD got = 0;
    if (!ReadFile(read_, buffer, static_cast<DWORD>(std::min<std::size_t>(size, 1u << 20)), &got, &ov)) {
      DWORD err = GetLastError();
      if (err == ERROR_IO_PENDING) {
        HANDLE events[2] = {readEvent_, cancel_};
        if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
          CancelIoEx(read_, &ov);
          GetOverlappedResult(read_, &ov, &got, TRUE);
          return std::size_t{0};
        }
        if (GetOverlappedResult(read_, &ov, &got, FALSE)) return static_cast<std::size_t>(got);
        err = GetLastError();
      }
      if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF || err == ERROR_PIPE_NOT_CONNECTED) {
        return std::size_t{0};
      }
      return fail(win::ErrorText(err));
    }
    return static_cast<std::size_t>(got);
  }

  void CancelRead() override { SetEvent(cancel_); }

  Status Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    while (!data.empty()) {
      if (!write_) return fail("closed");
      DWORD put = 0;
      if (!WriteFile(write_, data.data(), static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 20)), &put,
                     nullptr)) {
        return fail(win::ErrorText(GetLastError()));
      }
      data.remove_prefix(put);
    }
    return {};
  }

  void CloseWrite() override {
    std::lock_guard lock(mu_);
    if (write_) CloseHandle(write_);
    write_ = nullptr;
  }

 private:
  HANDLE read_;
  std::mutex mu_;
  HANDLE write_;
  HANDLE readEvent_;
  HANDLE cancel_;
};

class WinBrowser final : public sys::BrowserProcess {
 public:
  WinBrowser(PROCESS_INFORMATION info, std::unique_ptr<Pipe> pipe) : info_(info), pipe_(std::move(pipe)) {
    // The browser's helpers end with it when this job closes (the program
    // ending in any way included).
    job_ = CreateJobObjectW(nullptr, nullptr);
    if (job_) {
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
      limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
      SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits);
      AssignProcessToJobObject(job_, info_.hProcess);
    }
  }
  ~WinBrowser() override {
    if (!WaitFor(std::chrono::milliseconds(0))) {
      Kill();
      WaitFor(std::chrono::seconds(5));
    }
    CloseHandle(info_.hThread);
    CloseHandle(info_.hProcess);
    if (job_) CloseHandle(job_);
  }

  Pipe& pipe() override { return *pipe_; }
  long pid() const override { return static_cast<long>(info_.dwProcessId); }

  std::optional<sys::BrowserExit> WaitFor(std::chrono::milliseconds time) override {
    if (WaitForSingleObject(info_.hProcess, static_cast<DWORD>(time.count())) != WAIT_OBJECT_0) return {};
    DWORD code = 0;
    GetExitCodeProcess(info_.hProcess, &code);
    return sys::BrowserExit{code == 0, fmt::format("status {}", code)};
  }

  void Kill() override { TerminateProcess(info_.hProcess, 9); }

 private:
  PROCESS_INFORMATION info_;
  std::unique_ptr<Pipe> pipe_;
  HANDLE job_ = nullptr;
};

}  // namespace

namespace sys {

Result<std::string> FindBrowser() {
  if (std::wstring chosen = env(L"KIVRA_BROWSER"); !chosen.empty()) {
    if (isFile(chosen)) return Narrow(chosen);
    return fail(fmt::format("ไม่พบเบราว์เซอร์ \"{}\" ที่ตั้งไว้ใน KIVRA_BROWSER: ติดตั้ง Microsoft Edge "
                            "(https://www.microsoft.com/edge) หรือแก้ค่า KIVRA_BROWSER แล้วเปิดโปรแกรมอีกครั้ง",
                            Narrow(chosen)));
  }
  std::vector<std::wstring> candidates;
  for (const wchar_t* exe : {L"msedge.exe", L"chrome.exe"}) {
    candidates.push_back(appPath(HKEY_CURRENT_USER, exe));
    candidates.push_back(appPath(HKEY_LOCAL_MACHINE, exe));
    const bool edge = exe[0] == L'm';
    const std::wstring tail = edge ? L"\\Microsoft\\Edge\\Application\\msedge.exe"
                                   : L"\\Google\\Chrome\\Application\\chrome.exe";
    for (const wchar_t* base : {L"ProgramFiles(x86)", L"ProgramFiles", L"LOCALAPPDATA"}) {
      if (std::wstring dir = env(base); !dir.empty()) candidates.push_back(dir + tail);
    }
  }
  for (const auto& path : candidates) {
    if (!path.empty() && isFile(path)) return Narrow(path);
  }
  return fail(
      "ไม่พบเบราว์เซอร์ Microsoft Edge หรือ Google Chrome ซึ่งโปรแกรมใช้แสดงหน้าต่าง: ติดตั้ง Microsoft Edge "
      "(https://www.microsoft.com/edge) แล้วเปิดโปรแกรมอีกครั้ง");
}

bool RunningAsRoot() { return false; }

Result<std::unique_ptr<BrowserProcess>> StartBrowser(const std::string& program,
                                                     const std::vector<std::string>& args) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE childRead = nullptr, ourWrite = nullptr, ourRead = nullptr, childWrite = nullptr;
  if (!CreatePipe(&childRead, &ourWrite, &inherit, 1 << 20)) return fail(win::ErrorText(GetLastError()));
  // Browser → shell: a pipe of our own name whose reading end is overlapped
  // (an anonymous pipe's is not), the browser's end a plain inheritable one.
  static std::atomic<unsigned> serial{0};
  const std::wstring name = Wide(fmt::format("\\\\.\\pipe\\kivra-devtools-{}-{}", GetCurrentProcessId(), ++serial));
  ourRead = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                             PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
                             1 << 20, 0, nullptr);
  if (ourRead != INVALID_HANDLE_VALUE) {
    childWrite = CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr);
  }
  if (ourRead == INVALID_HANDLE_VALUE || childWrite == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    if (ourRead != INVALID_HANDLE_VALUE) CloseHandle(ourRead);
    CloseHandle(childRead);
    CloseHandle(ourWrite);
    return fail(win::ErrorText(err));
  }
  // Our ends stay here.
  SetHandleInformation(ourWrite, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(ourRead, HANDLE_FLAG_INHERIT, 0);

  // Descriptors 0-2 are left to the child's own standard handles; 3 reads
  // commands, 4 writes answers.
  constexpr int kCount = 5;
  constexpr unsigned char kOpen = 0x01, kPipe = 0x08;
  std::vector<unsigned char> block(sizeof(int) + kCount + kCount * sizeof(HANDLE), 0);
  const int count = kCount;
  std::memcpy(block.data(), &count, sizeof count);
  unsigned char* flags = block.data() + sizeof(int);
  unsigned char* handles = flags + kCount;
  const HANDLE table[kCount] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, childRead,
                                childWrite};
  for (int i = 0; i < kCount; ++i) {
    flags[i] = i >= 3 ? (kOpen | kPipe) : 0;
    std::memcpy(handles + i * sizeof(HANDLE), &table[i], sizeof(HANDLE));
  }

  // Only the two pipe ends are inherited.
  SIZE_T attrSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
  std::vector<unsigned char> attrBuffer(attrSize);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuffer.data());
  HANDLE inherited[2] = {childRead, childWrite};
  const bool listed = InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize) &&
                      UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                                sizeof inherited, nullptr, nullptr);

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = listed ? sizeof startup : sizeof startup.StartupInfo;
  startup.StartupInfo.cbReserved2 = static_cast<WORD>(block.size());
  startup.StartupInfo.lpReserved2 = block.data();
  if (listed) startup.lpAttributeList = attrs;

  std::wstring commandLine = win::QuoteArg(Wide(program));
  for (const auto& a : args) commandLine += L" " + win::QuoteArg(Wide(a));
  PROCESS_INFORMATION info{};
  const DWORD creation = CREATE_UNICODE_ENVIRONMENT | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0);
  const BOOL ok = CreateProcessW(Wide(program).c_str(), commandLine.data(), nullptr, nullptr, TRUE, creation,
                                 nullptr, nullptr, &startup.StartupInfo, &info);
  const DWORD err = GetLastError();
  if (listed) DeleteProcThreadAttributeList(attrs);
  CloseHandle(childRead);
  CloseHandle(childWrite);
  if (!ok) {
    CloseHandle(ourRead);
    CloseHandle(ourWrite);
    return fail(win::ErrorText(err));
  }
  return std::unique_ptr<BrowserProcess>(
      std::make_unique<WinBrowser>(info, std::make_unique<HandlePipe>(ourRead, ourWrite)));
}

void OpenInSystemBrowser(const std::string& url) {
  // KIVRA_OPEN_URL names a program that gets the address as its one
  // argument instead (a recorder in tests).
  if (std::wstring program = env(L"KIVRA_OPEN_URL"); !program.empty()) {
    std::wstring commandLine = win::QuoteArg(program) + L" " + win::QuoteArg(Wide(url));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                       nullptr, &startup, &info)) {
      CloseHandle(info.hThread);
      CloseHandle(info.hProcess);
    } else {
      logf("window: cannot open {}: {}", url, win::ErrorText(GetLastError()));
    }
    return;
  }
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", Wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result <= 32) logf("window: cannot open {}: error {}", url, static_cast<long long>(result));
}

std::string WorkingDir() {
  std::wstring dir(32768, L'\0');
  const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(dir.size()), dir.data());
  dir.resize(n < dir.size() ? n : 0);
  return Narrow(dir);
}

void ShowStartError(const std::string& message) {
  MessageBoxW(nullptr, Wide(message).c_str(), L"KIVRA SERVICE", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace sys
}  // namespace kivra::shell
