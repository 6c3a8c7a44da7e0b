// Which vector loops the imaging operations run. By default the widest the
// CPU has (AVX-512 where a loop has such a copy, else AVX2, else the SSE2
// baseline); tests and benchmarks can cap the choice to compare the copies,
// which give the same bits.
#pragma once

namespace kivra::img::detail {

enum class VectorPath { Auto, Avx2, Baseline };

// Process-wide; meant to be set before the work it applies to starts.
void SetVectorPath(VectorPath path);
VectorPath GetVectorPath();

}  // namespace kivra::img::detail
