// PNG through libspng. Encoding uses the "up" row filter with zlib's
// run-length strategy at level 1: on 1080p game frames that is both faster
// and smaller than the adaptive filters or the default strategy at level 1.
#include <spng.h>
#include <zlib.h>

#include <fmt/format.h>
#include <cstring>
#include <memory>

#include "engine/img/decoders.hpp"
#include "engine/img/image_file.hpp"

namespace kivra::img {

namespace {

struct CtxFree {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};
using Ctx = std::unique_ptr<spng_ctx, CtxFree>;

Unexpected pngError(const char* what, int err) { return fail(fmt::format("PNG {}: {}", what, spng_strerror(err))); }

template <class Image>
Result<Bytes> encode(const Image& image, std::uint8_t colorType) {
  if (image.W <= 0 || image.H <= 0) return fail("PNG encode: empty image");
  Ctx ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return fail("PNG encode: out of memory");
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 1);
  spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_STRATEGY, Z_RLE);
  spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_UP);
  spng_ihdr ihdr{};
  ihdr.width = static_cast<std::uint32_t>(image.W);
  ihdr.height = static_cast<std::uint32_t>(image.H);
  ihdr.bit_depth = 8;
  ihdr.color_type = colorType;
  if (int e = spng_set_ihdr(ctx.get(), &ihdr)) return pngError("encode", e);
  // spng takes a non-const pointer but only reads the pixels.
  void* pix = const_cast<std::uint8_t*>(image.Pix.data());
  if (int e = spng_encode_image(ctx.get(), pix, image.Pix.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE))
    return pngError("encode", e);
  std::size_t len = 0;
  int err = 0;
  std::unique_ptr<void, decltype(&std::free)> buf(spng_get_png_buffer(ctx.get(), &len, &err), &std::free);
  if (!buf) return pngError("encode", err);
  const auto* p = static_cast<const std::uint8_t*>(buf.get());
  return Bytes(p, p + len);
}

}  // namespace

bool IsPNG(std::span<const std::uint8_t> data) {
  static constexpr std::uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  return data.size() >= 8 && std::memcmp(data.data(), sig, 8) == 0;
}

Result<ImageInfo> detail::ProbePNG(std::span<const std::uint8_t> data) {
  Ctx ctx(spng_ctx_new(0));
  if (!ctx) return fail("PNG decode: out of memory");
  if (int e = spng_set_png_buffer(ctx.get(), data.data(), data.size())) return pngError("decode", e);
  spng_ihdr ihdr{};
  if (int e = spng_get_ihdr(ctx.get(), &ihdr)) return pngError("decode", e);
  return ImageInfo{"png", static_cast<int>(ihdr.width), static_cast<int>(ihdr.height)};
}

Result<AnyImage> DecodePNG(std::span<const std::uint8_t> data, std::int64_t maxPixels) {
  Ctx ctx(spng_ctx_new(0));
  if (!ctx) return fail("PNG decode: out of memory");
  // Bounds for hostile files: the pixel count is checked against maxPixels
  // from the header, and no chunk may exceed 64 MiB, so neither the image
  // nor ancillary chunks can make it allocate without limit.
  spng_set_chunk_limits(ctx.get(), 64u << 20, 64u << 20);
  spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
  if (int e = spng_set_png_buffer(ctx.get(), data.data(), data.size())) return pngError("decode", e);
  spng_ihdr ihdr{};
  if (int e = spng_get_ihdr(ctx.get(), &ihdr)) return pngError("decode", e);
  std::int64_t pixels = static_cast<std::int64_t>(ihdr.width) * ihdr.height;
  if (pixels > maxPixels) return fail(fmt::format("PNG decode: {}×{} is too large", ihdr.width, ihdr.height));

  spng_trns trns{};
  bool hasTrns = spng_get_trns(ctx.get(), &trns) == 0;
  const int w = static_cast<int>(ihdr.width), h = static_cast<int>(ihdr.height);
  auto decodeInto = [&](Bytes& pix, int fmt, int flags) -> Status {
    std::size_t size = 0;
    if (int e = spng_decoded_image_size(ctx.get(), fmt, &size)) return pngError("decode", e);
    if (size != pix.size()) return fail("PNG decode: unexpected image size");
    if (int e = spng_decode_image(ctx.get(), pix.data(), pix.size(), fmt, flags)) return pngError("decode", e);
    return {};
  };

  bool alpha = hasTrns || ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
               ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  if (alpha) {
    Layer out = NewLayer(w, h);
    if (auto s = decodeInto(out.Pix, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS); !s) return fail(s.error());
    return AnyImage(std::move(out));
  }
  if (ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE) {
    Gray out = NewGray(w, h);
    if (ihdr.bit_depth <= 8) {
      if (auto s = decodeInto(out.Pix, SPNG_FMT_G8, 0); !s) return fail(s.error());
      return AnyImage(std::move(out));
    }
    // 16-bit grey: decode with its (opaque) alpha and keep the high byte.
    std::vector<std::uint16_t> ga(static_cast<std::size_t>(w) * h * 2);
    std::size_t size = 0;
    if (int e = spng_decoded_image_size(ctx.get(), SPNG_FMT_GA16, &size)) return pngError("decode", e);
    if (size != ga.size() * 2) return fail("PNG decode: unexpected image size");
    if (int e = spng_decode_image(ctx.get(), ga.data(), size, SPNG_FMT_GA16, 0)) return pngError("decode", e);
    for (std::size_t i = 0; i < out.Pix.size(); ++i) out.Pix[i] = static_cast<std::uint8_t>(ga[2 * i] >> 8);
    return AnyImage(std::move(out));
  }
  RGB out = NewRGB(w, h);
  if (auto s = decodeInto(out.Pix, SPNG_FMT_RGB8, 0); !s) return fail(s.error());
  return AnyImage(std::move(out));
}

Result<Bytes> EncodePNG(const RGB& image) { return encode(image, SPNG_COLOR_TYPE_TRUECOLOR); }
Result<Bytes> EncodePNG(const Gray& image) { return encode(image, SPNG_COLOR_TYPE_GRAYSCALE); }
Result<Bytes> EncodePNG(const Layer& image) { return encode(image, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA); }

}  // namespace kivra::img
