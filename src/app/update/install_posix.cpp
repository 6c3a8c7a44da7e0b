// The install step's system on Linux: the program file is "kivra-service",
// shortcuts are freedesktop entries, processes start through posix_spawn.
#include <spawn.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <filesystem>

#include "app/update/install.hpp"
#include "app/update/install_native.hpp"
#include "engine/core/file.hpp"
#include "engine/core/process.hpp"

extern char** environ;

namespace kivra::update {

namespace fs = std::filesystem;

std::string ExeName() { return "kivra-service"; }
std::string ShortcutName() { return "kivra-service.desktop"; }

Result<std::string> native::runningExe() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(fmt::format("/proc/self/exe: {}", ec.message()));
  return fromPath(p);
}

Status native::start(const std::string& program, const std::vector<std::string>& args, const std::string& dir) {
  // Started directly, never through a shell; the child changes to dir.
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (std::string& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(systemMessage(rc));
  // Not waited for: the new copy outlives this process, which ends soon.
  return {};
}

Result<std::string> native::shortcutFolder(const UserEnvironment& env, ShortcutPlace place) {
  if (place == ShortcutPlace::Programs) return fromPath(toPath(LocalAppDataDir(env)) / "applications");
  return UserDesktopDir(env);
}

namespace {

// A .desktop entry: Exec's value is quoted the way desktops read it, so a
// path with spaces or quotes starts the right file.
std::string desktopEntry(const std::string& target) {
  std::string quoted = "\"";
  for (char c : target) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string exec;
  for (char c : quoted) {
    exec += c;
    if (c == '\\') exec += '\\';  // the string-level escape of the key's value
  }
  return fmt::format(
      "[Desktop Entry]\nType=Application\nName=KIVRA SERVICE\nComment=KIVRA SERVICE\nExec={}\nPath={}\nIcon={}\n"
      "Terminal=false\nCategories=Game;Utility;\n",
      exec, fromPath(toPath(target).parent_path()), target);
}

}  // namespace

Status native::makeShortcut(const std::string& path, const std::string& target) {
  std::error_code ec;
  fs::create_directories(toPath(path).parent_path(), ec);
  if (ec) return fail(fmt::format("{}: {}", fromPath(toPath(path).parent_path()), ec.message()));
  if (Status s = WriteFileAtomic(path, desktopEntry(target)); !s) return s;
  // Desktops run only entries marked executable.
  fs::permissions(toPath(path), fs::perms(0755), fs::perm_options::replace, ec);
  return {};
}

}  // namespace kivra::update
