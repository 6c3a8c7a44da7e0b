#include "engine/scene/picture.hpp"

#include <cstring>

namespace kivra::scene {

namespace {

// Bounds-checked big/little-endian reads inside one span.
struct Reader {
  std::span<const std::uint8_t> d;
  bool little = false;

  bool has(std::size_t off, std::size_t n) const { return off <= d.size() && n <= d.size() - off; }
  unsigned u16(std::size_t off) const { return little ? d[off] | (d[off + 1] << 8) : (d[off] << 8) | d[off + 1]; }
  std::uint32_t u32(std::size_t off) const {
    std::uint32_t a = d[off], b = d[off + 1], c = d[off + 2], e = d[off + 3];
    return little ? a | (b << 8) | (c << 16) | (e << 24) : (a << 24) | (b << 16) | (c << 8) | e;
  }
};

// The orientation tag of the TIFF data of an Exif segment, or 1.
int tiffOrientation(std::span<const std::uint8_t> tiff) {
  Reader t{tiff, tiff.size() >= 2 && tiff[0] == 'I' && tiff[1] == 'I'};
  if (!t.has(4, 4)) return 1;
  std::uint64_t dir = t.u32(4);
  if (dir + 2 > tiff.size()) return 1;
  unsigned count = t.u16(static_cast<std::size_t>(dir));
  for (unsigned i = 0; i < count; ++i) {
    std::uint64_t entry = dir + 2 + 12ull * i;
    if (entry + 12 > tiff.size()) return 1;
    auto e = static_cast<std::size_t>(entry);
    if (t.u16(e) == 0x0112) return static_cast<int>(t.u16(e + 8));
  }
  return 1;
}

}  // namespace

int jpegOrientation(std::span<const std::uint8_t> data) {
  Reader b{data};
  std::size_t off = 2;  // after the start-of-image marker
  while (off + 4 < data.size()) {
    if (data[off] != 0xFF) return 1;
    std::uint8_t marker = data[off + 1];
    if (marker == 0xDA) return 1;  // start of scan: no metadata after this
    std::size_t len = b.u16(off + 2);
    if (len <= 1 || !b.has(off + 2, len)) return 1;
    std::span<const std::uint8_t> content = data.subspan(off + 4, len - 2);
    static constexpr std::uint8_t exif[6] = {'E', 'x', 'i', 'f', 0, 0};
    if (marker == 0xE1 && len > 16 && std::memcmp(content.data(), exif, 6) == 0)
      return tiffOrientation(content.subspan(6, len - 8));
    off += 2 + len;
  }
  return 1;
}

img::Layer orient(const img::Layer& layer, int o) {
  if (o < 2 || o > 8) return layer;
  const int W = layer.W, H = layer.H;
  const bool swap = o >= 5;
  img::Layer out = img::NewLayer(swap ? H : W, swap ? W : H);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      int dx = 0, dy = 0;
      switch (o) {
        case 2:
          dx = W - 1 - x, dy = y;
          break;
        case 3:
          dx = W - 1 - x, dy = H - 1 - y;
          break;
        case 4:
          dx = x, dy = H - 1 - y;
          break;
        case 5:
          dx = y, dy = x;
          break;
        case 6:
          dx = H - 1 - y, dy = x;
          break;
        case 7:
          dx = H - 1 - y, dy = W - 1 - x;
          break;
        default:
          dx = y, dy = W - 1 - x;
          break;  // 8
      }
      std::memcpy(&out.Pix[(static_cast<std::size_t>(dy) * out.W + dx) * 4],
                  &layer.Pix[(static_cast<std::size_t>(y) * W + x) * 4], 4);
    }
  }
  return out;
}

}  // namespace kivra::scene
