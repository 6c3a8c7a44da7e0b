#include "platform/linux/x11/pixel_rows.hpp"

#include <array>

#include "engine/core/cpu.hpp"
#include "engine/core/vector_path.hpp"

#if KIVRA_X86
// GCC 12 warns about the deliberately undefined pass-through operands inside
// its own AVX-512 intrinsics when they are inlined.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#pragma GCC diagnostic pop
#include "engine/core/simd.hpp"
#define KIVRA_TARGET_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))
#endif

namespace kivra::x11 {

namespace {

// ---- B, G, R, X to R, G, B ----------------------------------------------

void bgrxPlain(const std::uint8_t* s, int w, std::uint8_t* d) {
  for (int x = 0; x < w; ++x, s += 4, d += 3) {
    d[0] = s[2];
    d[1] = s[1];
    d[2] = s[0];
  }
}

#if KIVRA_X86
// Four pixels a shuffle. Each store writes 16 bytes of which 12 are pixels;
// the last four pixels of a row go the plain way so that nothing is written
// past it.
__attribute__((target("ssse3"))) void bgrxSsse3(const std::uint8_t* s, int w, std::uint8_t* d) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  int x = 0;
  for (; x + 8 <= w; x += 4)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x * 3),
                     _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x * 4)), order));
  bgrxPlain(s + x * 4, w - x, d + x * 3);
}

// Eight pixels a step: the shuffle within each half, then the two halves'
// 12 bytes moved together; the 32-byte store reaches 8 bytes into the next
// pixels, which the next step writes again.
KIVRA_TARGET_AVX2 void bgrxAvx2(const std::uint8_t* s, int w, std::uint8_t* d) {
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,  //
                                         2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  int x = 0;
  for (; x + 11 <= w; x += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + x * 4));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + x * 3),
                        _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, order), join));
  }
  bgrxSsse3(s + x * 4, w - x, d + x * 3);
}

// Byte permutes across the whole register: 64 pixels (four loads) make
// three full 64-byte stores; the rest of a row in steps of 16 pixels with
// masked loads and stores, so nothing outside the row is read or written.
struct VbmiTables {
  alignas(64) std::array<std::uint8_t, 64> three[3];  // output block q from inputs q and q + 1
  alignas(64) std::array<std::uint8_t, 64> one;       // 16 pixels to 48 bytes
};
constexpr VbmiTables makeVbmiTables() {
  VbmiTables t{};
  for (int q = 0; q < 3; ++q)
    for (int j = 0; j < 64; ++j) {
      const int rgb = 64 * q + j, p = rgb / 3, c = rgb % 3;
      t.three[q][j] = static_cast<std::uint8_t>(p * 4 + (2 - c) - 64 * q);
    }
  for (int j = 0; j < 64; ++j) t.one[j] = static_cast<std::uint8_t>(j < 48 ? (j / 3) * 4 + (2 - j % 3) : 0);
  return t;
}
constexpr VbmiTables vbmiTables = makeVbmiTables();

KIVRA_TARGET_VBMI void bgrxVbmi(const std::uint8_t* s, int w, std::uint8_t* d) {
  const __m512i i0 = _mm512_load_si512(vbmiTables.three[0].data());
  const __m512i i1 = _mm512_load_si512(vbmiTables.three[1].data());
  const __m512i i2 = _mm512_load_si512(vbmiTables.three[2].data());
  int x = 0;
  for (; x + 64 <= w; x += 64) {
    const std::uint8_t* p = s + x * 4;
    const __m512i a = _mm512_loadu_si512(p), b = _mm512_loadu_si512(p + 64);
    const __m512i c = _mm512_loadu_si512(p + 128), e = _mm512_loadu_si512(p + 192);
    std::uint8_t* o = d + x * 3;
    _mm512_storeu_si512(o, _mm512_permutex2var_epi8(a, i0, b));
    _mm512_storeu_si512(o + 64, _mm512_permutex2var_epi8(b, i1, c));
    _mm512_storeu_si512(o + 128, _mm512_permutex2var_epi8(c, i2, e));
  }
  const __m512i one = _mm512_load_si512(vbmiTables.one.data());
  for (; x < w; x += 16) {
    const int n = w - x < 16 ? w - x : 16;
    const __mmask64 in = n == 16 ? ~__mmask64{0} : (__mmask64{1} << (n * 4)) - 1;
    const __mmask64 out = (__mmask64{1} << (n * 3)) - 1;
    const __m512i v = _mm512_maskz_loadu_epi8(in, s + x * 4);
    _mm512_mask_storeu_epi8(d + x * 3, out, _mm512_permutexvar_epi8(one, v));
  }
}
#endif

// The widest copy the CPU has. 1920×1080 grabs on three cores, the copies
// interleaved (median of 5): VBMI 0.57–0.90 ms, AVX2 0.58–1.03 ms; the
// conversion alone 0.24 ms, 0.26–0.31 ms and SSSE3 0.37–0.47 ms.
using BgrxRow = void (*)(const std::uint8_t*, int, std::uint8_t*);

BgrxRow bgrxRow() {
#if KIVRA_X86
  if (useAvx512Vbmi()) return bgrxVbmi;
  if (useAvx2()) return bgrxAvx2;
  if (useSsse3()) return bgrxSsse3;
#endif
  return bgrxPlain;
}

// ---- premultiplication ----------------------------------------------------

// (c × a + 127) / 255 as ((c × a + 128) × 257) >> 16: the same integer for
// every c and a in 0..255, without a division. Every copy below computes
// exactly this in 16-bit lanes (c × a + 128 ≤ 65153).
inline std::uint8_t div255(std::uint32_t t) { return static_cast<std::uint8_t>(((t + 1) * 257) >> 16); }

void premultiplyPlain(const std::uint8_t* s, std::size_t n, std::uint8_t* d) {
  for (std::size_t i = 0; i < n; ++i, s += 4, d += 4) {
    const std::uint32_t a = s[3];
    d[0] = div255(s[2] * a + 127);
    d[1] = div255(s[1] * a + 127);
    d[2] = div255(s[0] * a + 127);
    d[3] = static_cast<std::uint8_t>(a);
  }
}

#if KIVRA_X86
// Whether a frame's output goes straight to memory (non-temporal stores):
// the X server reads it next, from another core, so keeping it in our cache
// only costs the reads of the lines first written; small outputs and
// destinations off the vector boundary use plain stores. A 1920×1080 overlay
// frame composited by the X server on three cores: 1.5–2.4 ms with
// streaming stores, 1.7–2.4 ms without, and 0.7–0.9 ms of our CPU against
// 0.85–1.2 ms (median of 7, alternating runs).
constexpr std::size_t StreamPixels = 256 * 1024;
bool streams(const std::uint8_t* d, std::size_t n, std::size_t align) {
  return n >= StreamPixels && reinterpret_cast<std::uintptr_t>(d) % align == 0;
}

// Four pixels at a time in 16-bit lanes (SSE2, every x86-64); the alpha lane
// is multiplied by 255, which gives a back.
std::size_t premultiplySse2(const std::uint8_t* s, std::size_t n, std::uint8_t* d) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i alphaLane = _mm_set_epi16(255, 0, 0, 0, 255, 0, 0, 0);
  const __m128i colourLanes = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
  const __m128i half = _mm_set1_epi16(128);
  const __m128i m257 = _mm_set1_epi16(257);
  auto two = [&](__m128i px) {
    __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(px, 0xFF), 0xFF);
    a = _mm_or_si128(_mm_and_si128(a, colourLanes), alphaLane);
    __m128i v = _mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(px, a), half), m257);
    // R, G, B, A lanes to B, G, R, A.
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 0, 1, 2)), _MM_SHUFFLE(3, 0, 1, 2));
  };
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * 4));
    const __m128i lo = two(_mm_unpacklo_epi8(x, zero)), hi = two(_mm_unpackhi_epi8(x, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i * 4), _mm_packus_epi16(lo, hi));
  }
  return i;
}

namespace avx2 {
using V = simd::Avx2;
#define KIVRA_KERNEL KIVRA_TARGET_AVX2
#define KIVRA_PREMULTIPLY_MASKED_TAIL 0
#include "platform/linux/x11/premultiply_simd.inc"
#undef KIVRA_PREMULTIPLY_MASKED_TAIL
#undef KIVRA_KERNEL
}  // namespace avx2

namespace avx512 {
using V = simd::Avx512;
#define KIVRA_KERNEL KIVRA_TARGET_AVX512
#define KIVRA_PREMULTIPLY_MASKED_TAIL 1
#include "platform/linux/x11/premultiply_simd.inc"
#undef KIVRA_PREMULTIPLY_MASKED_TAIL
#undef KIVRA_KERNEL
}  // namespace avx512
#endif

}  // namespace

void BgrxToRgbRows(const std::uint8_t* src, std::size_t srcStride, int w, int h, std::uint8_t* dst,
                   std::size_t dstStride) {
  const BgrxRow row = bgrxRow();
  for (int y = 0; y < h; ++y)
    row(src + static_cast<std::size_t>(y) * srcStride, w, dst + static_cast<std::size_t>(y) * dstStride);
}

void PremultiplyPixels(const std::uint8_t* src, std::size_t n, std::uint8_t* dst) {
  std::size_t done = 0;
#if KIVRA_X86
  if (useAvx512())
    done = avx512::premultiply(src, n, dst);
  else if (useAvx2())
    done = avx2::premultiply(src, n, dst);
  else
    done = premultiplySse2(src, n, dst);
#endif
  premultiplyPlain(src + done * 4, n - done, dst + done * 4);
}

}  // namespace kivra::x11
