// Internal to the look module: the grading loop, written once per
// instruction set (scalar, SSSE3, AVX2, AVX-512, AVX-512 VBMI) with
// intrinsics, every copy giving the bytes of the scalar rule. Which copy runs
// is chosen at run time by the CPU and the vector path
// (engine/core/vector_path.hpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kivra::look::loops {

// The grading coefficients in the order the pixel loop reads them.
struct GradeCoeffs {
  float m[3][3];  // m[i][j] = M(i, j), input channel i, output channel j
  float o[3];     // M(4, j) × 255
};

// Grades n interleaved RGB pixels from in to out.
using GradeLoop = void (*)(const std::uint8_t* in, std::uint8_t* out, std::size_t n, const GradeCoeffs& k);

// The widest copy that the CPU has and the vector path allows.
GradeLoop gradeLoop();

}  // namespace kivra::look::loops
