#include "platform/linux/x11/colour_plan.hpp"

#include <algorithm>
#include <cmath>

namespace kivra::x11 {

namespace {
double at(const look::ColorMatrix& m, int row, int col) { return static_cast<double>(m[row * 5 + col]); }
}  // namespace

ColourPlan PlanWithCtm(const look::ColorMatrix& m) {
  ColourPlan p;
  double scale = 1.0;
  for (int j = 0; j < 3; ++j) {
    double positive = 0;
    for (int i = 0; i < 3; ++i) positive += std::max(0.0, at(m, i, j));
    scale = std::max(scale, positive);
  }
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) p.Ctm[j * 3 + i] = at(m, i, j) / scale;
    p.Gain[j] = scale;
    p.Offset[j] = at(m, 4, j);
  }
  return p;
}

std::optional<ColourPlan> PlanRampsOnly(const look::ColorMatrix& m) {
  ColourPlan p;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (i != j && at(m, i, j) != 0.0) return std::nullopt;
  for (int j = 0; j < 3; ++j) {
    p.Gain[j] = at(m, j, j);
    p.Offset[j] = at(m, 4, j);
  }
  return p;
}

std::vector<std::uint16_t> BuildRamp(std::span<const std::uint16_t> base, double gain, double offset) {
  const std::size_t n = base.size();
  std::vector<std::uint16_t> out(n);
  if (n == 0) return out;
  if (n == 1) {
    out[0] = base[0];
    return out;
  }
  const double last = static_cast<double>(n - 1);
  for (std::size_t k = 0; k < n; ++k) {
    double v = std::clamp(gain * (static_cast<double>(k) / last) + offset, 0.0, 1.0);
    double pos = v * last;
    std::size_t lo = static_cast<std::size_t>(pos);
    if (lo >= n - 1) {
      out[k] = base[n - 1];
      continue;
    }
    double frac = pos - static_cast<double>(lo);
    double value = static_cast<double>(base[lo]) + (static_cast<double>(base[lo + 1]) - base[lo]) * frac;
    out[k] = static_cast<std::uint16_t>(std::clamp(std::floor(value + 0.5), 0.0, 65535.0));
  }
  return out;
}

std::array<std::uint32_t, 18> CtmWords(const std::array<double, 9>& ctm) {
  std::array<std::uint32_t, 18> w{};
  for (std::size_t i = 0; i < 9; ++i) {
    const double a = std::fabs(ctm[i]);
    // 31 integer bits are far beyond any colour matrix; clamp to be safe.
    const double fixed = std::min(std::round(a * 4294967296.0), 9.2233720368547748e18 / 2.0);
    std::uint64_t v = static_cast<std::uint64_t>(fixed);
    if (std::signbit(ctm[i]) && v != 0) v |= 1ull << 63;
    w[i * 2] = static_cast<std::uint32_t>(v & 0xffffffffu);
    w[i * 2 + 1] = static_cast<std::uint32_t>(v >> 32);
  }
  return w;
}

std::array<double, 9> CtmFromWords(std::span<const std::uint32_t, 18> words) {
  std::array<double, 9> c{};
  for (std::size_t i = 0; i < 9; ++i) {
    std::uint64_t v = (static_cast<std::uint64_t>(words[i * 2 + 1]) << 32) | words[i * 2];
    const bool negative = (v >> 63) != 0;
    v &= ~(1ull << 63);
    c[i] = (negative ? -1.0 : 1.0) * static_cast<double>(v) / 4294967296.0;
  }
  return c;
}

}  // namespace kivra::x11
