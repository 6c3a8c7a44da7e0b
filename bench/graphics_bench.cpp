// Picture graphics on 1080p frames, single thread: ApplyGraphics with each
// control alone at 100, the portrait blur, and the subject mask. The position
// masks and resampling coefficients are made before timing, as on every frame
// after the first. Arg 0 picks the frame (0: the figure frame, 1: the noisy
// gradient), arg 1 the vector path (vector_paths.hpp; 0: the CPU's widest
// loops, 4: the baseline ones).
#include <benchmark/benchmark.h>

#include <functional>
#include <string>

#include "engine/scene/graphics.hpp"
#include "engine/scene/portrait.hpp"
#include "frames.hpp"
#include "graphics_frame.hpp"
#include "vector_paths.hpp"

namespace {

using namespace kivra;

const img::RGB& frame(benchmark::State& state) {
  static const img::RGB figure = bench::figureFrame(1920, 1080);
  static const img::RGB noisy = bench::testFrame(1920, 1080, true);
  state.SetLabel(std::string(state.range(0) == 0 ? "figure " : "noisy ") + bench::setVectorPathArg(state, 1));
  return state.range(0) == 0 ? figure : noisy;
}

void run(benchmark::State& state, const std::function<void(scene::Graphics&)>& set) {
  scene::Graphics g = scene::DefaultGraphics();
  set(g);
  const img::RGB& f = frame(state);
  benchmark::DoNotOptimize(scene::ApplyGraphics(f, 0.5, g).Pix.data());
  for (auto _ : state) benchmark::DoNotOptimize(scene::ApplyGraphics(f, 0.5, g).Pix.data());
}

void BM_Reflection(benchmark::State& s) {
  run(s, [](scene::Graphics& g) { g.Reflection = 100; });
}
void BM_MirrorFloor(benchmark::State& s) {
  run(s, [](scene::Graphics& g) { g.Reflection = 100, g.MirrorFloor = true; });
}
void BM_Clarity(benchmark::State& s) {
  run(s, [](scene::Graphics& g) { g.Clarity = 100; });
}
void BM_Bloom(benchmark::State& s) {
  run(s, [](scene::Graphics& g) { g.Bloom = 100; });
}
void BM_Haze(benchmark::State& s) {
  run(s, [](scene::Graphics& g) { g.Haze = 100; });
}
void BM_Tint(benchmark::State& s) {
  run(s, [](scene::Graphics& g) { g.Tint = "Aqua"; });
}
void BM_FocusBlur(benchmark::State& s) {
  run(s, [](scene::Graphics& g) { g.Blur = 100; });
}
void BM_PortraitBlur(benchmark::State& s) {
  run(s, [](scene::Graphics& g) { g.Blur = 100, g.Portrait = true; });
}
void BM_AllOn(benchmark::State& s) {
  run(s, [](scene::Graphics& g) {
    g.Reflection = g.Clarity = g.Bloom = g.Haze = g.Blur = 100;
    g.Tint = "Aqua";
    g.Portrait = true;
  });
}

void BM_SubjectMask(benchmark::State& state) {
  const img::RGB& f = frame(state);
  const scene::Graphics d = scene::DefaultGraphics();
  for (auto _ : state)
    benchmark::DoNotOptimize(scene::SubjectMask(f, d.FocusX, d.SubjectY, d.SubjectWidth, d.SubjectHeight).Pix.data());
}

#define GRAPHICS_BENCH(fn) BENCHMARK(fn)->ArgsProduct({{0, 1}, {0, 4}})->Unit(benchmark::kMillisecond)
GRAPHICS_BENCH(BM_Reflection);
GRAPHICS_BENCH(BM_MirrorFloor);
GRAPHICS_BENCH(BM_Clarity);
GRAPHICS_BENCH(BM_Bloom);
GRAPHICS_BENCH(BM_Haze);
GRAPHICS_BENCH(BM_Tint);
GRAPHICS_BENCH(BM_FocusBlur);
GRAPHICS_BENCH(BM_PortraitBlur);
GRAPHICS_BENCH(BM_SubjectMask);
GRAPHICS_BENCH(BM_AllOn);

}  // namespace
