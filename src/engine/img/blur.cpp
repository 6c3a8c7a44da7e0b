#include "engine/img/blur.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "engine/core/numeric.hpp"
#include "engine/core/parallel.hpp"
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
  const RowMaker* make = nullptr;  // in place of inBytes and inFloats
  std::size_t rowLen() const { return static_cast<std::size_t>(W) * static_cast<std::size_t>(ch); }
};

// The running sums of one box pass at a strip's first column, handed from
// the strip on its left: ch·N floats per block of N rows, `blocks` of them
// written so far.
struct alignas(64) BoxHand {
  std::vector<float> sums;
  std::atomic<int> blocks{0};
};

// Columns [lo, lo + w) of every row of an image blurred in place, copied
// before its strips start: the strips on either side of an edge read them,
// and the strip they belong to may have overwritten them by then.
struct SavedColumns {
  const float* rows = nullptr;
  int lo = 0, w = 0;
};

// The output columns [x0, x1) of the box passes; nextX0 is where the strip on
// the right starts. from and to hold a hand per pass (null: no strip on that
// side); left and right the copied columns at either edge (in place only).
struct BoxStrip {
  int x0 = 0, x1 = 0, nextX0 = 0;
  BoxHand* from = nullptr;
  BoxHand* to = nullptr;
  SavedColumns left, right;
};

// The columns [lo, hi) that each box pass of a strip makes, so that the last
// makes the strip's [x0, x1): a pass makes the columns that the next one
// reads, up to r + 1 beyond its own on either side, within the image's W.
// next holds where the passes of the strip starting at nextX0 begin.
struct BoxColumns {
  int count = 0;  // the passes (a box of one pixel is none)
  int radii[3] = {}, lo[3] = {}, hi[3] = {}, next[3] = {};
};

BoxColumns boxColumns(const std::array<int, 3>& sizes, int W, int x0, int x1, int nextX0) {
  BoxColumns c;
  for (int s : sizes)
    if (const int r = (s - 1) / 2; r > 0) c.radii[c.count++] = r;
  if (c.count == 0) return c;
  const int n = c.count;
  c.lo[n - 1] = x0, c.hi[n - 1] = x1, c.next[n - 1] = nextX0;
  for (int i = n - 1; i > 0; --i) {
    c.lo[i - 1] = std::max(0, c.lo[i] - c.radii[i]);
    c.hi[i - 1] = std::min(W, c.hi[i] + c.radii[i] + 1);
    c.next[i - 1] = std::max(0, c.next[i] - c.radii[i]);
  }
  return c;
}

// What the box passes of an image cost, in bytes touched (the passes' rows
// are floats, read and written by the six passes).
std::size_t boxWork(const Image& im) { return im.rowLen() * static_cast<std::size_t>(im.H) * 4 * 12; }

// Until the strip on the left has handed over block b; returns the blocks
// handed over by then. The strips move down the image together, a block or
// so apart, so the wait is short: watched with pause instructions, then
// giving the core away between looks, so that a strip that waits for a core
// gets this one.
int awaitBlock(const std::atomic<int>& blocks, int b) {
  for (int spins = 0;; ++spins) {
    if (const int n = blocks.load(std::memory_order_acquire); n > b) return n;
    if (spins < 4096) {
      cpuPause();
    } else {
      std::this_thread::yield();
    }
  }
}

// Asks for the lines of [p, p + bytes) to be brought into this core's cache
// ready for writing (PREFETCHW, which every x86-64 CPU that Windows 8.1 and
// later run on has; older ones take it as a no-op).
void prefetchForWrite(const void* p, std::size_t bytes) {
  if (bytes == 0) return;
  const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(p) & ~std::uintptr_t{63};
  const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(p) + bytes - 1;
  for (std::uintptr_t a = first; a <= last; a += 64)
    asm volatile("prefetchw %0" ::"m"(*reinterpret_cast<const char*>(a)));
}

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

// The box passes on several threads: each image cut into strips of columns,
// one per thread. The running sums go along the rows and down the columns
// and may not be restarted in the middle (single-precision sums depend on
// their history). Down the columns that is no matter: every column has its
// own sum. Along the rows, a strip takes the sums at its first column from
// the strip on its left, one block of rows at a time (boxColumns), and the
// strips move down the image together, each a block or so behind the one on
// its left. Every thread keeps the rows of its own strip in its own cache.
//
// Blurring each channel as a plane on a thread of its own and joining the
// planes again uses 3 threads for an RGB frame, whatever the count: it took
// 2.36 ms on 4 threads and 2.60 on 8, where the strips take 1.72–1.80 and
// 1.07–1.19, against 5.8 on one (bench_threads BM_TBlurBox1944, 1080p RGB,
// sigma 19.44). Cutting boxH into row bands and boxV into column bands (each
// band carrying its own sums, so the same bits) measured far slower than
// either: every row then moves between cores once per pass.

// How many strips of columns the box passes of an image are cut into: one
// per thread of its share, each at least four times as wide as the columns
// its passes make beyond it on either side (about 3σ), so that those stay a
// small part of its work.
int boxStrips(const Image& im, const std::array<int, 3>& sizes, int threads) {
  int reach = 0;
  for (int s : sizes) reach += (s - 1) / 2 + 1;
  if (reach <= 3) return 1;  // boxes of one pixel: a copy
  return std::min({BandsFor(im.W, boxWork(im)), threads, std::max(1, im.W / (4 * reach))});
}

// The threads an image of several blurred in one call is cut for, `all`
// being the work of them all: its share of the work, rounded down, at least
// one. The strips of one image cost more than the image in one piece (each
// makes its extra columns; at 480×270 and sigma 10.8 each of two halves
// takes 0.6–0.8 of the whole), so several images run side by side whole or
// in few strips: three arrays of 3, 1 and 3 channels at 480×270 on 4 threads
// took 0.58 ms cut into 4, 4 and 4 strips, 0.44 in 2, 1 and 2, and 0.37
// whole (bench_threads, 1 thread: 0.74). The portrait's seven planes run
// whole on up to 7 threads.
int boxShare(const Image& im, std::size_t all, bool alone) {
  if (alone) return Threads();
  return std::max(1, static_cast<int>(static_cast<std::size_t>(Threads()) * boxWork(im) / all));
}

// The strips' edges, so that each makes about as many columns in all its
// passes: the strips at the image's sides make columns beyond the strip on
// one side only, and are made wider by that. (A strip that waits for a slower
// one on its left gains nothing from being quicker.)
std::vector<int> stripEdges(const Image& im, const std::array<int, 3>& sizes, int strips) {
  const int W = im.W;
  auto cost = [&](int x0, int x1) {
    const BoxColumns c = boxColumns(sizes, W, x0, x1, x1);
    long long sum = 0;
    for (int i = 0; i < c.count; ++i) sum += c.hi[i] - c.lo[i];
    return sum;
  };
  // The least cost per strip that covers the image, each strip taken as wide
  // as that cost allows.
  std::vector<int> edges(static_cast<std::size_t>(strips) + 1);
  auto fill = [&](long long most) {
    int x = 0;
    for (int i = 0; i < strips; ++i) {
      edges[static_cast<std::size_t>(i)] = x;
      int a = x, b = W;  // the widest end with cost(x, end) ≤ most
      while (a < b) {
        const int m = b - (b - a) / 2;
        if (cost(x, m) <= most) {
          a = m;
        } else {
          b = m - 1;
        }
      }
      x = a;
    }
    edges.back() = W;
    return x == W;
  };
  long long a = 1, b = cost(0, W);
  while (a < b) {
    const long long m = a + (b - a) / 2;
    if (fill(m)) {
      b = m;
    } else {
      a = m + 1;
    }
  }
  fill(a);
  for (int i = 0; i < strips; ++i)
    if (edges[static_cast<std::size_t>(i)] >= edges[static_cast<std::size_t>(i) + 1]) {
      for (int j = 0; j <= strips; ++j) edges[static_cast<std::size_t>(j)] = Band(W, strips, j).first;
      break;
    }
  return edges;
}

// The images (all of one size) through the box passes: the strips of every
// image make one parallel call. Strips are claimed in order and a strip
// waits only for the one on its left, claimed before it, so a call that gets
// fewer threads than strips (or runs inline) still finishes.
template <class Blur>
void boxRun(std::span<const Image> ims, const std::array<int, 3>& sizes, Blur blur) {
  struct Task {
    const Image* im;
    BoxStrip strip;
  };
  std::vector<Task> tasks;
  std::size_t work = 0;
  for (const Image& im : ims) work += boxWork(im);
  std::size_t edgesAll = 0;
  std::vector<std::vector<int>> cuts;
  for (const Image& im : ims) {
    const int strips = boxStrips(im, sizes, boxShare(im, work, ims.size() == 1));
    cuts.push_back(strips > 1 ? stripEdges(im, sizes, strips) : std::vector<int>{0, im.W});
    edgesAll += static_cast<std::size_t>(strips - 1);
  }
  std::vector<BoxHand> hands(3 * edgesAll);
  std::vector<std::vector<float>> saved(edgesAll);
  struct Copy {
    const Image* im;
    int lo, hi;
    float* to;
  };
  std::vector<Copy> copies;
  std::size_t edge = 0, copyWork = 0;
  for (std::size_t k = 0; k < ims.size(); ++k) {
    const Image& im = ims[k];
    const std::vector<int>& e = cuts[k];
    const int strips = static_cast<int>(e.size()) - 1;
    const bool inPlace = im.inFloats && im.inFloats == im.outFloats;
    const std::size_t first = edge;
    for (int i = 0; i < strips; ++i) {
      Task t{&im, {}};
      t.strip.x0 = e[static_cast<std::size_t>(i)];
      t.strip.x1 = t.strip.nextX0 = e[static_cast<std::size_t>(i) + 1];
      if (i > 0) {
        t.strip.from = &hands[3 * (first + static_cast<std::size_t>(i) - 1)];
        t.strip.left = tasks.back().strip.right;
      }
      if (i + 1 < strips) {
        const std::size_t at = first + static_cast<std::size_t>(i);
        t.strip.to = &hands[3 * at];
        // Blocks of up to 16 rows, ch·16 floats each.
        for (int p = 0; p < 3; ++p) t.strip.to[p].sums.resize((static_cast<std::size_t>(im.H) + 16) * im.ch);
        if (inPlace) {
          // In place, the columns that the strips on either side of this
          // edge read from each other are copied first.
          const BoxColumns c = boxColumns(sizes, im.W, t.strip.x0, t.strip.x1, t.strip.x1);
          const int r0 = c.radii[0];
          const int lo = std::max(0, c.next[0] - r0), hi = std::min(im.W, c.hi[0] + r0 + 1);
          saved[at].resize(static_cast<std::size_t>(hi - lo) * im.ch * static_cast<std::size_t>(im.H));
          t.strip.right = {saved[at].data(), lo, hi - lo};
          copies.push_back({&im, lo, hi, saved[at].data()});
          copyWork += saved[at].size() * 2 * sizeof(float);
        }
      }
      tasks.push_back(t);
    }
    edge += static_cast<std::size_t>(strips - 1);
  }
  if (!copies.empty()) {
    ParallelFor(ims.front().H, copyWork, [&](int y0, int y1) {
      for (const Copy& c : copies) {
        const std::size_t ch = static_cast<std::size_t>(c.im->ch), w = static_cast<std::size_t>(c.hi - c.lo);
        for (int y = y0; y < y1; ++y)
          std::memcpy(
              c.to + static_cast<std::size_t>(y) * w * ch,
              c.im->inFloats + static_cast<std::size_t>(y) * c.im->rowLen() + static_cast<std::size_t>(c.lo) * ch,
              w * ch * sizeof(float));
      }
    });
  }
  const int count = static_cast<int>(tasks.size());
  ParallelBands(count, BandsFor(count, work) > 1 ? count : 1, [&](int t0, int t1) {
    for (int t = t0; t < t1; ++t)
      blur(*tasks[static_cast<std::size_t>(t)].im, sizes, tasks[static_cast<std::size_t>(t)].strip);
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
  boxRun(ims, boxSizes(sigma), simd::useAvx2() ? avx2::boxBlur : base::boxBlur);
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
    ims.push_back(
        Image{W, H, a.channels, nullptr, a.make ? nullptr : a.values.data(), nullptr, a.values.data(), a.make});
  }
  if (W == 0 || H == 0 || ims.empty()) return;
  if (!(sigma > 0)) {
    // No blur: the made images as they are.
    for (const Image& im : ims)
      if (im.make)
        for (int y = 0; y < H; ++y) (*im.make)(y, 0, W, im.outFloats + static_cast<std::size_t>(y) * im.rowLen());
    return;
  }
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
