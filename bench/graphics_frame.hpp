// A game-like test frame for the picture graphics: a sky with a bright sun, a
// grey road on darker ground with green verges below the horizon, a textured
// wall for the sharpening, and a figure standing where the portrait controls
// point by default (48 % across, centred at 62 % down, 40 % by 80 % box).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/img/buffers.hpp"

namespace kivra::bench {

inline img::RGB figureFrame(int w = 1920, int h = 1080) {
  img::RGB f = img::NewRGB(w, h);
  const int horizon = h * 48 / 100;
  auto put = [&](int x, int y, int r, int g, int b) {
    std::uint8_t* p = f.Pix.data() + (static_cast<std::size_t>(y) * w + x) * 3;
    p[0] = static_cast<std::uint8_t>(std::clamp(r, 0, 255));
    p[1] = static_cast<std::uint8_t>(std::clamp(g, 0, 255));
    p[2] = static_cast<std::uint8_t>(std::clamp(b, 0, 255));
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (y < horizon) {  // sky: deep blue at the top, pale toward the horizon
        const double t = static_cast<double>(y) / horizon;
        put(x, y, static_cast<int>(40 + 130 * t), static_cast<int>(90 + 110 * t), static_cast<int>(190 + 50 * t));
        continue;
      }
      // Ground: a grey road widening toward the viewer, green verges beside.
      const double depth = static_cast<double>(y - horizon) / (h - horizon);
      const double half = 0.08 + 0.42 * depth;
      const double dx = std::fabs(static_cast<double>(x) / w - 0.5);
      if (dx < half) {
        const int grey = static_cast<int>(120 + 40 * depth) + ((x / 7 + y / 5) % 3) * 3;
        put(x, y, grey, grey, grey + 4);
      } else {
        put(x, y, static_cast<int>(60 - 20 * depth), static_cast<int>(130 - 30 * depth),
            static_cast<int>(50 - 10 * depth));
      }
    }

  img::Layer l = img::NewLayer(w, h);
  const double s = h / 1080.0;
  // The sun and a bright lamp for the bloom.
  l.Ellipse(w * 0.78, h * 0.08, w * 0.78 + 120 * s, h * 0.08 + 120 * s, {255, 250, 230, 255}, std::nullopt, 0);
  l.Rect(static_cast<int>(w * 0.12), static_cast<int>(horizon - 260 * s), static_cast<int>(w * 0.12 + 14 * s), horizon,
         {70, 70, 78, 255});
  l.Ellipse(w * 0.12 - 20 * s, horizon - 300 * s, w * 0.12 + 34 * s, horizon - 246 * s, {255, 255, 240, 255},
            std::nullopt, 0);
  // A brick wall on the right for the sharpening.
  const int wx0 = static_cast<int>(w * 0.82), wy0 = static_cast<int>(horizon - 300 * s);
  l.Rect(wx0, wy0, w - 1, horizon, {150, 70, 50, 255});
  const int brick = std::max(2, static_cast<int>(18 * s));
  for (int y = wy0; y <= horizon; y += brick) l.Rect(wx0, y, w - 1, y + std::max(1, brick / 6), {205, 200, 190, 255});
  for (int y = wy0, row = 0; y <= horizon; y += brick, ++row)
    for (int x = wx0 + (row % 2) * brick; x < w; x += 2 * brick)
      l.Rect(x, y, x + std::max(1, brick / 6), y + brick, {205, 200, 190, 255});

  // The figure: legs, body, arms, head, in strong colours.
  const double cx = w * 0.48, top = h * 0.30, bottom = h * 0.95, fh = bottom - top;
  const img::RGBA skin{240, 190, 150, 255}, shirt{220, 40, 60, 255}, trousers{30, 40, 120, 255}, shoes{25, 20, 20, 255},
      hair{60, 35, 20, 255};
  l.Rect(static_cast<int>(cx - 0.11 * fh), static_cast<int>(top + 0.55 * fh), static_cast<int>(cx - 0.015 * fh),
         static_cast<int>(top + 0.95 * fh), trousers);
  l.Rect(static_cast<int>(cx + 0.015 * fh), static_cast<int>(top + 0.55 * fh), static_cast<int>(cx + 0.11 * fh),
         static_cast<int>(top + 0.95 * fh), trousers);
  l.Rect(static_cast<int>(cx - 0.12 * fh), static_cast<int>(top + 0.95 * fh), static_cast<int>(cx - 0.01 * fh),
         static_cast<int>(bottom), shoes);
  l.Rect(static_cast<int>(cx + 0.01 * fh), static_cast<int>(top + 0.95 * fh), static_cast<int>(cx + 0.12 * fh),
         static_cast<int>(bottom), shoes);
  l.Rect(static_cast<int>(cx - 0.13 * fh), static_cast<int>(top + 0.2 * fh), static_cast<int>(cx + 0.13 * fh),
         static_cast<int>(top + 0.56 * fh), shirt);
  l.Rect(static_cast<int>(cx - 0.2 * fh), static_cast<int>(top + 0.21 * fh), static_cast<int>(cx - 0.14 * fh),
         static_cast<int>(top + 0.5 * fh), skin);
  l.Rect(static_cast<int>(cx + 0.14 * fh), static_cast<int>(top + 0.21 * fh), static_cast<int>(cx + 0.2 * fh),
         static_cast<int>(top + 0.5 * fh), skin);
  l.Ellipse(cx - 0.09 * fh, top, cx + 0.09 * fh, top + 0.19 * fh, skin, hair, std::max(1, static_cast<int>(6 * s)));
  f.Over(l, 0, 0);
  return f;
}

}  // namespace kivra::bench
