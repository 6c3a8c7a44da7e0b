#include "engine/img/blur.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/core/numeric.hpp"
#include "engine/core/parallel.hpp"
#include "engine/core/scratch.hpp"
#include "engine/img/check.hpp"
#include "engine/core/simd.hpp"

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
  // The box passes' planes read one channel of an interleaved image: the
  // input values of a row lie inStep apart (0: packed).
  int inStep = 0;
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
#define KIVRA_BLUR_ALIGNED_ROWS 1
#include "engine/img/blur_simd.inc"
#undef KIVRA_BLUR_ALIGNED_ROWS
#undef KIVRA_KERNEL
}  // namespace avx512

// The box passes with each channel on a thread of its own. Their running
// sums go along the rows and down the columns and may not be restarted in
// the middle (single-precision sums depend on their history), so rows or
// columns cannot be shared out without an exchange of every row between
// threads at every step, which measured slower than one thread; the channels
// are independent. Cutting boxH into row bands and boxV into column bands
// (each band carrying its own sums, so the same bits) was measured too, both
// as six whole-image passes and as the streaming passes advanced 8 to 64 rows
// at a time: every row then moves between cores once per pass, and on our
// 15-core machine (load 7–9, bench_threads BM_TBlurBox1944, 1080p RGB,
// sigma 19.44, medians of 3) that took 42–84 ms on 4 threads against
// 14–20 ms here and 11–17 ms on one thread. Each channel is blurred as a
// one-channel image (the same sums in the same order), reading its values
// straight from the interleaved rows, into a plane; the planes are joined
// again (in row bands).
//
// A one-channel plane is as fast per value as the interleaved image (1080p,
// one thread: a Gray plane 1.7 ms, RGB 5.9 ms): the passes are bound by the
// loads and stores of the transposes and sums, not by the one running sum
// of boxH. Laying 2 or 4 blocks of rows out as channels, so that boxH runs
// 2 or 4 sums at once, made the plane slower (2.0 and 2.5 ms: the longer
// rings and blocks). On 4 threads the three planes take 2.1 ms together
// and the join 0.10 ms (a scalar loop took 1.2 ms on one thread). Reading
// the channel from the interleaved rows instead of splitting the image into
// planes first (0.18 ms) measured 2.26 ms against 2.47 in all (bench_threads
// BM_TBlurBox1944, 4 threads).
//
// The planes are kept for the next frame: 6 MB for a 1080p RGB frame, per
// blur that runs at the same moment (the controller's frames, the capture
// worker's, a preview's).
struct PlaneSet {
  std::vector<Bytes> outBytes;
  std::vector<std::vector<float>> outFloats;
};

// Never destroyed: a blur may still be running on another thread while the
// process exits.
ScratchStore<PlaneSet>& planeStore() {
  static auto* store = new ScratchStore<PlaneSet>(4);
  return *store;
}

// The images (all of one size, all bytes or all floats) with each channel on
// a thread of its own, the planes of every image claimed one at a time. A
// one-channel image is its own plane.
template <class Blur>
void boxByChannel(std::span<const Image> ims, const std::array<int, 3>& sizes, Blur blur) {
  const Image& first = ims.front();
  const std::size_t n = static_cast<std::size_t>(first.W) * static_cast<std::size_t>(first.H);
  const bool bytesOut = first.outBytes != nullptr;
  int split = 0;  // output planes to join
  for (const Image& im : ims)
    if (im.ch > 1) split += im.ch;
  const auto set = planeStore().take();
  auto& [outBytes, outFloats] = *set;
  std::vector<std::uint8_t*> outB;
  std::vector<float*> outF;
  auto planes = [&](auto& store, bool used, auto& ptrs) {
    if (!used) return;
    if (store.size() < static_cast<std::size_t>(split)) store.resize(static_cast<std::size_t>(split));
    for (int c = 0; c < split; ++c) {
      auto& p = store[static_cast<std::size_t>(c)];
      if (p.size() < n) p = std::remove_reference_t<decltype(p)>(n);  // the first n values are used
      ptrs.push_back(p.data());
    }
  };
  planes(outBytes, bytesOut, outB);
  planes(outFloats, !bytesOut, outF);
  // What each blur reads and writes: a one-channel image itself, else one
  // channel of the image into a plane.
  std::vector<Image> plane;
  int at = 0;
  for (const Image& im : ims) {
    if (im.ch == 1) {
      plane.push_back(im);
      continue;
    }
    for (int c = 0; c < im.ch; ++c, ++at) {
      const auto i = static_cast<std::size_t>(at);
      Image p{im.W, im.H, 1};
      p.inStep = im.ch;
      if (im.inBytes) {
        p.inBytes = im.inBytes + c;
      } else {
        p.inFloats = im.inFloats + c;
      }
      if (bytesOut) {
        p.outBytes = outB[i];
      } else {
        p.outFloats = outF[i];
      }
      plane.push_back(p);
    }
  }
  const int count = static_cast<int>(plane.size());
  ParallelBands(count, count, [&](int c0, int c1) {
    for (int c = c0; c < c1; ++c) blur(plane[static_cast<std::size_t>(c)], sizes);
  });
  if (split == 0) return;
  // Every plane is done (in place, every input has been read): join.
  const std::size_t rowPixels = static_cast<std::size_t>(first.W);
  const std::size_t copyWork = n * static_cast<std::size_t>(split) * (bytesOut ? 2 : 8);
  const bool avx2 = simd::useAvx2();
  ParallelFor(first.H, copyWork, [&](int y0, int y1) {
    int c = 0;
    for (const Image& im : ims) {
      if (im.ch == 1) continue;
      const auto i = static_cast<std::size_t>(c);
      if (bytesOut) {
        (avx2 ? avx2::joinChannels<std::uint8_t> : base::joinChannels<std::uint8_t>)(
            outB.data() + i, im.ch, im.outBytes, y0 * rowPixels, y1 * rowPixels);
      } else {
        (avx2 ? avx2::joinChannels<float> : base::joinChannels<float>)(outF.data() + i, im.ch, im.outFloats,
                                                                       y0 * rowPixels, y1 * rowPixels);
      }
      c += im.ch;
    }
  });
}

// Box radii grow with sigma; beyond this the sizes no longer fit in int.
constexpr double maxSigma = 1e6;

void gaussRun(const Image& im, double sigma) {
  std::vector<float> taps = gaussKernel(sigma);
  auto blur = simd::useAvx512() ? avx512::gaussBlur : simd::useAvx2() ? avx2::gaussBlur : base::gaussBlur;
  // Row bands; each passes the r rows around it along the row again.
  const std::size_t work = im.rowLen() * static_cast<std::size_t>(im.H) * taps.size() * 2;
  // At most two bands per thread: each band passes 2r extra rows.
  const int bands = std::min(BandsFor(im.H, work), 2 * Threads());
  Image src = im;
  std::vector<float> copy;
  if (bands > 1 && im.inFloats && im.inFloats == im.outFloats) {
    // In place, a band would overwrite rows its neighbours still read.
    copy.assign(im.inFloats, im.inFloats + im.rowLen() * static_cast<std::size_t>(im.H));
    src.inFloats = copy.data();
  }
  ParallelBands(im.H, bands, [&](int y0, int y1) { blur(src, taps, y0, y1); });
}

// Images of one size, all bytes or all floats, each blurred as blurF says.
void run(std::span<const Image> ims, double sigma) {
  if (!std::isfinite(sigma) || sigma > maxSigma) imagingBug("blur", "sigma out of range");
  if (sigma <= 3) {
    for (const Image& im : ims) gaussRun(im, sigma);
    return;
  }
  // The box passes run their lanes across rows; with 16 rows the transposes
  // and the longer rings cost more than the wider sums save.
  auto blur = simd::useAvx2() ? avx2::boxBlur : base::boxBlur;
  int planes = 0;
  std::size_t work = 0;
  for (const Image& im : ims) {
    planes += im.ch;
    work += im.rowLen() * static_cast<std::size_t>(im.H) * 4 * 12;
  }
  if (planes > 1 && BandsFor(planes, work) > 1) {
    boxByChannel(ims, boxSizes(sigma), blur);
  } else {
    for (const Image& im : ims) blur(im, boxSizes(sigma));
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
  const Image im{W, H, channels, nullptr, values.data(), nullptr, values.data()};
  run({&im, 1}, sigma);
}

void blurFs(std::span<const BlurArray> arrays, int W, int H, double sigma) {
  std::vector<Image> ims;
  for (const BlurArray& a : arrays) {
    checkArray(a.values.size(), W, H, a.channels, "blurFs");
    ims.push_back(Image{W, H, a.channels, nullptr, a.values.data(), nullptr, a.values.data()});
  }
  if (!(sigma > 0) || W == 0 || H == 0 || ims.empty()) return;
  run(ims, sigma);
}

Bytes blurN(std::span<const std::uint8_t> pix, int W, int H, int channels, double sigma) {
  if (!(sigma > 0) || W <= 0 || H <= 0) return Bytes(pix.begin(), pix.end());
  checkArray(pix.size(), W, H, channels, "blurN");
  Bytes out(pix.size());
  const Image im{W, H, channels, pix.data(), nullptr, out.data(), nullptr};
  run({&im, 1}, sigma);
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
