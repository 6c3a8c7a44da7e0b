// RGB to 8-bit 4:2:0 Y'CbCr with the BT.709 matrix in limited range (Y' 16..235,
// Cb and Cr 16..240), the form H.264 players expect for HD video. Each chroma
// sample is the mean of the 2×2 pixels it covers; sizes are even.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kivra::video {

struct PlanesYUV420 {
  std::uint8_t* Y;
  std::ptrdiff_t YStride;
  std::uint8_t* U;
  std::ptrdiff_t UStride;
  std::uint8_t* V;
  std::ptrdiff_t VStride;
};

// rgb holds w×h pixels, 3 bytes each, rows packed; w and h are even.
void RGBToYUV420(const std::uint8_t* rgb, int w, int h, const PlanesYUV420& out);

}  // namespace kivra::video
