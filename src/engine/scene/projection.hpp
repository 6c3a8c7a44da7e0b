// The live projection's rendering: a grabbed game frame re-rendered with the
// scene at no more than the profile's preview size, and the thumbnails the
// overlay's feedback check compares.
#pragma once

#include <cstdint>

#include "engine/img/buffers.hpp"
#include "engine/scene/settings.hpp"

namespace kivra::scene {

// The size of the thumbnails the feedback check compares.
inline constexpr int ThumbW = 16, ThumbH = 12;

struct Projection {
  img::RGB out;           // the frame's size, shown opaque over the game
  img::RGB grabbedThumb;  // 16 × 12 of the grab
  img::RGB shownThumb;    // 16 × 12 of out
};

// The frame reduced by min(1, previewW/W, previewH/H) (rounded half to even,
// at least 1), rendered with CompositeScene at time t, scaled back to W × H.
Projection projectFrame(const img::RGB& frame, double t, const Scene& s, std::int64_t previewW, std::int64_t previewH);

// The mean of the absolute differences of all bytes of two images of one
// size; 0 for empty images.
double meanDiff(const img::RGB& a, const img::RGB& b);

}  // namespace kivra::scene
