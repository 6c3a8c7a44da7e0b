#include "engine/core/user_dirs.hpp"

#include <utility>

#include "engine/core/file.hpp"

namespace kivra {

namespace {

std::string variable(const UserEnvironment& env, std::string_view name) {
  return env.Variable ? env.Variable(name) : std::string();
}

std::string join(const std::string& base, std::string_view a, std::string_view b = {}) {
  std::filesystem::path p = toPath(base) / toPath(a);
  if (!b.empty()) p /= toPath(b);
  return fromPath(p);
}

bool isAbsolute(const std::string& p) { return !p.empty() && toPath(p).is_absolute(); }

// One line of user-dirs.dirs: NAME="$HOME/Downloads" or NAME="/absolute/path"
// (NAME such as XDG_DOWNLOAD_DIR). Returns the path, or empty when the line
// sets something else or a value of another form.
std::string folderFromLine(std::string_view line, std::string_view name, const std::string& home) {
  auto skipBlanks = [&] {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  };
  skipBlanks();
  if (!line.starts_with(name)) return {};
  line.remove_prefix(name.size());
  skipBlanks();
  if (!line.starts_with('=')) return {};
  line.remove_prefix(1);
  skipBlanks();
  if (!line.starts_with('"')) return {};
  line.remove_prefix(1);
  // The value is a shell text in double quotes: a backslash escapes the
  // next character.
  std::string value;
  bool closed = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') {
      closed = true;
      break;
    }
    if (c == '\\' && i + 1 < line.size()) c = line[++i];
    value += c;
  }
  if (!closed) return {};
  if (value.starts_with("$HOME") && (value.size() == 5 || value[5] == '/')) return home + value.substr(5);
  if (value.starts_with('/')) return value;
  return {};
}

// The XDG user folder NAME (XDG_DOWNLOAD_DIR, XDG_DESKTOP_DIR), else
// home/fallback.
std::string xdgUserDir(const UserEnvironment& env, std::string_view name, std::string_view fallback) {
  std::string home = HomeDir(env);
  std::string config = variable(env, "XDG_CONFIG_HOME");
  if (!isAbsolute(config)) config = join(home, ".config");
  // The file is a few hundred bytes; the limit only guards against a
  // strange file in its place.
  std::string found;
  if (auto text = ReadFileUpTo(join(config, "user-dirs.dirs"), 1 << 16)) {
    std::string_view rest = *text;
    while (!rest.empty()) {
      std::size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (std::string v = folderFromLine(line, name, home); !v.empty()) found = std::move(v);  // the last one counts
    }
  }
  if (found.empty()) {
    std::string fromEnv = variable(env, name);
    if (isAbsolute(fromEnv)) found = std::move(fromEnv);
  }
  if (found.empty()) return join(home, fallback);
  while (found.size() > 1 && found.back() == '/') found.pop_back();
  return found;
}

std::string windowsDownloads(const UserEnvironment& env) {
  constexpr std::string_view key = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  constexpr std::string_view downloads = "{374DE290-123F-4565-9164-39C4925E467B}";
  std::string value = env.UserRegistryText ? env.UserRegistryText(key, downloads) : std::string();
  if (!value.empty()) {
    std::string expanded = ExpandVariables(value, env);
    if (!expanded.empty()) return expanded;
  }
  return join(HomeDir(env), "Downloads");
}

}  // namespace

std::string HomeDir(const UserEnvironment& env) {
  return variable(env, env.Rules == FolderRules::Windows ? "USERPROFILE" : "HOME");
}

std::string LocalAppDataDir(const UserEnvironment& env) {
  std::string local = variable(env, "LOCALAPPDATA");
  if (!local.empty()) return local;
  if (env.Rules == FolderRules::Windows) return HomeDir(env);
  std::string data = variable(env, "XDG_DATA_HOME");
  if (isAbsolute(data)) return data;
  return join(HomeDir(env), ".local", "share");
}

std::string ConfigDir(const UserEnvironment& env) {
  if (env.Rules == FolderRules::Windows) {
    std::string roaming = variable(env, "APPDATA");
    if (!roaming.empty()) return roaming;
    return join(HomeDir(env), "AppData", "Roaming");
  }
  std::string config = variable(env, "XDG_CONFIG_HOME");
  if (isAbsolute(config)) return config;
  return join(HomeDir(env), ".config");
}

std::string UserDownloadsDir(const UserEnvironment& env) {
  return env.Rules == FolderRules::Windows ? windowsDownloads(env) : xdgUserDir(env, "XDG_DOWNLOAD_DIR", "Downloads");
}

std::string ExpandVariables(std::string_view text, const UserEnvironment& env) {
  std::string out;
  for (;;) {
    std::size_t open = text.find('%');
    std::size_t close = open == std::string_view::npos ? open : text.find('%', open + 1);
    if (close == std::string_view::npos) {
      out += text;  // no reference left, or an unfinished one
      return out;
    }
    out += text.substr(0, open);
    std::string_view name = text.substr(open + 1, close - open - 1);
    std::string value = name.empty() ? std::string() : variable(env, name);
    // A reference to a variable that is not set is copied as written.
    out += value.empty() ? text.substr(open, close - open + 1) : std::string_view(value);
    text.remove_prefix(close + 1);
  }
}

UserEnvironment MapEnvironment(FolderRules rules, std::map<std::string, std::string> variables,
                               std::map<std::string, std::string> registry) {
  UserEnvironment env;
  env.Rules = rules;
  env.Variable = [vars = std::move(variables)](std::string_view name) {
    auto it = vars.find(std::string(name));
    return it == vars.end() ? std::string() : it->second;
  };
  env.UserRegistryText = [reg = std::move(registry)](std::string_view key, std::string_view name) {
    auto it = reg.find(std::string(key) + "\\" + std::string(name));
    return it == reg.end() ? std::string() : it->second;
  };
  return env;
}

std::string UserDesktopDir(const UserEnvironment& env) {
  if (env.Rules == FolderRules::Windows) return join(HomeDir(env), "Desktop");
  return xdgUserDir(env, "XDG_DESKTOP_DIR", "Desktop");
}

}  // namespace kivra
