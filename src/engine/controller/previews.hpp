// The page's preview pictures: a synthetic test card to draw the effects on,
// and PNG data URLs.
#pragma once

#include <string>

#include "engine/core/error.hpp"
#include "engine/img/buffers.hpp"

namespace kivra::controller {

// Preview sizes are clamped into these bounds.
inline constexpr int PreviewMinW = 32, PreviewMaxW = 960;
inline constexpr int PreviewMinH = 18, PreviewMaxH = 540;

// A stylised outdoor scene: sky, ground, a sun, two figures, and the letters
// L and R in the top corners so that flips and mirrored layouts show.
img::RGB testCard(int width, int height);

#if KIVRA_IMAGE_FILES
// "data:image/png;base64," + the image as RGBA (alpha 255) PNG at the
// fastest level, in standard Base64.
[[nodiscard]] Result<std::string> dataURL(const img::RGB& image);
#endif

}  // namespace kivra::controller
