#include "platform/linux/x11/mini_layout.hpp"

#include <algorithm>
#include <string>

namespace kivra::x11 {

MiniLayout MiniLayoutFor(double s) {
  auto t = [s](double v) { return static_cast<int>(v * s); };
  return MiniLayout{t(180), t(40), t(60), t(2), t(15)};
}

std::vector<MiniButton> MiniButtons(const MiniLayout& l, bool recording, bool stopping) {
  constexpr std::array<std::uint8_t, 3> menu{35, 55, 77};
  if (!recording)
    return {MiniButton{0, l.Unit, "แคป", {40, 118, 170}}, MiniButton{l.Unit, 2 * l.Unit, "อัด", {103, 37, 50}},
            MiniButton{2 * l.Unit, l.W, "เมนู", menu}};
  if (stopping)
    return {MiniButton{0, 2 * l.Unit, "กำลังบันทึก...", {100, 42, 52}}, MiniButton{2 * l.Unit, l.W, "เมนู", menu}};
  return {MiniButton{0, 2 * l.Unit, "■ หยุดอัด", {205, 45, 65}}, MiniButton{2 * l.Unit, l.W, "เมนู", menu}};
}

std::optional<std::pair<std::int64_t, std::int64_t>> MiniPlacement(int w, int h, MiniRect g, MiniRect m) {
  const std::pair<std::int64_t, std::int64_t> candidates[4] = {
      {g.R + 5, g.T + 8}, {g.R - w, g.T - h - 5}, {g.R - w, g.B + 5}, {g.L - w - 5, g.T + 8}};
  for (auto [x, y] : candidates) {
    const bool onMonitor = x >= m.L && y >= m.T && x + w <= m.R && y + h <= m.B;
    const bool clear = x >= g.R || x + w <= g.L || y >= g.B || y + h <= g.T;
    if (onMonitor && clear) return std::pair{x, y};
  }
  const std::int64_t iL = std::max(m.L, g.L), iT = std::max(m.T, g.T);
  const std::int64_t iR = std::min(m.R, g.R), iB = std::min(m.B, g.B);
  if (iR - iL < w || iB - iT < h) return std::nullopt;
  return std::pair{std::max(m.L, iR - w - 8), std::max(m.T, std::min(iT + 8, m.B - h))};
}

std::string_view MiniAction(int x, const MiniLayout& l, bool recording, bool stopping) {
  if (x < 0 || x >= l.W) return {};
  const int column = x < l.Unit ? 0 : x < 2 * l.Unit ? 1 : 2;
  if (!recording) return column == 0 ? "mini:photo" : column == 1 ? "mini:video" : "mini:menu";
  if (column == 2) return "mini:menu";
  return stopping ? std::string_view{} : std::string_view{"mini:stop"};
}

double MiniScaleForDpi(double dpi) { return dpi >= 96.0 ? dpi / 96.0 : 1.0; }

std::optional<double> XftDpi(std::string_view res) {
  std::size_t pos = 0;
  while (pos < res.size()) {
    std::size_t end = res.find('\n', pos);
    if (end == std::string_view::npos) end = res.size();
    std::string_view line = res.substr(pos, end - pos);
    pos = end + 1;
    constexpr std::string_view key = "Xft.dpi:";
    if (line.substr(0, key.size()) != key) continue;
    line.remove_prefix(key.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    double v = 0;
    std::string text(line);
    try {
      std::size_t used = 0;
      v = std::stod(text, &used);
    } catch (...) {
      return std::nullopt;
    }
    if (v > 0) return v;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace kivra::x11
