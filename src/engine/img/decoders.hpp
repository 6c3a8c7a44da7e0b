// The decoders behind image_file.hpp; internal to the img module.
#pragma once

#include <span>

#include "engine/img/image_file.hpp"

namespace kivra::img::detail {

Result<ImageInfo> ProbePNG(std::span<const std::uint8_t> data);

bool IsJPEG(std::span<const std::uint8_t> data);
Result<ImageInfo> ProbeJPEG(std::span<const std::uint8_t> data);
Result<AnyImage> DecodeJPEG(std::span<const std::uint8_t> data, std::int64_t maxPixels);

bool IsWebP(std::span<const std::uint8_t> data);
Result<ImageInfo> ProbeWebP(std::span<const std::uint8_t> data);
Result<AnyImage> DecodeWebP(std::span<const std::uint8_t> data, std::int64_t maxPixels);

}  // namespace kivra::img::detail
