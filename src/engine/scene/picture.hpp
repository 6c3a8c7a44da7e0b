// The user's overlay picture: loading with its limits and orientation,
// placement on a canvas (Picture::Bounds, settings.hpp), and drawing into the
// scene layer with a small cache of scaled, faded copies.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "engine/core/error.hpp"
#include "engine/img/buffers.hpp"
#include "engine/scene/settings.hpp"

namespace kivra::scene {

// The limits LoadPicture checks, in this order.
inline constexpr std::int64_t MaxPictureFileBytes = 33'554'432;  // 32 MiB
inline constexpr std::int64_t MaxPicturePixels = 24'000'000;
inline constexpr int MaxPictureSide = 2048;

// Reads and checks a PNG, JPEG or WebP file, turns a JPEG upright by its EXIF
// orientation, limits the longer side to 2048 pixels (Lanczos-3) and returns
// a new asset with the next id and the file's base name. The errors are the
// user's messages, or the file system's own.
[[nodiscard]] Result<std::shared_ptr<const PictureAsset>> LoadPicture(const std::string& path);

// The next asset id (1, 2, …), unique within the process; thread-safe.
std::int64_t nextAssetID();

// The EXIF orientation (1..8) of JPEG bytes; 1 when there is none or the
// data is not what it should be. Reads only inside data.
int jpegOrientation(std::span<const std::uint8_t> data);

// The layer turned upright for an EXIF orientation; values outside 2..8
// return it unchanged.
img::Layer orient(const img::Layer& layer, int orientation);

// The asset's image scaled to w by h (Lanczos-3, a copy even at its own size)
// with every alpha byte times opacity/100 (rounded half to even) when opacity
// is below 100. Cached for the last few (id, w, h, opacity); shared, never to
// be changed. Thread-safe; the cache lock covers lookup and insertion only.
std::shared_ptr<const img::Layer> prepared(const PictureAsset& asset, int w, int h, std::int64_t opacity);

// Draws the picture into the layer, in place, when it is enabled.
void ApplyPicture(img::Layer& layer, const Picture& picture);

namespace detail {
std::size_t PreparedCacheSize();
void ClearPreparedCache();
}  // namespace detail

}  // namespace kivra::scene
