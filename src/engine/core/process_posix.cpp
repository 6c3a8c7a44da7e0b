#include <signal.h>
#include <unistd.h>
#include <cerrno>

#include "engine/core/process.hpp"

namespace kivra {

std::int64_t CurrentProcessId() { return static_cast<std::int64_t>(::getpid()); }

bool ProcessAlive(std::int64_t pid) {
  if (pid <= 0 || pid != static_cast<pid_t>(pid)) return false;
  // Signal 0 checks only; EPERM means the process exists under another user.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace kivra
