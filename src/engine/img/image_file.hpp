// Image files: decoding PNG into the engine's raster kinds and encoding them
// as PNG at the encoder's fastest setting. One small facility with one
// implementation per system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "engine/core/error.hpp"
#include "engine/img/buffers.hpp"

namespace kivra::img {

// A decoded file keeps its kind: colour without alpha → RGB, grey without
// alpha → Gray, anything with alpha or transparency → Layer.
using AnyImage = std::variant<RGB, Gray, Layer>;

// Refuses images with more pixels than this before decoding them.
inline constexpr std::int64_t DefaultMaxPixels = 100'000'000;

// What the first bytes and the header of an image file say, without decoding
// its pixels.
struct ImageInfo {
  std::string Format;  // "png", "jpeg" or "webp"
  int W = 0;
  int H = 0;
};

bool IsPNG(std::span<const std::uint8_t> data);

// The format and size from the header; an error for anything else (other
// formats, a damaged header).
[[nodiscard]] Result<ImageInfo> ProbeImage(std::span<const std::uint8_t> data);

// Decodes PNG, JPEG or WebP by its first bytes; refuses more than maxPixels
// pixels before decoding. JPEG gives RGB or Gray (CMYK converted), WebP RGB
// or a Layer when it has alpha.
[[nodiscard]] Result<AnyImage> DecodeImage(std::span<const std::uint8_t> data,
                                           std::int64_t maxPixels = DefaultMaxPixels);

// 8-bit grey, grey+alpha, RGB, RGBA and palette images, and 16-bit ones
// reduced to 8 bits (the high byte).
[[nodiscard]] Result<AnyImage> DecodePNG(std::span<const std::uint8_t> data, std::int64_t maxPixels = DefaultMaxPixels);

[[nodiscard]] Result<Bytes> EncodePNG(const RGB& image);
[[nodiscard]] Result<Bytes> EncodePNG(const Gray& image);
[[nodiscard]] Result<Bytes> EncodePNG(const Layer& image);

// How far into a file its header is looked for: JPEG files may put their
// size after large metadata segments.
inline constexpr std::size_t HeaderBytes = 4u << 20;

// The most bytes a valid image file of w × h pixels is read to.
std::size_t MaxImageFileBytes(std::int64_t w, std::int64_t h);

// A whole image file (PNG, JPEG or WebP), its kind recognised by its first
// bytes. Only its first HeaderBytes are read before the header is checked
// (format, at most maxPixels), then at most MaxImageFileBytes for its size;
// anything longer is refused without reading it whole.
[[nodiscard]] Result<AnyImage> ReadImageFile(const std::string& path, std::int64_t maxPixels = DefaultMaxPixels);

// Writes a PNG file whole (through a temporary name) or not at all.
[[nodiscard]] Status WritePNGFile(const std::string& path, const AnyImage& image);

// Colour without alpha: grey spreads to three channels, alpha is dropped.
RGB ToRGB(const AnyImage& image);

// Straight-alpha RGBA of the same size; opaque where the image has no alpha.
Layer ToLayer(const AnyImage& image);

}  // namespace kivra::img
