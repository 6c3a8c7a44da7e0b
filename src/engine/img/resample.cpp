#include "engine/img/resample.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <tuple>

#include "engine/core/bounded_cache.hpp"
#include "engine/core/numeric.hpp"
#include "engine/core/parallel.hpp"
#include "engine/img/check.hpp"
#include "engine/img/compositing.hpp"
#include "engine/img/resample_rows.hpp"
#include "engine/core/simd.hpp"

namespace kivra::img {

double triangle(double x) {
  x = std::fabs(x);
  return x < 1.0 ? 1.0 - x : 0.0;
}

double lanczos3(double x) {
  if (x == 0.0) return 1.0;
  if (std::fabs(x) >= 3.0) return 0.0;
  const double px = std::numbers::pi * x;
  return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

namespace {

// (in, out, filter).
using CoeffKey = std::tuple<int, int, Filter>;

// Locked only for lookup and insertion.
using CoeffCache = BoundedCache<CoeffKey, Coeffs, 256>;

CoeffCache& coeffCache() {
  static CoeffCache cache;
  return cache;
}

Coeffs computeWeights(int in, int out, const Kernel& kernel) {
  Coeffs c;
  const double scale = static_cast<double>(in) / static_cast<double>(out);
  const double filterscale = std::max(scale, 1.0);
  const double support = kernel.support * filterscale;
  const int stride = 2 * static_cast<int>(std::ceil(support)) + 1;
  c.stride = stride;
  c.start.resize(static_cast<std::size_t>(out));
  c.count.resize(static_cast<std::size_t>(out));
  c.w.assign(static_cast<std::size_t>(out) * static_cast<std::size_t>(stride), 0.0f);
  for (int i = 0; i < out; ++i) {
    const double center = (i + 0.5) * scale;
    const int xmin = static_cast<int>(std::max(0.0, std::floor(center - support + 0.5)));
    const int xmax = static_cast<int>(std::min(static_cast<double>(in), std::floor(center + support + 0.5)));
    const int n = std::clamp(xmax - xmin, 0, stride);
    float* w = c.w.data() + static_cast<std::size_t>(i) * stride;
    double sum = 0;
    for (int j = 0; j < n; ++j) {
      const double v = kernel.f((static_cast<double>(xmin + j) - center + 0.5) / filterscale);
      w[j] = static_cast<float>(v);
      sum += v;
    }
    if (sum != 0)
      for (int j = 0; j < n; ++j) w[j] = static_cast<float>(static_cast<double>(w[j]) / sum);
    c.start[static_cast<std::size_t>(i)] = xmin;
    c.count[static_cast<std::size_t>(i)] = n;
  }
  return c;
}

namespace base {
using V = simd::Sse2;
#define KIVRA_KERNEL
#include "engine/img/resample_simd.inc"
#undef KIVRA_KERNEL
}  // namespace base

namespace avx2 {
using V = simd::Avx2;
#define KIVRA_KERNEL KIVRA_TARGET_AVX2
#include "engine/img/resample_simd.inc"
#undef KIVRA_KERNEL
}  // namespace avx2

namespace avx512 {
using V = simd::Avx512;
#define KIVRA_KERNEL KIVRA_TARGET_AVX512
#include "engine/img/resample_simd.inc"
#undef KIVRA_KERNEL
}  // namespace avx512

}  // namespace

std::shared_ptr<const Coeffs> weightsFor(int in, int out, const Kernel& kernel) {
  if (in < 1 || out < 1) imagingBug("weightsFor", "lengths below 1");
  // Computed without the lock; a table computed at the same time by another
  // thread is simply replaced, both being equal.
  return coeffCache().getConcurrent(CoeffKey{in, out, kernel.filter}, [&] { return computeWeights(in, out, kernel); });
}

std::size_t detail::CoeffCacheSize() { return coeffCache().size(); }

void detail::ClearCoeffCache() { coeffCache().clear(); }

namespace {

// finish over every row of a result made without a resampling pass.
Bytes finished(Bytes out, int outH, const FinishRows& finish) {
  if (finish) ParallelFor(outH, 2 * out.size(), [&](int b, int e) { finish(out.data(), b, e); });
  return out;
}

}  // namespace

namespace {

// resampleN; with mirrored (3 channels), of the image as RGB::FlipX has it.
Bytes resample(std::span<const std::uint8_t> pix, int inW, int inH, int channels, int outW, int outH,
               const Kernel& kernel, const FinishRows& finish, bool mirrored) {
  if (inW < 0 || inH < 0 || channels < 1 ||
      pix.size() != static_cast<std::size_t>(inW) * static_cast<std::size_t>(inH) * channels)
    imagingBug("resampleN", "pixel array does not match the size");
  if (mirrored && channels != RGB::Channels) imagingBug("resampleN", "mirrored reading is for RGB");
  // Only the row lanes (below) read the rows mirrored themselves; every
  // other path reads a mirrored copy.
  Bytes flipped;
  if (mirrored && (inW == outW || inW == 0 || inH == 0)) {
    flipped = detail::MirroredRGB(pix, inW, inH);
    pix = flipped;
    mirrored = false;
  }
  if (inW == outW && inH == outH) return finished(Bytes(pix.begin(), pix.end()), outH, finish);
  outW = std::max(outW, 1), outH = std::max(outH, 1);
  const std::size_t size = static_cast<std::size_t>(outW) * static_cast<std::size_t>(outH) * channels;
  if (inW == 0 || inH == 0) return finished(Bytes(size, 0), outH, finish);  // nothing to sample: black
  // Every byte is written by the passes below.
  Bytes out(size);
  // The last pass hands its rows to finish in the same band.
  const auto done = [&](int y0, int y1) {
    if (finish) finish(out.data(), y0, y1);
  };

  // The widest vectors: 16 rows per block in the horizontal pass, 64 bytes
  // per step in the vertical one. bench_threads on one thread (medians of 3,
  // load 3.4) against the 8-lane passes: 1080p → 1280×720 2.36 ms (2.53),
  // → 480×270 1.27 ms (1.31), a 1080p mask → 640×360 0.57 ms (0.69).
  const bool widest = simd::useAvx512(), wide = simd::useAvx2();
  const std::uint8_t* src = pix.data();
  const bool vbmi = simd::useAvx512Vbmi();
  if (inW != outW && (vbmi || (wide && !widest))) {
    // Lanes along the output row, both passes fused (resample_rows.hpp).
    // bench_threads, best of 30, load 5, against the column passes below:
    // 1080p → 1280×720 on 1 / 4 / 8 threads 1.35 / 0.40 / 0.25 ms (2.26 /
    // 0.83 / 0.51), → 480×270 0.86 / 0.27 / 0.16 ms (1.32 / 0.53 / 0.36).
    // bench_img on one thread with AVX2: → 1280×720 2.01 ms (2.81), →
    // 480×270 1.27 ms (1.44). AVX-512 without VBMI keeps its 16-row column
    // passes: no such CPU here to compare them with the 8-lane rows.
    const auto kind = vbmi ? detail::LaneKind::Vbmi : detail::LaneKind::Avx2;
    if (auto h = detail::rowLanesFor(inW, outW, channels, kernel, kind); h->usable) {
      const std::size_t hWork = static_cast<std::size_t>(inH) * (static_cast<std::size_t>(inW) + outW) * channels * 4;
      if (inH == outH) {
        ParallelFor(inH, hWork, [&](int b, int e) {
          detail::horizontalRows(src, b, e, out.data(), *h, mirrored);
          done(b, e);
        });
        return out;
      }
      auto v = weightsFor(inH, outH, kernel);
      const std::size_t work = hWork + static_cast<std::size_t>(outH) * outW * channels;
      ParallelFor(outH, work, [&](int b, int e) {
        detail::fusedRows(src, *h, *v, out.data(), b, e, mirrored);
        done(b, e);
      });
      return out;
    }
  }
  if (mirrored) {
    // No row lanes for this resize (no AVX2, AVX-512 without VBMI, or lanes
    // that do not pay).
    flipped = detail::MirroredRGB(pix, inW, inH);
    src = flipped.data();
  }
  Bytes mid;
  if (inW != outW) {
    auto k = weightsFor(inW, outW, kernel);
    Bytes& dst = inH == outH ? out : mid;
    if (&dst == &mid) mid.resize(static_cast<std::size_t>(outW) * static_cast<std::size_t>(inH) * channels);
    // Bands of whole blocks of rows (the vectors' lanes).
    auto pass = widest ? avx512::horizontalPass : wide ? avx2::horizontalPass : base::horizontalPass;
    const int rows = widest ? simd::Avx512::N : wide ? simd::Avx2::N : simd::Sse2::N;
    const int blocks = (inH + rows - 1) / rows;
    const std::size_t work = static_cast<std::size_t>(inH) * (static_cast<std::size_t>(inW) + outW) * channels * 4;
    ParallelFor(blocks, work, [&](int b, int e) {
      pass(src, inW, rows * b, std::min(inH, rows * e), channels, dst.data(), outW, *k);
      if (&dst == &out) done(rows * b, std::min(inH, rows * e));
    });
    if (inH == outH) return out;
    src = mid.data();
  }
  auto k = weightsFor(inH, outH, kernel);
  auto pass = widest ? avx512::verticalPass : wide ? avx2::verticalPass : base::verticalPass;
  const std::size_t work = static_cast<std::size_t>(outH) * outW * channels * (2 + static_cast<std::size_t>(k->stride));
  ParallelFor(outH, work, [&](int b, int e) {
    pass(src, static_cast<std::ptrdiff_t>(outW) * channels, outW * channels, out.data(), b, e, *k);
    done(b, e);
  });
  return out;
}

}  // namespace

Bytes resampleN(std::span<const std::uint8_t> pix, int inW, int inH, int channels, int outW, int outH,
                const Kernel& kernel, const FinishRows& finish) {
  return resample(pix, inW, inH, channels, outW, outH, kernel, finish, false);
}

RGB ResizeThen(const RGB& image, int w, int h, const FinishRows& finish) {
  checkPix(image, "ResizeThen");
  w = std::max(w, 1), h = std::max(h, 1);
  return RGB{w, h, resampleN(image.Pix, image.W, image.H, RGB::Channels, w, h, triangleKernel, finish)};
}

RGB ResizeMirroredThen(const RGB& image, int w, int h, const FinishRows& finish) {
  checkPix(image, "ResizeMirroredThen");
  w = std::max(w, 1), h = std::max(h, 1);
  return RGB{w, h, resample(image.Pix, image.W, image.H, RGB::Channels, w, h, triangleKernel, finish, true)};
}

RGB ResizeFlippedRowsThen(const RGB& image, int y0, int y1, int w, int h, const FinishRows& finish) {
  checkPix(image, "ResizeFlippedRowsThen");
  if (y0 < 0 || y1 > image.H || y0 >= y1) imagingBug("ResizeFlippedRowsThen", "rows outside the image");
  w = std::max(w, 1), h = std::max(h, 1);
  const int W = image.W, inH = y1 - y0;
  const std::size_t row = static_cast<std::size_t>(W) * RGB::Channels;
  // Row j of the band is row y1 − 1 − j of the image.
  const std::uint8_t* last = image.Pix.data() + static_cast<std::size_t>(y1 - 1) * row;
  const auto copyBand = [&](std::uint8_t* to, int b, int e) {
    for (int j = b; j < e && row > 0; ++j) std::memcpy(to + static_cast<std::size_t>(j) * row, last - j * row, row);
  };
  if (w != W || W == 0) {
    // A change of width: the passes read the band itself.
    RGB band{W, inH, Bytes(static_cast<std::size_t>(inH) * row)};  // every byte written below
    ParallelFor(inH, 2 * band.Pix.size(), [&](int b, int e) { copyBand(band.Pix.data(), b, e); });
    return ResizeThen(band, w, h, finish);
  }
  RGB out{w, h, Bytes(static_cast<std::size_t>(h) * row)};  // every byte written below
  const auto done = [&](int b, int e) {
    if (finish) finish(out.Pix.data(), b, e);
  };
  if (h == inH) {  // the band as it is
    ParallelFor(h, 2 * out.Pix.size(), [&](int b, int e) {
      copyBand(out.Pix.data(), b, e);
      done(b, e);
    });
    return out;
  }
  // The vertical pass alone, reading the image's rows upside down.
  auto k = weightsFor(inH, h, triangleKernel);
  const bool widest = simd::useAvx512(), wide = simd::useAvx2();
  auto pass = widest ? avx512::verticalPass : wide ? avx2::verticalPass : base::verticalPass;
  const std::size_t work = out.Pix.size() * (2 + static_cast<std::size_t>(k->stride));
  ParallelFor(h, work, [&](int b, int e) {
    pass(last, -static_cast<std::ptrdiff_t>(row), static_cast<int>(row), out.Pix.data(), b, e, *k);
    done(b, e);
  });
  return out;
}

RGB RGB::Resize(int w, int h) const {
  checkPix(*this, "RGB::Resize");
  w = std::max(w, 1), h = std::max(h, 1);
  return RGB{w, h, resampleN(Pix, W, H, Channels, w, h, triangleKernel)};
}

Gray Gray::Resize(int w, int h) const {
  checkPix(*this, "Gray::Resize");
  w = std::max(w, 1), h = std::max(h, 1);
  return Gray{w, h, resampleN(Pix, W, H, Channels, w, h, triangleKernel)};
}

Layer Layer::Resize(int w, int h, const Kernel& kernel) const {
  checkPix(*this, "Layer::Resize");
  w = std::max(w, 1), h = std::max(h, 1);
  if (w == W && h == H) return Clone();
  // Each band unpremultiplies the rows it made while they are in its cache.
  const std::size_t row = static_cast<std::size_t>(w) * Channels;
  const FinishRows unpremultiplyRows = [row](std::uint8_t* out, int y0, int y1) {
    unpremultiply({out + static_cast<std::size_t>(y0) * row, static_cast<std::size_t>(y1 - y0) * row});
  };
  return Layer{w, h, resampleN(premultiply(Pix), W, H, Channels, w, h, kernel, unpremultiplyRows)};
}

}  // namespace kivra::img
