// WebP decoding through libwebp (still images; animations are refused).
#include <webp/decode.h>

#include <cstring>

#include <fmt/format.h>

#include "engine/img/decoders.hpp"

namespace kivra::img::detail {

bool IsWebP(std::span<const std::uint8_t> data) {
  return data.size() >= 12 && std::memcmp(data.data(), "RIFF", 4) == 0 && std::memcmp(data.data() + 8, "WEBP", 4) == 0;
}

namespace {

Result<WebPBitstreamFeatures> features(std::span<const std::uint8_t> data) {
  WebPBitstreamFeatures f{};
  if (WebPGetFeatures(data.data(), data.size(), &f) != VP8_STATUS_OK) return fail("WebP: damaged header");
  if (f.width <= 0 || f.height <= 0) return fail("WebP: empty image");
  return f;
}

}  // namespace

Result<ImageInfo> ProbeWebP(std::span<const std::uint8_t> data) {
  auto f = features(data);
  if (!f) return fail(f.error());
  return ImageInfo{"webp", f->width, f->height};
}

Result<AnyImage> DecodeWebP(std::span<const std::uint8_t> data, std::int64_t maxPixels) {
  auto f = features(data);
  if (!f) return fail(f.error());
  if (f->has_animation) return fail("WebP: animations are not supported");
  if (static_cast<std::int64_t>(f->width) * f->height > maxPixels)
    return fail(fmt::format("WebP: {}×{} is too large", f->width, f->height));
  if (f->has_alpha) {
    Layer out = NewLayer(f->width, f->height);
    if (!WebPDecodeRGBAInto(data.data(), data.size(), out.Pix.data(), out.Pix.size(), f->width * 4))
      return fail("WebP: cannot decode");
    return AnyImage(std::move(out));
  }
  RGB out = NewRGB(f->width, f->height);
  if (!WebPDecodeRGBInto(data.data(), data.size(), out.Pix.data(), out.Pix.size(), f->width * 3))
    return fail("WebP: cannot decode");
  return AnyImage(std::move(out));
}

}  // namespace kivra::img::detail
