// The page's preview pictures, drawn without any controller state: a
// synthetic test card to draw the effects on, the three previews of a scene,
// the picture placement that follows the pointer on the preview canvas, and
// PNG data URLs.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "engine/core/error.hpp"
#include "engine/img/buffers.hpp"
#include "engine/scene/settings.hpp"

namespace kivra::scene {

// Preview sizes are clamped into these bounds.
inline constexpr int PreviewMinW = 32, PreviewMaxW = 960;
inline constexpr int PreviewMinH = 18, PreviewMaxH = 540;

// A stylised outdoor scene: sky, ground, a sun, two figures, and the letters
// L and R in the top corners so that flips and mirrored layouts show.
img::RGB testCard(int width, int height);

// A requested preview size clamped into those bounds.
std::pair<int, int> previewSize(std::int64_t width, std::int64_t height);

// The three previews for a scene: the effects alone (layout, scaling, flips,
// frame, vignette) on the test card at time 0; the whole scene on it at time
// t; the overlay picture alone over a plain #1a2f42 backdrop.
img::RGB drawEffectsPreview(int width, int height, const Scene& current);
img::RGB drawScenePreview(int width, int height, double t, const Scene& current);
img::RGB drawPicturePreview(int width, int height, const Scene& current);

// Moves the picture so that it is centred on (x, y) of a width by height
// canvas as far as the canvas allows: X and Y become the percentages of the
// free space (rounded half to even, 0..100); an axis without free space keeps
// its value. The picture must have an asset.
void centrePictureAt(Picture& picture, double x, double y, std::int64_t width, std::int64_t height);

// "data:image/png;base64," + the image as RGBA (alpha 255) PNG at the
// fastest level, in standard Base64.
[[nodiscard]] Result<std::string> dataURL(const img::RGB& image);

}  // namespace kivra::scene
