// Format dispatch and conversions shared by the decoders of this system.
#include "engine/img/image_file.hpp"

#include <fmt/format.h>
#include <cstring>

#include "engine/core/file.hpp"
#include "engine/img/decoders.hpp"

namespace kivra::img {

Result<ImageInfo> ProbeImage(std::span<const std::uint8_t> data) {
  if (IsPNG(data)) return detail::ProbePNG(data);
  if (detail::IsJPEG(data)) return detail::ProbeJPEG(data);
  if (detail::IsWebP(data)) return detail::ProbeWebP(data);
  return fail("unknown image format");
}

Result<AnyImage> DecodeImage(std::span<const std::uint8_t> data, std::int64_t maxPixels) {
  if (IsPNG(data)) return DecodePNG(data, maxPixels);
  if (detail::IsJPEG(data)) return detail::DecodeJPEG(data, maxPixels);
  if (detail::IsWebP(data)) return detail::DecodeWebP(data, maxPixels);
  return fail("unknown image format");
}

std::size_t MaxImageFileBytes(std::int64_t w, std::int64_t h) {
  // 16-bit RGBA is the widest sample layout; compressed data of a real file
  // stays below twice its raw size, and metadata (EXIF, colour profiles,
  // text) gets 16 MiB on top.
  const auto raw = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 8;
  return 2 * raw + (16u << 20);
}

Result<AnyImage> ReadImageFile(const std::string& path, std::int64_t maxPixels) {
  auto file = InputFile::Open(path);
  if (!file) return fail(file.error());
  // The header decides how much a valid file can hold: read it first, and
  // never more than an image of its size needs.
  std::string data;
  if (Status s = file->ReadUpTo(data, HeaderBytes); !s) return fail(s.error());
  auto asBytes = [&data] {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  };
  auto info = ProbeImage(asBytes());
  if (!info) return fail(fmt::format("{}: {}", path, info.error().message));
  if (static_cast<std::int64_t>(info->W) * info->H > maxPixels)
    return fail(fmt::format("{}: {}×{} is more than {} pixels", path, info->W, info->H, maxPixels));
  const std::size_t limit = MaxImageFileBytes(info->W, info->H);
  if (Status s = file->ReadUpTo(data, limit + 1); !s) return fail(s.error());
  if (data.size() > limit)
    return fail(fmt::format("{}: larger than a {}×{} image file can be", path, info->W, info->H));
  auto image = DecodeImage(asBytes(), maxPixels);
  if (!image) return fail(fmt::format("{}: {}", path, image.error().message));
  return image;
}

Status WritePNGFile(const std::string& path, const AnyImage& image) {
  auto png = std::visit([](const auto& im) { return EncodePNG(im); }, image);
  if (!png) return fail(png.error());
  return WriteFileAtomic(path, std::as_bytes(std::span(png->data(), png->size())));
}

RGB ToRGB(const AnyImage& image) {
  if (const RGB* rgb = std::get_if<RGB>(&image)) return *rgb;
  if (const Gray* g = std::get_if<Gray>(&image)) {
    RGB out = NewRGB(g->W, g->H);
    for (std::size_t i = 0; i < g->Pix.size(); ++i)
      out.Pix[3 * i] = out.Pix[3 * i + 1] = out.Pix[3 * i + 2] = g->Pix[i];
    return out;
  }
  const Layer& l = std::get<Layer>(image);
  RGB out = NewRGB(l.W, l.H);
  for (std::size_t i = 0, n = static_cast<std::size_t>(l.W) * l.H; i < n; ++i)
    std::memcpy(&out.Pix[3 * i], &l.Pix[4 * i], 3);
  return out;
}

Layer ToLayer(const AnyImage& image) {
  if (const Layer* l = std::get_if<Layer>(&image)) return *l;
  if (const Gray* g = std::get_if<Gray>(&image)) {
    Layer out = NewLayer(g->W, g->H);
    for (std::size_t i = 0; i < g->Pix.size(); ++i) {
      out.Pix[4 * i] = out.Pix[4 * i + 1] = out.Pix[4 * i + 2] = g->Pix[i];
      out.Pix[4 * i + 3] = 255;
    }
    return out;
  }
  const RGB& rgb = std::get<RGB>(image);
  Layer out = NewLayer(rgb.W, rgb.H);
  for (std::size_t i = 0, n = static_cast<std::size_t>(rgb.W) * rgb.H; i < n; ++i) {
    std::memcpy(&out.Pix[4 * i], &rgb.Pix[3 * i], 3);
    out.Pix[4 * i + 3] = 255;
  }
  return out;
}

}  // namespace kivra::img
