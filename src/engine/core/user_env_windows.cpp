// The process environment and the per-user registry on Windows, with the
// Windows folder rules. Texts cross the boundary as UTF-16.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/user_dirs.hpp"
#include "engine/core/utf16.hpp"

namespace kivra {

namespace {

std::string environmentVariable(std::string_view name) {
  std::wstring wname = Wide(name);
  if (wname.empty()) return {};
  std::vector<wchar_t> buf(256);
  for (;;) {
    DWORD n = GetEnvironmentVariableW(wname.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};  // not set (or empty)
    if (n < buf.size()) return Narrow(std::wstring_view(buf.data(), n));
    buf.resize(n);  // n is the size needed, terminator included
  }
}

class RegKey {
 public:
  explicit RegKey(const std::wstring& path) {
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_QUERY_VALUE, &key_) != ERROR_SUCCESS) key_ = nullptr;
  }
  ~RegKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

std::string registryText(std::string_view key, std::string_view name) {
  RegKey k(Wide(key));
  if (k.get() == nullptr) return {};
  std::wstring wname = Wide(name);
  DWORD type = 0, bytes = 0;
  if (RegQueryValueExW(k.get(), wname.c_str(), nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) return {};
  if (type != REG_SZ && type != REG_EXPAND_SZ) return {};
  // Room for a terminator the stored value may lack.
  std::vector<wchar_t> buf(bytes / sizeof(wchar_t) + 1, L'\0');
  DWORD size = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
  if (RegQueryValueExW(k.get(), wname.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size) !=
      ERROR_SUCCESS)
    return {};
  if (type != REG_SZ && type != REG_EXPAND_SZ) return {};
  std::wstring_view text(buf.data(), std::min<std::size_t>(size / sizeof(wchar_t), buf.size()));
  if (std::size_t end = text.find(L'\0'); end != std::wstring_view::npos) text = text.substr(0, end);
  return Narrow(text);
}

}  // namespace

UserEnvironment SystemEnvironment() {
  UserEnvironment env;
  env.Rules = FolderRules::Windows;
  env.Variable = environmentVariable;
  env.UserRegistryText = registryText;
  return env;
}

}  // namespace kivra
