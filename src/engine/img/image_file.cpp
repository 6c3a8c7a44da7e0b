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

Result<AnyImage> ReadImageFile(const std::string& path, std::int64_t maxPixels) {
  auto data = ReadFile(path);
  if (!data) return fail(data.error());
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data->data()), data->size());
  auto image = DecodeImage(bytes, maxPixels);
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
