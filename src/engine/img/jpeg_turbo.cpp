// JPEG decoding through libjpeg-turbo's TurboJPEG API.
#include <turbojpeg.h>

#include <fmt/format.h>
#include <memory>

#include "engine/img/decoders.hpp"

namespace kivra::img::detail {

namespace {

struct TjFree {
  void operator()(void* h) const { tjDestroy(h); }
};
using Handle = std::unique_ptr<void, TjFree>;

struct Header {
  int w = 0, h = 0, subsamp = 0, colorspace = 0;
};

Result<Header> readHeader(tjhandle tj, std::span<const std::uint8_t> data) {
  Header hd;
  if (tjDecompressHeader3(tj, data.data(), static_cast<unsigned long>(data.size()), &hd.w, &hd.h, &hd.subsamp,
                          &hd.colorspace) != 0)
    return fail(fmt::format("JPEG: {}", tjGetErrorStr2(tj)));
  if (hd.w <= 0 || hd.h <= 0) return fail("JPEG: empty image");
  return hd;
}

}  // namespace

bool IsJPEG(std::span<const std::uint8_t> data) {
  return data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

Result<ImageInfo> ProbeJPEG(std::span<const std::uint8_t> data) {
  Handle tj(tjInitDecompress());
  if (!tj) return fail("JPEG: cannot start the decoder");
  auto hd = readHeader(tj.get(), data);
  if (!hd) return fail(hd.error());
  return ImageInfo{"jpeg", hd->w, hd->h};
}

Result<AnyImage> DecodeJPEG(std::span<const std::uint8_t> data, std::int64_t maxPixels) {
  Handle tj(tjInitDecompress());
  if (!tj) return fail("JPEG: cannot start the decoder");
  auto hd = readHeader(tj.get(), data);
  if (!hd) return fail(hd.error());
  if (static_cast<std::int64_t>(hd->w) * hd->h > maxPixels)
    return fail(fmt::format("JPEG: {}×{} is too large", hd->w, hd->h));
  // Bounds the work a hostile progressive file can ask for.
  const int flags = TJFLAG_LIMITSCANS;
  auto decode = [&](std::uint8_t* out, int pitch, int format) -> Status {
    if (tjDecompress2(tj.get(), data.data(), static_cast<unsigned long>(data.size()), out, hd->w, pitch, hd->h, format,
                      flags) != 0 &&
        tjGetErrorCode(tj.get()) == TJERR_FATAL)
      return fail(fmt::format("JPEG: {}", tjGetErrorStr2(tj.get())));
    return {};
  };
  if (hd->colorspace == TJCS_GRAY) {
    Gray out = NewGray(hd->w, hd->h);
    if (auto s = decode(out.Pix.data(), hd->w, TJPF_GRAY); !s) return fail(s.error());
    return AnyImage(std::move(out));
  }
  RGB out = NewRGB(hd->w, hd->h);
  if (hd->colorspace == TJCS_CMYK || hd->colorspace == TJCS_YCCK) {
    // Four-colour files (as written by Adobe software) store inverted ink
    // values, so the colour is ink × black / 255 per channel.
    Bytes cmyk(static_cast<std::size_t>(hd->w) * hd->h * 4);
    if (auto s = decode(cmyk.data(), hd->w * 4, TJPF_CMYK); !s) return fail(s.error());
    for (std::size_t i = 0, n = static_cast<std::size_t>(hd->w) * hd->h; i < n; ++i) {
      unsigned k = cmyk[4 * i + 3];
      for (int c = 0; c < 3; ++c) out.Pix[3 * i + c] = static_cast<std::uint8_t>(cmyk[4 * i + c] * k / 255);
    }
    return AnyImage(std::move(out));
  }
  if (auto s = decode(out.Pix.data(), hd->w * 3, TJPF_RGB); !s) return fail(s.error());
  return AnyImage(std::move(out));
}

}  // namespace kivra::img::detail
