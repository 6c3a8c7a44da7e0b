#include "engine/capture/capture.hpp"

#include "engine/core/file.hpp"

namespace kivra::capture {

std::string CaptureDir() { return CaptureDir(SystemEnvironment()); }

std::string CaptureDir(const UserEnvironment& env) {
  std::string profile = env.Variable("USERPROFILE");
  if (profile.empty()) profile = HomeDir(env);
  return fromPath(toPath(profile) / toPath("KIVRA SERVICE Captures"));
}

}  // namespace kivra::capture
