// The engine's three raster kinds and its colour value. Pixels are stored row
// by row from the top, left to right, rows back to back without gaps; the
// first byte of pixel (x, y) is at (x + y*W) * channels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kivra::img {

using Bytes = std::vector<std::uint8_t>;

// A colour with straight alpha.
struct RGBA {
  std::uint8_t R = 0, G = 0, B = 0, A = 0;
  bool operator==(const RGBA&) const = default;
};

// Game frames and photos: R, G, B per pixel.
struct RGB {
  static constexpr int Channels = 3;
  int W = 0;
  int H = 0;
  Bytes Pix;

  RGB Clone() const { return *this; }
  bool operator==(const RGB&) const = default;
};

// Masks: one value per pixel.
struct Gray {
  static constexpr int Channels = 1;
  int W = 0;
  int H = 0;
  Bytes Pix;

  Gray Clone() const { return *this; }
  bool operator==(const Gray&) const = default;
};

// Transparent layers: R, G, B, A per pixel, straight alpha (0 transparent).
struct Layer {
  static constexpr int Channels = 4;
  int W = 0;
  int H = 0;
  Bytes Pix;

  Layer Clone() const { return *this; }
  bool operator==(const Layer&) const = default;
};

// Zero-filled buffers: black, or fully transparent black.
inline RGB NewRGB(int w, int h) { return RGB{w, h, Bytes(static_cast<std::size_t>(w) * h * 3)}; }
inline Gray NewGray(int w, int h) { return Gray{w, h, Bytes(static_cast<std::size_t>(w) * h)}; }
inline Layer NewLayer(int w, int h) { return Layer{w, h, Bytes(static_cast<std::size_t>(w) * h * 4)}; }

}  // namespace kivra::img
