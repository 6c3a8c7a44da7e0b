// The benchmarks' main: the allocator settings of the programs, one thread
// per operation unless KIVRA_THREADS says otherwise (bench_threads and the
// projection benchmark choose their own counts), then Google Benchmark's own
// driver.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "engine/core/memory.hpp"
#include "engine/core/parallel.hpp"

int main(int argc, char** argv) {
  kivra::TuneAllocator();
  if (!std::getenv("KIVRA_THREADS")) kivra::SetThreads(1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
