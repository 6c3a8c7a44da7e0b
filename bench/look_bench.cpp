#include <benchmark/benchmark.h>

#include <cstring>

#include "engine/look/look.hpp"
#include "frames.hpp"
#include "vector_paths.hpp"

namespace {

using namespace kivra;

void BM_Grade1080p(benchmark::State& state) {
  img::RGB frame = bench::testFrame(1920, 1080, true);
  look::Look l{10, 20, -10, 15};
  for (auto _ : state) benchmark::DoNotOptimize(look::Grade(frame, l));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.Pix.size()));
}
BENCHMARK(BM_Grade1080p)->Unit(benchmark::kMillisecond);

// Each copy of the loop on its own, by vector path (vector_paths.hpp): 0 AVX-512
// with VBMI, 1 AVX-512, 2 AVX2, 3 SSSE3, 4 scalar.
void BM_Grade1080pPath(benchmark::State& state) {
  img::RGB frame = bench::testFrame(1920, 1080, true);
  look::Look l{10, 20, -10, 15};
  state.SetLabel(bench::setVectorPathArg(state, 0));
  for (auto _ : state) benchmark::DoNotOptimize(look::Grade(frame, l));
  SetVectorPath(VectorPath::Widest);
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
