#include "engine/look/look.hpp"

#include <cstddef>

#include "engine/core/numeric.hpp"
#include "engine/core/parallel.hpp"
#include "engine/look/grade_loops.hpp"

namespace kivra::look {

Look Look::clamped() const {
  Look l = *this;
  for (const LookField& f : LookFields) l.*f.field = clampI(l.*f.field, LookMin, LookMax);
  return l;
}

std::map<std::string, std::int64_t> Look::Export() const {
  std::map<std::string, std::int64_t> m;
  for (const LookField& f : LookFields) m.emplace(f.key, this->*f.field);
  return m;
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

img::RGB Grade(const img::RGB& image, const Look& look) {
  ColorMatrix m = Matrix(look);
  loops::GradeCoeffs k{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) k.m[i][j] = m[i * 5 + j];
  for (int j = 0; j < 3; ++j) k.o[j] = m[4 * 5 + j] * 255.0f;
  const loops::GradeLoop loop = loops::gradeLoop();

  img::RGB out{image.W, image.H, img::Bytes(image.Pix.size())};
  const std::size_t n = image.Pix.size() / 3;
  // Bands of whole 64-pixel steps (192 bytes: three cache lines).
  const std::uint8_t* in = image.Pix.data();
  std::uint8_t* o = out.Pix.data();
  ParallelForItems(n, 64, 2 * image.Pix.size(),
                   [&](std::size_t b, std::size_t e) { loop(in + 3 * b, o + 3 * b, e - b, k); });
  return out;
}

}  // namespace kivra::look
