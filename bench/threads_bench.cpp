// The per-frame operations at 1920×1080 on a given number of threads (the
// last argument of every benchmark: SetThreads(N)), timed in real time: the
// bands run on other threads, so the calling thread's CPU time says nothing.
// bench/peers/run reads them next to OpenCV with cv2.setNumThreads(N).
//
// Also the pool against OpenMP on the same band work (BM_Dispatch*, BM_Bands*):
// the figures behind using our own pool.
#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <string>

#if defined(KIVRA_BENCH_OPENMP)
#include <omp.h>
#endif

#include "engine/core/parallel.hpp"
#include "engine/img/blur.hpp"
#include "engine/img/compositing.hpp"
#include "engine/img/resample.hpp"
#include "engine/look/look.hpp"
#include "engine/scene/composition.hpp"
#include "engine/scene/graphics.hpp"
#include "engine/scene/layout.hpp"
#include "engine/scene/portrait.hpp"
#include "engine/scene/settings.hpp"
#include "frames.hpp"
#include "graphics_frame.hpp"

namespace {

using namespace kivra;

const img::RGB& frame() {
  static const img::RGB f = bench::testFrame(1920, 1080, true);
  return f;
}

const img::RGB& figure() {
  static const img::RGB f = bench::figureFrame(1920, 1080);
  return f;
}

// The thread count is argument `arg`.
void threads(benchmark::State& state, int arg = 0) { SetThreads(static_cast<int>(state.range(arg))); }

// Runs op once before timing (caches, coefficients), then per iteration.
void timed(benchmark::State& state, const std::function<void()>& op, int arg = 0) {
  threads(state, arg);
  op();
  for (auto _ : state) op();
  SetThreads(0);
}

#define KIVRA_THREADS_BENCH(name) BENCHMARK(name)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond)

// ---- the memory floor: a copy, and two frames read and one written

void BM_TCopy(benchmark::State& state) {
  const img::RGB& f = frame();
  timed(state, [&] {
    img::RGB out{f.W, f.H, img::Bytes(f.Pix.size())};
    ParallelForItems(f.Pix.size(), 64, 2 * f.Pix.size(), [&](std::size_t b, std::size_t e) {
      std::memcpy(out.Pix.data() + b, f.Pix.data() + b, e - b);
    });
    benchmark::DoNotOptimize(out.Pix.data());
  });
}
KIVRA_THREADS_BENCH(BM_TCopy);

void BM_TTwoFramesIntoNew(benchmark::State& state) {
  const img::RGB& f = frame();
  static const img::RGB other = frame().FlipX();
  timed(state, [&] {
    img::RGB out{f.W, f.H, img::Bytes(f.Pix.size())};
    const std::uint8_t *a = f.Pix.data(), *b = other.Pix.data();
    std::uint8_t* o = out.Pix.data();
    ParallelForItems(f.Pix.size(), 64, 3 * f.Pix.size(), [&](std::size_t s, std::size_t e) {
      const std::uint8_t* __restrict pa = a + s;
      const std::uint8_t* __restrict pb = b + s;
      std::uint8_t* __restrict po = o + s;
      for (std::size_t i = 0; i < e - s; ++i) po[i] = static_cast<std::uint8_t>((pa[i] + pb[i] + 1) >> 1);
    });
    benchmark::DoNotOptimize(out.Pix.data());
  });
}
KIVRA_THREADS_BENCH(BM_TTwoFramesIntoNew);

// The floor of RGB::Over of a whole-frame layer: per pixel the layer's 4
// bytes read and the frame's 3 read and written back in place (no new frame).
void BM_TLayerOntoFrame(benchmark::State& state) {
  static const img::Layer layer = img::NewLayer(1920, 1080);
  img::RGB target = frame().Clone();
  timed(state, [&] {
    const std::uint8_t* s = layer.Pix.data();
    std::uint8_t* d = target.Pix.data();
    ParallelForItems(target.Pix.size() / 3, 64, 7 * target.Pix.size() / 3, [&](std::size_t b, std::size_t e) {
      const std::uint8_t* __restrict ps = s + 4 * b;
      std::uint8_t* __restrict pd = d + 3 * b;
      const std::size_t frameBytes = 3 * (e - b), layerBytes = 4 * (e - b);
      for (std::size_t i = 0; i < frameBytes; ++i) pd[i] = static_cast<std::uint8_t>((pd[i] + ps[i] + 1) >> 1);
      std::uint8_t rest = 0;
      for (std::size_t i = frameBytes; i < layerBytes; ++i) rest |= ps[i];
      benchmark::DoNotOptimize(rest);
    });
    benchmark::DoNotOptimize(target.Pix.data());
  });
}
KIVRA_THREADS_BENCH(BM_TLayerOntoFrame);

// Grade on smaller frames, on one thread and with every size cut into 4
// bands: where the second thread starts to pay (MinWork). Args: width
// (height = width·9/16), threads.
void BM_TGradeSmall(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const img::RGB f = bench::testFrame(w, w * 9 / 16, true);
  detail::SetMinWork(1);
  timed(state, [&] { benchmark::DoNotOptimize(look::Grade(f, look::Look{10, 15, -12, 8}).Pix.data()); }, 1);
  detail::SetMinWork(0);
}
BENCHMARK(BM_TGradeSmall)
    ->ArgNames({"width", "threads"})
    ->ArgsProduct({{64, 128, 192, 256, 384, 512}, {1, 4}})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

void BM_TBlendSmall(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const img::RGB f = bench::testFrame(w, w * 9 / 16, true), g = f.FlipX();
  detail::SetMinWork(1);
  timed(state, [&] { benchmark::DoNotOptimize(img::Blend(f, g, 0.35).Pix.data()); }, 1);
  detail::SetMinWork(0);
}
BENCHMARK(BM_TBlendSmall)
    ->ArgNames({"width", "threads"})
    ->ArgsProduct({{64, 128, 192, 256, 384, 512}, {1, 4}})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// ---- imaging and look

void BM_TGrade(benchmark::State& state) {
  timed(state, [] { benchmark::DoNotOptimize(look::Grade(frame(), look::Look{10, 15, -12, 8}).Pix.data()); });
}
KIVRA_THREADS_BENCH(BM_TGrade);

void BM_TResize720(benchmark::State& state) {
  timed(state, [] { benchmark::DoNotOptimize(frame().Resize(1280, 720).Pix.data()); });
}
KIVRA_THREADS_BENCH(BM_TResize720);

void BM_TResize480(benchmark::State& state) {
  timed(state, [] { benchmark::DoNotOptimize(frame().Resize(480, 270).Pix.data()); });
}
KIVRA_THREADS_BENCH(BM_TResize480);

void BM_TGrayResize(benchmark::State& state) {
  static const img::Gray mask = bench::testMask();
  timed(state, [] { benchmark::DoNotOptimize(mask.Resize(640, 360).Pix.data()); });
}
KIVRA_THREADS_BENCH(BM_TGrayResize);

void BM_TLayerResizeLanczos(benchmark::State& state) {
  static const img::Layer picture = bench::testPictureLayer();
  timed(state, [] { benchmark::DoNotOptimize(picture.Resize(1280, 720, img::lanczos3Kernel).Pix.data()); });
}
KIVRA_THREADS_BENCH(BM_TLayerResizeLanczos);

void BM_TBlurGauss2(benchmark::State& state) {
  timed(state, [] { benchmark::DoNotOptimize(frame().Blur(2.0).Pix.data()); });
}
KIVRA_THREADS_BENCH(BM_TBlurGauss2);

void BM_TBlurBox1944(benchmark::State& state) {
  timed(state, [] { benchmark::DoNotOptimize(frame().Blur(19.44).Pix.data()); });
}
KIVRA_THREADS_BENCH(BM_TBlurBox1944);

// Bloom's glow blur: the quarter-size frame (480×270) at sigma 1920 / 360.
void BM_TBlurGlow(benchmark::State& state) {
  static const img::RGB glow = frame().Resize(480, 270);
  timed(state, [] { benchmark::DoNotOptimize(glow.Blur(1920 / 360.0).Pix.data()); });
}
KIVRA_THREADS_BENCH(BM_TBlurGlow);

void BM_TComposite(benchmark::State& state) {
  static const img::RGB other = frame().FlipX();
  static const img::Gray mask = bench::testMask();
  timed(state, [] { benchmark::DoNotOptimize(img::Composite(frame(), other, mask).Pix.data()); });
}
KIVRA_THREADS_BENCH(BM_TComposite);

void BM_TBlend(benchmark::State& state) {
  static const img::RGB other = frame().FlipX();
  timed(state, [] { benchmark::DoNotOptimize(img::Blend(frame(), other, 0.35).Pix.data()); });
}
KIVRA_THREADS_BENCH(BM_TBlend);

void BM_TOverRain(benchmark::State& state) {
  static const img::Layer rain = bench::testRainLayer();
  img::RGB target = frame().Clone();
  timed(state, [&] {
    target.Over(rain, 0, 0);
    benchmark::DoNotOptimize(target.Pix.data());
  });
}
KIVRA_THREADS_BENCH(BM_TOverRain);

// ---- picture graphics

void BM_TTint(benchmark::State& state) {
  img::RGB target = figure().Clone();
  timed(state, [&] { target = scene::tint(std::move(target), "Aqua"); });
}
KIVRA_THREADS_BENCH(BM_TTint);

void BM_TUnsharp(benchmark::State& state) {
  timed(state, [] { benchmark::DoNotOptimize(scene::unsharp(figure(), 150, 3, 1.2).Pix.data()); });
}
KIVRA_THREADS_BENCH(BM_TUnsharp);

void BM_TBloom(benchmark::State& state) {
  timed(state, [] { benchmark::DoNotOptimize(scene::bloom(figure(), 100).Pix.data()); });
}
KIVRA_THREADS_BENCH(BM_TBloom);

void BM_THaze(benchmark::State& state) {
  timed(state, [] { benchmark::DoNotOptimize(scene::haze(figure(), 100).Pix.data()); });
}
KIVRA_THREADS_BENCH(BM_THaze);

void BM_TReflectFloor(benchmark::State& state) {
  timed(state, [] { benchmark::DoNotOptimize(scene::ReflectFloor(figure(), 100, 48, 30, false, 48, 40, 0.5).Pix.data()); });
}
KIVRA_THREADS_BENCH(BM_TReflectFloor);

void BM_TFocusBlur(benchmark::State& state) {
  timed(state, [] { benchmark::DoNotOptimize(scene::focusBlur(figure(), 100, 48).Pix.data()); });
}
KIVRA_THREADS_BENCH(BM_TFocusBlur);

// The portrait blur's normalised convolution alone (mask given).
void BM_TPortraitConvolution(benchmark::State& state) {
  static const img::Gray mask = scene::SubjectMask(figure(), 48, 62, 40, 80);
  timed(state, [] { benchmark::DoNotOptimize(scene::portraitBackground(figure(), mask, 100).Pix.data()); });
}
KIVRA_THREADS_BENCH(BM_TPortraitConvolution);

// The subject mask alone: the reduced copy, the segmentation, the mask
// resized to the frame.
void BM_TSubjectMask(benchmark::State& state) {
  timed(state, [] { benchmark::DoNotOptimize(scene::SubjectMask(figure(), 48, 62, 40, 80).Pix.data()); });
}
KIVRA_THREADS_BENCH(BM_TSubjectMask);

void BM_TPortraitBlur(benchmark::State& state) {
  timed(state, [] { benchmark::DoNotOptimize(scene::PortraitBlur(figure(), 100, 48, 62, 40, 80).Pix.data()); });
}
KIVRA_THREADS_BENCH(BM_TPortraitBlur);

void BM_TTransformQuad(benchmark::State& state) {
  scene::Effects e;
  e.Layout = "Quad";
  timed(state, [&] { benchmark::DoNotOptimize(scene::TransformScene(frame(), e).Pix.data()); });
}
KIVRA_THREADS_BENCH(BM_TTransformQuad);

// ---- whole frames

scene::Graphics everythingOn() {
  scene::Graphics g = scene::DefaultGraphics();
  g.Reflection = 100, g.Bloom = 100, g.Clarity = 100, g.Haze = 100, g.Tint = "Aqua", g.Blur = 100;
  g.Portrait = true;
  return g;
}

// Every graphics control on, portrait blur included.
void BM_TEverythingOnFrame(benchmark::State& state) {
  const scene::Graphics g = everythingOn();
  timed(state, [&] { benchmark::DoNotOptimize(scene::ApplyGraphics(figure(), 0.5, g).Pix.data()); });
}
BENCHMARK(BM_TEverythingOnFrame)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(15)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A recorded frame under "Balanced" before encoding: graded, rain and a
// frame composed over it, reduced to 1280×720.
void BM_TBalancedVideoFrame(benchmark::State& state) {
  scene::Scene s = scene::DefaultScene();
  s.Rain = true;
  s.Effects.Frame = "White Lace";
  double t = 10;
  timed(state, [&] {
    img::RGB graded = look::Grade(frame(), look::Look{10, 15, -12, 8});
    img::RGB composed = scene::CompositeScene(std::move(graded), t += 0.05, s);
    benchmark::DoNotOptimize(composed.Resize(1280, 720).Pix.data());
  });
}
BENCHMARK(BM_TBalancedVideoFrame)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(15)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// ---- our pool against OpenMP

// One parallel call with next to no work in its bands: the cost of handing
// out bands and waiting for them.
void BM_DispatchPool(benchmark::State& state) {
  threads(state);
  detail::SetMinWork(1);
  int sink[64] = {};
  for (auto _ : state) {
    ParallelFor(64, 1u << 30, [&](int b, int e) { sink[b] += e; });
    benchmark::DoNotOptimize(sink);
  }
  detail::SetMinWork(0);
  SetThreads(0);
}
BENCHMARK(BM_DispatchPool)->ArgName("threads")->Arg(2)->Arg(4)->Arg(8)->UseRealTime();

// Row bands of a float pass (a 13-tap sum along each row of a 1080p frame
// of floats), as the blurs do: compute, not memory, bound.
struct FloatFrame {
  std::vector<float> in, out;
  static constexpr int L = 1920 * 3, H = 1080;
  FloatFrame() : in(static_cast<std::size_t>(L + 16) * H, 1.5f), out(static_cast<std::size_t>(L) * H) {}
  void rows(int y0, int y1) {
    static const float taps[13] = {.01f, .02f, .05f, .09f, .12f, .15f, .16f, .15f, .12f, .09f, .05f, .02f, .01f};
    for (int y = y0; y < y1; ++y) {
      const float* s = in.data() + static_cast<std::size_t>(y) * (L + 16);
      float* d = out.data() + static_cast<std::size_t>(y) * L;
      for (int k = 0; k < L; ++k) {
        float a = 0;
        for (int t = 0; t < 13; ++t) a += s[k + t] * taps[t];
        d[k] = a;
      }
    }
  }
};

void BM_BandsPool(benchmark::State& state) {
  threads(state);
  static FloatFrame f;
  for (auto _ : state) {
    ParallelFor(f.H, 1u << 30, [&](int b, int e) { f.rows(b, e); });
    benchmark::DoNotOptimize(f.out.data());
  }
  SetThreads(0);
}
BENCHMARK(BM_BandsPool)->ArgName("threads")->Arg(1)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

#if defined(KIVRA_BENCH_OPENMP)
void BM_DispatchOpenMP(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  int sink[64] = {};
  for (auto _ : state) {
#pragma omp parallel for num_threads(n) schedule(static)
    for (int b = 0; b < 64; ++b) sink[b] += b;
    benchmark::DoNotOptimize(sink);
  }
}
BENCHMARK(BM_DispatchOpenMP)->ArgName("threads")->Arg(2)->Arg(4)->Arg(8)->UseRealTime();

void BM_BandsOpenMP(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  static FloatFrame f;
  for (auto _ : state) {
#pragma omp parallel num_threads(n)
    {
      const int i = omp_get_thread_num(), count = omp_get_num_threads();
      const auto [b, e] = Band(f.H, count, i);
      f.rows(b, e);
    }
    benchmark::DoNotOptimize(f.out.data());
  }
}
BENCHMARK(BM_BandsOpenMP)->ArgName("threads")->Arg(1)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
#endif

}  // namespace

namespace {

// The shared caches under parallel use: lookups of one resampling table and
// one position mask from 1 and 8 threads at once (a frame makes a handful of
// such lookups, once per operation and not per band).
void BM_CacheLookups(benchmark::State& state) {
  (void)img::weightsFor(1920, 1280, img::triangleKernel);
  (void)scene::reflectionMask(1920, 562);
  for (auto _ : state) {
    benchmark::DoNotOptimize(img::weightsFor(1920, 1280, img::triangleKernel).get());
    benchmark::DoNotOptimize(scene::reflectionMask(1920, 562).get());
  }
}
BENCHMARK(BM_CacheLookups)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
