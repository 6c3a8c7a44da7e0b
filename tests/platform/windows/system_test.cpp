// The Win32 platform's small services that need no screen: recognising the
// game's image name, the downloads folder from the registry, opening a
// folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "platform/windows/magnification_double.hpp"
#include "platform/windows/win32/game_window.hpp"
#include "platform/windows/win32/win32_util.hpp"
#include "platform/windows/win32/win_platform.hpp"

// After <windows.h>, which it needs.
#include <tlhelp32.h>

namespace kivra::win32 {
namespace {

TEST(GameImage, OnlyThePlayersExecutableNameCounts) {
  struct Case {
    const wchar_t* path;
    bool game;
  };
  const Case cases[] = {
      {L"C:\\Users\\a\\AppData\\Local\\Roblox\\Versions\\v1\\RobloxPlayerBeta.exe", true},
      {L"robloxplayerbeta.exe", true},
      {L"D:/games/ROBLOXPLAYERBETA.EXE", true},
      {L"C:\\Roblox\\RobloxStudioBeta.exe", false},
      {L"C:\\Roblox\\RobloxPlayerLauncher.exe", false},
      {L"C:\\Roblox\\robloxplayerbeta.exe.bak", false},
      {L"C:\\robloxplayerbeta.exe\\other.exe", false},
      {L"C:\\Roblox\\", false},
      {L"", false},  // a process whose name could not be read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.path));
    EXPECT_EQ(IsRobloxImage(c.path), c.game);
  }
  EXPECT_EQ(ExeOfWindow(0), L"");
  EXPECT_EQ(ExeOfWindow(0x7fff0000), L"") << "a handle of no window";
}

// The Downloads value of User Shell Folders, set for the test and put back.
class ShellFolderValue {
 public:
  static constexpr wchar_t Key[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  static constexpr wchar_t Name[] = L"{374DE290-123F-4565-9164-39C4925E467B}";
  ShellFolderValue() {
    RegCreateKeyExW(HKEY_CURRENT_USER, Key, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key_, nullptr);
    DWORD type = 0, bytes = 0;
    if (RegQueryValueExW(key_, Name, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS) {
      std::vector<BYTE> buf(bytes);
      RegQueryValueExW(key_, Name, nullptr, &type, buf.data(), &bytes);
      saved_ = std::make_pair(type, buf);
    }
  }
  ~ShellFolderValue() {
    if (saved_) {
      RegSetValueExW(key_, Name, 0, saved_->first, saved_->second.data(), static_cast<DWORD>(saved_->second.size()));
    } else {
      RegDeleteValueW(key_, Name);
    }
    RegCloseKey(key_);
  }
  void Set(const std::wstring& value) {
    RegSetValueExW(key_, Name, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }
  void Remove() { RegDeleteValueW(key_, Name); }

 private:
  HKEY key_ = nullptr;
  std::optional<std::pair<DWORD, std::vector<BYTE>>> saved_;
};

std::string env(const wchar_t* name) {
  wchar_t buf[32768];
  DWORD n = GetEnvironmentVariableW(name, buf, 32768);
  return Narrow(std::wstring_view(buf, n));
}

TEST(Folders, DownloadsComesFromTheRegistryWithVariablesExpanded) {
  ShellFolderValue value;
  WinPlatform p(WinOptions{});
  std::string home = env(L"USERPROFILE");
  ASSERT_FALSE(home.empty());
  value.Set(L"%USERPROFILE%\\Kivra Downloads");
  EXPECT_EQ(p.DownloadsDir(), home + "\\Kivra Downloads");
  value.Set(L"");
  EXPECT_EQ(p.DownloadsDir(), home + "\\Downloads") << "an empty value";
  value.Remove();
  EXPECT_EQ(p.DownloadsDir(), home + "\\Downloads") << "no value";
}

// Ends the file manager windows this test started (children of this
// process named explorer.exe); their number.
int endOurFileManagers() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return 0;
  int ended = 0;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof(e);
  for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e)) {
    if (e.th32ParentProcessID != GetCurrentProcessId() || _wcsicmp(e.szExeFile, L"explorer.exe") != 0) continue;
    if (HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, e.th32ProcessID)) {
      TerminateProcess(h, 0);
      WaitForSingleObject(h, 5000);
      CloseHandle(h);
      ++ended;
    }
  }
  CloseHandle(snap);
  return ended;
}

TEST(Folders, OpenFolderMakesTheFolderOrReportsWhyNot) {
  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  std::filesystem::path base = std::filesystem::path(tmp) / ("kivra-open-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::path nested = base / "ภาพ" / "b";
  WinPlatform p(WinOptions{});
  ASSERT_TRUE(p.OpenFolder(Narrow(nested.wstring())));
  EXPECT_TRUE(std::filesystem::is_directory(nested));
  // The file manager was started for it (and is ended here: it would keep
  // the test runner's output open).
  EXPECT_EQ(endOurFileManagers(), 1);
  // Under a file, no folder can be made: the system's reason comes back.
  std::filesystem::path file = base / "file";
  {
    std::FILE* f = _wfopen(file.c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  Status s = p.OpenFolder(Narrow((file / "sub").wstring()));
  ASSERT_FALSE(s);
  EXPECT_FALSE(s.error().message.empty());
  std::error_code ec;
  std::filesystem::remove_all(base, ec);
}

TEST(Dpi, TheProcessEndsUpPerMonitorAware) {
  // Wine refuses per-monitor version 2 as an invalid parameter and answers
  // version 1 with "access denied": its processes start per-monitor aware.
  // Either way the process is per-monitor aware afterwards, and a second
  // declaration changes nothing.
  DpiAwareness first = DeclareDpiAwareness();
  EXPECT_EQ(DeclareDpiAwareness(), first);
  using ContextFn = HANDLE(WINAPI*)();
  using AwarenessFn = int(WINAPI*)(HANDLE);
  auto context = SystemFunction<ContextFn>(L"user32.dll", "GetThreadDpiAwarenessContext");
  auto awareness = SystemFunction<AwarenessFn>(L"user32.dll", "GetAwarenessFromDpiAwarenessContext");
  ASSERT_NE(context, nullptr);
  ASSERT_NE(awareness, nullptr);
  EXPECT_EQ(awareness(context()), 2) << "per-monitor aware";
}

}  // namespace
}  // namespace kivra::win32
