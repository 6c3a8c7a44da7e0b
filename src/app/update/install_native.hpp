// Internal to the update module: the parts of SystemNow that each system
// does its own way (install_posix.cpp, install_windows.cpp).
#pragma once

#include <string>
#include <vector>

#include "app/update/install.hpp"
#include "engine/core/error.hpp"
#include "engine/core/user_dirs.hpp"

namespace kivra::update::native {

// The running program file.
Result<std::string> runningExe();
// Starts program with args in folder dir without waiting for it.
Status start(const std::string& program, const std::vector<std::string>& args, const std::string& dir);
// The folder of a shortcut place for the user of env (Windows asks the
// system for the user's known folders instead).
Result<std::string> shortcutFolder(const UserEnvironment& env, ShortcutPlace place);
// Writes the shortcut file at path that starts target.
Status makeShortcut(const std::string& path, const std::string& target);

}  // namespace kivra::update::native
