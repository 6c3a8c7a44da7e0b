// How a look's 5×5 matrix becomes what a CRTC can hold: the display pipeline
// of a CRTC is "colour matrix (CTM), then gamma ramp". The matrix takes the
// 3×3 part; the ramps add the offsets and undo the scale that keeps the
// matrix's results inside 0..1. Without a CTM only a matrix whose 3×3 part is
// diagonal (no saturation change) can be shown, wholly in the ramps.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/look/look.hpp"

namespace kivra::x11 {

struct ColourPlan {
  // Row-major, as the CTM holds it: output i = Σ_j Ctm[i*3 + j] × input j.
  std::array<double, 9> Ctm{1, 0, 0, 0, 1, 0, 0, 0, 1};
  // Per output channel after the matrix: v → clamp(Gain × v + Offset, 0, 1).
  std::array<double, 3> Gain{1, 1, 1};
  std::array<double, 3> Offset{0, 0, 0};
};

// The look's matrix (rows inputs r, g, b, a, 1; columns outputs) for a CRTC
// with a CTM. The matrix is scaled down by the largest sum of positive
// coefficients of an output (when above 1) so that no output of the matrix
// passes 1 and is cut short before the ramp; the ramp's gain scales it back.
ColourPlan PlanWithCtm(const look::ColorMatrix& m);

// The same for a CRTC with gamma ramps only; none when the matrix mixes
// channels (any off-diagonal term of its 3×3 part).
std::optional<ColourPlan> PlanRampsOnly(const look::ColorMatrix& m);

// One channel's ramp of base.size() entries: entry k is the base ramp at
// clamp(gain × k/(n−1) + offset), linearly between its entries, rounded to
// the nearest 16-bit value. The base is the ramp in force before the look
// (a calibration or a night-light setting stays under the look).
std::vector<std::uint16_t> BuildRamp(std::span<const std::uint16_t> base, double gain, double offset);

// The CTM property's value: each coefficient as S31.32 sign-magnitude fixed
// point, written as two 32-bit words, the low word first.
std::array<std::uint32_t, 18> CtmWords(const std::array<double, 9>& ctm);
// The inverse, for reading back.
std::array<double, 9> CtmFromWords(std::span<const std::uint32_t, 18> words);

}  // namespace kivra::x11
