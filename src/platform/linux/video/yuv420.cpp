#include "platform/linux/video/yuv420.hpp"

namespace kivra::video {
namespace {

// Fixed point with 16 fraction bits. Y' = 16 + 219/255 · (Kr·R + Kg·G + Kb·B)
// with Kr = 0.2126, Kb = 0.0722; the three weights sum to 219/255 · 65536
// rounded, so white gives 235 and black 16 exactly.
constexpr int yR = 11966, yG = 40254, yB = 4064;
// Cb = 128 + 112/255 · (B − Y)/(1 − Kb) and Cr = 128 + 112/255 · (R − Y)/(1 − Kr),
// applied to the sum of four pixels, so each weight carries a further 1/4
// (2^14 in place of 2^16). Each row of weights sums to 0, so greys get 128.
constexpr int cbB = 7196, cbR = -1649, cbG = -(cbB + cbR);  // cbR = −Kr/(1−Kb)·cbB
constexpr int crR = 7196, crB = -660, crG = -(crR + crB);   // crB = −Kb/(1−Kr)·crR
constexpr int half = 1 << 15;
constexpr int yOffset = (16 << 16) + half, cOffset = (128 << 16) + half;

inline std::uint8_t luma(const std::uint8_t* p) {
  return static_cast<std::uint8_t>((yR * p[0] + yG * p[1] + yB * p[2] + yOffset) >> 16);
}

}  // namespace

void RGBToYUV420(const std::uint8_t* rgb, int w, int h, const PlanesYUV420& out) {
  const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(w) * 3;
  for (int y = 0; y < h; y += 2) {
    const std::uint8_t* r0 = rgb + y * stride;
    const std::uint8_t* r1 = r0 + stride;
    std::uint8_t* y0 = out.Y + y * out.YStride;
    std::uint8_t* y1 = y0 + out.YStride;
    std::uint8_t* u = out.U + (y / 2) * out.UStride;
    std::uint8_t* v = out.V + (y / 2) * out.VStride;
    for (int x = 0; x < w; ++x) {
      y0[x] = luma(r0 + 3 * x);
      y1[x] = luma(r1 + 3 * x);
    }
    for (int cx = 0; cx < w / 2; ++cx) {
      const std::uint8_t* a = r0 + 6 * cx;
      const std::uint8_t* b = r1 + 6 * cx;
      const int sr = a[0] + a[3] + b[0] + b[3];
      const int sg = a[1] + a[4] + b[1] + b[4];
      const int sb = a[2] + a[5] + b[2] + b[5];
      // Both sums stay within 16..240 · 2^16 + half, so the shift never sees a
      // negative number.
      u[cx] = static_cast<std::uint8_t>((cbR * sr + cbG * sg + cbB * sb + cOffset) >> 16);
      v[cx] = static_cast<std::uint8_t>((crR * sr + crG * sg + crB * sb + cOffset) >> 16);
    }
  }
}

}  // namespace kivra::video
