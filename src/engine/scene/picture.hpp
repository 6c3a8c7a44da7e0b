// The user's overlay picture: loading with its limits and orientation,
// placement on a canvas, and drawing into the scene layer.
#pragma once

#include <cstdint>
#include <span>

#include "engine/img/buffers.hpp"

namespace kivra::scene {

// The EXIF orientation (1..8) of JPEG bytes; 1 when there is none or the
// data is not what it should be. Reads only inside data.
int jpegOrientation(std::span<const std::uint8_t> data);

// The layer turned upright for an EXIF orientation; values outside 2..8
// return it unchanged.
img::Layer orient(const img::Layer& layer, int orientation);

}  // namespace kivra::scene
