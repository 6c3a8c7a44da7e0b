// Finding the game and reading its pixels: the foreground window's process
// image name, the client rectangle in screen pixels, and screen copies. None
// of these keep state; they are called from the loop thread and from the
// capture worker at the same time.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "engine/core/error.hpp"
#include "engine/img/buffers.hpp"
#include "engine/platform.hpp"

namespace kivra::win32 {

// The executable name of the game's player.
inline constexpr std::wstring_view RobloxExe = L"robloxplayerbeta.exe";

// The last element of a path (after the last '\' or '/'), lower-cased by the
// system's rules, equals the game's executable name.
bool IsRobloxImage(std::wstring_view imagePath);

// The full path of the executable that owns the window, or empty when the
// process cannot be opened or queried (another user's, elevated or gone).
std::wstring ExeOfWindow(std::uint64_t window);

bool ForegroundIsRoblox();
std::pair<Target, bool> CaptureTarget();
// The screen's pixels in the target's rectangle, exactly target-sized; parts
// outside every monitor come back black.
[[nodiscard]] Result<img::RGB> Grab(const Target& target);

// n pixels of blue, green, red and an unused byte to red, green, blue.
void BGRXToRGB(const std::uint8_t* src, std::size_t n, std::uint8_t* dst);

}  // namespace kivra::win32
