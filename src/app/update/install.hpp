// Self-install and the file and process routines the self-updater shares:
// putting the program file in its fixed place for the user, its shortcuts,
// replacing a program file safely, and whether another copy runs.
//
// Where things go:
//   Windows  LOCALAPPDATA (else home\AppData\Local)\Programs\KIVRA SERVICE\KIVRA SERVICE.exe,
//            shortcuts "KIVRA SERVICE.lnk" in the Start menu's programs folder and on the desktop
//   Linux    the XDG data folder (XDG_DATA_HOME, else ~/.local/share)/KIVRA SERVICE/kivra-service,
//            freedesktop entries "kivra-service.desktop" in the applications folder and on the desktop
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/error.hpp"
#include "engine/core/user_dirs.hpp"

namespace kivra::update {

enum class ShortcutPlace {
  Programs,  // the Start menu's programs folder (the applications folder); made only when missing
  Desktop,   // always written anew
};

// The system as the install and update steps see it. SystemNow() gives the
// running one; tests give their own, so nothing real is started, waited for
// or linked.
struct System {
  UserEnvironment env;
  std::string version;             // this build's version ("dev" for a development build)
  std::int64_t pid = 0;            // this process
  std::vector<std::string> args;   // the command line after the program name
  // The running program file; an error when the system does not tell.
  std::function<Result<std::string>()> runningExe;
  // Starts program with args in folder dir without waiting for it.
  std::function<Status(const std::string& program, const std::vector<std::string>& args, const std::string& dir)>
      start;
  std::function<bool(std::int64_t pid)> processAlive;
  // Renames a file over another (the system's rename; tests make it fail).
  std::function<Status(const std::string& from, const std::string& to)> rename;
  // Waits that long (the pauses between rename attempts and process checks).
  std::function<void(double seconds)> pause;
  // The folder of a shortcut place.
  std::function<Result<std::string>(ShortcutPlace)> shortcutFolder;
  // Writes the shortcut file at path that starts target.
  std::function<Status(const std::string& path, const std::string& target)> makeShortcut;
};

System SystemNow(std::vector<std::string> args);

// The system's rename, as SystemNow's rename hook.
[[nodiscard]] Status RenameFile(const std::string& from, const std::string& to);

// The name of the program file and of its shortcut file on this system.
std::string ExeName();
std::string ShortcutName();

// The installed program file.
std::string homeExe(const System& sys);

// Whether the two paths name the same file: links resolved where they
// resolve, cleaned lexically, compared without letter case on Windows (with
// it elsewhere, where names differing in case are different files).
bool samePath(const std::string& a, const std::string& b);

// Up to 10 attempts, with a 200 ms pause after each failed one; the last
// attempt's error.
[[nodiscard]] Status renameRetry(const System& sys, const std::string& from, const std::string& to);

// Replaces the program file target by source's content: written beside it
// as ".new", the old file moved to ".old", the new one moved in, the old one
// deleted when it can be. On a failure the previous file is back in place.
[[nodiscard]] Status copyExe(const System& sys, const std::string& source, const std::string& target);

// Another copy of the program with an open window runs: "app.pid" in the
// data folder names a live process other than this one.
bool otherCopyRunning(const System& sys, const std::string& dataDir);

// Writes the shortcut to target in the place (for Programs only when none
// is there); failures are logged.
void addShortcut(const System& sys, ShortcutPlace place, const std::string& target);

// The install step at every start: true when this process is to end now
// because the installed copy has taken over.
bool settleLocation(const System& sys, const std::string& dataDir);

}  // namespace kivra::update
