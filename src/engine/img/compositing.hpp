// Mixing frames and alpha premultiplication. RGB::Over and Layer::Over (laying
// a layer over a frame or another layer) are declared with the buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/img/buffers.hpp"

namespace kivra::img {

// a where the mask is 255, b where it is 0: for each byte, with m the mask
// value of its pixel, out = b + (m·(a − b) + 127) / 255 in signed integers,
// the division truncating toward zero. The truncation is kept on purpose: a
// full mask over a darker a lands one above a in most cases (a = 0, b = 255,
// m = 255 gives 1; a = 100, b = 101 gives 101). a, b and mask have one size.
RGB Composite(const RGB& a, const RGB& b, const Gray& mask);

// The Composite rule on `pixels` pixels of interleaved RGB bytes, for callers
// that make their inputs band by band. out may be b (in place); it must not
// overlap a or mask otherwise.
void CompositePixels(const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* mask, std::uint8_t* out,
                     std::size_t pixels);

// a + (b − a)·alpha per byte, in single precision (alpha rounded to float
// first; the difference of two bytes is exact), then byteRound. alpha 0 gives
// a, 1 gives b. a and b have one size.
RGB Blend(const RGB& a, const RGB& b, double alpha);

// The Blend rule for one alpha on n bytes, worked out once for many calls:
// out[i] from a[i] and b[i]. out may be a or b (in place).
class BlendBytes {
 public:
  explicit BlendBytes(double alpha);
  void operator()(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out, std::size_t n) const;

 private:
  float f_;
  bool exact_ = false;
  std::int16_t mHigh_ = 0, mLow_ = 0;
  std::int32_t c_ = 0;
};

// Blend(a, b, alpha) for a b whose every row is `row` (a.W·3 bytes), such as
// a plain colour: the same bytes, without making or reading a whole b.
RGB BlendRow(const RGB& a, std::span<const std::uint8_t> row, double alpha);

// The bytes of a Layer with each colour channel made (c·A + 127) / 255; A is
// kept.
Bytes premultiply(std::span<const std::uint8_t> pix);

// In place, on the bytes of a Layer: A = 0 gives colour 0, 0, 0; A = 255 is
// left alone; otherwise each channel becomes min(255, (c·255 + A/2) / A) with
// integer divisions.
void unpremultiply(std::span<std::uint8_t> pix);

}  // namespace kivra::img
