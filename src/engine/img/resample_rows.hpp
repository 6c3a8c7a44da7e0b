// Internal to the img module: resampleN's passes for CPUs with AVX-512 byte
// permutes (VBMI), with the vector lanes along the output row.
//
// The horizontal pass computes 16 neighbouring bytes of an output row at a
// time (interleaved channels: lane j is one channel of one output pixel). For
// each tap, one byte permute of a 64-byte window of the source row brings
// every lane its source byte, which is widened to float, multiplied by the
// lane's weight and added; a lane with fewer taps than its neighbours gets
// weight 0 for the missing ones, at the end of its list, where adding
// +0 changes nothing. So each lane computes exactly the scalar sum, in tap
// order, with no transpose of rows into columns. The index and weight
// vectors are built once per (input, output, kernel, channels) from the
// cached coefficients and cached beside them.
//
// When both axes change, the passes run fused in bands of output rows: the
// intermediate rows a band needs are computed into a small ring (as the
// floats of their rounded bytes, which is what the vertical pass multiplies)
// and the vertical sums read them there, so the 8-bit intermediate never
// goes through memory. A band computes its own intermediate rows; rows that
// two bands both need are computed twice, to the same bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/img/resample.hpp"
#include "engine/img/simd.hpp"

namespace kivra::img::detail {

// The lanes of one horizontal resampling (inW → outW pixels of ch channels).
// Block b is output bytes 16b … 16b + 15 of a row (the last block may be
// short). A block's lanes read, at tap t, window bytes idx[16b + j] of the
// 64 source bytes from base[b] + t·ch, with weights w[wAt[b] + 16t + j].
// Where masked[b], the windows end at the row's end (the block's last
// windows would run past it). A block with taps[b] = 0 does not fit a window
// (a strong reduction) and is computed lane by lane.
struct RowLanes {
  int ch = 0;
  int inLen = 0;   // bytes per source row
  int outLen = 0;  // bytes per output row
  int blocks = 0;
  std::vector<std::int32_t> base, taps, wAt;
  std::vector<std::uint8_t> idx, masked;
  simd::AlignedFloats w;
  std::shared_ptr<const Coeffs> coeffs;
  // False when too many blocks need the lane-by-lane path for this one to pay.
  bool usable = false;
};

// The lanes for inW → outW with ch channels, from a process-wide cache
// bounded like the coefficient cache. Thread-safe; entries never change.
std::shared_ptr<const RowLanes> rowLanesFor(int inW, int outW, int ch, const Kernel& kernel);

// Only where useAvx512Vbmi().
// Horizontal pass alone: rows y0 … y1 − 1 of src (h.inLen bytes each) into
// the same rows of dst (h.outLen bytes each).
void horizontalRowsVbmi(const std::uint8_t* src, int y0, int y1, std::uint8_t* dst, const RowLanes& h);
// Both passes: output rows o0 … o1 − 1 of dst from src, v being the vertical
// coefficients.
void fusedRowsVbmi(const std::uint8_t* src, const RowLanes& h, const Coeffs& v, std::uint8_t* dst, int o0, int o1);

}  // namespace kivra::img::detail
