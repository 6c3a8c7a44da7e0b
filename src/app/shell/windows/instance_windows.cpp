// The single-instance lock on Windows: a named mutex in the session's
// namespace and a named pipe beside it, both named with the user's SID. The
// pipe admits only that user and no remote clients; a second copy writes
// its arguments and working folder to it and waits for the answer.
#include <windows.h>
#include <sddl.h>

#include <cstdint>
#include <thread>

#include <fmt/format.h>

#include "app/shell/hand_over.hpp"
#include "app/shell/system.hpp"
#include "app/shell/windows/wide.hpp"
#include "engine/core/log.hpp"

namespace kivra::shell {
namespace {

// The SID of the user this process runs as, in its text form.
std::wstring userSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  std::wstring out;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  if (size && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    wchar_t* text = nullptr;
    if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
      out = text;
      LocalFree(text);
    }
  }
  CloseHandle(token);
  return out;
}

// Waits for an overlapped operation; false on failure, timeout or stop.
bool finish(HANDLE pipe, OVERLAPPED& ov, BOOL started, HANDLE stop, DWORD waitMs, DWORD* bytes) {
  if (!started && GetLastError() != ERROR_IO_PENDING) return GetLastError() == ERROR_PIPE_CONNECTED;
  HANDLE events[2] = {ov.hEvent, stop};
  const DWORD r = WaitForMultipleObjects(stop ? 2 : 1, events, FALSE, waitMs);
  if (r != WAIT_OBJECT_0) {
    CancelIo(pipe);
    GetOverlappedResult(pipe, &ov, bytes, TRUE);
    return false;
  }
  return GetOverlappedResult(pipe, &ov, bytes, FALSE) != FALSE;
}

bool readExact(HANDLE pipe, void* data, DWORD size, HANDLE stop) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD got = 0;
    const BOOL started = ReadFile(pipe, p, size, &got, &ov);
    const bool ok = finish(pipe, ov, started, stop, 3000, &got);
    CloseHandle(ov.hEvent);
    if (!ok || got == 0) return false;
    p += got;
    size -= got;
  }
  return true;
}

bool writeAll(HANDLE pipe, const void* data, DWORD size, HANDLE stop) {
  OVERLAPPED ov{};
  ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD put = 0;
  const BOOL started = WriteFile(pipe, data, size, &put, &ov);
  const bool ok = finish(pipe, ov, started, stop, 3000, &put) && put == size;
  CloseHandle(ov.hEvent);
  return ok;
}

class WinLock final : public sys::InstanceLock {
 public:
  WinLock(HANDLE mutex, std::wstring pipeName, std::wstring sid, sys::HandOver onHandOver)
      : mutex_(mutex), pipeName_(std::move(pipeName)), sid_(std::move(sid)), onHandOver_(std::move(onHandOver)) {
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = std::thread([this] { serve(); });
  }
  ~WinLock() override {
    SetEvent(stop_);
    if (thread_.joinable()) thread_.join();
    CloseHandle(stop_);
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
  }

 private:
  void serve() {
    // Only this user, no network clients.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const std::wstring sddl = L"D:P(A;;GA;;;" + sid_ + L")";
    ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr);
    SECURITY_ATTRIBUTES sa{sizeof sa, descriptor, FALSE};
    bool first = true;
    while (WaitForSingleObject(stop_, 0) != WAIT_OBJECT_0) {
      HANDLE pipe = CreateNamedPipeW(
          pipeName_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
          PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, PIPE_UNLIMITED_INSTANCES,
          4096, 4096, 0, descriptor ? &sa : nullptr);
      if (pipe == INVALID_HANDLE_VALUE) {
        logf("window: single-instance pipe: {}", win::ErrorText(GetLastError()));
        break;
      }
      first = false;
      OVERLAPPED ov{};
      ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      DWORD none = 0;
      const BOOL started = ConnectNamedPipe(pipe, &ov);
      const bool connected = finish(pipe, ov, started, stop_, INFINITE, &none);
      CloseHandle(ov.hEvent);
      if (connected) handle(pipe);
      DisconnectNamedPipe(pipe);
      CloseHandle(pipe);
    }
    if (descriptor) LocalFree(descriptor);
  }

  void handle(HANDLE pipe) {
    std::uint32_t size = 0;
    if (!readExact(pipe, &size, sizeof size, stop_) || size > MaxHandOverBytes) return;
    std::string text(size, '\0');
    if (!readExact(pipe, text.data(), size, stop_)) return;
    auto message = ReadHandOver(text);
    if (!message) return;
    writeAll(pipe, "ok", 2, stop_);
    FlushFileBuffers(pipe);
    if (onHandOver_) onHandOver_(std::move(message->args), std::move(message->cwd));
  }

  HANDLE mutex_;
  std::wstring pipeName_;
  std::wstring sid_;
  sys::HandOver onHandOver_;
  HANDLE stop_ = nullptr;
  std::thread thread_;
};

Status sendHandOver(const std::wstring& pipeName, const std::vector<std::string>& args, const std::string& cwd) {
  const std::string message = WriteHandOver(args, cwd);
  // The first copy may be between taking the mutex and opening the pipe.
  for (int attempt = 0; attempt < 50; ++attempt) {
    HANDLE pipe = CreateFileW(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_PIPE_BUSY) WaitNamedPipeW(pipeName.c_str(), 200);
      else Sleep(60);
      continue;
    }
    // The running copy may bring its window to the front.
    AllowSetForegroundWindow(ASFW_ANY);
    const auto size = static_cast<std::uint32_t>(message.size());
    char ack[2] = {};
    const bool ok = writeAll(pipe, &size, sizeof size, nullptr) &&
                    writeAll(pipe, message.data(), size, nullptr) && readExact(pipe, ack, 2, nullptr) &&
                    ack[0] == 'o' && ack[1] == 'k';
    CloseHandle(pipe);
    if (ok) return {};
    return fail("the running copy did not take the hand-over");
  }
  return fail("another copy holds the lock but does not answer");
}

}  // namespace

namespace sys {

Result<LockOutcome> AcquireInstanceLock(const std::string& id, const std::vector<std::string>& args,
                                        HandOver onHandOver) {
  for (char c : id) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return fail("bad lock id");
  }
  const std::wstring sid = userSid();
  if (sid.empty()) return fail("single-instance lock: the user's identity is unknown");
  const std::wstring base = L"kivra-" + win::Wide(id) + L"-" + sid;
  const std::wstring pipeName = L"\\\\.\\pipe\\" + base;
  HANDLE mutex = CreateMutexW(nullptr, TRUE, (L"Local\\" + base).c_str());
  if (!mutex) return fail(fmt::format("single-instance lock: {}", win::ErrorText(GetLastError())));
  if (GetLastError() != ERROR_ALREADY_EXISTS) {
    LockOutcome outcome;
    outcome.lock = std::make_unique<WinLock>(mutex, pipeName, sid, std::move(onHandOver));
    return outcome;
  }
  CloseHandle(mutex);
  if (auto sent = sendHandOver(pipeName, args, WorkingDir()); !sent) {
    return fail(fmt::format("single-instance lock: {}", sent.error().message));
  }
  LockOutcome outcome;
  outcome.handedOver = true;
  return outcome;
}

}  // namespace sys
}  // namespace kivra::shell
