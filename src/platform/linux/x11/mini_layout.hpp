// The mini capture bar's geometry, kept apart from the window so that it can
// be checked without a display: size and buttons at a drawing scale, where
// the bar goes beside the game, and what a click at x means.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace kivra::x11 {

struct MiniRect {
  std::int64_t L = 0, T = 0, R = 0, B = 0;
};

// At scale s (1 = 96 DPI), every number truncated toward zero.
struct MiniLayout {
  int W = 180;    // 180 s
  int H = 40;     // 40 s
  int Unit = 60;  // 60 s: the button width
  int Inset = 2;  // 2 s
  int Font = 15;  // 15 s: the label font's character height in pixels
};
MiniLayout MiniLayoutFor(double scale);

struct MiniButton {
  int Left = 0, Right = 0;  // x range, right exclusive
  std::string_view Label;
  std::array<std::uint8_t, 3> Colour{};
};
inline constexpr std::array<std::uint8_t, 3> MiniBackground{8, 17, 29};
inline constexpr std::array<std::uint8_t, 3> MiniLabelColour{239, 247, 255};

// Normal: photo, video, menu. Recording: stop (two units), menu. Stopping:
// "saving" (two units), menu.
std::vector<MiniButton> MiniButtons(const MiniLayout& l, bool recording, bool stopping);

// The bar's top-left corner beside the game (right, above, below, left, in
// that order: the first place wholly on the monitor and clear of the game),
// else inside the game's top-right corner; none when the bar does not fit.
std::optional<std::pair<std::int64_t, std::int64_t>> MiniPlacement(int w, int h, MiniRect game, MiniRect monitor);

// The event for a click at x (inside the bar); empty for none.
std::string_view MiniAction(int x, const MiniLayout& l, bool recording, bool stopping);

// The drawing scale for a screen DPI: DPI / 96 from 96 up, else 1.
double MiniScaleForDpi(double dpi);
// Xft.dpi from the resource manager's text (the root's RESOURCE_MANAGER);
// none when absent or not a positive number.
std::optional<double> XftDpi(std::string_view resources);

}  // namespace kivra::x11
