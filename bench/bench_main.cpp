// The benchmarks' main: the allocator settings of the programs, then Google
// Benchmark's own driver.
#include <benchmark/benchmark.h>

#include "engine/core/memory.hpp"

int main(int argc, char** argv) {
  kivra::TuneAllocator();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
