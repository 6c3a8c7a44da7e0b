// The capture worker's shared record and the captures folder. The worker
// (one capture at a time, on a thread of its own) and the controller share
// only this record: the atomic flags busy and stop, the mode and the result
// queue, which the controller drains without waiting.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "engine/core/error.hpp"
#include "engine/core/queue.hpp"
#include "engine/core/user_dirs.hpp"

namespace kivra {
class Platform;
}

namespace kivra::capture {

// One finished capture: the saved file, or an error; neither means nothing
// was saved because the game went away (or the capture was stopped) before
// the first frame.
struct CaptureResult {
  std::string path;
  std::optional<Error> err;
};

inline constexpr std::size_t ResultCapacity = 4;

struct Capture {
  explicit Capture(Platform& platform) : p(platform) {}
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  Platform& p;
  std::atomic<bool> busy{false};  // a capture is running
  std::atomic<bool> stop{false};  // the controller asks the running capture to end
  // "photo" or "video": the running or last capture. Written on the loop
  // thread before busy is set; empty before the first capture.
  std::string mode;
  Queue<CaptureResult> results{ResultCapacity};
};

// USERPROFILE (when empty: the user's home directory) joined with
// "KIVRA SERVICE Captures". The first form reads the running system.
std::string CaptureDir();
std::string CaptureDir(const UserEnvironment& env);

}  // namespace kivra::capture
