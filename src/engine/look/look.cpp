#include "engine/look/look.hpp"

#include <cstddef>

#include "engine/core/cpu.hpp"
#include "engine/core/numeric.hpp"

namespace kivra::look {

Look Look::clamped() const {
  return Look{clampI(Brightness, LookMin, LookMax), clampI(Contrast, LookMin, LookMax),
              clampI(Saturation, LookMin, LookMax), clampI(Warmth, LookMin, LookMax)};
}

std::map<std::string, std::int64_t> Look::Export() const {
  return {{"brightness", Brightness}, {"contrast", Contrast}, {"saturation", Saturation}, {"warmth", Warmth}};
}

ColorMatrix Matrix(const Look& look) {
  Look l = look.clamped();
  double c = 1.0 + static_cast<double>(l.Contrast) / 100.0;
  double s = 1.0 + static_cast<double>(l.Saturation) / 50.0;
  double warm = static_cast<double>(l.Warmth) / 200.0;
  const double g[3] = {1.0 + warm, 1.0, 1.0 - warm};
  const double w[3] = {0.2126, 0.7152, 0.0722};  // BT.709 luma
  // Keeps mid-grey fixed under contrast, then shifts by brightness.
  double k = 0.5 * (1.0 - c) + static_cast<double>(l.Brightness) / 150.0;

  ColorMatrix m{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      // Exactly this order: (1 − s), × w_i, + diagonal, × c, × g_j.
      double v = (1.0 - s) * w[i];
      v = v + (i == j ? s : 0.0);
      v = v * c;
      v = v * g[j];
      m[i * 5 + j] = static_cast<float>(v);
    }
  }
  for (int j = 0; j < 3; ++j) m[4 * 5 + j] = static_cast<float>(g[j] * k);
  m[3 * 5 + 3] = 1.0f;
  m[4 * 5 + 4] = 1.0f;
  return m;
}

Look Scaled(const Look& look, std::int64_t strength) {
  double f = static_cast<double>(clampI(strength, 0, 100)) / 100.0;
  auto scale = [f](std::int64_t v) { return pyRound(static_cast<double>(v) * f); };
  return Look{scale(look.Brightness), scale(look.Contrast), scale(look.Saturation), scale(look.Warmth)}.clamped();
}

Color PreviewRGB(const Look& look, Color colour) {
  ColorMatrix m = Matrix(look);
  const double v[5] = {colour[0] / 255.0, colour[1] / 255.0, colour[2] / 255.0, 1.0, 1.0};
  Color out{};
  for (int i = 0; i < 3; ++i) {
    double sum = 0;
    for (int j = 0; j < 5; ++j) sum += static_cast<double>(m[j * 5 + i]) * v[j];
    out[i] = static_cast<std::uint8_t>(pyRound(clampF(sum, 0.0, 1.0) * 255.0));
  }
  return out;
}

namespace {

// The grading coefficients in the order the pixel loop reads them.
struct GradeCoeffs {
  float m[3][3];  // m[i][j] = M(i, j), input channel i, output channel j
  float o[3];     // M(4, j) × 255
};

// One pixel channel: ((r·M0j + g·M1j) + b·M2j) + Oj in single precision — the
// same bits as the sum of the 256-entry tables T(i, j)[v] = v × M(i, j) — then
// rounded half up. Computing the products on the fly lets the loop vectorise
// across pixels; every lane does the same operations in the same order.
KIVRA_INLINE std::uint8_t gradeChannel(float r, float g, float b, const GradeCoeffs& k, int j) {
  float s = ((r * k.m[0][j] + g * k.m[1][j]) + b * k.m[2][j]) + k.o[j];
  // NaN and values not above 0 give 0, values from 255 up give 255.
  float c = s > 0.0f ? s : 0.0f;
  c = c < 255.0f ? c : 255.0f;
  int t = static_cast<int>(c);
  // The fraction is exact in float, unlike c + 0.5f, which can round up.
  return static_cast<std::uint8_t>(t + ((c - static_cast<float>(t)) >= 0.5f ? 1 : 0));
}

KIVRA_INLINE void gradeSpanImpl(const std::uint8_t* __restrict in, std::uint8_t* __restrict out, std::size_t n,
                                const GradeCoeffs& k) {
  for (std::size_t p = 0; p < n; ++p) {
    float r = in[3 * p], g = in[3 * p + 1], b = in[3 * p + 2];
    out[3 * p] = gradeChannel(r, g, b, k, 0);
    out[3 * p + 1] = gradeChannel(r, g, b, k, 1);
    out[3 * p + 2] = gradeChannel(r, g, b, k, 2);
  }
}

void gradeSpanBase(const std::uint8_t* in, std::uint8_t* out, std::size_t n, const GradeCoeffs& k) {
  gradeSpanImpl(in, out, n, k);
}

#if KIVRA_X86
KIVRA_TARGET_AVX2 void gradeSpanAvx2(const std::uint8_t* in, std::uint8_t* out, std::size_t n, const GradeCoeffs& k) {
  gradeSpanImpl(in, out, n, k);
}
#endif

}  // namespace

img::RGB detail::GradeWith(const img::RGB& image, const Look& look, bool allowAvx2) {
  ColorMatrix m = Matrix(look);
  GradeCoeffs k{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) k.m[i][j] = m[i * 5 + j];
  for (int j = 0; j < 3; ++j) k.o[j] = m[4 * 5 + j] * 255.0f;

  img::RGB out{image.W, image.H, img::Bytes(image.Pix.size())};
  std::size_t n = image.Pix.size() / 3;
#if KIVRA_X86
  if (allowAvx2 && cpuHasAvx2()) {
    gradeSpanAvx2(image.Pix.data(), out.Pix.data(), n, k);
    return out;
  }
#endif
  gradeSpanBase(image.Pix.data(), out.Pix.data(), n, k);
  return out;
}

img::RGB Grade(const img::RGB& image, const Look& look) { return detail::GradeWith(image, look, true); }

}  // namespace kivra::look
