// The user's folders (home, local application data, downloads), derived from
// what the system records about them. Everything the rules read comes
// through a UserEnvironment, so tests and the scenario runner can point the
// folders at a temporary place; the program passes SystemEnvironment().
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace kivra {

// Which system's conventions decide the folders.
enum class FolderRules {
  Windows,  // USERPROFILE, LOCALAPPDATA, the registry's User Shell Folders
  Xdg,      // HOME, XDG_DATA_HOME, XDG_CONFIG_HOME/user-dirs.dirs
};

struct UserEnvironment {
  FolderRules Rules = FolderRules::Xdg;
  // The value of an environment variable; empty when it is not set.
  std::function<std::string(std::string_view name)> Variable;
  // Windows rules only: a text value under HKEY_CURRENT_USER\key, as stored
  // (environment references not expanded); empty when the key or the value
  // is missing or not text.
  std::function<std::string(std::string_view key, std::string_view name)> UserRegistryText;
};

// The running system: its process environment and, on Windows, its
// registry, with the rules of that system. Implemented once per system.
UserEnvironment SystemEnvironment();

// An environment made of fixed tables, for tests and simulations. Registry
// entries are keyed "key\name".
UserEnvironment MapEnvironment(FolderRules rules, std::map<std::string, std::string> variables,
                               std::map<std::string, std::string> registry = {});

// The user's home folder: USERPROFILE (Windows rules) or HOME (XDG rules).
std::string HomeDir(const UserEnvironment& env);

// The folder for the program's local data.
// Windows rules: LOCALAPPDATA, or the home folder when that is empty.
// XDG rules: LOCALAPPDATA when set, else XDG_DATA_HOME when it is an
// absolute path, else home/.local/share.
std::string LocalAppDataDir(const UserEnvironment& env);

// The user's configuration folder, where programs keep their settings.
// Windows rules: APPDATA (the roaming application-data folder), or
// home\AppData\Roaming when it is empty.
// XDG rules: XDG_CONFIG_HOME when it is an absolute path, else home/.config.
std::string ConfigDir(const UserEnvironment& env);

// The user's downloads folder. Never fails.
// Windows rules: the Downloads known folder's value in User Shell Folders
// with %NAME% references expanded, or home\Downloads when it is missing or
// empty.
// XDG rules: XDG_DOWNLOAD_DIR from $XDG_CONFIG_HOME/user-dirs.dirs
// (~/.config when XDG_CONFIG_HOME is not an absolute path), else the
// XDG_DOWNLOAD_DIR environment variable when absolute, else home/Downloads.
std::string UserDownloadsDir(const UserEnvironment& env);

// The user's desktop folder, for shortcuts. XDG rules: XDG_DESKTOP_DIR as
// for downloads, else home/Desktop. Windows rules: home\Desktop (the
// program asks the system for the known folder instead).
std::string UserDesktopDir(const UserEnvironment& env);

// Windows-style expansion: every %NAME% whose variable is set is replaced by
// its value; references to unset variables stay as written.
std::string ExpandVariables(std::string_view text, const UserEnvironment& env);

}  // namespace kivra
