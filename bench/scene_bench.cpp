// Scene effects: the weather layers at their working size, decorations and
// the layout transform on 1080p frames. Single-threaded; "first" figures
// empty the cache before each draw, "cached" ones measure a cache hit.
#include <benchmark/benchmark.h>

#include "engine/scene/composition.hpp"
#include "engine/scene/layout.hpp"
#include "engine/scene/picture.hpp"
#include "engine/scene/preview.hpp"
#include "engine/scene/weather.hpp"
#include "frames.hpp"

namespace {

using namespace kivra;

const img::RGB& frame() {
  static const img::RGB f = bench::testFrame(1920, 1080, true);
  return f;
}

// The rain of a 1080p frame, drawn at its working size 850×478; the time
// advances by a video frame at 20 fps each iteration, so the drops move.
// The sprites come from the cache after the first frames, as in a video.
void BM_RainLayer(benchmark::State& state) {
  const auto strength = state.range(0);
  double t = 100;
  (void)scene::RainLayer(850, 478, strength, t);
  for (auto _ : state) {
    t += 0.05;
    benchmark::DoNotOptimize(scene::RainLayer(850, 478, strength, t).Pix.data());
  }
}
BENCHMARK(BM_RainLayer)->Arg(100)->Arg(50)->Unit(benchmark::kMillisecond);

// Every sprite drawn again: the rain's first frame after start-up.
void BM_RainLayerFirst(benchmark::State& state) {
  for (auto _ : state) {
    scene::detail::ClearSpriteCache();
    benchmark::DoNotOptimize(scene::RainLayer(850, 478, 100, 100).Pix.data());
  }
}
BENCHMARK(BM_RainLayerFirst)->Unit(benchmark::kMillisecond);

void BM_WetLayerFirst(benchmark::State& state) {
  for (auto _ : state) {
    scene::detail::ClearWetCache();
    benchmark::DoNotOptimize(scene::wetLayer(850, 478, scene::WetParts::Both, 45).get());
  }
}
BENCHMARK(BM_WetLayerFirst)->Unit(benchmark::kMillisecond);

void BM_WetLayerCached(benchmark::State& state) {
  (void)scene::wetLayer(850, 478, scene::WetParts::Both, 45);
  for (auto _ : state) benchmark::DoNotOptimize(scene::wetLayer(850, 478, scene::WetParts::Both, 45).get());
}
BENCHMARK(BM_WetLayerCached)->Unit(benchmark::kMicrosecond);

// Arg 0: 0 lace frame only, 1 lace frame, vignette and "Quad" dividers.
void BM_DecorationFirst(benchmark::State& state) {
  const bool full = state.range(0) != 0;
  state.SetLabel(full ? "White Lace + vignette + Quad" : "White Lace");
  for (auto _ : state) {
    scene::detail::ClearDecorationCache();
    benchmark::DoNotOptimize(scene::Decoration(1920, 1080, "White Lace", 4, full, full ? "Quad" : "Single").get());
  }
}
BENCHMARK(BM_DecorationFirst)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DecorationCached(benchmark::State& state) {
  (void)scene::Decoration(1920, 1080, "White Lace", 4, true, "Quad");
  for (auto _ : state) benchmark::DoNotOptimize(scene::Decoration(1920, 1080, "White Lace", 4, true, "Quad").get());
}
BENCHMARK(BM_DecorationCached)->Unit(benchmark::kMicrosecond);

// Arg 0: the layout's index in Layouts ("Quad" is 4); the scale stays 100.
void BM_TransformScene(benchmark::State& state) {
  scene::Effects fx;
  fx.Layout = std::string(scene::Layouts[static_cast<std::size_t>(state.range(0))]);
  state.SetLabel(fx.Layout);
  (void)scene::TransformScene(frame(), fx);  // resampling coefficients cached
  for (auto _ : state) benchmark::DoNotOptimize(scene::TransformScene(frame(), fx).Pix.data());
}
BENCHMARK(BM_TransformScene)->Arg(4)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

void BM_TransformSceneScaled(benchmark::State& state) {
  scene::Effects fx;
  fx.Width = 70, fx.Height = 130, fx.FlipY = true;
  state.SetLabel("Single 70×130 % flipped");
  (void)scene::TransformScene(frame(), fx);
  for (auto _ : state) benchmark::DoNotOptimize(scene::TransformScene(frame(), fx).Pix.data());
}
BENCHMARK(BM_TransformSceneScaled)->Unit(benchmark::kMillisecond);

}  // namespace

// --- composition: the work of one re-rendered frame

namespace composition {

using namespace kivra;

scene::Scene rainScene() {
  scene::Scene s = scene::DefaultScene();
  s.Rain = true;
  s.Strength = 100;
  return s;
}

std::shared_ptr<const scene::PictureAsset> picture2048() {
  static auto asset = [] {
    auto a = std::make_shared<scene::PictureAsset>();
    a->Image = img::NewLayer(2048, 1365);
    for (std::size_t i = 0; i < a->Image.Pix.size(); i += 4)
      a->Image.Pix[i] = static_cast<std::uint8_t>(i), a->Image.Pix[i + 3] = static_cast<std::uint8_t>(i >> 10);
    a->id = scene::nextAssetID();
    return std::shared_ptr<const scene::PictureAsset>(std::move(a));
  }();
  return asset;
}

// Rain at strength 100 over a 1080p frame: drawn at 850×478 and scaled up.
void BM_SceneLayerRain1080p(benchmark::State& state) {
  scene::Scene s = rainScene();
  double t = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(scene::SceneLayer(1920, 1080, scene::LayerOver::LiveGame, t += 0.05, s));
}
BENCHMARK(BM_SceneLayerRain1080p)->Unit(benchmark::kMillisecond);

// A frame and a (cached, prepared) picture, no weather.
void BM_SceneLayerFramePicture1080p(benchmark::State& state) {
  scene::Scene s = scene::DefaultScene();
  s.Effects.Frame = "White Lace";
  s.Picture.Asset = picture2048();
  for (auto _ : state) benchmark::DoNotOptimize(scene::SceneLayer(1920, 1080, scene::LayerOver::LiveGame, 0, s));
}
BENCHMARK(BM_SceneLayerFramePicture1080p)->Unit(benchmark::kMillisecond);

// Rain laid over a 1080p frame: the overlay's and a video frame's work.
void BM_CompositeRain1080p(benchmark::State& state) {
  img::RGB frame = bench::testFrame(1920, 1080, false);
  scene::Scene s = rainScene();
  double t = 0;
  for (auto _ : state) benchmark::DoNotOptimize(scene::CompositeScene(frame, t += 0.05, s));
}
BENCHMARK(BM_CompositeRain1080p)->Unit(benchmark::kMillisecond);

void BM_CompositeQuadFrame1080p(benchmark::State& state) {
  img::RGB frame = bench::testFrame(1920, 1080, false);
  scene::Scene s = scene::DefaultScene();
  s.Effects.Layout = "Quad";
  s.Effects.Frame = "Neon Blue";
  for (auto _ : state) benchmark::DoNotOptimize(scene::CompositeScene(frame, 0, s));
}
BENCHMARK(BM_CompositeQuadFrame1080p)->Unit(benchmark::kMillisecond);

// The page's scene preview at 480×270 with rain, PNG and Base64 included.
void BM_ScenePreview480(benchmark::State& state) {
  scene::Scene s = rainScene();
  s.Wet = true;
  s.Effects.Frame = "Cinema";
  double t = 0;
  for (auto _ : state) benchmark::DoNotOptimize(scene::dataURL(scene::drawScenePreview(480, 270, t += 0.05, s)));
}
BENCHMARK(BM_ScenePreview480)->Unit(benchmark::kMillisecond);

}  // namespace composition
