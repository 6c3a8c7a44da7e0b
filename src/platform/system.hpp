// The running system's platform: the X11 one on Linux (src/platform/linux),
// the Win32 one on Windows (src/platform/windows). CMake builds exactly one of
// them for a target system, as the library kivra-platform-system.
#pragma once

#include <memory>

#include "engine/capture/video_writer.hpp"
#include "engine/platform.hpp"

namespace kivra::platform {

struct SystemOptions {
  // What NewVideo opens. The desktop program passes its system's writer;
  // without one, NewVideo fails with a message saying that video recording
  // is not part of this build.
  capture::VideoFactory video;
};

// Makes the platform; nothing runs until the controller calls Run. Never
// fails: what the system lacks shows in Available, OverlayAvailable,
// MiniAvailable and the errors of the operations.
std::unique_ptr<Platform> NewSystemPlatform(SystemOptions options);

}  // namespace kivra::platform
