#include "engine/scene/composition.hpp"

#include <algorithm>

#include "engine/core/numeric.hpp"
#include "engine/img/resample.hpp"
#include "engine/scene/graphics.hpp"
#include "engine/scene/layout.hpp"
#include "engine/scene/picture.hpp"
#include "engine/scene/weather.hpp"

namespace kivra::scene {

img::Layer SceneLayer(int W, int H, LayerOver over, double t, const Scene& scene) {
  if (!scene.Enabled() || W <= 0 || H <= 0) return img::NewLayer(W, H);
  const bool wetGround = scene.Wet || scene.Reflection;
  const bool rain = scene.Rain && scene.Strength > 0;
  img::Layer layer;
  if (wetGround || rain) {
    // The weather at a working size of at most 850 by 600, scaled up once.
    double k = std::min({1.0, static_cast<double>(WeatherMaxW) / W, static_cast<double>(WeatherMaxH) / H});
    int w = std::max(1, static_cast<int>(pyRound(W * k)));
    int h = std::max(1, static_cast<int>(pyRound(H * k)));
    layer = wetLayer(w, h, wetParts(scene.Wet, scene.Reflection), scene.Amount)->Clone();
    if (rain) layer.Over(RainLayer(w, h, scene.Strength, t), 0, 0);
    if (w != W || h != H) layer = layer.Resize(W, H, img::triangleKernel);
  } else {
    // Without wet ground or rain the weather layer is all zero bytes, and so
    // is any resize of it.
    layer = img::NewLayer(W, H);
  }
  const Effects& fx = scene.Effects;
  const std::string_view layout =
      over == LayerOver::LaidOutFrame ? std::string_view(fx.Layout) : std::string_view("Single");
  if (fx.Frame != "None" || fx.Vignette || layout != "Single")
    layer.Over(*Decoration(W, H, fx.Frame, fx.Thickness, fx.Vignette, layout), 0, 0);
  ApplyPicture(layer, scene.Picture);
  return layer;
}

img::RGB CompositeScene(img::RGB frame, double t, const Scene& scene) {
  if (!scene.Enabled()) return frame;
  img::RGB out = TransformScene(ApplyGraphics(std::move(frame), t, scene.Graphics), scene.Effects);
  // The result is this function's own buffer (the caller's frame was taken by
  // value), so the layer goes straight onto it.
  out.Over(SceneLayer(out.W, out.H, LayerOver::LaidOutFrame, t, scene), 0, 0);
  return out;
}

Scene LiveScene(const Scene& scene, LiveLimits limits, bool capturing) {
  if (limits.AllowSource && !capturing) return scene;
  Scene live = scene;
  live.Effects = DefaultEffects();
  live.Effects.Frame = scene.Effects.Frame;
  live.Effects.Thickness = scene.Effects.Thickness;
  live.Effects.Vignette = scene.Effects.Vignette;
  live.Effects.Live = false;
  live.Graphics = DefaultGraphics();
  live.Rain = scene.Rain && !capturing && limits.AllowRain;
  return live;
}

}  // namespace kivra::scene
