// The loops are written once as plain inline bodies; GCC vectorises each body
// for the function it is inlined into, once for baseline x86-64 and once for
// AVX2. Others are written with intrinsics instead: the tint with SSSE3 byte
// shuffles (GCC's own splitting of RGB into channels is slow); the unsharp
// loop, which works in double precision, which GCC does not vectorise from
// bytes, and the screen in 16-bit lanes, both written once in
// graphics_simd.inc against the vector back ends (engine/core/simd.hpp) and
// included for SSE2, AVX2 and AVX-512; the bright pass and the byte map.
//
// The real-valued factors of the rules are replaced by integer forms that
// give the same integers for every byte value (the tests walk all of them):
//   pyRound(2.2·d)              = (22·d + 5) / 10   (2.2·d is never a half)
//   255 − trunc(2.7·q)          = (2559 − 27·q) / 10 for 2559 − 27·q ≥ 0
//   pyRound(280 − 1.8·q)        = (2805 − 18·q) / 10 for 2805 − 18·q ≥ 0
// and x / 255 = (x·32897) >> 23 for 0 ≤ x < 65536.
#include "engine/scene/graphics_loops.hpp"

#include <algorithm>

#include "engine/core/cpu.hpp"
#include "engine/core/numeric.hpp"
#include "engine/core/parallel.hpp"
#include "engine/core/vector_path.hpp"
#include "engine/core/simd.hpp"

#if !KIVRA_X86
#error "the graphics loops are written for x86-64 (SSE2 baseline, AVX2 at run time)"
#endif
#include <immintrin.h>

namespace kivra::scene::loops {

namespace {


KIVRA_INLINE unsigned div255(unsigned x) { return (x * 32897u) >> 23; }

// ---- tint

KIVRA_INLINE int tintWeight(int b, int r) { return std::min(220, (22 * std::max(b - r, 0) + 5) / 10); }

KIVRA_INLINE std::uint8_t tintByte(int c, int s, int w) {
  const int m = std::clamp(c + s, 0, 255);
  const int t = (m - c) * w + 127;  // |t| ≤ 255·220 + 127
  const int q = static_cast<int>(div255(static_cast<unsigned>(t < 0 ? -t : t)));
  return static_cast<std::uint8_t>(c + (t < 0 ? -q : q));  // truncation toward zero
}

KIVRA_INLINE void tintBody(std::uint8_t* __restrict pix, std::size_t n, int s0, int s1, int s2) {
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t* p = pix + 3 * i;
    const int r = p[0], g = p[1], b = p[2];
    const int w = tintWeight(b, r);
    p[0] = tintByte(r, s0, w);
    p[1] = tintByte(g, s1, w);
    p[2] = tintByte(b, s2, w);
  }
}

void tintBase(std::uint8_t* pix, std::size_t n, int s0, int s1, int s2) { tintBody(pix, n, s0, s1, s2); }

// With SSSE3: 16 pixels at a time, split into R, G and B with byte shuffles,
// computed in 16-bit lanes and joined again. Per channel, with up = max(s, 0)
// and down = max(−s, 0), m − c is min(up, 255 − c) − min(down, c), only one
// of which is not 0, and the rule's truncating division becomes
// (min(up, 255 − c)·w + 127)/255 − max(min(down, c)·w − 127, 0)/255.
// (22·d + 5)/10 = mulhi(22·d + 5, 6554) for 22·d + 5 ≤ 5615.
#define KIVRA_TARGET_SSSE3 __attribute__((target("ssse3")))

struct ShuffleMasks {
  alignas(16) std::uint8_t split[3][3][16];  // [channel][source block]
  alignas(16) std::uint8_t join[3][3][16];   // [target block][channel]
};

constexpr ShuffleMasks makeShuffleMasks() {
  ShuffleMasks m{};
  for (int c = 0; c < 3; ++c)
    for (int s = 0; s < 3; ++s)
      for (int j = 0; j < 16; ++j) {
        const int from = 3 * j + c - 16 * s;  // byte of block s holding channel c of pixel j
        m.split[c][s][j] = from >= 0 && from < 16 ? static_cast<std::uint8_t>(from) : 0x80;
        const int at = 16 * s + j;  // byte at of the 48, from channel at % 3 of pixel at / 3
        m.join[s][c][j] = at % 3 == c ? static_cast<std::uint8_t>(at / 3) : 0x80;
      }
  return m;
}

constexpr ShuffleMasks shuffleMasks = makeShuffleMasks();

KIVRA_TARGET_SSSE3 KIVRA_INLINE __m128i mask(const std::uint8_t* m) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(m));
}

// The 16 pixels at p (48 bytes) as one vector per channel, and back.
KIVRA_TARGET_SSSE3 KIVRA_INLINE void splitPixels(const std::uint8_t* p, __m128i plane[3]) {
  const __m128i q[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)),
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32))};
  for (int c = 0; c < 3; ++c)
    plane[c] = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(q[0], mask(shuffleMasks.split[c][0])),
                                         _mm_shuffle_epi8(q[1], mask(shuffleMasks.split[c][1]))),
                            _mm_shuffle_epi8(q[2], mask(shuffleMasks.split[c][2])));
}

KIVRA_TARGET_SSSE3 KIVRA_INLINE void joinPixels(const __m128i plane[3], std::uint8_t* p) {
  for (int s = 0; s < 3; ++s) {
    const __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(plane[0], mask(shuffleMasks.join[s][0])),
                                                _mm_shuffle_epi8(plane[1], mask(shuffleMasks.join[s][1]))),
                                   _mm_shuffle_epi8(plane[2], mask(shuffleMasks.join[s][2])));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16 * s), v);
  }
}

KIVRA_TARGET_SSSE3 KIVRA_INLINE __m128i div255Words(__m128i x) {
  return _mm_srli_epi16(_mm_mulhi_epu16(x, _mm_set1_epi16(static_cast<short>(0x8081))), 7);
}

KIVRA_TARGET_SSSE3 KIVRA_INLINE __m128i tintWords(__m128i c, __m128i up, __m128i down, __m128i w) {
  const __m128i rise = _mm_min_epi16(up, _mm_sub_epi16(_mm_set1_epi16(255), c));
  const __m128i fall = _mm_min_epi16(down, c);
  const __m128i plus = div255Words(_mm_add_epi16(_mm_mullo_epi16(rise, w), _mm_set1_epi16(127)));
  const __m128i minus = div255Words(_mm_subs_epu16(_mm_mullo_epi16(fall, w), _mm_set1_epi16(127)));
  return _mm_sub_epi16(_mm_add_epi16(c, plus), minus);
}

KIVRA_TARGET_SSSE3 void tintSsse3(std::uint8_t* pix, std::size_t n, int s0, int s1, int s2) {
  const __m128i z = _mm_setzero_si128();
  const int shift[3] = {s0, s1, s2};
  __m128i up[3], down[3];
  for (int c = 0; c < 3; ++c) {
    up[c] = _mm_set1_epi16(static_cast<short>(std::max(shift[c], 0)));
    down[c] = _mm_set1_epi16(static_cast<short>(std::max(-shift[c], 0)));
  }
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    std::uint8_t* p = pix + 3 * i;
    __m128i plane[3];
    splitPixels(p, plane);
    __m128i half[2][3];
    for (int h = 0; h < 2; ++h) {
      __m128i c16[3];
      for (int c = 0; c < 3; ++c) c16[c] = h ? _mm_unpackhi_epi8(plane[c], z) : _mm_unpacklo_epi8(plane[c], z);
      const __m128i d = _mm_subs_epu16(c16[2], c16[0]);  // max(B − R, 0)
      const __m128i t = _mm_add_epi16(_mm_mullo_epi16(d, _mm_set1_epi16(22)), _mm_set1_epi16(5));
      const __m128i w = _mm_min_epi16(_mm_mulhi_epu16(t, _mm_set1_epi16(6554)), _mm_set1_epi16(220));
      for (int c = 0; c < 3; ++c) half[h][c] = tintWords(c16[c], up[c], down[c], w);
    }
    __m128i out[3];
    for (int c = 0; c < 3; ++c) out[c] = _mm_packus_epi16(half[0][c], half[1][c]);
    joinPixels(out, p);
  }
  tintBody(pix + 3 * i, n - i, s0, s1, s2);
}

// ---- floor weights

struct FloorConstants {
  int h0, hq, v0;
};

FloorConstants constantsOf(Floor floor) {
  return floor == Floor::Mirror ? FloorConstants{2805, 18, 120} : FloorConstants{2559, 27, 160};
}

KIVRA_INLINE int hueOf(int q, int h0, int hq) {
  return std::min(255, static_cast<int>(static_cast<unsigned>(std::max(h0 - hq * q, 0)) / 10u));
}

KIVRA_INLINE int valueOf(int l, int v0) { return std::clamp(5 * l - v0, 0, 255); }

KIVRA_INLINE void floorBody(const std::uint8_t* __restrict pix, const std::uint8_t* __restrict position,
                            std::uint8_t* __restrict out, std::size_t n, int h0, int hq, int v0) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = pix + 3 * i;
    const int R = p[0], G = p[1], B = p[2];
    const int l = static_cast<int>((19595u * R + 38470u * G + 7471u * B + 32768u) >> 16);
    const int q = std::max(R, std::max(G, B)) - std::min(R, std::min(G, B));
    const unsigned h = static_cast<unsigned>(hueOf(q, h0, hq));
    const unsigned v = static_cast<unsigned>(valueOf(l, v0));
    out[i] = static_cast<std::uint8_t>(div255(v * div255(h * position[i])));
  }
}

void floorBase(const std::uint8_t* pix, const std::uint8_t* position, std::uint8_t* out, std::size_t n, int h0, int hq,
               int v0) {
  floorBody(pix, position, out, n, h0, hq, v0);
}
KIVRA_TARGET_AVX2 void floorAvx2(const std::uint8_t* pix, const std::uint8_t* position, std::uint8_t* out,
                                 std::size_t n, int h0, int hq, int v0) {
  floorBody(pix, position, out, n, h0, hq, v0);
}

// With AVX-512: 16 pixels a step in 32-bit lanes. One 64-byte load, its
// dwords 3k..3k+3 moved into 128-bit lane k (4 pixels each), and one byte
// shuffle per channel puts the R, G or B byte of each pixel into its own
// lane; the rule follows in integers, with q / 10 = (q·6554) >> 16 for the
// numerators here (at most 2805; exact up to 16388).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

KIVRA_TARGET_AVX512 void floorAvx512(const std::uint8_t* pix, const std::uint8_t* position, std::uint8_t* out,
                                     std::size_t n, int h0, int hq, int v0) {
  const __m512i spread = _mm512_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6, 6, 7, 8, 9, 9, 10, 11, 12);
  __m512i channel[3];
  for (int c = 0; c < 3; ++c)
    channel[c] = _mm512_broadcast_i32x4(_mm_setr_epi8(static_cast<char>(c), -1, -1, -1, static_cast<char>(3 + c), -1,
                                                      -1, -1, static_cast<char>(6 + c), -1, -1, -1,
                                                      static_cast<char>(9 + c), -1, -1, -1));
  const __m512i kr = _mm512_set1_epi32(19595), kg = _mm512_set1_epi32(38470), kb = _mm512_set1_epi32(7471);
  const __m512i round = _mm512_set1_epi32(32768), zero = _mm512_setzero_si512(), c255 = _mm512_set1_epi32(255);
  const __m512i H0 = _mm512_set1_epi32(h0), HQ = _mm512_set1_epi32(hq), V0 = _mm512_set1_epi32(v0);
  const __m512i tenth = _mm512_set1_epi32(6554), magic = _mm512_set1_epi32(32897);
  std::size_t i = 0;
  // The load reads 64 bytes from pixel i: 22 pixels must remain.
  for (; i + 22 <= n; i += 16) {
    const __m512i src = _mm512_permutexvar_epi32(spread, _mm512_loadu_si512(pix + 3 * i));
    const __m512i R = _mm512_shuffle_epi8(src, channel[0]);
    const __m512i G = _mm512_shuffle_epi8(src, channel[1]);
    const __m512i B = _mm512_shuffle_epi8(src, channel[2]);
    __m512i l = _mm512_add_epi32(_mm512_mullo_epi32(R, kr), _mm512_mullo_epi32(G, kg));
    l = _mm512_srli_epi32(_mm512_add_epi32(_mm512_add_epi32(l, _mm512_mullo_epi32(B, kb)), round), 16);
    const __m512i q = _mm512_sub_epi32(_mm512_max_epi32(R, _mm512_max_epi32(G, B)),
                                       _mm512_min_epi32(R, _mm512_min_epi32(G, B)));
    const __m512i hn = _mm512_max_epi32(_mm512_sub_epi32(H0, _mm512_mullo_epi32(HQ, q)), zero);
    const __m512i h = _mm512_min_epi32(_mm512_srli_epi32(_mm512_mullo_epi32(hn, tenth), 16), c255);
    const __m512i v = _mm512_min_epi32(_mm512_max_epi32(_mm512_sub_epi32(_mm512_mullo_epi32(l, _mm512_set1_epi32(5)), V0), zero), c255);
    const __m512i p = _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(position + i)));
    const __m512i hp = _mm512_srli_epi32(_mm512_mullo_epi32(_mm512_mullo_epi32(h, p), magic), 23);
    const __m512i r = _mm512_srli_epi32(_mm512_mullo_epi32(_mm512_mullo_epi32(v, hp), magic), 23);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm512_cvtepi32_epi8(r));
  }
  floorAvx2(pix + 3 * i, position + i, out + i, n - i, h0, hq, v0);
}

#pragma GCC diagnostic pop

// ---- unsharp

KIVRA_INLINE std::uint8_t unsharpByte(int o, int b, double k, int threshold) {
  const int d = o - b;
  if (d < threshold && -d < threshold) return static_cast<std::uint8_t>(o);
  return byteRound(o + k * d);
}

void unsharpTail(const std::uint8_t* o, const std::uint8_t* b, std::uint8_t* out, std::size_t n, double k,
                 int threshold) {
  for (std::size_t i = 0; i < n; ++i) out[i] = unsharpByte(o[i], b[i], k, threshold);
}

// ---- screen

// (255 − f)·(255 − g) + 127 ≤ 65152 fits a 16-bit lane, and x / 255 =
// mulhi(x, 0x8081) >> 7 for every such x (the tests walk all 65536 pairs).
KIVRA_INLINE std::uint8_t screenByte(unsigned f, unsigned g) {
  return static_cast<std::uint8_t>(255u - ((255u - f) * (255u - g) + 127u) / 255u);
}

void screenTail(const std::uint8_t* f, std::uint8_t* g, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) g[i] = screenByte(f[i], g[i]);
}

namespace base {
using V = simd::Sse2;
#define KIVRA_KERNEL
#include "engine/scene/graphics_simd.inc"
#undef KIVRA_KERNEL
}  // namespace base

namespace avx2 {
using V = simd::Avx2;
#define KIVRA_KERNEL KIVRA_TARGET_AVX2
#include "engine/scene/graphics_simd.inc"
#undef KIVRA_KERNEL
}  // namespace avx2

// GCC 12's AVX-512 intrinsics start from _mm512_undefined_*(), which its
// own -Wuninitialized then reports at every use (GCC bug 105593).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
namespace avx512 {
using V = simd::Avx512;
#define KIVRA_KERNEL KIVRA_TARGET_AVX512
#include "engine/scene/graphics_simd.inc"
#undef KIVRA_KERNEL
}  // namespace avx512
#pragma GCC diagnostic pop

// ---- bright pass

KIVRA_INLINE void brightBody(std::uint8_t* __restrict pix, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t* c = pix + 3 * i;
    const unsigned l = (19595u * c[0] + 38470u * c[1] + 7471u * c[2] + 32768u) >> 16;
    const unsigned f = static_cast<unsigned>(std::max(0, 3 * static_cast<int>(l) - 510));
    for (int j = 0; j < 3; ++j) c[j] = static_cast<std::uint8_t>((f * c[j] + 127u) / 255u);
  }
}

void brightBase(std::uint8_t* pix, std::size_t n) { brightBody(pix, n); }

// With AVX2: 16 pixels a step, split into R, G and B with the tint's byte
// shuffles; the luma in 32-bit lanes, f·c + 127 ≤ 65152 in 16-bit lanes and
// divided by 255 as mulhi(x, 0x8081) >> 7; joined again.
KIVRA_TARGET_AVX2 void brightAvx2(std::uint8_t* pix, std::size_t n) {
  const __m256i kr = _mm256_set1_epi32(19595), kg = _mm256_set1_epi32(38470), kb = _mm256_set1_epi32(7471);
  const __m256i round = _mm256_set1_epi32(32768), c510 = _mm256_set1_epi32(510), zero = _mm256_setzero_si256();
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    std::uint8_t* p = pix + 3 * i;
    __m128i plane[3];
    splitPixels(p, plane);
    __m256i f[2];
    for (int h = 0; h < 2; ++h) {
      __m256i part[3];
      for (int c = 0; c < 3; ++c) part[c] = _mm256_cvtepu8_epi32(h ? _mm_srli_si128(plane[c], 8) : plane[c]);
      __m256i l = _mm256_add_epi32(_mm256_mullo_epi32(part[0], kr), _mm256_mullo_epi32(part[1], kg));
      l = _mm256_srli_epi32(_mm256_add_epi32(_mm256_add_epi32(l, _mm256_mullo_epi32(part[2], kb)), round), 16);
      f[h] = _mm256_max_epi32(_mm256_sub_epi32(_mm256_add_epi32(l, _mm256_add_epi32(l, l)), c510), zero);
    }
    const __m256i f16 = _mm256_permute4x64_epi64(_mm256_packs_epi32(f[0], f[1]), 0xD8);
    __m128i out[3];
    for (int c = 0; c < 3; ++c) {
      const __m256i x =
          _mm256_add_epi16(_mm256_mullo_epi16(f16, _mm256_cvtepu8_epi16(plane[c])), _mm256_set1_epi16(127));
      const __m256i v = _mm256_srli_epi16(_mm256_mulhi_epu16(x, _mm256_set1_epi16(static_cast<short>(0x8081))), 7);
      out[c] = _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08));
    }
    joinPixels(out, p);
  }
  brightBody(pix + 3 * i, n - i);
}

// ---- byte maps

void mapBase(std::uint8_t* p, std::size_t n, const std::uint8_t* table) {
  for (std::size_t i = 0; i < n; ++i) p[i] = table[p[i]];
}

// With VBMI: the 256-byte table in four vectors; two-source byte permutes
// look up the low 7 bits in each half, the top bit picks the half.
KIVRA_TARGET_AVX512VBMI void mapVbmi(std::uint8_t* p, std::size_t n, const std::uint8_t* table) {
  const __m512i t0 = _mm512_loadu_si512(table), t1 = _mm512_loadu_si512(table + 64);
  const __m512i t2 = _mm512_loadu_si512(table + 128), t3 = _mm512_loadu_si512(table + 192);
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    const __m512i x = _mm512_loadu_si512(p + i);
    const __m512i lo = _mm512_permutex2var_epi8(t0, x, t1), hi = _mm512_permutex2var_epi8(t2, x, t3);
    _mm512_storeu_si512(p + i, _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), lo, hi));
  }
  mapBase(p + i, n - i, table);
}

#pragma GCC diagnostic pop

}  // namespace

// Each loop in bands of whole vector steps.

void tintPixels(std::uint8_t* pix, std::size_t n, const std::array<int, 3>& shift) {
  auto run = useSsse3() ? tintSsse3 : tintBase;
  ParallelForItems(n, 64, 6 * n, [&](std::size_t b, std::size_t e) { run(pix + 3 * b, e - b, shift[0], shift[1], shift[2]); });
}

void floorWeights(const std::uint8_t* pix, const std::uint8_t* position, std::uint8_t* out, std::size_t n,
                  Floor floor) {
  const FloorConstants c = constantsOf(floor);
  auto run = useAvx512() ? floorAvx512 : useAvx2() ? floorAvx2 : floorBase;
  ParallelForItems(n, 64, 5 * n, [&](std::size_t b, std::size_t e) {
    run(pix + 3 * b, position + b, out + b, e - b, c.h0, c.hq, c.v0);
  });
}

void unsharpBytes(const std::uint8_t* o, const std::uint8_t* b, std::uint8_t* out, std::size_t n, double k,
                  int threshold) {
  auto run = useAvx512() ? avx512::unsharp : useAvx2() ? avx2::unsharp : base::unsharp;
  ParallelForItems(n, 64, 3 * n, [&](std::size_t i, std::size_t e) { run(o + i, b + i, out + i, e - i, k, threshold); });
}

void brightPass(std::uint8_t* pix, std::size_t n) {
  auto run = useAvx2() ? brightAvx2 : brightBase;
  run(pix, n);
}

void screenBytes(const std::uint8_t* f, std::uint8_t* g, std::size_t n) {
  auto run = useAvx512() ? avx512::screen : useAvx2() ? avx2::screen : base::screen;
  run(f, g, n);
}

void mapBytes(std::uint8_t* p, std::size_t n, const std::array<std::uint8_t, 256>& table) {
  auto run = useAvx512Vbmi() ? mapVbmi : mapBase;
  run(p, n, table.data());
}

int floorHue(int q, Floor floor) {
  const FloorConstants c = constantsOf(floor);
  return hueOf(q, c.h0, c.hq);
}

int floorValue(int l, Floor floor) { return valueOf(l, constantsOf(floor).v0); }

}  // namespace kivra::scene::loops
