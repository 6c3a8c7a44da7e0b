// The X11 platform with the settings tests need; the program uses
// NewSystemPlatform (platform/system.hpp), which takes the defaults.
#pragma once

#include <memory>
#include <string>

#include "platform/system.hpp"

namespace kivra::x11 {

struct X11Options {
  std::string Display;      // the display to open; DISPLAY when empty
  std::string ColourFile;   // where the screen's colours are kept while changed; the runtime folder's when empty
  bool TrustRamps = false;  // take gamma ramps as working on a server without display hardware
};

std::unique_ptr<Platform> NewX11Platform(platform::SystemOptions options, X11Options x11);

}  // namespace kivra::x11
