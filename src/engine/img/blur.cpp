#include "engine/img/blur.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "engine/core/numeric.hpp"
#include "engine/core/parallel.hpp"
#include "engine/img/check.hpp"
#include "engine/img/simd.hpp"

namespace kivra::img {

std::vector<float> gaussKernel(double sigma) {
  const int r = static_cast<int>(std::ceil(3.0 * sigma));
  std::vector<double> raw(static_cast<std::size_t>(2 * r + 1));
  const double denom = 2.0 * (sigma * sigma);
  double sum = 0;
  for (int i = -r; i <= r; ++i) {
    const double v = std::exp(-static_cast<double>(i * i) / denom);
    raw[static_cast<std::size_t>(i + r)] = v;
    sum += v;
  }
  std::vector<float> taps(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) taps[i] = static_cast<float>(raw[i] / sum);
  return taps;
}

std::array<int, 3> boxSizes(double sigma) {
  const double s2 = sigma * sigma;
  const double ideal = std::sqrt(12.0 * s2 / 3.0 + 1.0);
  int wl = static_cast<int>(std::floor(ideal));
  if (wl % 2 == 0) --wl;
  const int wu = wl + 2;
  const double m = std::round((12.0 * s2 - 3.0 * wl * wl - 12.0 * wl - 9.0) / (-4.0 * wl - 4.0));
  std::array<int, 3> sizes{};
  for (int i = 0; i < 3; ++i) sizes[static_cast<std::size_t>(i)] = i < m ? wl : wu;
  return sizes;
}

namespace {

// What a blur reads and writes: rows of W·ch bytes or floats. Input and output
// may be the same float array (blurF works in place): every row is read before
// the output row of the same index is written.
struct Image {
  int W = 0, H = 0, ch = 0;
  const std::uint8_t* inBytes = nullptr;
  const float* inFloats = nullptr;
  std::uint8_t* outBytes = nullptr;
  float* outFloats = nullptr;
  std::size_t rowLen() const { return static_cast<std::size_t>(W) * static_cast<std::size_t>(ch); }
};

namespace base {
using V = simd::Sse2;
#define KIVRA_KERNEL
#include "engine/img/blur_simd.inc"
#include "engine/img/blur_box_simd.inc"
#undef KIVRA_KERNEL
}  // namespace base

namespace avx2 {
using V = simd::Avx2;
#define KIVRA_KERNEL KIVRA_TARGET_AVX2
#include "engine/img/blur_simd.inc"
#include "engine/img/blur_box_simd.inc"
#undef KIVRA_KERNEL
}  // namespace avx2

namespace avx512 {
using V = simd::Avx512;
#define KIVRA_KERNEL KIVRA_TARGET_AVX512
#include "engine/img/blur_simd.inc"
#undef KIVRA_KERNEL
}  // namespace avx512

// Box radii grow with sigma; beyond this the sizes no longer fit in int.
constexpr double maxSigma = 1e6;

void run(const Image& im, double sigma) {
  if (!std::isfinite(sigma) || sigma > maxSigma) imagingBug("blur", "sigma out of range");
  if (sigma <= 3) {
    std::vector<float> taps = gaussKernel(sigma);
    auto blur = simd::useAvx512() ? avx512::gaussBlur : simd::useAvx2() ? avx2::gaussBlur : base::gaussBlur;
    // Row bands; each passes the r rows around it along the row again.
    const std::size_t work = im.rowLen() * static_cast<std::size_t>(im.H) * taps.size() * 2;
    const int bands = BandsFor(im.H, work);
    Image src = im;
    std::vector<float> copy;
    if (bands > 1 && im.inFloats && im.inFloats == im.outFloats) {
      // In place, a band would overwrite rows its neighbours still read.
      copy.assign(im.inFloats, im.inFloats + im.rowLen() * static_cast<std::size_t>(im.H));
      src.inFloats = copy.data();
    }
    ParallelBands(im.H, bands, [&](int y0, int y1) { blur(src, taps, y0, y1); });
  } else {
    // The box passes run their lanes across rows; with 16 rows the transposes
    // and the longer rings cost more than the wider sums save.
    const std::size_t work = im.rowLen() * static_cast<std::size_t>(im.H) * 4 * 12;
    const int bands = BandsFor(im.H, work);
    const bool wide = simd::useAvx2();
    if (bands <= 1) {
      (wide ? avx2::boxBlur : base::boxBlur)(im, boxSizes(sigma));
    } else {
      (wide ? avx2::boxBlurBands : base::boxBlurBands)(im, boxSizes(sigma), bands);
    }
  }
}

void checkArray(std::size_t size, int W, int H, int channels, const char* what) {
  if (W < 0 || H < 0 || channels < 1 ||
      size != static_cast<std::size_t>(W) * static_cast<std::size_t>(H) * static_cast<std::size_t>(channels))
    imagingBug(what, "array does not match the size");
}

}  // namespace

void blurF(std::span<float> values, int W, int H, int channels, double sigma) {
  checkArray(values.size(), W, H, channels, "blurF");
  if (!(sigma > 0) || W == 0 || H == 0) return;
  Image im{W, H, channels, nullptr, values.data(), nullptr, values.data()};
  run(im, sigma);
}

Bytes blurN(std::span<const std::uint8_t> pix, int W, int H, int channels, double sigma) {
  if (!(sigma > 0) || W <= 0 || H <= 0) return Bytes(pix.begin(), pix.end());
  checkArray(pix.size(), W, H, channels, "blurN");
  Bytes out(pix.size());
  Image im{W, H, channels, pix.data(), nullptr, out.data(), nullptr};
  run(im, sigma);
  return out;
}

RGB RGB::Blur(double sigma) const {
  checkPix(*this, "RGB::Blur");
  return RGB{W, H, blurN(Pix, W, H, Channels, sigma)};
}

Gray Gray::Blur(double sigma) const {
  checkPix(*this, "Gray::Blur");
  return Gray{W, H, blurN(Pix, W, H, Channels, sigma)};
}

Layer Layer::Blur(double sigma) const {
  checkPix(*this, "Layer::Blur");
  return Layer{W, H, blurN(Pix, W, H, Channels, sigma)};
}

}  // namespace kivra::img
