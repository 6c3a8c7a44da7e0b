#include "app/update/install.hpp"

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "app/update/install_native.hpp"
#include "app/update/version.hpp"
#include "engine/core/file.hpp"
#include "engine/core/log.hpp"
#include "engine/core/process.hpp"

namespace kivra::update {

namespace fs = std::filesystem;

namespace {

fs::path cleaned(const std::string& p) {
  std::error_code ec;
  fs::path resolved = fs::canonical(toPath(p), ec);
  if (ec) resolved = toPath(p);
  return resolved.lexically_normal();
}

void removeQuietly(const std::string& path) {
  std::error_code ec;
  fs::remove(toPath(path), ec);
}

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::symlink_status(toPath(path), ec).type() != fs::file_type::not_found && !ec;
}

}  // namespace

Status RenameFile(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::rename(toPath(from), toPath(to), ec);
  if (ec) return fail(fmt::format("rename {} to {}: {}", from, to, ec.message()));
  return {};
}

std::string homeExe(const System& sys) {
  if (sys.env.Rules == FolderRules::Windows) {
    std::string base = sys.env.Variable("LOCALAPPDATA");
    if (base.empty()) base = fromPath(toPath(HomeDir(sys.env)) / "AppData" / "Local");
    return fromPath(toPath(base) / "Programs" / "KIVRA SERVICE" / toPath(ExeName()));
  }
  return fromPath(toPath(LocalAppDataDir(sys.env)) / "KIVRA SERVICE" / toPath(ExeName()));
}

bool samePath(const std::string& a, const std::string& b) {
  std::string x = fromPath(cleaned(a)), y = fromPath(cleaned(b));
#if defined(_WIN32)
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  return lower(x) == lower(y);
#else
  return x == y;
#endif
}

Status renameRetry(const System& sys, const std::string& from, const std::string& to) {
  Status last;
  for (int attempt = 0; attempt < 10; ++attempt) {
    last = sys.rename(from, to);
    if (last) return {};
    sys.pause(0.2);
  }
  return last;
}

Status copyExe(const System& sys, const std::string& source, const std::string& target) {
  auto content = ReadFile(source);
  if (!content) return fail(content.error());
  const std::string fresh = target + ".new", old = target + ".old";
  {
    // Written whole under the ".new" name, executable.
    std::error_code ec;
    if (Status s = WriteFileAtomic(fresh, *content); !s) {
      removeQuietly(fresh);
      return s;
    }
    fs::permissions(toPath(fresh), fs::perms(0755), fs::perm_options::replace, ec);
  }
  removeQuietly(old);
  const bool had = exists(target);
  if (had) {
    if (Status s = renameRetry(sys, target, old); !s) {
      removeQuietly(fresh);
      return s;
    }
  }
  if (Status s = renameRetry(sys, fresh, target); !s) {
    if (had) (void)sys.rename(old, target);
    removeQuietly(fresh);  // a whole copy of the program, of no use now
    return s;
  }
  // While the previous program still runs it cannot be deleted (Windows);
  // the update step deletes it at a later start.
  removeQuietly(old);
  return {};
}

bool otherCopyRunning(const System& sys, const std::string& dataDir) {
  auto text = ReadFileUpTo(fromPath(toPath(dataDir) / "app.pid"), 64);
  if (!text) return false;
  std::string_view t = *text;
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
  std::int64_t pid = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), pid);
  if (ec != std::errc() || end != t.data() + t.size() || t.empty()) return false;
  if (pid == sys.pid) return false;
  return sys.processAlive(pid);
}

void addShortcut(const System& sys, ShortcutPlace place, const std::string& target) {
  auto folder = sys.shortcutFolder(place);
  if (!folder) {
    logf("shortcut folder: {}", folder.error().message);
    return;
  }
  const std::string path = fromPath(toPath(*folder) / toPath(ShortcutName()));
  if (place == ShortcutPlace::Programs && exists(path)) return;
  if (Status s = sys.makeShortcut(path, target); !s) logf("shortcut {}: {}", path, s.error().message);
}

bool settleLocation(const System& sys, const std::string& dataDir) {
  auto running = sys.runningExe();
  if (!running) return false;
  const std::string installed = homeExe(sys);
  if (samePath(*running, installed)) {
    addShortcut(sys, ShortcutPlace::Programs, installed);
    return false;
  }
  for (const std::string& a : sys.args)
    if (a == "--settled") return false;
  if (otherCopyRunning(sys, dataDir)) return false;
  const std::string installedVersion = exeVersion(installed);
  if (installedVersion.empty() || newer(sys.version, installedVersion)) {
    std::error_code ec;
    fs::create_directories(toPath(installed).parent_path(), ec);
    if (ec) return false;
    if (Status s = copyExe(sys, *running, installed); !s) {
      logf("install to {}: {}", installed, s.error().message);
      return false;
    }
    addShortcut(sys, ShortcutPlace::Programs, installed);
    addShortcut(sys, ShortcutPlace::Desktop, installed);
  }
  if (Status s = sys.start(installed, {"--settled"}, fromPath(toPath(installed).parent_path())); !s) {
    logf("start {}: {}", installed, s.error().message);
    return false;
  }
  return true;
}

System SystemNow(std::vector<std::string> args) {
  System sys;
  sys.env = SystemEnvironment();
  sys.pid = CurrentProcessId();
  sys.args = std::move(args);
  sys.runningExe = native::runningExe;
  sys.start = native::start;
  sys.processAlive = ProcessAlive;
  sys.rename = RenameFile;
  sys.pause = [](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); };
  sys.shortcutFolder = [env = sys.env](ShortcutPlace place) { return native::shortcutFolder(env, place); };
  sys.makeShortcut = native::makeShortcut;
  return sys;
}

}  // namespace kivra::update
