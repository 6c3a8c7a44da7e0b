// Raster imaging on 1080p frames. Inputs are made before each timed loop. Each benchmark runs with the CPU's best
// loops ("best") and the baseline loops ("baseline"); bench/peers/run compares
// the figures with Pillow and OpenCV doing the same work.
#include <benchmark/benchmark.h>

#include "engine/img/blur.hpp"
#include "engine/img/compositing.hpp"
#include "engine/img/resample.hpp"
#include "frames.hpp"
#include "vector_paths.hpp"

namespace {

using namespace kivra;

// Arg 0, the vector path (vector_paths.hpp): 0 the CPU's widest loops, 2
// the AVX2 loops, 4 the baseline (SSE2) loops; the imaging loops have no
// other copies.
void choosePath(benchmark::State& state) { state.SetLabel(bench::setVectorPathArg(state, 0)); }

const img::RGB& frame() {
  static const img::RGB f = bench::testFrame(1920, 1080, true);
  return f;
}

void BM_Copy1080p(benchmark::State& state) {
  const img::RGB& f = frame();  // made before the timing starts
  for (auto _ : state) {
    img::RGB copy = f.Clone();
    benchmark::DoNotOptimize(copy.Pix.data());
  }
}
BENCHMARK(BM_Copy1080p)->Unit(benchmark::kMillisecond);

// The memory traffic of Blend with next to no arithmetic: two frames read, a
// new one written (the byte average, which the compiler vectorises).
void BM_TwoFramesIntoNew1080p(benchmark::State& state) {
  const img::RGB& f = frame();
  static const img::RGB other = frame().FlipX();
  for (auto _ : state) {
    img::RGB out = img::NewRGB(f.W, f.H);
    const std::uint8_t *a = f.Pix.data(), *b = other.Pix.data();
    std::uint8_t* o = out.Pix.data();
    for (std::size_t i = 0, n = out.Pix.size(); i < n; ++i) o[i] = static_cast<std::uint8_t>((a[i] + b[i] + 1) >> 1);
    benchmark::DoNotOptimize(out.Pix.data());
  }
}
BENCHMARK(BM_TwoFramesIntoNew1080p)->Unit(benchmark::kMillisecond);

void BM_ResizeTriangle(benchmark::State& state) {
  choosePath(state);
  const int w = static_cast<int>(state.range(1)), h = w * 9 / 16;
  const img::RGB& f = frame();
  (void)f.Resize(w, h);  // coefficients cached, as on every later frame
  for (auto _ : state) benchmark::DoNotOptimize(f.Resize(w, h).Pix.data());
}
BENCHMARK(BM_ResizeTriangle)->ArgsProduct({{0, 2, 4}, {1280, 480}})->Unit(benchmark::kMillisecond);

void BM_LayerResizeLanczos(benchmark::State& state) {
  choosePath(state);
  static const img::Layer picture = bench::testPictureLayer();
  (void)picture.Resize(1280, 720, img::lanczos3Kernel);
  for (auto _ : state) benchmark::DoNotOptimize(picture.Resize(1280, 720, img::lanczos3Kernel).Pix.data());
}
BENCHMARK(BM_LayerResizeLanczos)->Arg(0)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

// Arg 1: sigma × 100 (1944: three boxes of 39; 200: the Gaussian).
void BM_Blur(benchmark::State& state) {
  choosePath(state);
  const double sigma = static_cast<double>(state.range(1)) / 100.0;
  const img::RGB& f = frame();
  for (auto _ : state) benchmark::DoNotOptimize(f.Blur(sigma).Pix.data());
}
BENCHMARK(BM_Blur)->ArgsProduct({{0, 2, 4}, {1944, 200}})->Unit(benchmark::kMillisecond);

void BM_OverRain(benchmark::State& state) {
  choosePath(state);
  static const img::Layer rain = bench::testRainLayer();
  img::RGB target = frame().Clone();
  for (auto _ : state) {
    target.Over(rain, 0, 0);
    benchmark::DoNotOptimize(target.Pix.data());
  }
}
BENCHMARK(BM_OverRain)->Arg(0)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_LayerOverRain(benchmark::State& state) {
  choosePath(state);
  static const img::Layer rain = bench::testRainLayer();
  img::Layer target = bench::testPictureLayer();
  for (auto _ : state) {
    target.Over(rain, 0, 0);
    benchmark::DoNotOptimize(target.Pix.data());
  }
}
BENCHMARK(BM_LayerOverRain)->Arg(0)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_Composite(benchmark::State& state) {
  choosePath(state);
  static const img::RGB other = frame().FlipX();
  static const img::Gray mask = bench::testMask();
  const img::RGB& f = frame();
  for (auto _ : state) benchmark::DoNotOptimize(img::Composite(f, other, mask).Pix.data());
}
BENCHMARK(BM_Composite)->Arg(0)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_Blend(benchmark::State& state) {
  choosePath(state);
  static const img::RGB other = frame().FlipX();
  const img::RGB& f = frame();
  for (auto _ : state) benchmark::DoNotOptimize(img::Blend(f, other, 0.35).Pix.data());
}
BENCHMARK(BM_Blend)->Arg(0)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_Premultiply(benchmark::State& state) {
  choosePath(state);
  static const img::Layer picture = bench::testPictureLayer();
  for (auto _ : state) benchmark::DoNotOptimize(img::premultiply(picture.Pix).data());
}
BENCHMARK(BM_Premultiply)->Arg(0)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
