// Making, filling, cropping, pasting, mirroring and colour conversions.
#include "engine/img/buffers.hpp"

#include <algorithm>
#include <cstring>

#include "engine/core/parallel.hpp"
#include "engine/img/check.hpp"
#include "engine/img/resample_rows.hpp"
#include "engine/core/simd.hpp"

namespace kivra::img {

namespace {

std::size_t pixelCount(int w, int h) { return static_cast<std::size_t>(std::max(w, 0)) * std::max(h, 0); }

}  // namespace

Bytes CopyBytes(const Bytes& b) {
  Bytes out(b.size());  // every byte copied below
  ParallelForItems(b.size(), 64, 2 * b.size(),
                   [&](std::size_t i, std::size_t e) { std::memcpy(out.data() + i, b.data() + i, e - i); });
  return out;
}

RGB NewRGB(int w, int h) {
  w = std::max(w, 0), h = std::max(h, 0);
  return RGB{w, h, Bytes(pixelCount(w, h) * 3, 0)};
}
Gray NewGray(int w, int h) {
  w = std::max(w, 0), h = std::max(h, 0);
  return Gray{w, h, Bytes(pixelCount(w, h), 0)};
}
Layer NewLayer(int w, int h) {
  w = std::max(w, 0), h = std::max(h, 0);
  return Layer{w, h, Bytes(pixelCount(w, h) * 4, 0)};
}

void RGB::Fill(std::array<std::uint8_t, 3> c) {
  checkPix(*this, "RGB::Fill");
  std::uint8_t* p = Pix.data();
  for (std::size_t i = 0, n = Pix.size(); i < n; i += 3) p[i] = c[0], p[i + 1] = c[1], p[i + 2] = c[2];
}

void Layer::Fill(RGBA c) {
  checkPix(*this, "Layer::Fill");
  std::uint32_t v;
  const std::uint8_t b[4] = {c.R, c.G, c.B, c.A};
  std::memcpy(&v, b, 4);
  std::uint8_t* p = Pix.data();
  for (std::size_t i = 0, n = Pix.size(); i < n; i += 4) std::memcpy(p + i, &v, 4);
}

RGB RGB::Crop(int x0, int y0, int x1, int y1) const {
  checkPix(*this, "RGB::Crop");
  // Sizes in 64 bits: x1 − x0 can exceed the range of int.
  const std::int64_t w64 = std::max<std::int64_t>(0, std::int64_t{x1} - x0);
  const std::int64_t h64 = std::max<std::int64_t>(0, std::int64_t{y1} - y0);
  checkSize(w64, h64, "RGB::Crop");
  RGB out = NewRGB(static_cast<int>(w64), static_cast<int>(h64));
  // The part of the crop rectangle that lies inside the source.
  const std::int64_t sx0 = std::max<std::int64_t>(x0, 0), sx1 = std::min<std::int64_t>(std::int64_t{x0} + w64, W);
  const std::int64_t sy0 = std::max<std::int64_t>(y0, 0), sy1 = std::min<std::int64_t>(std::int64_t{y0} + h64, H);
  if (sx0 >= sx1 || sy0 >= sy1) return out;
  const std::size_t rowBytes = static_cast<std::size_t>(sx1 - sx0) * 3;
  const int rows = static_cast<int>(sy1 - sy0);
  ParallelFor(rows, 2 * rowBytes * static_cast<std::size_t>(rows), [&](int b, int e) {
    for (std::int64_t y = sy0 + b; y < sy0 + e; ++y) {
      const std::uint8_t* src = Pix.data() + (static_cast<std::size_t>(y) * W + static_cast<std::size_t>(sx0)) * 3;
      std::uint8_t* dst =
          out.Pix.data() + (static_cast<std::size_t>(y - y0) * out.W + static_cast<std::size_t>(sx0 - x0)) * 3;
      std::memcpy(dst, src, rowBytes);
    }
  });
  return out;
}

void RGB::Paste(const RGB& src, int x, int y) {
  checkPix(*this, "RGB::Paste");
  checkPix(src, "RGB::Paste");
  const std::int64_t dx0 = std::max<std::int64_t>(x, 0), dx1 = std::min<std::int64_t>(std::int64_t{x} + src.W, W);
  const std::int64_t dy0 = std::max<std::int64_t>(y, 0), dy1 = std::min<std::int64_t>(std::int64_t{y} + src.H, H);
  if (dx0 >= dx1 || dy0 >= dy1) return;
  const std::size_t rowBytes = static_cast<std::size_t>(dx1 - dx0) * 3;
  const int rows = static_cast<int>(dy1 - dy0);
  ParallelFor(rows, 2 * rowBytes * static_cast<std::size_t>(rows), [&](int b, int e) {
    for (std::int64_t dy = dy0 + b; dy < dy0 + e; ++dy) {
      const std::uint8_t* s =
          src.Pix.data() + (static_cast<std::size_t>(dy - y) * src.W + static_cast<std::size_t>(dx0 - x)) * 3;
      std::memcpy(Pix.data() + (static_cast<std::size_t>(dy) * W + static_cast<std::size_t>(dx0)) * 3, s, rowBytes);
    }
  });
}

namespace {

void flipRowScalar(const std::uint8_t* s, std::uint8_t* rowEnd, int n) {
  std::uint8_t* d = rowEnd;
  for (int x = 0; x < n; ++x, s += 3) {
    d -= 3;
    d[0] = s[0], d[1] = s[1], d[2] = s[2];
  }
}

#if KIVRA_X86
// Five pixels a step: the 15 bytes of pixels x..x+4, reversed pixel by pixel
// into bytes 1..15 of a vector, stored at one byte before their place. The
// stray first byte lands on the pixel written by the next step, so every
// store stays inside the row's own output and the order makes it right.
__attribute__((target("ssse3"))) void flipRowSsse3(const std::uint8_t* s, std::uint8_t* rowEnd, int n,
                                                   const std::uint8_t* srcEnd) {
  const __m128i reverse = _mm_setr_epi8(0, 12, 13, 14, 9, 10, 11, 6, 7, 8, 3, 4, 5, 0, 1, 2);
  std::uint8_t* d = rowEnd;
  int x = 0;
  // Room for the 16-byte load and one byte before the store.
  for (; x + 5 < n && s + 16 <= srcEnd; x += 5, s += 15) {
    d -= 15;
    __m128i v = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), reverse);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d - 1), v);
  }
  flipRowScalar(s, d, n - x);
}

// With VBMI: 64 pixels (192 bytes) a step. Output byte o of the step is
// byte o % 3 of source pixel 63 − o / 3; each of the three output vectors
// takes its bytes from a 128-byte window of the source (from bytes 64, 63
// and 0: the middle one reaches from byte 63 to 128) with one two-source
// byte permute. A 1080p frame on 1 / 4 threads (medians of 10, pinned):
// 0.098 / 0.069 ms, against 0.147 / 0.091 ms for the SSSE3 steps, whose
// 16-byte stores, one in four straddling a cache line, scale poorly.
struct FlipIndices {
  alignas(64) std::uint8_t v[3][64];
};

constexpr FlipIndices makeFlipIndices() {
  FlipIndices f{};
  constexpr int base[3] = {64, 63, 0};  // first source byte of each output vector's window
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 64; ++j) {
      const int o = 64 * k + j;
      f.v[k][j] = static_cast<std::uint8_t>(3 * (63 - o / 3) + o % 3 - base[k]);
    }
  return f;
}

constexpr FlipIndices flipIndices = makeFlipIndices();

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

KIVRA_TARGET_AVX512VBMI void flipRowVbmi(const std::uint8_t* s, std::uint8_t* rowEnd, int n,
                                         const std::uint8_t* srcEnd) {
  const __m512i i0 = _mm512_load_si512(flipIndices.v[0]), i1 = _mm512_load_si512(flipIndices.v[1]);
  const __m512i i2 = _mm512_load_si512(flipIndices.v[2]);
  std::uint8_t* d = rowEnd;
  int x = 0;
  for (; x + 64 <= n; x += 64, s += 192) {
    d -= 192;
    const __m512i v0 = _mm512_loadu_si512(s), v1 = _mm512_loadu_si512(s + 64), v2 = _mm512_loadu_si512(s + 128);
    const __m512i m0 = _mm512_loadu_si512(s + 63), m1 = _mm512_loadu_si512(s + 127);
    _mm512_storeu_si512(d, _mm512_permutex2var_epi8(v1, i0, v2));
    _mm512_storeu_si512(d + 64, _mm512_permutex2var_epi8(m0, i1, m1));
    _mm512_storeu_si512(d + 128, _mm512_permutex2var_epi8(v0, i2, v1));
  }
  flipRowSsse3(s, d, n - x, srcEnd);
}

#pragma GCC diagnostic pop
#endif

}  // namespace

void detail::FlipRowRGB(const std::uint8_t* s, std::uint8_t* d, int W, const std::uint8_t* srcEnd) {
  std::uint8_t* rowEnd = d + static_cast<std::size_t>(W) * 3;
#if KIVRA_X86
  if (useAvx512Vbmi()) {
    flipRowVbmi(s, rowEnd, W, srcEnd);
    return;
  }
  if (useSsse3()) {
    flipRowSsse3(s, rowEnd, W, srcEnd);
    return;
  }
#else
  (void)srcEnd;
#endif
  flipRowScalar(s, rowEnd, W);
}

Bytes detail::MirroredRGB(std::span<const std::uint8_t> pix, int W, int H) {
  Bytes out(pix.size());  // every byte written below
  const std::size_t row = static_cast<std::size_t>(W) * 3;
  const std::uint8_t* end = pix.data() + pix.size();
  ParallelFor(H, 2 * pix.size(), [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) FlipRowRGB(pix.data() + y * row, out.data() + y * row, W, end);
  });
  return out;
}

RGB RGB::FlipX() const {
  checkPix(*this, "RGB::FlipX");
  return RGB{W, H, detail::MirroredRGB(Pix, W, H)};
}

RGB RGB::FlipY() const {
  checkPix(*this, "RGB::FlipY");
  RGB out{W, H, Bytes(Pix.size())};  // every byte written below
  const std::size_t rowBytes = static_cast<std::size_t>(W) * 3;
  if (rowBytes == 0) return out;  // no pixels (and no buffers to copy between)
  ParallelFor(H, 2 * Pix.size(), [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y)
      std::memcpy(out.Pix.data() + static_cast<std::size_t>(H - 1 - y) * rowBytes, Pix.data() + y * rowBytes, rowBytes);
  });
  return out;
}

Gray RGB::Luma() const {
  checkPix(*this, "RGB::Luma");
  Gray out{W, H, Bytes(pixelCount(W, H))};  // every byte written below
  ParallelForItems(out.Pix.size(), 64, 4 * out.Pix.size(), [&](std::size_t b, std::size_t e) {
    const std::uint8_t* __restrict s = Pix.data() + 3 * b;
    std::uint8_t* __restrict d = out.Pix.data() + b;
    for (std::size_t i = 0; i < e - b; ++i, s += 3)
      d[i] = static_cast<std::uint8_t>((19595u * s[0] + 38470u * s[1] + 7471u * s[2] + 32768u) >> 16);
  });
  return out;
}

Layer RGB::ToLayer() const {
  checkPix(*this, "RGB::ToLayer");
  Layer out{W, H, Bytes(pixelCount(W, H) * 4)};  // every byte written below
  const std::size_t n = pixelCount(W, H);
  ParallelForItems(n, 64, 7 * n, [&](std::size_t b, std::size_t e) {
    const std::uint8_t* __restrict s = Pix.data() + 3 * b;
    std::uint8_t* __restrict d = out.Pix.data() + 4 * b;
    for (std::size_t i = 0; i < e - b; ++i, s += 3, d += 4) d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
  });
  return out;
}

}  // namespace kivra::img
