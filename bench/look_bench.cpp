#include <benchmark/benchmark.h>

#include <cstring>

#include "engine/look/look.hpp"
#include "frames.hpp"

namespace {

using namespace kivra;

void BM_Grade1080p(benchmark::State& state) {
  img::RGB frame = bench::testFrame(1920, 1080, true);
  look::Look l{10, 20, -10, 15};
  for (auto _ : state) benchmark::DoNotOptimize(look::Grade(frame, l));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.Pix.size()));
}
BENCHMARK(BM_Grade1080p)->Unit(benchmark::kMillisecond);

// Each code path on its own: 0 AVX-512, 1 AVX2, 2 SSSE3, 3 scalar (a path the
// CPU lacks falls back to the next).
void BM_Grade1080pPath(benchmark::State& state) {
  img::RGB frame = bench::testFrame(1920, 1080, true);
  look::Look l{10, 20, -10, 15};
  auto path = static_cast<look::detail::GradePath>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(look::detail::GradeWith(frame, l, path));
}
BENCHMARK(BM_Grade1080pPath)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// The floor: a plain copy of the frame into a new buffer.
void BM_Copy1080p(benchmark::State& state) {
  img::RGB frame = bench::testFrame(1920, 1080, true);
  for (auto _ : state) {
    img::RGB copy = frame.Clone();
    benchmark::DoNotOptimize(copy.Pix.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.Pix.size()));
}
BENCHMARK(BM_Copy1080p)->Unit(benchmark::kMillisecond);

}  // namespace
