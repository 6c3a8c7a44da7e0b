// The process environment on Linux and other POSIX systems, with the XDG
// folder rules.
#include <cstdlib>
#include <string>

#include "engine/core/user_dirs.hpp"

namespace kivra {

UserEnvironment SystemEnvironment() {
  UserEnvironment env;
  env.Rules = FolderRules::Xdg;
  env.Variable = [](std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    return v == nullptr ? std::string() : std::string(v);
  };
  env.UserRegistryText = [](std::string_view, std::string_view) { return std::string(); };
  return env;
}

}  // namespace kivra
