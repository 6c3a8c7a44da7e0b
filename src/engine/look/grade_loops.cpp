#include "engine/look/grade_loops.hpp"

#include "engine/core/cpu.hpp"
#include "engine/core/vector_path.hpp"

#if KIVRA_X86
#include <immintrin.h>
#endif

namespace kivra::look::loops {

namespace {

// Every output byte is ((r·M0j + g·M1j) + b·M2j) + Oj in single precision —
// the same bits as the sum of the 256-entry tables T(i, j)[v] = v × M(i, j),
// since each table entry is that very product — rounded half up. Computing
// the products on the fly lets the loops run across pixels in vector lanes,
// every lane doing the same operations in the same order.
//
// Rounding: for a float s the exact rule (0 at or below 0, 255 from 255 up,
// else the integer part of s + 0.5) equals truncating s + 0.5f and
// saturating to 0..255, except for the one float just below 0.5, where
// s + 0.5f rounds up to 1.0f. Checked for every float in (−1024, 1024);
// the sums of any clamped look stay within (−300, 700).
constexpr float JustBelowHalf = 0.49999997f;

KIVRA_INLINE std::uint8_t gradeChannel(float r, float g, float b, const GradeCoeffs& k, int j) {
  float s = ((r * k.m[0][j] + g * k.m[1][j]) + b * k.m[2][j]) + k.o[j];
  // NOLINTNEXTLINE(bugprone-incorrect-roundings): half up is the rule; see above
  int t = static_cast<int>(s + 0.5f) - (s == JustBelowHalf ? 1 : 0);
  return static_cast<std::uint8_t>(t < 0 ? 0 : (t > 255 ? 255 : t));
}

void gradeScalar(const std::uint8_t* in, std::uint8_t* out, std::size_t n, const GradeCoeffs& k) {
  for (std::size_t p = 0; p < n; ++p) {
    float r = in[3 * p], g = in[3 * p + 1], b = in[3 * p + 2];
    out[3 * p] = gradeChannel(r, g, b, k, 0);
    out[3 * p + 1] = gradeChannel(r, g, b, k, 1);
    out[3 * p + 2] = gradeChannel(r, g, b, k, 2);
  }
}

#if KIVRA_X86
// The vector loops work on the interleaved bytes directly. A 128-bit lane
// holds 4 pixels (12 bytes) and makes three vectors of 4 output values:
// output byte q of the 12 belongs to pixel q/3 and channel q%3. A byte
// shuffle spreads the R, G and B source byte of each output byte into its own
// 32-bit lane, and the coefficient vectors repeat M(i, q%3) per lane.
struct LaneTables {
  alignas(32) std::int8_t shuffle[3][3][16];  // [output vector][source channel][byte]
  alignas(32) float coef[3][4][4];            // [output vector][R, G, B, offset][lane]
};

LaneTables laneTables(const GradeCoeffs& k) {
  LaneTables t{};
  for (int v = 0; v < 3; ++v) {
    for (int lane = 0; lane < 4; ++lane) {
      int q = 4 * v + lane, pixel = q / 3, channel = q % 3;
      for (int src = 0; src < 3; ++src) {
        for (int b = 0; b < 4; ++b)
          t.shuffle[v][src][4 * lane + b] = static_cast<std::int8_t>(b == 0 ? 3 * pixel + src : -128);
        t.coef[v][src][lane] = k.m[src][channel];
      }
      t.coef[v][3][lane] = k.o[channel];
    }
  }
  return t;
}

KIVRA_TARGET_AVX2 void gradeAvx2(const std::uint8_t* in, std::uint8_t* out, std::size_t n, const GradeCoeffs& k) {
  const LaneTables t = laneTables(k);
  __m256i shuf[3][3];
  __m256 coef[3][4];
  for (int v = 0; v < 3; ++v) {
    for (int c = 0; c < 3; ++c)
      shuf[v][c] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t.shuffle[v][c])));
    for (int c = 0; c < 4; ++c) coef[v][c] = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(t.coef[v][c]));
  }
  const __m256 half = _mm256_set1_ps(0.5f), below = _mm256_set1_ps(JustBelowHalf);
  const std::size_t bytes = 3 * n;
  std::size_t i = 0;
  // 8 pixels a step: the two lanes load 16 bytes at i and i + 12 and store 16
  // bytes there, so 28 bytes must lie inside the buffers.
  for (; i + 28 <= bytes; i += 24) {
    __m256i src =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i))),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 12)), 1);
    __m256i r[3];
    for (int v = 0; v < 3; ++v) {
      __m256 pr = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_shuffle_epi8(src, shuf[v][0])), coef[v][0]);
      __m256 pg = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_shuffle_epi8(src, shuf[v][1])), coef[v][1]);
      __m256 pb = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_shuffle_epi8(src, shuf[v][2])), coef[v][2]);
      __m256 s = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(pr, pg), pb), coef[v][3]);
      __m256i tr = _mm256_cvttps_epi32(_mm256_add_ps(s, half));
      r[v] = _mm256_add_epi32(tr, _mm256_castps_si256(_mm256_cmp_ps(s, below, _CMP_EQ_OQ)));
    }
    // Per lane: [v0 v1] → 8 int16, [v2 v2] → 8 int16, then 16 bytes of which
    // the first 12 are the lane's output in order.
    __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(r[0], r[1]), _mm256_packs_epi32(r[2], r[2]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm256_castsi256_si128(packed));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 12), _mm256_extracti128_si256(packed, 1));
  }
  gradeScalar(in + i, out + i, (bytes - i) / 3, k);
}

// GCC 12's AVX-512 intrinsics start from _mm512_undefined_*(), which its
// own -Wuninitialized then reports at every use (GCC bug 105593).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// 16 pixels a step: one 64-byte load, the dwords 3k..3k+3 moved into lane k,
// the same per-lane work as above, then the 12 valid bytes of each lane
// packed together and stored with a 48-byte mask.
__attribute__((target("avx512f,avx512bw"))) void gradeAvx512(const std::uint8_t* in, std::uint8_t* out, std::size_t n,
                                                             const GradeCoeffs& k) {
  const LaneTables t = laneTables(k);
  __m512i shuf[3][3];
  __m512 coef[3][4];
  for (int v = 0; v < 3; ++v) {
    for (int c = 0; c < 3; ++c)
      shuf[v][c] = _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(t.shuffle[v][c])));
    for (int c = 0; c < 4; ++c) coef[v][c] = _mm512_broadcast_f32x4(_mm_load_ps(t.coef[v][c]));
  }
  const __m512 half = _mm512_set1_ps(0.5f);
  const __m512i spread = _mm512_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6, 6, 7, 8, 9, 9, 10, 11, 12);
  const __m512i gather = _mm512_setr_epi32(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 0, 0, 0, 0);
  const std::size_t bytes = 3 * n;
  std::size_t i = 0;
  for (; i + 64 <= bytes; i += 48) {
    __m512i src = _mm512_permutexvar_epi32(spread, _mm512_loadu_si512(in + i));
    __m512i r[3];
    for (int v = 0; v < 3; ++v) {
      __m512 pr = _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_shuffle_epi8(src, shuf[v][0])), coef[v][0]);
      __m512 pg = _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_shuffle_epi8(src, shuf[v][1])), coef[v][1]);
      __m512 pb = _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_shuffle_epi8(src, shuf[v][2])), coef[v][2]);
      __m512 s = _mm512_add_ps(_mm512_add_ps(_mm512_add_ps(pr, pg), pb), coef[v][3]);
      // s + 0.5 rounded down, then floored: the exact floor(s + 0.5) for
      // every s, no special case (rounding down never reaches the next
      // integer); negative results saturate to 0 below.
      r[v] = _mm512_cvt_roundps_epi32(_mm512_add_round_ps(s, half, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC),
                                      _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    }
    __m512i packed = _mm512_packus_epi16(_mm512_packs_epi32(r[0], r[1]), _mm512_packs_epi32(r[2], r[2]));
    _mm512_mask_storeu_epi32(out + i, 0x0FFF, _mm512_permutexvar_epi32(gather, packed));
  }
  gradeAvx2(in + i, out + i, (bytes - i) / 3, k);
}

// With byte permutes across the register (VBMI) the loop runs planar: one
// zero-masking permute per channel spreads the R, G or B bytes of 16 pixels
// into 32-bit lanes, so 16 pixels take three shuffles and three conversions
// where the interleaved loop above takes nine of each. The three channel
// results are saturated to bytes together (128-bit lane l then holds R, G,
// B, B of pixels 4l..4l+3), and two-source permutes weave four such groups
// into three whole 64-byte lines of output.
struct VbmiTables {
  alignas(64) std::uint8_t spread[3][64];  // [channel]: source byte of each dword's low byte
  alignas(64) std::uint8_t weave[4][64];   // [0..2]: lines from groups t, t + 1; [3]: one group
};

VbmiTables vbmiTables() {
  VbmiTables t{};
  for (int c = 0; c < 3; ++c)
    for (int b = 0; b < 64; ++b) t.spread[c][b] = static_cast<std::uint8_t>(b % 4 == 0 ? 3 * (b / 4) + c : 0);
  auto packedByte = [](int p, int c) { return 16 * (p / 4) + 4 * c + p % 4; };  // p in 0..15
  for (int line = 0; line < 3; ++line)
    for (int b = 0; b < 64; ++b) {
      int q = 64 * line + b, p = q / 3, c = q % 3;  // pixel of the 64 and channel
      int second = p / 16 - line;                   // 0: group `line`, 1: the next one
      t.weave[line][b] = static_cast<std::uint8_t>(64 * second + packedByte(p % 16, c));
    }
  for (int b = 0; b < 64; ++b) t.weave[3][b] = static_cast<std::uint8_t>(packedByte(b / 3 % 16, b % 3));
  return t;
}

// 16 pixels from the 48 bytes at src (64 are read), packed as described above.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) KIVRA_INLINE __m512i gradeGroupVbmi(
    const std::uint8_t* src, const __m512i (&spread)[3], const __m512 (&m)[3][3], const __m512 (&o)[3]) {
  constexpr __mmask64 dwordLow = 0x1111111111111111ULL;
  __m512i bytes = _mm512_loadu_si512(src);
  __m512 v[3];
  for (int c = 0; c < 3; ++c) v[c] = _mm512_cvtepi32_ps(_mm512_maskz_permutexvar_epi8(dwordLow, spread[c], bytes));
  __m512i r[3];
  for (int j = 0; j < 3; ++j) {
    // 2s: m and o are doubled.
    __m512 s2 = _mm512_add_ps(_mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(v[0], m[0][j]), _mm512_mul_ps(v[1], m[1][j])),
                                            _mm512_mul_ps(v[2], m[2][j])),
                              o[j]);
    r[j] = _mm512_cvt_roundps_epi32(s2, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  }
  // floor(s + 0.5) = (floor(2s) + 1) >> 1: negative values saturate to 0 as
  // dwords become words, the word average adds 1 and halves, and the last
  // pack saturates to 255.
  const __m512i z = _mm512_setzero_si512();
  return _mm512_packus_epi16(_mm512_avg_epu16(_mm512_packus_epi32(r[0], r[1]), z),
                             _mm512_avg_epu16(_mm512_packus_epi32(r[2], r[2]), z));
}

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void gradeAvx512Vbmi(const std::uint8_t* in, std::uint8_t* out,
                                                                            std::size_t n, const GradeCoeffs& k) {
  // Output starting on a 64-byte boundary: 3 is invertible modulo 64
  // (3 × 43 = 129), so some lead of fewer than 64 pixels reaches one.
  std::size_t lead = (((64 - reinterpret_cast<std::uintptr_t>(out) % 64) % 64) * 43) % 64;
  if (lead >= n) {
    gradeAvx2(in, out, n, k);
    return;
  }
  gradeAvx2(in, out, lead, k);
  in += 3 * lead;
  out += 3 * lead;
  n -= lead;

  static const VbmiTables t = vbmiTables();
  const __m512i spread[3] = {_mm512_load_si512(t.spread[0]), _mm512_load_si512(t.spread[1]),
                             _mm512_load_si512(t.spread[2])};
  const __m512i weave[4] = {_mm512_load_si512(t.weave[0]), _mm512_load_si512(t.weave[1]), _mm512_load_si512(t.weave[2]),
                            _mm512_load_si512(t.weave[3])};
  // Twice the coefficients give exactly twice every product and sum (a
  // power of two scales a float without rounding, the products of a look's
  // matrix, 0 or at least 8·10^-4 in size, being far from the subnormal range),
  // so that the rounding to the nearest integer, half up, becomes a floor
  // and an integer average: bench_threads BM_TGrade on one thread 0.34 →
  // 0.32 ms.
  __m512 m[3][3], o[3];
  for (int j = 0; j < 3; ++j) {
    for (int c = 0; c < 3; ++c) m[c][j] = _mm512_set1_ps(2.0f * k.m[c][j]);
    o[j] = _mm512_set1_ps(2.0f * k.o[j]);
  }
  const std::size_t bytes = 3 * n;
  std::size_t i = 0;
  // 64 pixels a step: the last group's load reads 16 bytes past the 192.
  for (; i + 208 <= bytes; i += 192) {
    __m512i g0 = gradeGroupVbmi(in + i, spread, m, o), g1 = gradeGroupVbmi(in + i + 48, spread, m, o),
            g2 = gradeGroupVbmi(in + i + 96, spread, m, o), g3 = gradeGroupVbmi(in + i + 144, spread, m, o);
    _mm512_store_si512(out + i, _mm512_permutex2var_epi8(g0, weave[0], g1));
    _mm512_store_si512(out + i + 64, _mm512_permutex2var_epi8(g1, weave[1], g2));
    _mm512_store_si512(out + i + 128, _mm512_permutex2var_epi8(g2, weave[2], g3));
  }
  // 16 pixels a step; the store's last 16 bytes are written again by the
  // next step or the tail.
  for (; i + 64 <= bytes; i += 48)
    _mm512_storeu_si512(out + i, _mm512_permutexvar_epi8(weave[3], gradeGroupVbmi(in + i, spread, m, o)));
  gradeAvx2(in + i, out + i, (bytes - i) / 3, k);
}
#pragma GCC diagnostic pop

__attribute__((target("ssse3"))) void gradeSsse3(const std::uint8_t* in, std::uint8_t* out, std::size_t n,
                                                 const GradeCoeffs& k) {
  const LaneTables t = laneTables(k);
  __m128i shuf[3][3];
  __m128 coef[3][4];
  for (int v = 0; v < 3; ++v) {
    for (int c = 0; c < 3; ++c) shuf[v][c] = _mm_load_si128(reinterpret_cast<const __m128i*>(t.shuffle[v][c]));
    for (int c = 0; c < 4; ++c) coef[v][c] = _mm_load_ps(t.coef[v][c]);
  }
  const __m128 half = _mm_set1_ps(0.5f), below = _mm_set1_ps(JustBelowHalf);
  const std::size_t bytes = 3 * n;
  std::size_t i = 0;
  // 4 pixels a step; loads and stores touch 16 bytes.
  for (; i + 16 <= bytes; i += 12) {
    __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    __m128i r[3];
    for (int v = 0; v < 3; ++v) {
      __m128 pr = _mm_mul_ps(_mm_cvtepi32_ps(_mm_shuffle_epi8(src, shuf[v][0])), coef[v][0]);
      __m128 pg = _mm_mul_ps(_mm_cvtepi32_ps(_mm_shuffle_epi8(src, shuf[v][1])), coef[v][1]);
      __m128 pb = _mm_mul_ps(_mm_cvtepi32_ps(_mm_shuffle_epi8(src, shuf[v][2])), coef[v][2]);
      __m128 s = _mm_add_ps(_mm_add_ps(_mm_add_ps(pr, pg), pb), coef[v][3]);
      __m128i tr = _mm_cvttps_epi32(_mm_add_ps(s, half));
      r[v] = _mm_add_epi32(tr, _mm_castps_si128(_mm_cmpeq_ps(s, below)));
    }
    __m128i packed = _mm_packus_epi16(_mm_packs_epi32(r[0], r[1]), _mm_packs_epi32(r[2], r[2]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), packed);
  }
  gradeScalar(in + i, out + i, (bytes - i) / 3, k);
}
#endif

}  // namespace

GradeLoop gradeLoop() {
#if KIVRA_X86
  if (useAvx512Vbmi()) return gradeAvx512Vbmi;
  if (useAvx512()) return gradeAvx512;
  if (useAvx2()) return gradeAvx2;
  if (useSsse3()) return gradeSsse3;
#endif
  return gradeScalar;
}

}  // namespace kivra::look::loops
