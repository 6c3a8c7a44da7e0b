// Which vector loops the pixel operations run (grading, imaging, picture
// graphics). By default the widest the CPU has; tests and benchmarks can cap
// the choice to compare the copies of a loop, which all give the same bits.
// A loop without a copy at the capped level takes the next narrower one it
// has.
#pragma once

#include <array>

namespace kivra {

// From widest to narrowest. Each level allows itself and everything narrower.
enum class VectorPath {
  Widest,    // everything the CPU has: AVX-512 with VBMI byte permutes, ...
  Avx512,    // AVX-512 F and BW without VBMI
  Avx2,      // AVX2
  Ssse3,     // SSSE3
  Baseline,  // the x86-64 baseline (SSE2) only
};

inline constexpr std::array<VectorPath, 5> VectorPaths = {VectorPath::Widest, VectorPath::Avx512, VectorPath::Avx2,
                                                          VectorPath::Ssse3, VectorPath::Baseline};

// "widest", "avx512", "avx2", "ssse3", "baseline".
const char* vectorPathName(VectorPath path);

// Process-wide; meant to be set before the work it applies to starts.
void SetVectorPath(VectorPath cap);
VectorPath GetVectorPath();

// Whether loops of an instruction set run: the CPU has it and the cap
// allows it.
bool useAvx512Vbmi();
bool useAvx512();
bool useAvx2();
bool useSsse3();

}  // namespace kivra
