// Which vector loops the imaging operations run. By default the AVX2 loops
// when the CPU has them; tests and benchmarks can force the baseline (SSE2)
// loops to compare the two, which give the same bits.
#pragma once

namespace kivra::img::detail {

enum class VectorPath { Auto, Baseline };

// Process-wide; meant to be set before the work it applies to starts.
void SetVectorPath(VectorPath path);
VectorPath GetVectorPath();

}  // namespace kivra::img::detail
