#include "engine/capture/capture.hpp"

#include <cstdlib>

#include "engine/core/file.hpp"

namespace kivra::capture {

namespace {

// An environment variable as UTF-8; empty when unset.
std::string envText(const char* name) {
#if defined(_WIN32)
  std::wstring wname(name, name + std::char_traits<char>::length(name));
  const wchar_t* v = _wgetenv(wname.c_str());
  return v ? fromPath(std::filesystem::path(v)) : std::string();
#else
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
#endif
}

}  // namespace

std::string CaptureDir() {
  std::string profile = envText("USERPROFILE");
#if !defined(_WIN32)
  if (profile.empty()) profile = envText("HOME");
#endif
  return fromPath(toPath(profile) / toPath("KIVRA SERVICE Captures"));
}

}  // namespace kivra::capture
