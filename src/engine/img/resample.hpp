// Separable convolution resampling of interleaved byte buffers, with cached
// coefficients. RGB::Resize, Gray::Resize and Layer::Resize (declared with the
// buffers) go through resampleN.
//
// Arithmetic, which the results depend on bit for bit:
// - Coefficients (weightsFor) are computed in double precision and stored in
//   single precision; see weightsFor.
// - Each pass accumulates in single precision, starting from 0 and adding
//   source × weight for the taps in order (first source position first), then
//   rounds to bytes with byteRound. The horizontal pass comes first and its
//   8-bit result feeds the vertical pass; an axis whose length does not change
//   is skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "engine/img/buffers.hpp"

namespace kivra::img {

// The resampling filters; each has one kernel below.
enum class Filter { Triangle, Lanczos3 };

// A resampling kernel: which filter it is, its half-width in source pixels at
// scale 1 and its function. The filter identifies the kernel in the
// coefficient cache (two filters may share a support), so a filter has one
// support and one function.
struct Kernel {
  Filter filter = Filter::Triangle;
  double support = 1;
  double (*f)(double) = nullptr;
};

// 1 − |x| for |x| < 1, else 0.
double triangle(double x);
// 1 at 0, 0 for |x| ≥ 3, otherwise 3·sin(πx)·sin(πx/3) / (πx)², evaluated
// left to right with πx computed once.
double lanczos3(double x);

// Frames, masks, the vignette and the weather layer.
inline constexpr Kernel triangleKernel{Filter::Triangle, 1.0, &triangle};
// Overlay pictures. Can overshoot; the byte rounding clamps.
inline constexpr Kernel lanczos3Kernel{Filter::Lanczos3, 3.0, &lanczos3};

// The coefficients of one axis: output position i reads count[i] source
// positions from start[i], with the weights w[i·stride …], the first count[i]
// of which are used (the rest are 0).
struct Coeffs {
  std::vector<int> start;
  std::vector<int> count;
  std::vector<float> w;
  int stride = 0;
};

// The coefficients for resampling an axis of `in` pixels to `out` pixels
// (both at least 1), from the process-wide cache or computed and cached:
//   scale = in/out, filterscale = max(scale, 1), support = kernel.support ·
//   filterscale, stride = 2·ceil(support) + 1; for output i, center =
//   (i + 0.5)·scale, taps from max(0, floor(center − support + 0.5)) up to
//   (excluding) min(in, floor(center + support + 0.5)), at most stride of
//   them; tap j's raw weight is f((j − center + 0.5) / filterscale), stored in
//   single precision; the raw (double) weights are summed in double precision
//   and, when the sum is not 0, each stored weight is replaced by the float of
//   (double) stored weight / sum.
// Thread-safe. The cache lock is held only for the lookup and the insertion;
// when the cache holds more than 256 entries it is emptied before an insertion.
// Entries are shared and never change.
std::shared_ptr<const Coeffs> weightsFor(int in, int out, const Kernel& kernel);

// Work done on rows of a result as soon as they are made: finish(out, y0,
// y1) may change rows y0 … y1 − 1 of out (outW·channels bytes each) and
// nothing else. It runs in the band that made the rows, while they are still
// in the cache, possibly on several threads at once for different rows.
using FinishRows = std::function<void(std::uint8_t* out, int y0, int y1)>;

// pix (inW × inH × channels bytes) resampled to outW × outH. Equal sizes give
// a copy. Sizes are at least 1 except that an empty input gives zeros. With
// finish, every output row is passed through it once (see FinishRows).
Bytes resampleN(std::span<const std::uint8_t> pix, int inW, int inH, int channels, int outW, int outH,
                const Kernel& kernel, const FinishRows& finish = {});

// RGB::Resize(w, h) with finish run on the rows as they are made: the bytes
// of image.Resize(w, h) followed by finish over the whole result, without a
// second pass over memory.
RGB ResizeThen(const RGB& image, int w, int h, const FinishRows& finish);

// ResizeThen of image.FlipX(), without making the mirrored frame: the rows
// are mirrored as the resize reads them, a few at a time, in its bands.
RGB ResizeMirroredThen(const RGB& image, int w, int h, const FinishRows& finish);

// ResizeThen of rows y0 … y1 − 1 of image turned upside down (Crop, then
// FlipY), without making that band when the width stays: the vertical pass
// reads the image's rows from the bottom up.
RGB ResizeFlippedRowsThen(const RGB& image, int y0, int y1, int w, int h, const FinishRows& finish);

namespace detail {
// For tests of the cache bound.
std::size_t CoeffCacheSize();
void ClearCoeffCache();
}  // namespace detail

}  // namespace kivra::img
