// The three ways the rest of the engine puts the scene together: the
// transparent layer over the game, a captured frame rendered with the whole
// scene, and the scene reduced to what the live overlay may show. No state of
// their own; they reach only the caches of the effects, each with its lock,
// so the loop thread and the capture worker call them at the same time.
#pragma once

#include "engine/img/buffers.hpp"
#include "engine/scene/settings.hpp"

namespace kivra::scene {

// The weather is drawn at no more than this and scaled up.
inline constexpr int WeatherMaxW = 850, WeatherMaxH = 600;

// What the scene layer lies over: the live game, where the layout is not
// shown, or a frame that already shows the scene's layout, where the layout's
// dividers are drawn too.
enum class LayerOver { LiveGame, LaidOutFrame };

// The transparent W by H layer over the game: wet ground, rain, vignette and
// frame, overlay picture, bottom to top. t is the animation time in seconds
// of the engine clock.
img::Layer SceneLayer(int W, int H, LayerOver over, double t, const Scene& scene);

// A captured frame rendered with the whole scene: picture graphics, the
// layout transform, then the scene layer on top. A scene that is not enabled
// hands the frame back as it is (the same buffer).
img::RGB CompositeScene(img::RGB frame, double t, const Scene& scene);

// What a performance profile lets the live overlay do.
struct LiveLimits {
  bool AllowSource = false;  // effects that re-render the game frame
  bool AllowRain = false;
};

// The scene the live overlay shows under the profile, and while a capture
// runs: without source rendering only wet ground, rain where allowed, frame,
// vignette and picture remain.
Scene LiveScene(const Scene& scene, LiveLimits limits, bool capturing);

}  // namespace kivra::scene
