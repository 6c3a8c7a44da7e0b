// Gaussian-like blur of interleaved channels in single precision: an exact
// separable Gaussian up to sigma 3, three box passes above. Every channel is
// blurred alike and on its own, alpha included. RGB::Blur, Gray::Blur and
// Layer::Blur (declared with the buffers) are blurN with 3, 1 and 4 channels.
//
// blurF(values, W, H, channels, sigma) is, exactly, bit for bit:
//   sigma ≤ 0: nothing changes.
//   sigma ≤ 3: convH with gaussKernel(sigma) from the values into a scratch
//     array, then convV from the scratch back into the values.
//   sigma > 3: for each size s of boxSizes(sigma) in turn, with r = (s − 1)/2:
//     boxH from the values into the scratch, then boxV back.
// The steps, with positions outside the image replaced by the nearest edge
// pixel of the same row or column:
//   convH / convV: out = Σ for l = −r … r, in this order, of in(at distance l
//     along the row / column) · tap(l), summed in single precision from 0.
//   boxH / boxV with radius r (r ≤ 0 copies): along each row / column and
//     channel a running sum s in single precision starts as the sum of the
//     inputs at −r … r, in this order; then for each position p from the
//     start, out(p) = s · float(1/(2r + 1)), and s = s + (in(p + r + 1) −
//     in(p − r)).
// The implementation streams the rows through all the steps with a few rows
// of scratch per step instead of whole-image arrays; the arithmetic is the
// same.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "engine/img/buffers.hpp"

namespace kivra::img {

// r = ceil(3·sigma) and 2r + 1 taps; tap i (i = −r … r) is exp(−i² / (2·sigma²))
// in double precision, divided by the double sum of all taps, then stored in
// single precision. Up to sigma 3 the radius is at most 9.
std::vector<float> gaussKernel(double sigma);

// Three odd box sizes whose passes approximate a Gaussian of this sigma:
// ideal = sqrt(12·sigma²/3 + 1), wl = floor(ideal) made odd by subtracting 1,
// wu = wl + 2, m = (12·sigma² − 3·wl² − 12·wl − 9) / (−4·wl − 4) rounded half
// away from zero; pass i takes wl when i < m, else wu. (3.01 → 5, 7, 7;
// 4 → 7, 7, 9; 10 → 19, 19, 21.)
std::array<int, 3> boxSizes(double sigma);

// In place; values holds W·H·channels floats. sigma must not be NaN or
// infinite.
void blurF(std::span<float> values, int W, int H, int channels, double sigma);

// Several arrays of one size blurred with one sigma: the same bits as blurF
// on each in turn. The box branch shares the threads out over all of them
// together, each array's share by its work. The arrays must not overlap.
//
// With make, the array's image is not values but rows made on request:
// make(y, x0, x1, dst) writes the values of row y, pixels [x0, x1)
// (channels floats each), to dst. The blurred image is written over values,
// whose old contents are not read. A row may be asked for more than once,
// and from any thread. Rows made where they are read stay in that core's
// cache; an array filled by another pass first had to move between cores.
using RowMaker = std::function<void(int y, int x0, int x1, float* dst)>;
struct BlurArray {
  std::span<float> values;
  int channels = 1;
  const RowMaker* make = nullptr;
};
void blurFs(std::span<const BlurArray> arrays, int W, int H, double sigma);

// A new byte array: a copy when sigma ≤ 0, W ≤ 0 or H ≤ 0; otherwise the bytes
// as floats through blurF, back with byteRound.
Bytes blurN(std::span<const std::uint8_t> pix, int W, int H, int channels, double sigma);

}  // namespace kivra::img
