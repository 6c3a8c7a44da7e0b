// Compositing and alpha. The byte loops come in two copies, SSE2 (baseline)
// and AVX2 (run time), and Composite and the exact Blend in a third, AVX-512
// (run time), as does RGB::Over (AVX-512 with VBMI byte permutes): a 1080p
// frame's three buffers sit in the cache, so the loops
// are bound by their instructions, not by memory (bench_threads, one
// thread: Composite 0.84 → 0.62 ms, Blend 0.54 → 0.52 ms), computing exactly the scalar formulas of the header;
// the scalar form handles the tails and serves as the reading of each rule.
//
// Integer divisions by 255 in the vector loops use x / 255 = (x·0x8081) >> 23,
// exact for every 16-bit x.
#include "engine/img/compositing.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "engine/core/numeric.hpp"
#include "engine/core/parallel.hpp"
#include "engine/img/check.hpp"
#include "engine/core/simd.hpp"

namespace kivra::img {

namespace {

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

// Four layer pixels over four frame pixels, all at once: the formula needs no
// special cases (alpha 0 gives (c·255 + 127) / 255 = c, alpha 255 gives
// c_layer). f holds the 12 frame bytes and 4 more, which get alpha 0 and so
// come back unchanged; the 16 bytes are stored back.
KIVRA_TARGET_AVX2 inline void overFour(std::uint8_t* d, const std::uint8_t* s) {
  const __m128i z = _mm_setzero_si128();
  const __m128i colourOf = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m128i alphaOf = _mm_setr_epi8(3, 3, 3, 7, 7, 7, 11, 11, 11, 15, 15, 15, -1, -1, -1, -1);
  const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
  const __m128i c = _mm_shuffle_epi8(l, colourOf), a = _mm_shuffle_epi8(l, alphaOf);
  const __m128i c255 = _mm_set1_epi16(255), c127 = _mm_set1_epi16(127);
  const __m128i magic = _mm_set1_epi16(static_cast<short>(0x8081));
  auto half = [&](__m128i cw, __m128i aw, __m128i fw) KIVRA_TARGET_AVX2 {
    __m128i x = _mm_add_epi16(_mm_mullo_epi16(cw, aw), _mm_mullo_epi16(fw, _mm_sub_epi16(c255, aw)));
    return _mm_srli_epi16(_mm_mulhi_epu16(_mm_add_epi16(x, c127), magic), 7);
  };
  __m128i lo = half(_mm_unpacklo_epi8(c, z), _mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(f, z));
  __m128i hi = half(_mm_unpackhi_epi8(c, z), _mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(f, z));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(lo, hi));
}

KIVRA_TARGET_AVX2 void overRowAvx2(std::uint8_t* d, const std::uint8_t* s, int n) {
  const __m256i alpha8 = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  const __m128i alpha4 = _mm256_castsi256_si128(alpha8);
  int i = 0;
  // Each four-pixel step reads and rewrites 16 frame bytes: stop while 2
  // pixels remain. Sixteen empty pixels are skipped with one test.
  for (; i + 18 <= n; i += 16, s += 64, d += 48) {
    __m256i v = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 32)));
    if (_mm256_testz_si256(v, alpha8)) continue;
    for (int j = 0; j < 4; ++j)
      if (!_mm_testz_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * j)), alpha4))
        overFour(d + 12 * j, s + 16 * j);
  }
  for (; i + 6 <= n; i += 4, s += 16, d += 12)
    if (!_mm_testz_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), alpha4)) overFour(d, s);
  for (; i < n; ++i, s += 4, d += 3) overPixel(d, s);
}

// GCC 12's AVX-512 intrinsics start from _mm512_undefined_*(), which its
// own -Wuninitialized then reports at every use (GCC bug 105593).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// With byte permutes across two registers (VBMI), 64 pixels a step: the
// layer's 256 bytes are four vectors, the frame's 192 bytes three, and each
// frame vector takes its colour and alpha bytes from two neighbouring layer
// vectors with one permute each. The rule of overFour, in 16-bit lanes as
// Composite computes it: pmaddubsw multiplies the pair (a, 255 − a) with
// (c − 128, f − 128) and adds, giving a·c + (255 − a)·f − 32640 (never
// saturated); adding 32767 gives the numerator, below 2^16.
//
// bench_threads BM_TOverRain (a rain layer over a 1080p frame): 0.61 → 0.145
// ms on one thread, 0.172 → 0.078 ms on four, where the floor of the same
// bytes in place (BM_TLayerOntoFrame) is 0.082. Testing each frame vector's
// 21 alphas for empty as well, to skip its store, cost more in mispredicted
// branches than it saved (0.078 → 0.097 ms on four threads).
struct OverBytes {
  alignas(64) std::uint8_t colour[3][64], alpha[3][64];  // [frame vector]: byte of layer vectors k, k + 1
};

constexpr OverBytes makeOverBytes() {
  OverBytes t{};
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 64; ++j) {
      const int q = 64 * k + j, pixel = q / 3;
      t.colour[k][j] = static_cast<std::uint8_t>(4 * pixel + q % 3 - 64 * k);
      t.alpha[k][j] = static_cast<std::uint8_t>(4 * pixel + 3 - 64 * k);
    }
  return t;
}

constexpr OverBytes overBytes = makeOverBytes();

KIVRA_TARGET_AVX512VBMI void overRowAvx512(std::uint8_t* d, const std::uint8_t* s, int n) {
  const __m512i alpha = _mm512_set1_epi32(static_cast<int>(0xFF000000u));
  const __m512i flip = _mm512_set1_epi8(static_cast<char>(0x80)), ones = _mm512_set1_epi8(static_cast<char>(0xFF));
  const __m512i toX = _mm512_set1_epi16(32767), magic = _mm512_set1_epi16(static_cast<short>(0x8081));
  __m512i colourOf[3], alphaOf[3];
  for (int k = 0; k < 3; ++k) {
    colourOf[k] = _mm512_load_si512(overBytes.colour[k]);
    alphaOf[k] = _mm512_load_si512(overBytes.alpha[k]);
  }
  auto div255 = [&](__m512i x) KIVRA_TARGET_AVX512VBMI { return _mm512_srli_epi16(_mm512_mulhi_epu16(x, magic), 7); };
  int i = 0;
  for (; i + 64 <= n; i += 64, s += 256, d += 192) {
    const __m512i l[4] = {_mm512_loadu_si512(s), _mm512_loadu_si512(s + 64), _mm512_loadu_si512(s + 128),
                          _mm512_loadu_si512(s + 192)};
    // 64 empty pixels are skipped with one test.
    const __m512i any = _mm512_or_si512(_mm512_or_si512(l[0], l[1]), _mm512_or_si512(l[2], l[3]));
    if (_mm512_test_epi32_mask(any, alpha) == 0) continue;
    for (int k = 0; k < 3; ++k) {
      const __m512i a = _mm512_permutex2var_epi8(l[k], alphaOf[k], l[k + 1]);
      const __m512i c = _mm512_xor_si512(_mm512_permutex2var_epi8(l[k], colourOf[k], l[k + 1]), flip);
      const __m512i f = _mm512_xor_si512(_mm512_loadu_si512(d + 64 * k), flip);
      const __m512i ia = _mm512_xor_si512(a, ones);
      const __m512i lo = _mm512_maddubs_epi16(_mm512_unpacklo_epi8(a, ia), _mm512_unpacklo_epi8(c, f));
      const __m512i hi = _mm512_maddubs_epi16(_mm512_unpackhi_epi8(a, ia), _mm512_unpackhi_epi8(c, f));
      _mm512_storeu_si512(d + 64 * k,
                          _mm512_packus_epi16(div255(_mm512_add_epi16(lo, toX)), div255(_mm512_add_epi16(hi, toX))));
    }
  }
  overRowAvx2(d, s, n - i);
}

#pragma GCC diagnostic pop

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

// The same rule in 16-bit lanes, with the products from one instruction:
// pmaddubsw multiplies the unsigned pair (m, 255 − m) with the signed pair
// (a − 128, b − 128) and adds, giving m·a + (255 − m)·b − 32640, within
// ±32640 so never saturated; adding 32767 gives X (mod 2^16).
KIVRA_TARGET_AVX2 inline __m256i compositeBytes32(__m256i a, __m256i b, __m256i m) {
  const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
  const __m256i sa = _mm256_xor_si256(a, flip), sb = _mm256_xor_si256(b, flip);
  const __m256i mi = _mm256_xor_si256(m, _mm256_set1_epi8(static_cast<char>(0xFF)));  // 255 − m
  const __m256i magic = _mm256_set1_epi16(static_cast<short>(0x8081));
  const __m256i toX = _mm256_set1_epi16(32767), toX254 = _mm256_set1_epi16(static_cast<short>(32767 + 254));
  // Unpacking and packing both work within 128-bit halves, so the bytes come
  // back in their order.
  const __m256i ylo = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(m, mi), _mm256_unpacklo_epi8(sa, sb));
  const __m256i yhi = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(m, mi), _mm256_unpackhi_epi8(sa, sb));
  auto div255 = [&](__m256i x) KIVRA_TARGET_AVX2 { return _mm256_srli_epi16(_mm256_mulhi_epu16(x, magic), 7); };
  const __m256i r1 = _mm256_packus_epi16(div255(_mm256_add_epi16(ylo, toX)), div255(_mm256_add_epi16(yhi, toX)));
  const __m256i r2 = _mm256_packus_epi16(div255(_mm256_add_epi16(ylo, toX254)), div255(_mm256_add_epi16(yhi, toX254)));
  return _mm256_max_epu8(r1, _mm256_min_epu8(r2, b));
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

// GCC 12's AVX-512 intrinsics start from _mm512_undefined_*(), which its
// own -Wuninitialized then reports at every use (GCC bug 105593).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// The AVX2 rule on 64-byte vectors, 64 pixels (192 bytes) per step. The
// (m, 255 − m) byte pairs come from 32 mask bytes read at pixel 0, 21 or 42
// of the step, widened to words and moved into the unpacked byte order with
// word permutes (vpermw), so that the step needs half the instructions of
// two AVX2 steps.
struct CompositeWordOrder {
  alignas(64) std::uint16_t lo[3][32], hi[3][32];  // [block]: source word of each unpacked word
};

constexpr CompositeWordOrder makeCompositeWordOrder() {
  CompositeWordOrder o{};
  constexpr int window[3] = {0, 21, 42};
  for (int k = 0; k < 3; ++k)
    for (int w = 0; w < 32; ++w) {
      // unpacklo takes bytes 0..7 of each 128-bit lane, unpackhi bytes 8..15.
      const int lane = w / 8, at = w % 8;
      o.lo[k][w] = static_cast<std::uint16_t>((64 * k + 16 * lane + at) / 3 - window[k]);
      o.hi[k][w] = static_cast<std::uint16_t>((64 * k + 16 * lane + 8 + at) / 3 - window[k]);
    }
  return o;
}

constexpr CompositeWordOrder compositeWordOrder = makeCompositeWordOrder();

KIVRA_TARGET_AVX512 void compositeAvx512(const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* m,
                                         std::uint8_t* out, std::size_t pixels) {
  static constexpr int window[3] = {0, 21, 42};
  const __m512i flip = _mm512_set1_epi8(static_cast<char>(0x80));
  const __m512i c255 = _mm512_set1_epi16(255);
  const __m512i magic = _mm512_set1_epi16(static_cast<short>(0x8081));
  const __m512i toX = _mm512_set1_epi16(32767), toX254 = _mm512_set1_epi16(static_cast<short>(32767 + 254));
  __m512i lo[3], hi[3];
  for (int k = 0; k < 3; ++k) {
    lo[k] = _mm512_load_si512(compositeWordOrder.lo[k]);
    hi[k] = _mm512_load_si512(compositeWordOrder.hi[k]);
  }
  auto div255 = [&](__m512i x) KIVRA_TARGET_AVX512 { return _mm512_srli_epi16(_mm512_mulhi_epu16(x, magic), 7); };
  std::size_t p = 0;
  // The last window reads 32 mask bytes from pixel 42 of the step.
  for (; p + 74 <= pixels; p += 64) {
    for (int k = 0; k < 3; ++k) {
      const std::size_t at = p * 3 + 64 * k;
      const __m512i mw = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + p + window[k])));
      const __m512i pairs = _mm512_or_si512(mw, _mm512_slli_epi16(_mm512_sub_epi16(c255, mw), 8));  // (m, 255 − m)
      const __m512i va = _mm512_loadu_si512(a + at), vb = _mm512_loadu_si512(b + at);
      const __m512i sa = _mm512_xor_si512(va, flip), sb = _mm512_xor_si512(vb, flip);
      const __m512i ylo = _mm512_maddubs_epi16(_mm512_permutexvar_epi16(lo[k], pairs), _mm512_unpacklo_epi8(sa, sb));
      const __m512i yhi = _mm512_maddubs_epi16(_mm512_permutexvar_epi16(hi[k], pairs), _mm512_unpackhi_epi8(sa, sb));
      const __m512i r1 = _mm512_packus_epi16(div255(_mm512_add_epi16(ylo, toX)), div255(_mm512_add_epi16(yhi, toX)));
      const __m512i r2 =
          _mm512_packus_epi16(div255(_mm512_add_epi16(ylo, toX254)), div255(_mm512_add_epi16(yhi, toX254)));
      _mm512_storeu_si512(out + at, _mm512_max_epu8(r1, _mm512_min_epu8(r2, vb)));
    }
  }
  compositeAvx2(a + 3 * p, b + 3 * p, m + p, out + 3 * p, pixels - p);
}

#pragma GCC diagnostic pop

// ---------------------------------------------------------------- Blend

// The single-precision rule, byte by byte.
inline std::uint8_t blendByte(std::uint8_t a, std::uint8_t b, float alpha) {
  return byteRound(static_cast<float>(a) + static_cast<float>(b - a) * alpha);
}

// The rule in integers, where that is provably the same. With d = b − a and
// p = float(d·alpha), write p + 0.5 = g + h (g an integer, 0 ≤ h < 1). The
// float sum a + p cannot round below the half-integer a + g − 0.5 (it is
// representable and not above the exact sum), and rounds up to a + g + 0.5
// only if the exact sum is within half a unit (2^-17 below 256) of it. So
// unless h > 1 − 2^-16, the result is a + g for every a, limited to 0..255
// (larger sums are 255 both ways). g depends on d only; blendPlan looks for a
// fixed point with g = (d·M + C) >> 21 for all 511 values of d, M the nearest
// integer to alpha·2^21 and C solved from the 511 inequalities. When some d is
// too close or no C fits, the float loop does the work.
struct BlendPlan {
  bool exact = false;
  std::int16_t mHigh = 0, mLow = 0;  // M = 128·mHigh + mLow, 0 ≤ mLow < 128
  std::int32_t c = 0;
};

constexpr int blendShift = 21;

BlendPlan blendPlan(float alpha) {
  // |alpha| < 2 keeps |d·M| below 2^30 and mHigh within 16 bits.
  if (!(std::fabs(alpha) < 2.0f)) return {};
  const auto m = static_cast<std::int64_t>(std::llround(static_cast<double>(alpha) * (1 << blendShift)));
  std::int64_t lo = INT32_MIN, hi = INT32_MAX;
  for (int d = -255; d <= 255; ++d) {
    const double p = static_cast<float>(static_cast<float>(d) * alpha);
    const double g = std::floor(p + 0.5), h = p + 0.5 - g;
    if (h > 1 - 1.0 / 65536) return {};
    // g·2^21 ≤ d·M + C < (g + 1)·2^21
    const auto gi = static_cast<std::int64_t>(g);
    lo = std::max(lo, gi * (1 << blendShift) - d * m);
    hi = std::min(hi, (gi + 1) * (1 << blendShift) - 1 - d * m);
  }
  if (lo > hi) return {};
  const std::int64_t high = floorDiv(m, 128);
  return {true, static_cast<std::int16_t>(high), static_cast<std::int16_t>(m - 128 * high), static_cast<std::int32_t>(lo)};
}

inline std::uint8_t blendByteExact(std::uint8_t a, std::uint8_t b, const BlendPlan& plan) {
  const std::int32_t d = b - a, m = 128 * plan.mHigh + plan.mLow;
  return static_cast<std::uint8_t>(std::clamp(a + ((d * m + plan.c) >> blendShift), 0, 255));
}

namespace base {
using V = simd::Sse2;
#define KIVRA_KERNEL
#define KIVRA_BLEND_FLOAT 1
#include "engine/img/compositing_simd.inc"
#undef KIVRA_BLEND_FLOAT
#undef KIVRA_KERNEL
}  // namespace base

namespace avx2 {
using V = simd::Avx2;
#define KIVRA_KERNEL KIVRA_TARGET_AVX2
#define KIVRA_BLEND_FLOAT 1
#include "engine/img/compositing_simd.inc"
#undef KIVRA_BLEND_FLOAT
#undef KIVRA_KERNEL
}  // namespace avx2

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// The AVX-512 copy has the integer rule only (Blend in single precision
// runs the AVX2 loop there).
namespace avx512 {
using V = simd::Avx512;
#define KIVRA_KERNEL KIVRA_TARGET_AVX512
#define KIVRA_BLEND_FLOAT 0
#include "engine/img/compositing_simd.inc"
#undef KIVRA_BLEND_FLOAT
#undef KIVRA_KERNEL
}  // namespace avx512
#pragma GCC diagnostic pop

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
  auto row = simd::useAvx512Vbmi() ? overRowAvx512 : simd::useAvx2() ? overRowAvx2 : overRowSse2;
  const std::size_t work = static_cast<std::size_t>(c.sy1 - c.sy0) * static_cast<std::size_t>(c.sx1 - c.sx0) * 7;
  ParallelFor(c.sy1 - c.sy0, work, [&](int b, int e) {
    for (int ly = c.sy0 + b; ly < c.sy0 + e; ++ly) {
      std::uint8_t* d = Pix.data() + (static_cast<std::size_t>(y + ly) * W + static_cast<std::size_t>(x + c.sx0)) * 3;
      const std::uint8_t* s = layer.Pix.data() + (static_cast<std::size_t>(ly) * layer.W + c.sx0) * 4;
      row(d, s, c.sx1 - c.sx0);
    }
  });
}

void Layer::Over(const Layer& src, int x, int y) {
  checkPix(*this, "Layer::Over");
  checkPix(src, "Layer::Over");
  const Clip c = clipTo(W, H, src.W, src.H, x, y);
  if (c.empty()) return;
  auto row = simd::useAvx2() ? layerOverRowAvx2 : layerOverRowSse2;
  const std::size_t work = static_cast<std::size_t>(c.sy1 - c.sy0) * static_cast<std::size_t>(c.sx1 - c.sx0) * 8;
  ParallelFor(c.sy1 - c.sy0, work, [&](int b, int e) {
    for (int ly = c.sy0 + b; ly < c.sy0 + e; ++ly) {
      std::uint8_t* d = Pix.data() + (static_cast<std::size_t>(y + ly) * W + static_cast<std::size_t>(x + c.sx0)) * 4;
      const std::uint8_t* s = src.Pix.data() + (static_cast<std::size_t>(ly) * src.W + c.sx0) * 4;
      row(d, s, c.sx1 - c.sx0);
    }
  });
}

RGB Composite(const RGB& a, const RGB& b, const Gray& mask) {
  checkSameSize(a, b, "Composite");
  checkSameSize(a, mask, "Composite");
  RGB out{a.W, a.H, Bytes(a.Pix.size())};
  const std::uint8_t *pa = a.Pix.data(), *pb = b.Pix.data(), *pm = mask.Pix.data();
  std::uint8_t* po = out.Pix.data();
  ParallelForItems(mask.Pix.size(), 64, 10 * mask.Pix.size(), [&](std::size_t i, std::size_t e) {
    CompositePixels(pa + 3 * i, pb + 3 * i, pm + i, po + 3 * i, e - i);
  });
  return out;
}

void CompositePixels(const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* mask, std::uint8_t* out,
                     std::size_t pixels) {
  auto run = simd::useAvx512() ? compositeAvx512 : simd::useAvx2() ? compositeAvx2 : compositeSse2;
  run(a, b, mask, out, pixels);
}

BlendBytes::BlendBytes(double alpha) : f_(static_cast<float>(alpha)) {
  const BlendPlan plan = blendPlan(f_);
  exact_ = plan.exact, mHigh_ = plan.mHigh, mLow_ = plan.mLow, c_ = plan.c;
}

void BlendBytes::operator()(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out, std::size_t n) const {
  if (exact_) {
    const BlendPlan plan{true, mHigh_, mLow_, c_};
    auto run = simd::useAvx512() ? avx512::blendExact : simd::useAvx2() ? avx2::blendExact : base::blendExact;
    run(a, b, out, n, plan);
  } else {
    auto run = simd::useAvx2() ? avx2::blendFloat : base::blendFloat;
    run(a, b, out, n, f_);
  }
}

RGB Blend(const RGB& a, const RGB& b, double alpha) {
  checkSameSize(a, b, "Blend");
  RGB out{a.W, a.H, Bytes(a.Pix.size())};
  const BlendBytes blend(alpha);
  const std::uint8_t *pa = a.Pix.data(), *pb = b.Pix.data();
  std::uint8_t* po = out.Pix.data();
  const std::size_t n = a.Pix.size();
  ParallelForItems(n, 64, 3 * n, [&](std::size_t i, std::size_t e) { blend(pa + i, pb + i, po + i, e - i); });
  return out;
}

RGB BlendRow(const RGB& a, std::span<const std::uint8_t> row, double alpha) {
  checkPix(a, "BlendRow");
  const std::size_t len = static_cast<std::size_t>(a.W) * RGB::Channels;
  if (row.size() != len) imagingBug("BlendRow", "row does not match the width");
  RGB out{a.W, a.H, Bytes(a.Pix.size())};
  const float f = static_cast<float>(alpha);
  const bool wide = simd::useAvx2();
  const std::uint8_t *pa = a.Pix.data(), *pr = row.data();
  std::uint8_t* po = out.Pix.data();
  // Row bands; the row itself stays in the first-level cache.
  if (const BlendPlan plan = blendPlan(f); plan.exact) {
    auto run = simd::useAvx512() ? avx512::blendExact : wide ? avx2::blendExact : base::blendExact;
    ParallelFor(a.H, 2 * a.Pix.size(), [&](int y0, int y1) {
      for (std::size_t y = static_cast<std::size_t>(y0); y < static_cast<std::size_t>(y1); ++y)
        run(pa + y * len, pr, po + y * len, len, plan);
    });
  } else {
    auto run = wide ? avx2::blendFloat : base::blendFloat;
    ParallelFor(a.H, 2 * a.Pix.size(), [&](int y0, int y1) {
      for (std::size_t y = static_cast<std::size_t>(y0); y < static_cast<std::size_t>(y1); ++y)
        run(pa + y * len, pr, po + y * len, len, f);
    });
  }
  return out;
}

Bytes premultiply(std::span<const std::uint8_t> pix) {
  Bytes out(pix.size());
  auto run = simd::useAvx2() ? premultiplyAvx2 : premultiplySse2;
  const std::uint8_t* s = pix.data();
  std::uint8_t* d = out.data();
  ParallelForItems(pix.size() / 4, 16, 2 * pix.size(),
                   [&](std::size_t i, std::size_t e) { run(s + 4 * i, d + 4 * i, e - i); });
  return out;
}

void unpremultiply(std::span<std::uint8_t> pix) {
  auto run = simd::useAvx2() ? unpremultiplyAvx2 : unpremultiplySse2;
  std::uint8_t* p = pix.data();
  ParallelForItems(pix.size() / 4, 16, 2 * pix.size(), [&](std::size_t i, std::size_t e) { run(p + 4 * i, e - i); });
}

}  // namespace kivra::img
