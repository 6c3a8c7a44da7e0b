// The test game's drawing: a colour that depends on the pixel's position in
// the window, so that a grab shows where every pixel came from.
#pragma once

#include <array>
#include <cstdint>

namespace kivra::x11test {

inline std::array<std::uint8_t, 3> PatternAt(int x, int y) {
  return {static_cast<std::uint8_t>(x * 3 + y), static_cast<std::uint8_t>(y * 5 + x / 7),
          static_cast<std::uint8_t>((x ^ y) * 11)};
}

}  // namespace kivra::x11test
