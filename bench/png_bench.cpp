#include <benchmark/benchmark.h>

#include "engine/img/image_file.hpp"
#include "frames.hpp"

namespace {

using namespace kivra;

void BM_EncodePNG1080p(benchmark::State& state) {
  img::RGB frame = bench::testFrame(1920, 1080, state.range(0) != 0);
  std::size_t size = 0;
  for (auto _ : state) {
    auto png = img::EncodePNG(frame);
    size = png->size();
    benchmark::DoNotOptimize(png->data());
  }
  state.counters["bytes"] = static_cast<double>(size);
  state.SetLabel(state.range(0) ? "noisy" : "clean");
}
BENCHMARK(BM_EncodePNG1080p)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DecodePNG1080p(benchmark::State& state) {
  auto png = img::EncodePNG(bench::testFrame(1920, 1080, true));
  for (auto _ : state) benchmark::DoNotOptimize(img::DecodePNG(*png));
}
BENCHMARK(BM_DecodePNG1080p)->Unit(benchmark::kMillisecond);

}  // namespace
