// The vector back ends that the pixel loops are written against, and the
// choice between them: the imaging loops (img), the picture graphics
// (scene/graphics_loops) and the X11 grab and overlay (platform/linux/x11)
// share these operations.
//
// Each loop that needs speed is written once, in a *_simd.inc file, against
// the operations of a back end V, and that file is included once per back end:
// into namespace base with V = Sse2 and KIVRA_KERNEL empty, into namespace
// avx2 with V = Avx2 and KIVRA_KERNEL = KIVRA_TARGET_AVX2, and, for the loops
// where the wider vectors pay, into namespace avx512 with V = Avx512 and
// KIVRA_KERNEL = KIVRA_TARGET_AVX512. (Templates on V cannot do this: GCC
// refuses to inline the target-specific operations into a template instance
// that is not itself a target function.) Every lane does the same scalar
// operations in the same order, so all copies give exactly the bits of the
// scalar definition; only the number of lanes differs (N floats per vector:
// 4, 8 or 16). The copies live in anonymous namespaces, so nothing of one
// leaks into another, and the baseline build never runs an instruction beyond
// SSE2 unless the CPU has it.
//
// Byte arithmetic in 16- and 32-bit lanes, doubles, and byte shuffles (AVX2
// and AVX-512 only) have their operations here too. Loops whose steps differ
// by instruction set — SSE2 without byte shuffles, AVX-512 byte and word
// permutes — are written with intrinsics directly, one function per
// instruction set (RGB::Over and Composite in compositing.cpp, the resampling
// passes in resample_rows.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/core/cpu.hpp"
#include "engine/core/vector_path.hpp"

#if !KIVRA_X86
#error "the imaging loops are written for x86-64 (SSE2 baseline, AVX2 and AVX-512 at run time)"
#endif

// GCC 12 warns about the deliberately undefined pass-through operands inside
// its own AVX-512 intrinsics when they are inlined.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#pragma GCC diagnostic pop

namespace kivra::simd {

// True when the AVX2 loops run, and the AVX-512 ones (where a loop has
// them): the CPU has the instructions and no narrower path has been forced
// (SetVectorPath, engine/core/vector_path.hpp).
using kivra::useAvx2;
using kivra::useAvx512;
// The AVX-512 loops with byte permutes across the register (VBMI).
using kivra::useAvx512Vbmi;

// Scratch floats starting on a 64-byte boundary, zero-filled: vector loads
// and stores of rows that start on a cache line do not straddle lines.
class AlignedFloats {
 public:
  explicit AlignedFloats(std::size_t n = 0) { resize(n); }
  void resize(std::size_t n) {
    buf_.assign(n + 16, 0.0f);
    const auto addr = reinterpret_cast<std::uintptr_t>(buf_.data());
    data_ = buf_.data() + ((64 - addr % 64) % 64) / sizeof(float);
    size_ = n;
  }
  float* data() { return data_; }
  const float* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  std::vector<float> buf_;
  float* data_ = nullptr;
  std::size_t size_ = 0;
};

// A row length in floats rounded up to whole cache lines.
inline std::size_t lineStride(std::size_t floats) { return (floats + 15) / 16 * 16; }

// The baseline back end: SSE2, 4 float lanes.
struct Sse2 {
  static constexpr int N = 4;
  using F = __m128;
  using I = __m128i;  // 16 byte lanes or 8 word lanes

  static KIVRA_INLINE F load(const float* p) { return _mm_loadu_ps(p); }
  static KIVRA_INLINE void store(float* p, F v) { _mm_storeu_ps(p, v); }
  static KIVRA_INLINE F set1(float v) { return _mm_set1_ps(v); }
  static KIVRA_INLINE F zero() { return _mm_setzero_ps(); }
  static KIVRA_INLINE F add(F a, F b) { return _mm_add_ps(a, b); }
  static KIVRA_INLINE F sub(F a, F b) { return _mm_sub_ps(a, b); }
  static KIVRA_INLINE F mul(F a, F b) { return _mm_mul_ps(a, b); }

  // N bytes as N floats.
  static KIVRA_INLINE F loadBytes(const std::uint8_t* p) {
    int v;
    std::memcpy(&v, p, 4);
    __m128i z = _mm_setzero_si128();
    __m128i b = _mm_cvtsi32_si128(v);
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(b, z), z));
  }

  // byteRound per lane, as int32 lanes in 0..255. For v ≥ 0.5 the integer part
  // of the float sum min(v, 255) + 0.5f equals that of the exact sum; below
  // 0.5 (where the float sum can round up to 1) and for NaN the answer is 0.
  static KIVRA_INLINE __m128i roundToInt(F v) {
    __m128i t = _mm_cvttps_epi32(_mm_add_ps(_mm_min_ps(v, _mm_set1_ps(255.0f)), _mm_set1_ps(0.5f)));
    return _mm_and_si128(t, _mm_castps_si128(_mm_cmpge_ps(v, _mm_set1_ps(0.5f))));
  }
  // byteRound of N floats into N bytes.
  static KIVRA_INLINE void storeBytes(std::uint8_t* p, F v) {
    __m128i r = roundToInt(v);
    r = _mm_packus_epi16(_mm_packs_epi32(r, r), r);
    int out = _mm_cvtsi128_si32(r);
    std::memcpy(p, &out, 4);
  }
  // byteRound of 4N floats into 4N bytes, a first.
  static KIVRA_INLINE void storeBytes4(std::uint8_t* p, F a, F b, F c, F d) {
    __m128i ab = _mm_packs_epi32(roundToInt(a), roundToInt(b));
    __m128i cd = _mm_packs_epi32(roundToInt(c), roundToInt(d));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(ab, cd));
  }

  // In place: N vectors r[0..N) holding N floats each become their transpose.
  static KIVRA_INLINE void transpose(F* r) { _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]); }

  // Integer vectors of NB bytes. Unpacking and packing work within 128-bit
  // lanes on every back end, so a loop that unpacks and packs again gets its
  // bytes back in their order.
  static constexpr int NB = 16;
  static KIVRA_INLINE I loadI(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static KIVRA_INLINE void storeI(std::uint8_t* p, I v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  static KIVRA_INLINE I zeroI() { return _mm_setzero_si128(); }
  static KIVRA_INLINE I set1x32(std::int32_t v) { return _mm_set1_epi32(v); }
  static KIVRA_INLINE I unpackLo8(I a, I b) { return _mm_unpacklo_epi8(a, b); }
  static KIVRA_INLINE I unpackHi8(I a, I b) { return _mm_unpackhi_epi8(a, b); }
  static KIVRA_INLINE I unpackLo16(I a, I b) { return _mm_unpacklo_epi16(a, b); }
  static KIVRA_INLINE I unpackHi16(I a, I b) { return _mm_unpackhi_epi16(a, b); }
  static KIVRA_INLINE I add16(I a, I b) { return _mm_add_epi16(a, b); }
  static KIVRA_INLINE I sub16(I a, I b) { return _mm_sub_epi16(a, b); }
  template <int S>
  static KIVRA_INLINE I shiftLeft16(I a) { return _mm_slli_epi16(a, S); }
  static KIVRA_INLINE I add32(I a, I b) { return _mm_add_epi32(a, b); }
  template <int S>
  static KIVRA_INLINE I shiftRightSigned32(I a) { return _mm_srai_epi32(a, S); }
  // Word pairs multiplied and added into dwords (pmaddwd).
  static KIVRA_INLINE I mulAddPairs16(I a, I b) { return _mm_madd_epi16(a, b); }
  // Signed dwords to words, words to unsigned bytes, saturating.
  static KIVRA_INLINE I packSigned32(I a, I b) { return _mm_packs_epi32(a, b); }
  static KIVRA_INLINE I packUnsigned16(I a, I b) { return _mm_packus_epi16(a, b); }
  static KIVRA_INLINE I set1x16(std::int16_t v) { return _mm_set1_epi16(v); }
  static KIVRA_INLINE I mulLow16(I a, I b) { return _mm_mullo_epi16(a, b); }
  static KIVRA_INLINE I mulHighUnsigned16(I a, I b) { return _mm_mulhi_epu16(a, b); }
  template <int S>
  static KIVRA_INLINE I shiftRight16(I a) { return _mm_srli_epi16(a, S); }

  // N dword lanes (the width of F): bytes in and out, comparison masks, and
  // the lanes as two halves of N/2 doubles.
  using M = __m128i;  // all-ones dword lanes where true
  using D = __m128d;
  static KIVRA_INLINE I loadBytes32(const std::uint8_t* p) {
    int v;
    std::memcpy(&v, p, 4);
    const __m128i z = _mm_setzero_si128();
    return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(v), z), z);
  }
  // Dwords in 0..255 into N bytes.
  static KIVRA_INLINE void storeBytes32(std::uint8_t* p, I v) {
    const __m128i w = _mm_packs_epi32(v, v);
    const int out = _mm_cvtsi128_si32(_mm_packus_epi16(w, w));
    std::memcpy(p, &out, 4);
  }
  // 2N bytes into two vectors of dwords and back.
  static KIVRA_INLINE void loadBytes32x2(const std::uint8_t* p, I& a, I& b) {
    const __m128i z = _mm_setzero_si128();
    const __m128i w = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), z);
    a = _mm_unpacklo_epi16(w, z);
    b = _mm_unpackhi_epi16(w, z);
  }
  static KIVRA_INLINE void storeBytes32x2(std::uint8_t* p, I a, I b) {
    const __m128i w = _mm_packs_epi32(a, b);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(w, w));
  }
  static KIVRA_INLINE I sub32(I a, I b) { return _mm_sub_epi32(a, b); }
  static KIVRA_INLINE M greater32(I a, I b) { return _mm_cmpgt_epi32(a, b); }
  static KIVRA_INLINE M both(M a, M b) { return _mm_and_si128(a, b); }
  // a where m holds, else b.
  static KIVRA_INLINE I select32(M m, I a, I b) { return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b)); }
  // Half h (0: the low lanes) as doubles, and two halves truncated back.
  static KIVRA_INLINE D halfToDouble(I v, int h) { return _mm_cvtepi32_pd(h ? _mm_shuffle_epi32(v, 0x4E) : v); }
  static KIVRA_INLINE I truncateHalves(D lo, D hi) {
    return _mm_unpacklo_epi64(_mm_cvttpd_epi32(lo), _mm_cvttpd_epi32(hi));
  }
  static KIVRA_INLINE D set1d(double v) { return _mm_set1_pd(v); }
  static KIVRA_INLINE D addd(D a, D b) { return _mm_add_pd(a, b); }
  static KIVRA_INLINE D muld(D a, D b) { return _mm_mul_pd(a, b); }
  static KIVRA_INLINE D mind(D a, D b) { return _mm_min_pd(a, b); }
  static KIVRA_INLINE D maxd(D a, D b) { return _mm_max_pd(a, b); }
};

// The AVX2 back end: 8 float lanes. Only for code inside KIVRA_TARGET_AVX2
// functions.
struct Avx2 {
  static constexpr int N = 8;
  using F = __m256;
  using I = __m256i;

  KIVRA_TARGET_AVX2 static KIVRA_INLINE F load(const float* p) { return _mm256_loadu_ps(p); }
  KIVRA_TARGET_AVX2 static KIVRA_INLINE void store(float* p, F v) { _mm256_storeu_ps(p, v); }
  KIVRA_TARGET_AVX2 static KIVRA_INLINE F set1(float v) { return _mm256_set1_ps(v); }
  KIVRA_TARGET_AVX2 static KIVRA_INLINE F zero() { return _mm256_setzero_ps(); }
  KIVRA_TARGET_AVX2 static KIVRA_INLINE F add(F a, F b) { return _mm256_add_ps(a, b); }
  KIVRA_TARGET_AVX2 static KIVRA_INLINE F sub(F a, F b) { return _mm256_sub_ps(a, b); }
  KIVRA_TARGET_AVX2 static KIVRA_INLINE F mul(F a, F b) { return _mm256_mul_ps(a, b); }

  KIVRA_TARGET_AVX2 static KIVRA_INLINE F loadBytes(const std::uint8_t* p) {
    return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
  }

  // The same rule as Sse2::roundToInt.
  KIVRA_TARGET_AVX2 static KIVRA_INLINE __m256i roundToInt(F v) {
    __m256i t = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_min_ps(v, _mm256_set1_ps(255.0f)), _mm256_set1_ps(0.5f)));
    return _mm256_and_si256(t, _mm256_castps_si256(_mm256_cmp_ps(v, _mm256_set1_ps(0.5f), _CMP_GE_OQ)));
  }
  KIVRA_TARGET_AVX2 static KIVRA_INLINE void storeBytes(std::uint8_t* p, F v) {
    __m256i r = roundToInt(v);
    __m128i w = _mm_packs_epi32(_mm256_castsi256_si128(r), _mm256_extracti128_si256(r, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(w, w));
  }
  KIVRA_TARGET_AVX2 static KIVRA_INLINE void storeBytes4(std::uint8_t* p, F a, F b, F c, F d) {
    // The packs work within 128-bit halves; the permutation restores the order.
    __m256i ab = _mm256_packs_epi32(roundToInt(a), roundToInt(b));
    __m256i cd = _mm256_packs_epi32(roundToInt(c), roundToInt(d));
    __m256i x = _mm256_packus_epi16(ab, cd);
    x = _mm256_permutevar8x32_epi32(x, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), x);
  }

  KIVRA_TARGET_AVX2 static KIVRA_INLINE void transpose(F* r) {
    __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    __m256 u0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    __m256 u1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    __m256 u2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    __m256 u3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    __m256 u4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
    __m256 u5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
    __m256 u6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
    __m256 u7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
    r[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
    r[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
    r[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
    r[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
    r[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
    r[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
    r[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
    r[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
  }

  static constexpr int NB = 32;
  KIVRA_TARGET_AVX2 static KIVRA_INLINE I loadI(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  KIVRA_TARGET_AVX2 static KIVRA_INLINE void storeI(std::uint8_t* p, I v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
  }
  KIVRA_TARGET_AVX2 static KIVRA_INLINE I zeroI() { return _mm256_setzero_si256(); }
  KIVRA_TARGET_AVX2 static KIVRA_INLINE I set1x32(std::int32_t v) { return _mm256_set1_epi32(v); }
  KIVRA_TARGET_AVX2 static KIVRA_INLINE I unpackLo8(I a, I b) { return _mm256_unpacklo_epi8(a, b); }
  KIVRA_TARGET_AVX2 static KIVRA_INLINE I unpackHi8(I a, I b) { return _mm256_unpackhi_epi8(a, b); }
  KIVRA_TARGET_AVX2 static KIVRA_INLINE I unpackLo16(I a, I b) { return _mm256_unpacklo_epi16(a, b); }
  KIVRA_TARGET_AVX2 static KIVRA_INLINE I unpackHi16(I a, I b) { return _mm256_unpackhi_epi16(a, b); }
  KIVRA_TARGET_AVX2 static KIVRA_INLINE I add16(I a, I b) { return _mm256_add_epi16(a, b); }
  KIVRA_TARGET_AVX2 static KIVRA_INLINE I sub16(I a, I b) { return _mm256_sub_epi16(a, b); }
  template <int S>
  KIVRA_TARGET_AVX2 static KIVRA_INLINE I shiftLeft16(I a) {
    return _mm256_slli_epi16(a, S);
  }
  KIVRA_TARGET_AVX2 static KIVRA_INLINE I add32(I a, I b) { return _mm256_add_epi32(a, b); }
  template <int S>
  KIVRA_TARGET_AVX2 static KIVRA_INLINE I shiftRightSigned32(I a) {
    return _mm256_srai_epi32(a, S);
  }
  KIVRA_TARGET_AVX2 static KIVRA_INLINE I mulAddPairs16(I a, I b) { return _mm256_madd_epi16(a, b); }
  KIVRA_TARGET_AVX2 static KIVRA_INLINE I packSigned32(I a, I b) { return _mm256_packs_epi32(a, b); }
  KIVRA_TARGET_AVX2 static KIVRA_INLINE I packUnsigned16(I a, I b) { return _mm256_packus_epi16(a, b); }

  using M = __m256i;
  using D = __m256d;
  KIVRA_TARGET_AVX2 static KIVRA_INLINE I loadBytes32(const std::uint8_t* p) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
  }
  KIVRA_TARGET_AVX2 static KIVRA_INLINE void storeBytes32(std::uint8_t* p, I v) {
    const __m128i w = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(w, w));
  }
  KIVRA_TARGET_AVX2 static KIVRA_INLINE void loadBytes32x2(const std::uint8_t* p, I& a, I& b) {
    a = loadBytes32(p);
    b = loadBytes32(p + N);
  }
  KIVRA_TARGET_AVX2 static KIVRA_INLINE void storeBytes32x2(std::uint8_t* p, I a, I b) {
    storeBytes32(p, a);
    storeBytes32(p + N, b);
  }
  // Byte shuffles and 16-bit products (no SSE2 copy: SSE2 has no byte
  // shuffle). A 16-byte pattern repeated in every 128-bit lane; shuffleBytes
  // works within those lanes.
  KIVRA_TARGET_AVX2 static KIVRA_INLINE I repeatLanes(__m128i v) { return _mm256_broadcastsi128_si256(v); }
  KIVRA_TARGET_AVX2 static KIVRA_INLINE I shuffleBytes(I v, I pattern) { return _mm256_shuffle_epi8(v, pattern); }
  KIVRA_TARGET_AVX2 static KIVRA_INLINE I set1x16(std::int16_t v) { return _mm256_set1_epi16(v); }
  KIVRA_TARGET_AVX2 static KIVRA_INLINE I mulLow16(I a, I b) { return _mm256_mullo_epi16(a, b); }
  KIVRA_TARGET_AVX2 static KIVRA_INLINE I mulHighUnsigned16(I a, I b) { return _mm256_mulhi_epu16(a, b); }
  template <int S>
  KIVRA_TARGET_AVX2 static KIVRA_INLINE I shiftRight16(I a) {
    return _mm256_srli_epi16(a, S);
  }
  // Byte 3 of every dword from b, the others from a.
  KIVRA_TARGET_AVX2 static KIVRA_INLINE I takeTopBytes32(I a, I b) {
    return _mm256_blendv_epi8(a, b, _mm256_set1_epi32(static_cast<int>(0xFF000000u)));
  }
  // A store that bypasses the caches; p on a vector boundary.
  KIVRA_TARGET_AVX2 static KIVRA_INLINE void streamI(std::uint8_t* p, I v) {
    _mm256_stream_si256(reinterpret_cast<__m256i*>(p), v);
  }

  KIVRA_TARGET_AVX2 static KIVRA_INLINE I sub32(I a, I b) { return _mm256_sub_epi32(a, b); }
  KIVRA_TARGET_AVX2 static KIVRA_INLINE M greater32(I a, I b) { return _mm256_cmpgt_epi32(a, b); }
  KIVRA_TARGET_AVX2 static KIVRA_INLINE M both(M a, M b) { return _mm256_and_si256(a, b); }
  KIVRA_TARGET_AVX2 static KIVRA_INLINE I select32(M m, I a, I b) { return _mm256_blendv_epi8(b, a, m); }
  KIVRA_TARGET_AVX2 static KIVRA_INLINE D halfToDouble(I v, int h) {
    return _mm256_cvtepi32_pd(h ? _mm256_extracti128_si256(v, 1) : _mm256_castsi256_si128(v));
  }
  KIVRA_TARGET_AVX2 static KIVRA_INLINE I truncateHalves(D lo, D hi) {
    return _mm256_set_m128i(_mm256_cvttpd_epi32(hi), _mm256_cvttpd_epi32(lo));
  }
  KIVRA_TARGET_AVX2 static KIVRA_INLINE D set1d(double v) { return _mm256_set1_pd(v); }
  KIVRA_TARGET_AVX2 static KIVRA_INLINE D addd(D a, D b) { return _mm256_add_pd(a, b); }
  KIVRA_TARGET_AVX2 static KIVRA_INLINE D muld(D a, D b) { return _mm256_mul_pd(a, b); }
  KIVRA_TARGET_AVX2 static KIVRA_INLINE D mind(D a, D b) { return _mm256_min_pd(a, b); }
  KIVRA_TARGET_AVX2 static KIVRA_INLINE D maxd(D a, D b) { return _mm256_max_pd(a, b); }
};

// The AVX-512 back end (F and BW): 16 float lanes. Only for code inside
// KIVRA_TARGET_AVX512 functions.
struct Avx512 {
  static constexpr int N = 16;
  using F = __m512;
  using I = __m512i;

  KIVRA_TARGET_AVX512 static KIVRA_INLINE F load(const float* p) { return _mm512_loadu_ps(p); }
  KIVRA_TARGET_AVX512 static KIVRA_INLINE void store(float* p, F v) { _mm512_storeu_ps(p, v); }
  KIVRA_TARGET_AVX512 static KIVRA_INLINE F set1(float v) { return _mm512_set1_ps(v); }
  KIVRA_TARGET_AVX512 static KIVRA_INLINE F zero() { return _mm512_setzero_ps(); }
  KIVRA_TARGET_AVX512 static KIVRA_INLINE F add(F a, F b) { return _mm512_add_ps(a, b); }
  KIVRA_TARGET_AVX512 static KIVRA_INLINE F sub(F a, F b) { return _mm512_sub_ps(a, b); }
  KIVRA_TARGET_AVX512 static KIVRA_INLINE F mul(F a, F b) { return _mm512_mul_ps(a, b); }

  KIVRA_TARGET_AVX512 static KIVRA_INLINE F loadBytes(const std::uint8_t* p) {
    return _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
  }

  // The same rule as Sse2::roundToInt.
  KIVRA_TARGET_AVX512 static KIVRA_INLINE __m512i roundToInt(F v) {
    __m512i t = _mm512_cvttps_epi32(_mm512_add_ps(_mm512_min_ps(v, _mm512_set1_ps(255.0f)), _mm512_set1_ps(0.5f)));
    return _mm512_maskz_mov_epi32(_mm512_cmp_ps_mask(v, _mm512_set1_ps(0.5f), _CMP_GE_OQ), t);
  }
  KIVRA_TARGET_AVX512 static KIVRA_INLINE void storeBytes(std::uint8_t* p, F v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm512_cvtepi32_epi8(roundToInt(v)));
  }
  KIVRA_TARGET_AVX512 static KIVRA_INLINE void storeBytes4(std::uint8_t* p, F a, F b, F c, F d) {
    __m512i ab = _mm512_packs_epi32(roundToInt(a), roundToInt(b));
    __m512i cd = _mm512_packs_epi32(roundToInt(c), roundToInt(d));
    __m512i x = _mm512_packus_epi16(ab, cd);
    x = _mm512_permutexvar_epi32(_mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15), x);
    _mm512_storeu_si512(p, x);
  }

  KIVRA_TARGET_AVX512 static KIVRA_INLINE void transpose(F* r) {
    __m512 t[16], u[16];
    for (int i = 0; i < 16; i += 2) {
      t[i] = _mm512_unpacklo_ps(r[i], r[i + 1]);
      t[i + 1] = _mm512_unpackhi_ps(r[i], r[i + 1]);
    }
    for (int i = 0; i < 16; i += 4) {
      u[i] = _mm512_shuffle_ps(t[i], t[i + 2], _MM_SHUFFLE(1, 0, 1, 0));
      u[i + 1] = _mm512_shuffle_ps(t[i], t[i + 2], _MM_SHUFFLE(3, 2, 3, 2));
      u[i + 2] = _mm512_shuffle_ps(t[i + 1], t[i + 3], _MM_SHUFFLE(1, 0, 1, 0));
      u[i + 3] = _mm512_shuffle_ps(t[i + 1], t[i + 3], _MM_SHUFFLE(3, 2, 3, 2));
    }
    // u[4q + j] holds, in each 128-bit quarter k, column 4k + j of rows 4q … 4q + 3.
    for (int j = 0; j < 4; ++j) {
      __m512 a = _mm512_shuffle_f32x4(u[j], u[4 + j], 0x88), b = _mm512_shuffle_f32x4(u[j], u[4 + j], 0xDD);
      __m512 c = _mm512_shuffle_f32x4(u[8 + j], u[12 + j], 0x88), d = _mm512_shuffle_f32x4(u[8 + j], u[12 + j], 0xDD);
      r[j] = _mm512_shuffle_f32x4(a, c, 0x88);
      r[8 + j] = _mm512_shuffle_f32x4(a, c, 0xDD);
      r[4 + j] = _mm512_shuffle_f32x4(b, d, 0x88);
      r[12 + j] = _mm512_shuffle_f32x4(b, d, 0xDD);
    }
  }

  static constexpr int NB = 64;
  KIVRA_TARGET_AVX512 static KIVRA_INLINE I loadI(const std::uint8_t* p) { return _mm512_loadu_si512(p); }
  KIVRA_TARGET_AVX512 static KIVRA_INLINE void storeI(std::uint8_t* p, I v) { _mm512_storeu_si512(p, v); }
  KIVRA_TARGET_AVX512 static KIVRA_INLINE I zeroI() { return _mm512_setzero_si512(); }
  KIVRA_TARGET_AVX512 static KIVRA_INLINE I set1x32(std::int32_t v) { return _mm512_set1_epi32(v); }
  KIVRA_TARGET_AVX512 static KIVRA_INLINE I unpackLo8(I a, I b) { return _mm512_unpacklo_epi8(a, b); }
  KIVRA_TARGET_AVX512 static KIVRA_INLINE I unpackHi8(I a, I b) { return _mm512_unpackhi_epi8(a, b); }
  KIVRA_TARGET_AVX512 static KIVRA_INLINE I unpackLo16(I a, I b) { return _mm512_unpacklo_epi16(a, b); }
  KIVRA_TARGET_AVX512 static KIVRA_INLINE I unpackHi16(I a, I b) { return _mm512_unpackhi_epi16(a, b); }
  KIVRA_TARGET_AVX512 static KIVRA_INLINE I add16(I a, I b) { return _mm512_add_epi16(a, b); }
  KIVRA_TARGET_AVX512 static KIVRA_INLINE I sub16(I a, I b) { return _mm512_sub_epi16(a, b); }
  template <int S>
  KIVRA_TARGET_AVX512 static KIVRA_INLINE I shiftLeft16(I a) {
    return _mm512_slli_epi16(a, S);
  }
  KIVRA_TARGET_AVX512 static KIVRA_INLINE I add32(I a, I b) { return _mm512_add_epi32(a, b); }
  template <int S>
  KIVRA_TARGET_AVX512 static KIVRA_INLINE I shiftRightSigned32(I a) {
    return _mm512_srai_epi32(a, S);
  }
  KIVRA_TARGET_AVX512 static KIVRA_INLINE I mulAddPairs16(I a, I b) { return _mm512_madd_epi16(a, b); }
  KIVRA_TARGET_AVX512 static KIVRA_INLINE I packSigned32(I a, I b) { return _mm512_packs_epi32(a, b); }
  KIVRA_TARGET_AVX512 static KIVRA_INLINE I packUnsigned16(I a, I b) { return _mm512_packus_epi16(a, b); }

  using M = __mmask16;
  using D = __m512d;
  KIVRA_TARGET_AVX512 static KIVRA_INLINE I loadBytes32(const std::uint8_t* p) {
    return _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  KIVRA_TARGET_AVX512 static KIVRA_INLINE void storeBytes32(std::uint8_t* p, I v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm512_cvtepi32_epi8(v));
  }
  KIVRA_TARGET_AVX512 static KIVRA_INLINE void loadBytes32x2(const std::uint8_t* p, I& a, I& b) {
    a = loadBytes32(p);
    b = loadBytes32(p + N);
  }
  KIVRA_TARGET_AVX512 static KIVRA_INLINE void storeBytes32x2(std::uint8_t* p, I a, I b) {
    storeBytes32(p, a);
    storeBytes32(p + N, b);
  }
  KIVRA_TARGET_AVX512 static KIVRA_INLINE I repeatLanes(__m128i v) { return _mm512_broadcast_i32x4(v); }
  KIVRA_TARGET_AVX512 static KIVRA_INLINE I shuffleBytes(I v, I pattern) { return _mm512_shuffle_epi8(v, pattern); }
  KIVRA_TARGET_AVX512 static KIVRA_INLINE I set1x16(std::int16_t v) { return _mm512_set1_epi16(v); }
  KIVRA_TARGET_AVX512 static KIVRA_INLINE I mulLow16(I a, I b) { return _mm512_mullo_epi16(a, b); }
  KIVRA_TARGET_AVX512 static KIVRA_INLINE I mulHighUnsigned16(I a, I b) { return _mm512_mulhi_epu16(a, b); }
  template <int S>
  KIVRA_TARGET_AVX512 static KIVRA_INLINE I shiftRight16(I a) {
    return _mm512_srli_epi16(a, S);
  }
  KIVRA_TARGET_AVX512 static KIVRA_INLINE I takeTopBytes32(I a, I b) {
    return _mm512_mask_blend_epi8(0x8888888888888888ull, a, b);
  }
  KIVRA_TARGET_AVX512 static KIVRA_INLINE void streamI(std::uint8_t* p, I v) {
    _mm512_stream_si512(reinterpret_cast<__m512i*>(p), v);
  }
  // The first `bytes` (< NB) bytes at p, the others 0; and stored back.
  KIVRA_TARGET_AVX512 static KIVRA_INLINE I loadFirstI(const std::uint8_t* p, std::size_t bytes) {
    return _mm512_maskz_loadu_epi8((__mmask64{1} << bytes) - 1, p);
  }
  KIVRA_TARGET_AVX512 static KIVRA_INLINE void storeFirstI(std::uint8_t* p, std::size_t bytes, I v) {
    _mm512_mask_storeu_epi8(p, (__mmask64{1} << bytes) - 1, v);
  }

  KIVRA_TARGET_AVX512 static KIVRA_INLINE I sub32(I a, I b) { return _mm512_sub_epi32(a, b); }
  KIVRA_TARGET_AVX512 static KIVRA_INLINE M greater32(I a, I b) { return _mm512_cmpgt_epi32_mask(a, b); }
  KIVRA_TARGET_AVX512 static KIVRA_INLINE M both(M a, M b) { return static_cast<M>(a & b); }
  KIVRA_TARGET_AVX512 static KIVRA_INLINE I select32(M m, I a, I b) { return _mm512_mask_blend_epi32(m, b, a); }
  KIVRA_TARGET_AVX512 static KIVRA_INLINE D halfToDouble(I v, int h) {
    return _mm512_cvtepi32_pd(h ? _mm512_extracti64x4_epi64(v, 1) : _mm512_castsi512_si256(v));
  }
  KIVRA_TARGET_AVX512 static KIVRA_INLINE I truncateHalves(D lo, D hi) {
    return _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvttpd_epi32(lo)), _mm512_cvttpd_epi32(hi), 1);
  }
  KIVRA_TARGET_AVX512 static KIVRA_INLINE D set1d(double v) { return _mm512_set1_pd(v); }
  KIVRA_TARGET_AVX512 static KIVRA_INLINE D addd(D a, D b) { return _mm512_add_pd(a, b); }
  KIVRA_TARGET_AVX512 static KIVRA_INLINE D muld(D a, D b) { return _mm512_mul_pd(a, b); }
  KIVRA_TARGET_AVX512 static KIVRA_INLINE D mind(D a, D b) { return _mm512_min_pd(a, b); }
  KIVRA_TARGET_AVX512 static KIVRA_INLINE D maxd(D a, D b) { return _mm512_max_pd(a, b); }
};

}  // namespace kivra::simd
