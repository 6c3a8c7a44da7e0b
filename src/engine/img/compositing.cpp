// Compositing and alpha. The byte loops come in two copies, SSE2 (baseline)
// and AVX2 (run time), computing exactly the scalar formulas of the header;
// the scalar form handles the tails and serves as the reading of each rule.
//
// Integer divisions by 255 in the vector loops use x / 255 = (x·0x8081) >> 23,
// exact for every 16-bit x.
#include "engine/img/compositing.hpp"

#include <algorithm>
#include <cstring>

#include "engine/core/numeric.hpp"
#include "engine/img/check.hpp"
#include "engine/img/simd.hpp"

namespace kivra::img {

namespace {

using simd::Avx2;
using simd::Sse2;

// ---------------------------------------------------------------- RGB::Over

// One layer pixel over one frame pixel.
inline void overPixel(std::uint8_t* d, const std::uint8_t* s) {
  const unsigned a = s[3];
  if (a == 0) return;
  if (a == 255) {
    d[0] = s[0], d[1] = s[1], d[2] = s[2];
    return;
  }
  const unsigned ia = 255 - a;
  for (int c = 0; c < 3; ++c) d[c] = static_cast<std::uint8_t>((s[c] * a + d[c] * ia + 127) / 255);
}

// Weather layers are mostly transparent: groups of pixels whose alphas are
// all 0 are skipped with one test.
void overRowSse2(std::uint8_t* d, const std::uint8_t* s, int n) {
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  int i = 0;
  for (; i + 8 <= n; i += 8, s += 32, d += 24) {
    __m128i v = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(v, alpha), _mm_setzero_si128())) == 0xFFFF) continue;
    for (int j = 0; j < 8; ++j) overPixel(d + 3 * j, s + 4 * j);
  }
  for (; i < n; ++i, s += 4, d += 3) overPixel(d, s);
}

KIVRA_TARGET_AVX2 void overRowAvx2(std::uint8_t* d, const std::uint8_t* s, int n) {
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  int i = 0;
  for (; i + 16 <= n; i += 16, s += 64, d += 48) {
    __m256i v = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 32)));
    if (_mm256_testz_si256(v, alpha)) continue;
    for (int j = 0; j < 16; ++j) overPixel(d + 3 * j, s + 4 * j);
  }
  for (; i < n; ++i, s += 4, d += 3) overPixel(d, s);
}

// ---------------------------------------------------------------- Layer::Over

inline void layerOverPixel(std::uint8_t* d, const std::uint8_t* s) {
  if (s[3] == 0) return;
  const float sa = static_cast<float>(s[3]) / 255.0f;
  const float da = static_cast<float>(d[3]) / 255.0f;
  const float oa = (1.0f - sa) * da + sa;
  for (int c = 0; c < 3; ++c) {
    float v = (static_cast<float>(s[c]) * sa + static_cast<float>(d[c]) * da * (1.0f - sa)) / oa;
    d[c] = byteRound(v);
  }
  d[3] = byteRound(oa * 255.0f);
}

void layerOverRowSse2(std::uint8_t* d, const std::uint8_t* s, int n) {
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  int i = 0;
  for (; i + 8 <= n; i += 8, s += 32, d += 32) {
    __m128i v = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(v, alpha), _mm_setzero_si128())) == 0xFFFF) continue;
    for (int j = 0; j < 8; ++j) layerOverPixel(d + 4 * j, s + 4 * j);
  }
  for (; i < n; ++i, s += 4, d += 4) layerOverPixel(d, s);
}

KIVRA_TARGET_AVX2 void layerOverRowAvx2(std::uint8_t* d, const std::uint8_t* s, int n) {
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  int i = 0;
  for (; i + 16 <= n; i += 16, s += 64, d += 64) {
    __m256i v = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 32)));
    if (_mm256_testz_si256(v, alpha)) continue;
    for (int j = 0; j < 16; ++j) layerOverPixel(d + 4 * j, s + 4 * j);
  }
  for (; i < n; ++i, s += 4, d += 4) layerOverPixel(d, s);
}

// The part of a w×h source placed at (x, y) that lands inside a W×H target:
// source columns [sx0, sx1) and rows [sy0, sy1).
struct Clip {
  int sx0, sx1, sy0, sy1;
  bool empty() const { return sx0 >= sx1 || sy0 >= sy1; }
};

Clip clipTo(int W, int H, int w, int h, int x, int y) {
  auto lo = [](int at) { return static_cast<int>(std::max<std::int64_t>(0, -std::int64_t{at})); };
  auto hi = [](int at, int size, int limit) {
    return static_cast<int>(std::min<std::int64_t>(size, std::int64_t{limit} - at));
  };
  return Clip{lo(x), hi(x, w, W), lo(y), hi(y, h, H)};
}

// ---------------------------------------------------------------- Composite

inline std::uint8_t compositeByte(int a, int b, int m) { return static_cast<std::uint8_t>(b + (m * (a - b) + 127) / 255); }

// In 16-bit lanes, with X = m·a + (255 − m)·b + 127 = 255·b + t where
// t = m·(a − b) + 127 is the numerator of the rule: b + trunc(t/255) is
// floor(X/255) when t ≥ 0 (and then at least b) and ceil(X/255) when t < 0
// (and then at most b). With r1 = floor(X/255) and r2 = ceil(X/255) ≥ r1 that
// is max(r1, min(r2, b)) in both cases, computed on bytes. X + 254 ≤ 65406
// fits in 16 bits.
inline void compositeWords(__m128i a, __m128i b, __m128i m, __m128i& r1, __m128i& r2) {
  const __m128i c255 = _mm_set1_epi16(255), magic = _mm_set1_epi16(static_cast<short>(0x8081));
  __m128i x = _mm_add_epi16(_mm_mullo_epi16(m, a), _mm_mullo_epi16(_mm_sub_epi16(c255, m), b));
  x = _mm_add_epi16(x, _mm_set1_epi16(127));
  r1 = _mm_srli_epi16(_mm_mulhi_epu16(x, magic), 7);
  r2 = _mm_srli_epi16(_mm_mulhi_epu16(_mm_add_epi16(x, _mm_set1_epi16(254)), magic), 7);
}

inline __m128i compositeBytes16(__m128i a, __m128i b, __m128i m) {
  const __m128i z = _mm_setzero_si128();
  __m128i lo1, lo2, hi1, hi2;
  compositeWords(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z), _mm_unpacklo_epi8(m, z), lo1, lo2);
  compositeWords(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z), _mm_unpackhi_epi8(m, z), hi1, hi2);
  return _mm_max_epu8(_mm_packus_epi16(lo1, hi1), _mm_min_epu8(_mm_packus_epi16(lo2, hi2), b));
}

void compositeSse2(const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* m, std::uint8_t* out,
                   std::size_t pixels) {
  std::size_t p = 0;
  // 16 pixels per step; SSE2 has no byte shuffle, so the mask is spread to
  // the three channels through a small buffer.
  alignas(16) std::uint8_t spread[16 * 3 + 4];
  for (; p + 16 <= pixels; p += 16) {
    for (int j = 0; j < 16; ++j) {
      std::uint32_t v = m[p + j] * 0x010101u;
      std::memcpy(spread + 3 * j, &v, 4);
    }
    for (int k = 0; k < 3; ++k) {
      std::size_t at = p * 3 + 16 * k;
      __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at));
      __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at));
      __m128i vm = _mm_load_si128(reinterpret_cast<const __m128i*>(spread + 16 * k));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), compositeBytes16(va, vb, vm));
    }
  }
  for (; p < pixels; ++p)
    for (int c = 0; c < 3; ++c) out[3 * p + c] = compositeByte(a[3 * p + c], b[3 * p + c], m[p]);
}

KIVRA_TARGET_AVX2 inline void compositeWords(__m256i a, __m256i b, __m256i m, __m256i& r1, __m256i& r2) {
  const __m256i c255 = _mm256_set1_epi16(255), magic = _mm256_set1_epi16(static_cast<short>(0x8081));
  __m256i x = _mm256_add_epi16(_mm256_mullo_epi16(m, a), _mm256_mullo_epi16(_mm256_sub_epi16(c255, m), b));
  x = _mm256_add_epi16(x, _mm256_set1_epi16(127));
  r1 = _mm256_srli_epi16(_mm256_mulhi_epu16(x, magic), 7);
  r2 = _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_add_epi16(x, _mm256_set1_epi16(254)), magic), 7);
}

KIVRA_TARGET_AVX2 inline __m256i compositeBytes32(__m256i a, __m256i b, __m256i m) {
  const __m256i z = _mm256_setzero_si256();
  // Unpacking and packing both work within 128-bit halves, so the bytes come
  // back in their order.
  __m256i lo1, lo2, hi1, hi2;
  compositeWords(_mm256_unpacklo_epi8(a, z), _mm256_unpacklo_epi8(b, z), _mm256_unpacklo_epi8(m, z), lo1, lo2);
  compositeWords(_mm256_unpackhi_epi8(a, z), _mm256_unpackhi_epi8(b, z), _mm256_unpackhi_epi8(m, z), hi1, hi2);
  return _mm256_max_epu8(_mm256_packus_epi16(lo1, hi1), _mm256_min_epu8(_mm256_packus_epi16(lo2, hi2), b));
}

KIVRA_TARGET_AVX2 void compositeAvx2(const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* m,
                                     std::uint8_t* out, std::size_t pixels) {
  // 32 pixels (96 bytes) per step. Byte i of each 32-byte block takes the
  // mask of pixel (32k + i) / 3; each block reads a 16-byte window of the
  // mask starting at pixel 0, 10 or 21 of the step, copied to both halves.
  alignas(32) static constexpr std::uint8_t pattern[3][32] = {
      {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10},
      {0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10, 10, 11},
      {0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10, 10}};
  static constexpr int window[3] = {0, 10, 21};
  __m256i shuf[3];
  for (int k = 0; k < 3; ++k) shuf[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(pattern[k]));
  std::size_t p = 0;
  // The last window reads 16 mask bytes from pixel 21 of the step.
  for (; p + 37 <= pixels; p += 32) {
    for (int k = 0; k < 3; ++k) {
      std::size_t at = p * 3 + 32 * k;
      __m256i w = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(m + p + window[k])));
      __m256i vm = _mm256_shuffle_epi8(w, shuf[k]);
      __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + at));
      __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + at));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + at), compositeBytes32(va, vb, vm));
    }
  }
  for (; p < pixels; ++p)
    for (int c = 0; c < 3; ++c) out[3 * p + c] = compositeByte(a[3 * p + c], b[3 * p + c], m[p]);
}

// ---------------------------------------------------------------- Blend

void blendSse2(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out, std::size_t n, float alpha) {
  using V = Sse2;
  const V::F k = V::set1(alpha);
  std::size_t i = 0;
  for (; i + 4 * V::N <= n; i += 4 * V::N) {
    V::F r[4];
    for (int j = 0; j < 4; ++j) {
      V::F fa = V::loadBytes(a + i + j * V::N), fb = V::loadBytes(b + i + j * V::N);
      r[j] = V::add(fa, V::mul(V::sub(fb, fa), k));
    }
    V::storeBytes4(out + i, r[0], r[1], r[2], r[3]);
  }
  for (; i < n; ++i) out[i] = byteRound(static_cast<float>(a[i]) + static_cast<float>(b[i] - a[i]) * alpha);
}

KIVRA_TARGET_AVX2 void blendAvx2(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out, std::size_t n,
                                 float alpha) {
  using V = Avx2;
  const V::F k = V::set1(alpha);
  std::size_t i = 0;
  for (; i + 4 * V::N <= n; i += 4 * V::N) {
    V::F r[4];
    for (int j = 0; j < 4; ++j) {
      V::F fa = V::loadBytes(a + i + j * V::N), fb = V::loadBytes(b + i + j * V::N);
      r[j] = V::add(fa, V::mul(V::sub(fb, fa), k));
    }
    V::storeBytes4(out + i, r[0], r[1], r[2], r[3]);
  }
  for (; i < n; ++i) out[i] = byteRound(static_cast<float>(a[i]) + static_cast<float>(b[i] - a[i]) * alpha);
}

// ---------------------------------------------------------------- premultiply

inline void premultiplyPixel(std::uint8_t* d, const std::uint8_t* s) {
  const unsigned a = s[3];
  for (int c = 0; c < 3; ++c) d[c] = static_cast<std::uint8_t>((s[c] * a + 127) / 255);
  d[3] = s[3];
}

// Four pixels in 16-bit lanes: each colour word times its pixel's alpha.
inline __m128i premultiplyWords(__m128i v) {
  const __m128i keep = _mm_setr_epi16(0, 0, 0, -1, 0, 0, 0, -1);
  __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xFF), 0xFF);
  __m128i x = _mm_add_epi16(_mm_mullo_epi16(v, a), _mm_set1_epi16(127));
  x = _mm_srli_epi16(_mm_mulhi_epu16(x, _mm_set1_epi16(static_cast<short>(0x8081))), 7);
  return _mm_or_si128(_mm_andnot_si128(keep, x), _mm_and_si128(keep, v));
}

void premultiplySse2(const std::uint8_t* s, std::uint8_t* d, std::size_t pixels) {
  const __m128i z = _mm_setzero_si128();
  std::size_t p = 0;
  for (; p + 4 <= pixels; p += 4) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * p));
    __m128i r = _mm_packus_epi16(premultiplyWords(_mm_unpacklo_epi8(v, z)), premultiplyWords(_mm_unpackhi_epi8(v, z)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * p), r);
  }
  for (; p < pixels; ++p) premultiplyPixel(d + 4 * p, s + 4 * p);
}

KIVRA_TARGET_AVX2 inline __m256i premultiplyWords(__m256i v) {
  const __m256i keep = _mm256_setr_epi16(0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1);
  __m256i a = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(v, 0xFF), 0xFF);
  __m256i x = _mm256_add_epi16(_mm256_mullo_epi16(v, a), _mm256_set1_epi16(127));
  x = _mm256_srli_epi16(_mm256_mulhi_epu16(x, _mm256_set1_epi16(static_cast<short>(0x8081))), 7);
  return _mm256_or_si256(_mm256_andnot_si256(keep, x), _mm256_and_si256(keep, v));
}

KIVRA_TARGET_AVX2 void premultiplyAvx2(const std::uint8_t* s, std::uint8_t* d, std::size_t pixels) {
  const __m256i z = _mm256_setzero_si256();
  std::size_t p = 0;
  for (; p + 8 <= pixels; p += 8) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * p));
    __m256i r = _mm256_packus_epi16(premultiplyWords(_mm256_unpacklo_epi8(v, z)),
                                    premultiplyWords(_mm256_unpackhi_epi8(v, z)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * p), r);
  }
  for (; p < pixels; ++p) premultiplyPixel(d + 4 * p, s + 4 * p);
}

// ---------------------------------------------------------------- unpremultiply

inline void unpremultiplyPixel(std::uint8_t* p) {
  const unsigned a = p[3];
  if (a == 255) return;
  if (a == 0) {
    p[0] = p[1] = p[2] = 0;
    return;
  }
  for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::min(255u, (p[c] * 255u + a / 2) / a));
}

// In the vector loops the integer quotient q = n / A (n = c·255 + A/2 below
// 2^16, 1 ≤ A ≤ 254) is the integer part of the single-precision n / A: both
// are exact in float, the true quotient is either an integer or at least 1/A
// below the next one, and the division's rounding error is below 2^-16.
// A = 255 gives c itself; A = 0 is masked to 0; the alpha lane is kept.
inline __m128i unpremultiplyLanes(__m128i v) {
  __m128i a = _mm_shuffle_epi32(v, 0xFF);
  __m128i n = _mm_add_epi32(_mm_sub_epi32(_mm_slli_epi32(v, 8), v), _mm_srli_epi32(a, 1));
  __m128 q = _mm_min_ps(_mm_div_ps(_mm_cvtepi32_ps(n), _mm_cvtepi32_ps(a)), _mm_set1_ps(255.0f));
  __m128i r = _mm_andnot_si128(_mm_cmpeq_epi32(a, _mm_setzero_si128()), _mm_cvttps_epi32(q));
  const __m128i keep = _mm_setr_epi32(0, 0, 0, -1);
  return _mm_or_si128(_mm_andnot_si128(keep, r), _mm_and_si128(keep, v));
}

void unpremultiplySse2(std::uint8_t* p, std::size_t pixels) {
  const __m128i z = _mm_setzero_si128();
  std::size_t i = 0;
  for (; i + 4 <= pixels; i += 4) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * i));
    __m128i lo = _mm_unpacklo_epi8(v, z), hi = _mm_unpackhi_epi8(v, z);
    __m128i r0 = unpremultiplyLanes(_mm_unpacklo_epi16(lo, z)), r1 = unpremultiplyLanes(_mm_unpackhi_epi16(lo, z));
    __m128i r2 = unpremultiplyLanes(_mm_unpacklo_epi16(hi, z)), r3 = unpremultiplyLanes(_mm_unpackhi_epi16(hi, z));
    __m128i r = _mm_packus_epi16(_mm_packs_epi32(r0, r1), _mm_packs_epi32(r2, r3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 4 * i), r);
  }
  for (; i < pixels; ++i) unpremultiplyPixel(p + 4 * i);
}

KIVRA_TARGET_AVX2 inline __m256i unpremultiplyLanes(__m256i v) {
  __m256i a = _mm256_shuffle_epi32(v, 0xFF);
  __m256i n = _mm256_add_epi32(_mm256_sub_epi32(_mm256_slli_epi32(v, 8), v), _mm256_srli_epi32(a, 1));
  __m256 q = _mm256_min_ps(_mm256_div_ps(_mm256_cvtepi32_ps(n), _mm256_cvtepi32_ps(a)), _mm256_set1_ps(255.0f));
  __m256i r = _mm256_andnot_si256(_mm256_cmpeq_epi32(a, _mm256_setzero_si256()), _mm256_cvttps_epi32(q));
  const __m256i keep = _mm256_setr_epi32(0, 0, 0, -1, 0, 0, 0, -1);
  return _mm256_or_si256(_mm256_andnot_si256(keep, r), _mm256_and_si256(keep, v));
}

KIVRA_TARGET_AVX2 void unpremultiplyAvx2(std::uint8_t* p, std::size_t pixels) {
  std::size_t i = 0;
  for (; i + 8 <= pixels; i += 8) {
    const __m128i* s = reinterpret_cast<const __m128i*>(p + 4 * i);
    __m128i v0 = _mm_loadu_si128(s), v1 = _mm_loadu_si128(s + 1);
    __m256i r0 = unpremultiplyLanes(_mm256_cvtepu8_epi32(v0));
    __m256i r1 = unpremultiplyLanes(_mm256_cvtepu8_epi32(_mm_srli_si128(v0, 8)));
    __m256i r2 = unpremultiplyLanes(_mm256_cvtepu8_epi32(v1));
    __m256i r3 = unpremultiplyLanes(_mm256_cvtepu8_epi32(_mm_srli_si128(v1, 8)));
    __m256i x = _mm256_packus_epi16(_mm256_packs_epi32(r0, r1), _mm256_packs_epi32(r2, r3));
    x = _mm256_permutevar8x32_epi32(x, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 4 * i), x);
  }
  for (; i < pixels; ++i) unpremultiplyPixel(p + 4 * i);
}

}  // namespace

void RGB::Over(const Layer& layer, int x, int y) {
  checkPix(*this, "RGB::Over");
  checkPix(layer, "RGB::Over");
  const Clip c = clipTo(W, H, layer.W, layer.H, x, y);
  if (c.empty()) return;
  auto row = simd::useAvx2() ? overRowAvx2 : overRowSse2;
  for (int ly = c.sy0; ly < c.sy1; ++ly) {
    std::uint8_t* d = Pix.data() + (static_cast<std::size_t>(y + ly) * W + static_cast<std::size_t>(x + c.sx0)) * 3;
    const std::uint8_t* s = layer.Pix.data() + (static_cast<std::size_t>(ly) * layer.W + c.sx0) * 4;
    row(d, s, c.sx1 - c.sx0);
  }
}

void Layer::Over(const Layer& src, int x, int y) {
  checkPix(*this, "Layer::Over");
  checkPix(src, "Layer::Over");
  const Clip c = clipTo(W, H, src.W, src.H, x, y);
  if (c.empty()) return;
  auto row = simd::useAvx2() ? layerOverRowAvx2 : layerOverRowSse2;
  for (int ly = c.sy0; ly < c.sy1; ++ly) {
    std::uint8_t* d = Pix.data() + (static_cast<std::size_t>(y + ly) * W + static_cast<std::size_t>(x + c.sx0)) * 4;
    const std::uint8_t* s = src.Pix.data() + (static_cast<std::size_t>(ly) * src.W + c.sx0) * 4;
    row(d, s, c.sx1 - c.sx0);
  }
}

RGB Composite(const RGB& a, const RGB& b, const Gray& mask) {
  checkSameSize(a, b, "Composite");
  checkSameSize(a, mask, "Composite");
  RGB out{a.W, a.H, Bytes(a.Pix.size())};
  auto run = simd::useAvx2() ? compositeAvx2 : compositeSse2;
  run(a.Pix.data(), b.Pix.data(), mask.Pix.data(), out.Pix.data(), mask.Pix.size());
  return out;
}

RGB Blend(const RGB& a, const RGB& b, double alpha) {
  checkSameSize(a, b, "Blend");
  RGB out{a.W, a.H, Bytes(a.Pix.size())};
  auto run = simd::useAvx2() ? blendAvx2 : blendSse2;
  run(a.Pix.data(), b.Pix.data(), out.Pix.data(), a.Pix.size(), static_cast<float>(alpha));
  return out;
}

Bytes premultiply(std::span<const std::uint8_t> pix) {
  Bytes out(pix.size());
  auto run = simd::useAvx2() ? premultiplyAvx2 : premultiplySse2;
  run(pix.data(), out.data(), pix.size() / 4);
  return out;
}

void unpremultiply(std::span<std::uint8_t> pix) {
  auto run = simd::useAvx2() ? unpremultiplyAvx2 : unpremultiplySse2;
  run(pix.data(), pix.size() / 4);
}

}  // namespace kivra::img
