// The rounding and numeric rules every part of the engine shares. They are
// small enough to inline into pixel loops, so they live in the header.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kivra {

// Rounds to the nearest integer, halves to the even neighbour (2.5 → 2,
// 3.5 → 4, −2.5 → −2), as Python's round() does.
inline double pyRoundF(double v) {
  double r = std::round(v);  // halves away from zero
  if (std::fabs(v - std::trunc(v)) == 0.5) r = 2.0 * std::round(v / 2.0);
  return r;
}

// The rounded value as an integer. Values beyond the 64-bit range saturate
// at its ends (a conversion out of range would be undefined), so a huge input
// stays huge and any later clamping gives the end of the allowed range; NaN
// gives 0.
inline std::int64_t pyRound(double v) {
  constexpr double limit = 9223372036854775808.0;  // 2^63, exactly representable
  const double r = pyRoundF(v);
  if (r >= limit) return INT64_MAX;
  if (r < -limit) return INT64_MIN;
  if (r != r) return 0;
  return static_cast<std::int64_t>(r);
}

// Integer division rounded toward negative infinity (−5 floorDiv 2 = −3).
constexpr std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Floored remainder: the result takes the sign of b (−7 pyMod 3 = 2).
constexpr std::int64_t pyMod(std::int64_t a, std::int64_t b) {
  std::int64_t r = a % b;
  if (r != 0 && ((r < 0) != (b < 0))) r += b;
  return r;
}

// Floored remainder on reals (−0.3 pyMod 1.16 = 0.86).
inline double pyMod(double a, double b) {
  double r = std::fmod(a, b);
  if (r != 0 && ((r < 0) != (b < 0))) r += b;
  return r;
}

// max(lo, min(hi, v)).
constexpr double clampF(double v, double lo, double hi) { return std::max(lo, std::min(hi, v)); }

constexpr std::int64_t clampI(std::int64_t v, std::int64_t lo, std::int64_t hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

// Byte rounding of a real value: 0 at or below 0 (and for NaN), 255 at or
// above 255, otherwise the integer part of v + 0.5. A float argument widens
// exactly, so this is also the exact rule for single-precision sums.
constexpr std::uint8_t byteRound(double v) {
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return static_cast<std::uint8_t>(static_cast<int>(v + 0.5));  // NOLINT(bugprone-incorrect-roundings): the rule
}

// The same rule computed in single precision only, for vector loops. Adding
// 0.5 in float can round up (0.49999997f + 0.5f == 1.0f), so the fraction is
// compared instead: v − trunc(v) is exact in float.
inline std::uint8_t byteRoundF(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  float t = std::trunc(v);
  return static_cast<std::uint8_t>(static_cast<int>(t) + ((v - t) >= 0.5f ? 1 : 0));
}

}  // namespace kivra
