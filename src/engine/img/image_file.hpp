// Image files: decoding PNG into the engine's raster kinds and encoding them
// as PNG at the encoder's fastest setting. One small facility with one
// implementation per system.
#pragma once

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

bool IsPNG(std::span<const std::uint8_t> data);

// 8-bit grey, grey+alpha, RGB, RGBA and palette images, and 16-bit ones
// reduced to 8 bits (the high byte).
[[nodiscard]] Result<AnyImage> DecodePNG(std::span<const std::uint8_t> data, std::int64_t maxPixels = DefaultMaxPixels);

[[nodiscard]] Result<Bytes> EncodePNG(const RGB& image);
[[nodiscard]] Result<Bytes> EncodePNG(const Gray& image);
[[nodiscard]] Result<Bytes> EncodePNG(const Layer& image);

// A whole image file, its kind recognised by its first bytes.
[[nodiscard]] Result<AnyImage> ReadImageFile(const std::string& path, std::int64_t maxPixels = DefaultMaxPixels);

// Writes a PNG file whole (through a temporary name) or not at all.
[[nodiscard]] Status WritePNGFile(const std::string& path, const AnyImage& image);

// Colour without alpha: grey spreads to three channels, alpha is dropped.
RGB ToRGB(const AnyImage& image);

}  // namespace kivra::img
