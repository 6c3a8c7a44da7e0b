// The built "KIVRA SERVICE.exe" installing itself, each copy a real process
// under a scratch user: LOCALAPPDATA, APPDATA and USERPROFILE in the
// environment the copies are started with, the Start menu's programs folder
// and the desktop redirected for the test (the user's shell folders in the
// registry, put back afterwards), and the stand-in browser of the shell's
// tests as the window. Checked: a copy from the downloads folder installs
// itself, writes both shortcuts (read back through the shell) and starts the
// installed copy with --settled; an older installed copy is replaced, a
// newer or equal one only started; a running copy with its window open is
// handed over to. With a development store (KIVRA_DEV_STORE) the update:
// download, staging, the page's press on the notice, the new process.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/http.hpp"
#include "app/update/link_reader_windows.hpp"
#include "app/update/zip_writer.hpp"
#include "engine/core/base64.hpp"
#include "engine/core/file.hpp"
#include "support/scratch_dir.hpp"

namespace kivra::update {
namespace {

namespace fs = std::filesystem;
using test_support::readLink;
using test_support::samePathText;

const fs::path Program = fs::absolute(fs::path(KIVRA_SERVICE_EXE));
const fs::path Browser = fs::absolute(fs::path(KIVRA_FAKE_BROWSER));

// Polls until ok() holds, at most ms; the bounded wait of every check here.
bool eventually(const std::function<bool()>& ok, int ms = 30000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (ok()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeAll(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// The marker is built from two pieces, so this file never holds it whole.
const std::string Mark = std::string("KIVRA") + "VER:";

std::string markerOf(const std::string& bytes) {
  const std::size_t at = bytes.find(Mark);
  if (at == std::string::npos || bytes.find(Mark, at + 1) != std::string::npos) return "?";
  const std::size_t from = at + Mark.size();
  return bytes.substr(from, bytes.find(":END", from) - from);
}

const std::string Version = markerOf(readAll(Program));

// The program's bytes with the marker saying version (same length, in place).
std::string marked(const std::string& version) {
  std::string bytes = readAll(Program);
  const std::size_t from = bytes.find(Mark) + Mark.size();
  const std::size_t end = bytes.find(":END", from);
  EXPECT_EQ(end - from, version.size()) << "versions of another length";
  bytes.replace(from, version.size(), version);
  return bytes;
}

// The same length as the build's version: the first part one lower or higher.
std::string shifted(int by) {
  std::string v = Version;
  v[0] = static_cast<char>(v[0] + by);
  return v;
}

// --- processes of the program, including those it started by itself

struct Process {
  HANDLE handle = nullptr;
  DWORD pid = 0;
};

bool alive(DWORD pid) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!h) return false;
  const bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return running;
}

std::vector<DWORD> childrenOf(DWORD pid) {
  std::vector<DWORD> out;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return out;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e))
    if (e.th32ParentProcessID == pid && e.th32ProcessID != pid) out.push_back(e.th32ProcessID);
  CloseHandle(snap);
  return out;
}

void killTree(DWORD pid) {
  for (DWORD child : childrenOf(pid)) killTree(child);
  if (HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)) {
    TerminateProcess(h, 9);
    WaitForSingleObject(h, 10000);
    CloseHandle(h);
  }
}

std::wstring imageOf(DWORD pid) {
  std::wstring out;
  if (HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)) {
    wchar_t buf[MAX_PATH * 2] = {};
    DWORD n = MAX_PATH * 2;
    if (QueryFullProcessImageNameW(h, 0, buf, &n)) out.assign(buf, n);
    CloseHandle(h);
  }
  return out;
}

// The command line and working folder another process was started with,
// from its process parameters (x64 layout).
struct Started {
  std::vector<std::wstring> args;
  std::wstring folder;
};

struct RemoteString {
  USHORT length;
  USHORT maximum;
  ULONG pad;
  ULONGLONG buffer;
};

std::optional<Started> startedAs(DWORD pid) {
  using Query = LONG(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
  static const auto query =
      reinterpret_cast<Query>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
  if (!query) return std::nullopt;
  HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
  if (!h) return std::nullopt;
  std::optional<Started> out;
  struct {
    ULONGLONG exitStatus, peb, affinity, priority, pid, parent;
  } basic{};
  auto read = [&](ULONGLONG at, void* to, SIZE_T n) {
    SIZE_T got = 0;
    return ReadProcessMemory(h, reinterpret_cast<LPCVOID>(at), to, n, &got) && got == n;
  };
  auto text = [&](const RemoteString& s) {
    std::wstring w(s.length / sizeof(wchar_t), L'\0');
    if (!w.empty() && !read(s.buffer, w.data(), s.length)) return std::wstring();
    return w;
  };
  ULONGLONG params = 0;
  RemoteString folder{}, line{};
  if (query(h, 0 /* ProcessBasicInformation */, &basic, sizeof basic, nullptr) == 0 && read(basic.peb + 0x20, &params, 8) &&
      read(params + 0x38, &folder, sizeof folder) && read(params + 0x70, &line, sizeof line)) {
    Started s;
    s.folder = text(folder);
    int n = 0;
    const std::wstring l = text(line);
    if (wchar_t** argv = CommandLineToArgvW(l.c_str(), &n)) {
      for (int i = 0; i < n; ++i) s.args.emplace_back(argv[i]);
      LocalFree(argv);
    }
    out = std::move(s);
  }
  CloseHandle(h);
  return out;
}

HWND windowOf(DWORD pid) {
  struct Find {
    DWORD pid;
    HWND found;
  } f{pid, nullptr};
  EnumWindows(
      [](HWND w, LPARAM p) -> BOOL {
        auto* f = reinterpret_cast<Find*>(p);
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner == f->pid && IsWindowVisible(w) && GetWindow(w, GW_OWNER) == nullptr) {
          f->found = w;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&f));
  return f.found;
}

// --- the user's shell folders, redirected for the test

class ShellFolders {
 public:
  static constexpr const wchar_t* Key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

  ShellFolders(const fs::path& desktop, const fs::path& programs) {
    if (RegCreateKeyExW(HKEY_CURRENT_USER, Key, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key_, nullptr) !=
        ERROR_SUCCESS)
      key_ = nullptr;
    set(L"Desktop", desktop);
    set(L"Programs", programs);
  }
  ~ShellFolders() {
    if (!key_) return;
    for (const auto& [name, value] : saved_) {
      if (value)
        RegSetValueExW(key_, name.c_str(), 0, value->first, reinterpret_cast<const BYTE*>(value->second.data()),
                       static_cast<DWORD>(value->second.size()));
      else
        RegDeleteValueW(key_, name.c_str());
    }
    RegCloseKey(key_);
  }
  ShellFolders(const ShellFolders&) = delete;
  ShellFolders& operator=(const ShellFolders&) = delete;

 private:
  void set(const std::wstring& name, const fs::path& folder) {
    if (!key_) return;
    DWORD type = 0, size = 0;
    std::optional<std::pair<DWORD, std::string>> old;
    if (RegQueryValueExW(key_, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
      std::string data(size, '\0');
      if (RegQueryValueExW(key_, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) ==
          ERROR_SUCCESS)
        old = std::pair{type, data.substr(0, size)};
    }
    saved_.emplace_back(name, old);
    const std::wstring value = folder.wstring();
    RegSetValueExW(key_, name.c_str(), 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }

  HKEY key_ = nullptr;
  std::vector<std::pair<std::wstring, std::optional<std::pair<DWORD, std::string>>>> saved_;
};

fs::path knownFolder(const KNOWNFOLDERID& id) {
  PWSTR path = nullptr;
  fs::path out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path))) out = path;
  CoTaskMemFree(path);
  return out;
}

// --- a scratch user

class InstallFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // Older and newer versions of the same length come from the first digit.
    ASSERT_TRUE(Version.size() > 1 && Version[0] >= '1' && Version[0] <= '7' && Version[1] == '.')
        << "the build's marker: " << Version;
    base = scratch.path();
    home = base / "home";
    downloads = home / "Downloads";
    local = base / "local";
    roaming = base / "roaming";
    desktop = base / "desk";
    programs = base / "start" / "Programs";
    for (const fs::path& p : {downloads, local, roaming, desktop, programs}) fs::create_directories(p);
    installDir = local / "Programs" / "KIVRA SERVICE";
    installed = installDir / "KIVRA SERVICE.exe";
    dataDir = roaming / "KIVRA SERVICE";
    pidFile = dataDir / "app.pid";
    folders.emplace(desktop, programs);
    ASSERT_TRUE(samePathText(knownFolder(FOLDERID_Desktop).wstring(), desktop.wstring()))
        << "the desktop folder was not redirected: " << knownFolder(FOLDERID_Desktop).string();
    ASSERT_TRUE(samePathText(knownFolder(FOLDERID_Programs).wstring(), programs.wstring()));
  }

  void TearDown() override {
    for (DWORD pid : started) killTree(pid);
    for (Process& p : launched) {
      killTree(p.pid);
      CloseHandle(p.handle);
    }
    folders.reset();
    CoUninitialize();
  }

  // The environment block of a user's start: the scratch folders, the
  // stand-in browser, and no desktop menu entries written by Wine for the
  // shortcuts.
  std::wstring environment() {
    std::map<std::wstring, std::wstring, bool (*)(const std::wstring&, const std::wstring&)> vars(
        [](const std::wstring& a, const std::wstring& b) { return _wcsicmp(a.c_str(), b.c_str()) < 0; });
    if (wchar_t* block = GetEnvironmentStringsW()) {
      for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
        std::wstring entry(p);
        const std::size_t eq = entry.find(L'=', 1);
        if (eq != std::wstring::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
      }
      FreeEnvironmentStringsW(block);
    }
    vars[L"LOCALAPPDATA"] = local.wstring();
    vars[L"APPDATA"] = roaming.wstring();
    vars[L"USERPROFILE"] = home.wstring();
    vars[L"KIVRA_BROWSER"] = Browser.wstring();
    std::wstring overrides = vars.count(L"WINEDLLOVERRIDES") ? vars[L"WINEDLLOVERRIDES"] + L";" : L"";
    vars[L"WINEDLLOVERRIDES"] = overrides + L"winemenubuilder.exe=d";
    vars.erase(L"MORVI_SERVER");
    if (pressUpdate) vars[L"KIVRA_FAKE_PRESS_UPDATE"] = L"1";
    if (!store.empty()) vars[L"MORVI_SERVER"] = std::wstring(store.begin(), store.end());
    std::wstring out;
    for (const auto& [k, v] : vars) out += k + L"=" + v + L'\0';
    out += L'\0';
    return out;
  }

  // Starts program as a user does, its standard error into a log file.
  Process launch(const fs::path& program, const std::vector<std::wstring>& args, const fs::path& folder) {
    std::wstring line = L"\"" + program.wstring() + L"\"";
    for (const std::wstring& a : args) line += L" \"" + a + L"\"";
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    const fs::path log = base / ("log-" + std::to_string(launched.size()) + ".txt");
    logs.push_back(log);
    HANDLE out = CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = out;
    si.hStdError = out;
    PROCESS_INFORMATION pi{};
    std::wstring env = environment();
    const std::wstring dir = folder.wstring();
    const BOOL ok = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                                   env.data(), dir.c_str(), &si, &pi);
    CloseHandle(out);
    EXPECT_TRUE(ok) << "CreateProcess: error " << GetLastError();
    if (!ok) return {};
    CloseHandle(pi.hThread);
    launched.push_back({pi.hProcess, pi.dwProcessId});
    return launched.back();
  }

  std::string logOf(const Process& p) {
    for (std::size_t i = 0; i < launched.size(); ++i)
      if (launched[i].pid == p.pid) return readAll(logs[i]);
    return {};
  }

  // Waits for the started program to end and gives its exit status (-1:
  // it did not end in time).
  long exitOf(const Process& p, DWORD ms = 60000) {
    if (WaitForSingleObject(p.handle, ms) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(p.handle, &code);
    return static_cast<long>(code);
  }

  std::optional<DWORD> pidInFile() {
    std::ifstream in(pidFile);
    unsigned long pid = 0;
    if (!(in >> pid) || pid == 0) return std::nullopt;
    return static_cast<DWORD>(pid);
  }

  // The copy whose window is open, as app.pid names it: a live process
  // other than not.
  DWORD openCopy(DWORD notThis = 0) {
    DWORD found = 0;
    eventually(
        [&] {
          auto pid = pidInFile();
          if (!pid || *pid == notThis || !alive(*pid)) return false;
          found = *pid;
          return true;
        },
        60000);
    if (found) started.push_back(found);
    return found;
  }

  void expectInstalledCopy(DWORD pid) {
    ASSERT_NE(pid, 0u) << "no installed copy came up (app.pid)";
    EXPECT_TRUE(samePathText(imageOf(pid), installed.wstring())) << fs::path(imageOf(pid)).string();
    auto s = startedAs(pid);
    ASSERT_TRUE(s.has_value());
    ASSERT_EQ(s->args.size(), 2u);
    EXPECT_TRUE(samePathText(s->args[0], installed.wstring())) << fs::path(s->args[0]).string();
    EXPECT_EQ(s->args[1], L"--settled");
    std::wstring folder = s->folder;
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
    EXPECT_TRUE(samePathText(folder, installDir.wstring())) << fs::path(s->folder).string();
  }

  void expectShortcut(const fs::path& link) {
    const auto r = readLink(link.wstring());
    ASSERT_TRUE(r.loaded) << link.string() << " is no shortcut";
    EXPECT_TRUE(samePathText(r.target, installed.wstring())) << fs::path(r.target).string();
    EXPECT_TRUE(samePathText(r.folder, installDir.wstring())) << fs::path(r.folder).string();
    EXPECT_TRUE(samePathText(r.icon, installed.wstring())) << fs::path(r.icon).string();
    EXPECT_EQ(r.iconIndex, 0);
    EXPECT_EQ(r.description, L"KIVRA SERVICE");
  }

  fs::path downloaded(const std::string& bytes) {
    const fs::path file = downloads / "KIVRA SERVICE.exe";
    writeAll(file, bytes);
    return file;
  }

  void stopCopy(DWORD pid) {
    killTree(pid);
    std::erase(started, pid);
  }

  test_support::ScratchDir scratch{"kivra-flow"};
  fs::path base, home, downloads, local, roaming, desktop, programs, installDir, installed, dataDir, pidFile;
  std::optional<ShellFolders> folders;
  std::string store;
  bool pressUpdate = false;
  std::vector<Process> launched;
  std::vector<fs::path> logs;
  std::vector<DWORD> started;
};

TEST_F(InstallFlow, FromDownloadsInstallsWritesBothShortcutsAndStartsTheInstalledCopy) {
  // A Start-menu shortcut the user has stays; the desktop one is written anew.
  writeAll(programs / "KIVRA SERVICE.lnk", "mine");
  writeAll(desktop / "KIVRA SERVICE.lnk", "old");
  const fs::path file = downloaded(readAll(Program));
  Process first = launch(file, {}, downloads);
  EXPECT_EQ(exitOf(first), 0) << logOf(first);
  ASSERT_TRUE(fs::exists(installed)) << logOf(first);
  EXPECT_EQ(readAll(installed), readAll(file));
  EXPECT_FALSE(fs::exists(fs::path(installed.wstring() + L".new")));
  EXPECT_FALSE(fs::exists(fs::path(installed.wstring() + L".old")));
  EXPECT_EQ(readAll(programs / "KIVRA SERVICE.lnk"), "mine");
  expectShortcut(desktop / "KIVRA SERVICE.lnk");
  const DWORD copy = openCopy(first.pid);
  expectInstalledCopy(copy);
  stopCopy(copy);

  // Without shortcuts, both are made.
  fs::remove(programs / "KIVRA SERVICE.lnk");
  fs::remove(desktop / "KIVRA SERVICE.lnk");
  fs::remove(installed);
  fs::remove(pidFile);
  Process again = launch(file, {}, downloads);
  EXPECT_EQ(exitOf(again), 0) << logOf(again);
  expectShortcut(programs / "KIVRA SERVICE.lnk");
  expectShortcut(desktop / "KIVRA SERVICE.lnk");
  const DWORD copy2 = openCopy(again.pid);
  expectInstalledCopy(copy2);
  stopCopy(copy2);

  // Started from its place it runs there: only the missing Start-menu
  // shortcut comes back, not the desktop one.
  fs::remove(programs / "KIVRA SERVICE.lnk");
  fs::remove(desktop / "KIVRA SERVICE.lnk");
  fs::remove(pidFile);
  Process self = launch(installed, {}, home);
  EXPECT_EQ(openCopy(), self.pid) << logOf(self);
  expectShortcut(programs / "KIVRA SERVICE.lnk");
  EXPECT_FALSE(fs::exists(desktop / "KIVRA SERVICE.lnk"));
}

TEST_F(InstallFlow, AnOlderInstalledCopyIsReplaced) {
  writeAll(installed, marked(shifted(-1)));
  const fs::path file = downloaded(readAll(Program));
  Process first = launch(file, {}, downloads);
  EXPECT_EQ(exitOf(first), 0) << logOf(first);
  EXPECT_EQ(markerOf(readAll(installed)), Version);
  EXPECT_EQ(readAll(installed), readAll(Program));
  expectShortcut(programs / "KIVRA SERVICE.lnk");
  expectShortcut(desktop / "KIVRA SERVICE.lnk");
  expectInstalledCopy(openCopy(first.pid));
}

TEST_F(InstallFlow, ANewerOrEqualInstalledCopyIsOnlyStarted) {
  const fs::path file = downloaded(readAll(Program));
  for (const std::string& version : {shifted(+1), Version}) {
    SCOPED_TRACE(version);
    const std::string before = marked(version);
    writeAll(installed, before);
    fs::remove(pidFile);
    Process first = launch(file, {}, downloads);
    EXPECT_EQ(exitOf(first), 0) << logOf(first);
    EXPECT_EQ(readAll(installed), before);
    EXPECT_FALSE(fs::exists(desktop / "KIVRA SERVICE.lnk"));  // nothing installed, nothing written
    const DWORD copy = openCopy(first.pid);
    expectInstalledCopy(copy);
    stopCopy(copy);
  }
}

TEST_F(InstallFlow, WithSettledTheDownloadedCopyRunsWhereItIs) {
  const fs::path file = downloaded(readAll(Program));
  Process here = launch(file, {L"--settled"}, downloads);
  EXPECT_EQ(openCopy(), here.pid) << logOf(here);
  EXPECT_TRUE(samePathText(imageOf(here.pid), file.wstring()));
  EXPECT_FALSE(fs::exists(installed));
  EXPECT_FALSE(fs::exists(desktop / "KIVRA SERVICE.lnk"));
}

TEST_F(InstallFlow, WhileTheInstalledCopyIsOpenANewCopyInstallsNothingAndHandsOver) {
  const std::string before = marked(shifted(-1));
  writeAll(installed, before);
  Process running = launch(installed, {}, home);
  ASSERT_EQ(openCopy(), running.pid) << logOf(running);
  DWORD browser = 0;
  ASSERT_TRUE(eventually([&] {
    for (DWORD c : childrenOf(running.pid))
      if (samePathText(imageOf(c), Browser.wstring())) browser = c;
    return browser != 0;
  })) << "no browser under the running copy";
  HWND window = nullptr;
  ASSERT_TRUE(eventually([&] { return (window = windowOf(browser)) != nullptr; })) << "no window";
  ShowWindow(window, SW_MINIMIZE);
  ASSERT_TRUE(eventually([&] { return IsIconic(window) != FALSE; })) << "the window did not minimise";
  // Another window in front, as the game's would be.
  HWND other = CreateWindowExW(0, L"STATIC", L"another program", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 400, 300,
                               nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(other, nullptr);
  SetForegroundWindow(other);
  auto pump = [] {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  };
  ASSERT_TRUE(eventually([&] {
    pump();
    return GetForegroundWindow() == other;
  })) << "the test's window did not come to the front";

  Process second = launch(downloaded(readAll(Program)), {}, downloads);
  EXPECT_EQ(exitOf(second), 0) << logOf(second);
  EXPECT_EQ(readAll(installed), before) << "the running copy was replaced";
  EXPECT_FALSE(fs::exists(fs::path(installed.wstring() + L".new")));
  EXPECT_TRUE(eventually([&] { return IsIconic(window) == FALSE; })) << "the first window did not come back\n"
                                                                      << logOf(running);
  EXPECT_TRUE(eventually([&] {
    pump();
    return GetForegroundWindow() == window;
  })) << "the first window is not in front";
  DestroyWindow(other);
  EXPECT_TRUE(alive(running.pid));
  EXPECT_EQ(pidInFile(), running.pid);
}

TEST_F(InstallFlow, AnUpdateStagedEarlierIsInstalledAtTheNextStartAndAMismatchedOneDropped) {
  writeAll(installed, readAll(Program));
  const fs::path staging = dataDir / "update";
  auto stage = [&](const std::string& bytes, const std::string& ready) {
    writeAll(staging / "KIVRA SERVICE.exe", bytes);
    writeAll(staging / "ready.json", ready);
  };
  // A staged file whose marker is not the version ready.json names.
  stage(marked(shifted(+2)), shifted(+1));
  Process kept = launch(installed, {}, home);
  EXPECT_EQ(openCopy(), kept.pid) << logOf(kept);
  EXPECT_EQ(readAll(installed), readAll(Program));
  EXPECT_FALSE(fs::exists(staging)) << "the mismatched staged file stayed";
  stopCopy(kept.pid);
  fs::remove(pidFile);

  // ready.json with a line end after the version still names it.
  const std::string fresh = marked(shifted(+1));
  stage(fresh, shifted(+1) + "\r\n");
  Process first = launch(installed, {}, home);
  EXPECT_EQ(exitOf(first), 0) << logOf(first);
  const DWORD next = openCopy(first.pid);
  ASSERT_NE(next, 0u) << logOf(first);
  auto s = startedAs(next);
  ASSERT_TRUE(s.has_value());
  ASSERT_EQ(s->args.size(), 3u);
  EXPECT_TRUE(samePathText(s->args[0], installed.wstring()));
  EXPECT_EQ(s->args[1], L"--settled");
  EXPECT_EQ(s->args[2], L"--after-update=" + std::to_wstring(first.pid));
  EXPECT_EQ(readAll(installed), fresh);
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_TRUE(eventually([&] { return !fs::exists(fs::path(installed.wstring() + L".old")); }))
      << "the left-over .old file stayed";
}

// --- the update, against the development store that the test's runner
// started (KIVRA_DEV_STORE)

class UpdateFlow : public InstallFlow {
 protected:
  void SetUp() override {
    const char* url = std::getenv("KIVRA_DEV_STORE");
    ASSERT_TRUE(url && *url) << "no development store (run through tools/dev-store/with-dev-store)";
    store = url;
    InstallFlow::SetUp();
    http = app::NewHttpClient();
    ASSERT_TRUE(post("/_admin/reset", nlohmann::json::object()).has_value());
    // Signed in: the account's token in the state file as an earlier
    // version kept it (in plain text; the program seals it at its next save).
    auto account = post("/api/register", {{"name", "ผู้ทดสอบ"}, {"email", std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "@example.com"},
                                          {"password", "kivra-pass-1"}});
    ASSERT_TRUE(account.has_value());
    writeAll(dataDir / "kivra.json", nlohmann::json{{"token", (*account)["token"]}}.dump(2));
    writeAll(installed, readAll(Program));
  }

  std::optional<nlohmann::json> post(const std::string& path, const nlohmann::json& body) {
    app::HttpRequest req{"POST", store + path, {{"Content-Type", "application/json"}}, body.dump()};
    auto res = http->Send(req);
    EXPECT_TRUE(res.has_value()) << path << ": " << (res ? "" : res.error().message);
    if (!res) return std::nullopt;
    EXPECT_EQ(res->status, 200) << path << ": " << res->body;
    if (res->status != 200) return std::nullopt;
    return nlohmann::json::parse(res->body, nullptr, false);
  }

  // The store offers version with an archive holding program under entry.
  void offer(const std::string& version, const std::string& program, nlohmann::json extra = nlohmann::json::object()) {
    const std::string archive = test::zipOf({{"KIVRA SERVICE.exe", program}});
    nlohmann::json body = {{"version", version},
                           {"build", "win"},
                           {"archive", Base64(std::span(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size()))},
                           {"entry", "KIVRA SERVICE.exe"}};
    body.update(extra);
    ASSERT_TRUE(post("/_admin/update", body).has_value());
  }

  std::unique_ptr<app::HttpClient> http;
};

TEST_F(UpdateFlow, TheStoresNewerVersionIsStagedAndTheNoticesPressInstallsIt) {
  const std::string version = shifted(+1);
  const std::string fresh = marked(version);
  offer(version, fresh);
  pressUpdate = true;  // the page presses the notice as soon as it shows
  Process first = launch(installed, {}, home);
  ASSERT_EQ(openCopy(), first.pid) << logOf(first);
  // The first check comes 15 s after the start; the restart ends this copy.
  EXPECT_EQ(exitOf(first, 90000), 0) << logOf(first);
  const DWORD next = openCopy(first.pid);
  ASSERT_NE(next, 0u) << logOf(first);
  auto s = startedAs(next);
  ASSERT_TRUE(s.has_value());
  ASSERT_EQ(s->args.size(), 3u);
  EXPECT_TRUE(samePathText(s->args[0], installed.wstring()));
  EXPECT_EQ(s->args[1], L"--settled");
  EXPECT_EQ(s->args[2], L"--after-update=" + std::to_wstring(first.pid));
  EXPECT_EQ(markerOf(readAll(installed)), version);
  EXPECT_EQ(readAll(installed), fresh);
  EXPECT_FALSE(fs::exists(dataDir / "update")) << "the staging folder stayed";
  // The replaced file could not go while it ran; the new process removes it.
  EXPECT_TRUE(eventually([&] { return !fs::exists(fs::path(installed.wstring() + L".old")); }))
      << "the left-over .old file stayed";
  EXPECT_FALSE(fs::exists(fs::path(installed.wstring() + L".new")));
}

TEST_F(UpdateFlow, AnArchiveThatDoesNotMatchTheStoresChecksumLeavesTheProgramAlone) {
  const std::string version = shifted(+1);
  offer(version, marked(version), {{"sha256", std::string(64, 'a')}});
  pressUpdate = true;  // an update announced in spite of the bad file would be installed at once
  Process first = launch(installed, {}, home);
  ASSERT_EQ(openCopy(), first.pid) << logOf(first);
  ASSERT_TRUE(eventually([&] { return logOf(first).find("update: ") != std::string::npos; }, 60000)) << logOf(first);
  EXPECT_NE(logOf(first).find("update: update file does not match the store's checksum"), std::string::npos)
      << logOf(first);
  EXPECT_FALSE(fs::exists(dataDir / "update" / "ready.json"));
  EXPECT_EQ(readAll(installed), readAll(Program));
  EXPECT_TRUE(alive(first.pid));
}

}  // namespace
}  // namespace kivra::update
