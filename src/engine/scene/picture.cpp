#include "engine/scene/picture.hpp"

#include <atomic>
#include <cstring>
#include <tuple>

#include "engine/core/bounded_cache.hpp"
#include "engine/core/numeric.hpp"
#include "engine/img/resample.hpp"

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

std::int64_t nextAssetID() {
  static std::atomic<std::int64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

Placement Picture::Bounds(std::int64_t W, std::int64_t H) const {
  if (!Asset || Asset->Image.W <= 0 || Asset->Image.H <= 0 || W <= 0 || H <= 0) return {};
  const double iw = Asset->Image.W, ih = Asset->Image.H;
  const double p = static_cast<double>(clampI(Width, 1, 100));
  // p percent of the canvas width, but never taller than the canvas.
  double s = std::min(p * static_cast<double>(W) / 100.0 / iw, static_cast<double>(H) / ih);
  std::int64_t w = clampI(pyRound(iw * s), 1, W);
  std::int64_t h = clampI(pyRound(ih * s), 1, H);
  std::int64_t x = pyRound(static_cast<double>(W - w) * static_cast<double>(clampI(X, 0, 100)) / 100.0);
  std::int64_t y = pyRound(static_cast<double>(H - h) * static_cast<double>(clampI(Y, 0, 100)) / 100.0);
  return {x, y, w, h};
}

namespace {

// Pictures are scaled outside the lock.
using PreparedCache = BoundedCache<std::tuple<std::int64_t, int, int, std::int64_t>, img::Layer, 2>;

PreparedCache& preparedCache() {
  static PreparedCache cache;
  return cache;
}

}  // namespace

std::shared_ptr<const img::Layer> prepared(const PictureAsset& asset, int w, int h, std::int64_t opacity) {
  return preparedCache().getConcurrent(std::make_tuple(asset.id, w, h, opacity), [&] {
    img::Layer scaled = asset.Image.Resize(w, h, img::lanczos3Kernel);
    if (opacity < 100) {
      const double f = static_cast<double>(std::max<std::int64_t>(0, opacity));
      for (std::size_t i = 3; i < scaled.Pix.size(); i += 4)
        scaled.Pix[i] = static_cast<std::uint8_t>(pyRound(scaled.Pix[i] * f / 100.0));
    }
    return scaled;
  });
}

std::size_t detail::PreparedCacheSize() { return preparedCache().size(); }

void detail::ClearPreparedCache() { preparedCache().clear(); }

void ApplyPicture(img::Layer& layer, const Picture& picture) {
  if (!picture.Enabled()) return;
  Placement b = picture.Bounds(layer.W, layer.H);
  auto pic = prepared(*picture.Asset, static_cast<int>(b.W), static_cast<int>(b.H),
                      std::min<std::int64_t>(picture.Opacity, 100));
  layer.Over(*pic, static_cast<int>(b.X), static_cast<int>(b.Y));
}

}  // namespace kivra::scene
