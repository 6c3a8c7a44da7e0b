// Internal to the img module: resampleN's passes with the vector lanes along
// the output row, for CPUs with AVX-512 byte permutes (VBMI) or AVX2.
//
// The horizontal pass computes 16 (AVX2: 8) neighbouring bytes of an output
// row at a time (interleaved channels: lane j is one channel of one output
// pixel). For each tap, one byte permute of a window of the source row (64
// bytes; AVX2: two windows of 16) brings every lane its source byte, which
// is widened to float, multiplied by the lane's weight and added; a lane
// with fewer taps than its neighbours gets weight 0 for the missing ones, at
// the end of its list, where adding +0 changes nothing. So each lane
// computes exactly the scalar sum, in tap order, with no transpose of rows
// into columns. The index and weight vectors are built once per (input,
// output, kernel, channels, instruction set) from the cached coefficients
// and cached beside them.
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
#include <span>
#include <vector>

#include "engine/img/resample.hpp"
#include "engine/core/simd.hpp"

namespace kivra::img::detail {

// Which instructions gather the lanes' bytes: AVX-512 VBMI (16 lanes from one
// 64-byte window) or AVX2 (8 lanes in two groups of 4, each from its own
// 16-byte window: the byte shuffle works within 128-bit halves).
enum class LaneKind { Vbmi, Avx2 };

// The lanes of one horizontal resampling (inW → outW pixels of ch channels).
// Block b is output bytes b·lanes … b·lanes + lanes − 1 of a row (the last
// block may be short). Group g of a block reads, at tap t, window bytes
// idx[b·lanes + j] of the window from base[b·groups + g] + t·ch, with
// weights w[wAt[b] + lanes·t + j] (j over the block's lanes). Where
// masked[b], the windows end at the row's end (the block's last windows
// would run past it). A block with taps[b] = 0 does not fit its windows
// (a strong reduction, or near the row's end without masked loads) and is
// computed lane by lane.
struct RowLanes {
  LaneKind kind = LaneKind::Vbmi;
  int lanes = 0, groups = 0;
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
// bounded like the coefficient cache (emptied when it holds more than 64).
// Thread-safe; entries never change.
std::shared_ptr<const RowLanes> rowLanesFor(int inW, int outW, int ch, const Kernel& kernel, LaneKind kind);

// Only where the lanes' instructions run (useAvx512Vbmi, useAvx2).
// Horizontal pass alone: rows y0 … y1 − 1 of src (h.inLen bytes each) into
// the same rows of dst (h.outLen bytes each).
// With mirrored (3 channels only), each source row is read as RGB::FlipX
// has it: the band mirrors the rows it reads into a few rows of its own,
// and the passes run on those, so the results are those of the mirrored
// image without a mirrored copy of it.
void horizontalRows(const std::uint8_t* src, int y0, int y1, std::uint8_t* dst, const RowLanes& h,
                    bool mirrored = false);
// Both passes: output rows o0 … o1 − 1 of dst from src, v being the vertical
// coefficients.
void fusedRows(const std::uint8_t* src, const RowLanes& h, const Coeffs& v, std::uint8_t* dst, int o0, int o1,
               bool mirrored = false);

// RGB::FlipX's step (buffers.cpp): the W pixels at s, mirrored, into d. The
// vector steps may read source bytes up to srcEnd (past the row, when the
// image goes on).
void FlipRowRGB(const std::uint8_t* s, std::uint8_t* d, int W, const std::uint8_t* srcEnd);
// The bytes of RGB::FlipX for W × H pixels.
Bytes MirroredRGB(std::span<const std::uint8_t> pix, int W, int H);

}  // namespace kivra::img::detail
