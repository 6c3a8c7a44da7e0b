// Benchmarks that compare the copies of a loop take the vector path as an
// argument: an index into VectorPaths (0 widest, 1 AVX-512, 2 AVX2, 3 SSSE3,
// 4 baseline). A path the CPU lacks runs the next narrower copy.
#pragma once

#include <benchmark/benchmark.h>

#include "engine/core/vector_path.hpp"

namespace kivra::bench {

// Sets the path of argument `arg` and returns its name.
inline const char* setVectorPathArg(const benchmark::State& state, int arg) {
  const VectorPath path = VectorPaths.at(static_cast<std::size_t>(state.range(arg)));
  SetVectorPath(path);
  return vectorPathName(path);
}

}  // namespace kivra::bench
