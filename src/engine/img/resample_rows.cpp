#include "engine/img/resample_rows.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <tuple>

#include "engine/core/bounded_cache.hpp"
#include "engine/core/numeric.hpp"
#include "engine/core/scratch.hpp"

namespace kivra::img::detail {

namespace {

constexpr int Lanes = 16;   // AVX-512: output bytes per block, one vector of floats
constexpr int Window = 64;  // AVX-512: source bytes one permute chooses from

// (in, out, filter, channels, kind). A table is larger than its coefficients
// (up to 64 bytes per block and tap where no two blocks share weights: about
// 140 KiB for a 4K row), so fewer are kept; a frame uses a handful of sizes.
using LanesKey = std::tuple<int, int, Filter, int, LaneKind>;
using LanesCache = BoundedCache<LanesKey, RowLanes, 64>;

LanesCache& lanesCache() {
  static LanesCache cache;
  return cache;
}

// The two shapes of block: 16 lanes choosing from one 64-byte window
// (AVX-512 VBMI byte permute), or 8 lanes as two groups of 4, each choosing
// from its own 16-byte window (AVX2 byte shuffle, which works within 128-bit
// halves).
struct Shape {
  int lanes, groups, window;
  bool masks;  // windows may be cut at the row's end by masked loads
};

constexpr Shape shapeOf(LaneKind kind) {
  return kind == LaneKind::Vbmi ? Shape{16, 1, 64, true} : Shape{8, 2, 16, false};
}

RowLanes buildLanes(int inW, int outW, int ch, const Kernel& kernel, LaneKind kind) {
  const Shape shape = shapeOf(kind);
  const int L = shape.lanes, GL = shape.lanes / shape.groups, W = shape.window;
  RowLanes t;
  t.kind = kind;
  t.lanes = L;
  t.groups = shape.groups;
  t.coeffs = weightsFor(inW, outW, kernel);
  const Coeffs& k = *t.coeffs;
  t.ch = ch;
  t.inLen = inW * ch;
  t.outLen = outW * ch;
  t.blocks = (t.outLen + L - 1) / L;
  const auto blocks = static_cast<std::size_t>(t.blocks);
  t.base.assign(blocks * static_cast<std::size_t>(shape.groups), 0);
  t.taps.assign(blocks, 0);
  t.wAt.assign(blocks, 0);
  t.masked.assign(blocks, 0);
  t.idx.assign(blocks * static_cast<std::size_t>(L), 0);
  auto own = [&](int x) { return k.start[static_cast<std::size_t>(x / ch)] * ch + x % ch; };  // tap 0's byte
  std::vector<float> w;
  std::map<std::vector<std::uint32_t>, std::int32_t> shared;  // by their bits
  int slow = 0;
  for (int b = 0; b < t.blocks; ++b) {
    const auto bi = static_cast<std::size_t>(b);
    const int first = b * L, last = std::min(t.outLen, first + L);
    int n = 0;
    for (int x = first; x < last; ++x) n = std::max(n, k.count[static_cast<std::size_t>(x / ch)]);
    // A group's window starts at its first lane's source byte, or earlier
    // where a later tap's window would run past the end of the row; where
    // that does not fit either, the windows may stop at the row's end (loads
    // with a mask: the lanes that read past it have weight 0 there).
    bool fits = n > 0;
    for (int g = 0; g < shape.groups && fits; ++g) {
      const int gFirst = first + g * GL, gLast = std::min(last, gFirst + GL);
      std::int32_t& base = t.base[bi * static_cast<std::size_t>(shape.groups) + static_cast<std::size_t>(g)];
      if (gFirst >= last) {  // no lanes: the previous group's window, loaded in vain
        base = t.base[bi * static_cast<std::size_t>(shape.groups) + static_cast<std::size_t>(g) - 1];
        continue;
      }
      auto fitsFrom = [&](int from) {
        bool ok = from >= 0;
        for (int x = gFirst; x < gLast && ok; ++x) ok = own(x) - from >= 0 && own(x) - from < W;
        return ok;
      };
      base = std::min(own(gFirst) - own(gFirst) % ch, t.inLen - W - (n - 1) * ch);
      if (fitsFrom(base)) continue;
      base = own(gFirst) - own(gFirst) % ch;
      if (shape.masks && fitsFrom(base))
        t.masked[bi] = 1;
      else
        fits = false;
    }
    if (!fits) {
      ++slow;
      continue;
    }
    t.taps[bi] = n;
    for (int x = first; x < last; ++x) {
      const auto g = static_cast<std::size_t>((x - first) / GL);
      t.idx[static_cast<std::size_t>(x)] =
          static_cast<std::uint8_t>(own(x) - t.base[bi * static_cast<std::size_t>(shape.groups) + g]);
    }
    // Lanes past the row's end read window byte 0 with weight 0.
    std::vector<float> bw;
    for (int tap = 0; tap < n; ++tap)
      for (int x = first; x < first + L; ++x) {
        const auto p = static_cast<std::size_t>(x / ch);
        bw.push_back(x < last && tap < k.count[p] ? k.w[p * static_cast<std::size_t>(k.stride) + tap] : 0.0f);
      }
    // Blocks with the same weights share them: the common ratios repeat
    // after a few blocks, and a table that stays in the first-level cache
    // saves a stream from the next one on every row.
    std::vector<std::uint32_t> bits(bw.size());
    std::transform(bw.begin(), bw.end(), bits.begin(), [](float f) { return std::bit_cast<std::uint32_t>(f); });
    auto [at, fresh] = shared.try_emplace(std::move(bits), static_cast<std::int32_t>(w.size()));
    if (fresh) w.insert(w.end(), bw.begin(), bw.end());
    t.wAt[bi] = at->second;
  }
  t.w.resize(w.size());
  std::copy(w.begin(), w.end(), t.w.data());
  // A block summed lane by lane costs several vector blocks; where more than
  // one in eight would be, the column passes serve.
  t.usable = slow * 8 <= t.blocks;
  return t;
}

// Output byte x of a row, by the scalar rule: Σ_t src(start + t) · w[t] in
// tap order, before rounding.
KIVRA_INLINE float laneSum(const std::uint8_t* row, const Coeffs& k, int ch, int x) {
  const auto p = static_cast<std::size_t>(x / ch);
  const float* w = k.w.data() + p * static_cast<std::size_t>(k.stride);
  const std::uint8_t* s = row + static_cast<std::size_t>(k.start[p]) * ch + x % ch;
  float acc = 0;
  for (int t = 0, n = k.count[p]; t < n; ++t) acc = acc + static_cast<float>(s[t * ch]) * w[t];
  return acc;
}

using V = simd::Avx512;

// byteRound per lane as a float (the rule of Avx512::roundToInt): for
// v ≥ 0.5 the whole part of min(v, 255) + 0.5f, else 0.
KIVRA_TARGET_AVX512VBMI KIVRA_INLINE V::F roundToWhole(V::F v) {
  const __mmask16 some = _mm512_cmp_ps_mask(v, _mm512_set1_ps(0.5f), _CMP_GE_OQ);
  const V::F t = _mm512_add_ps(_mm512_min_ps(v, _mm512_set1_ps(255.0f)), _mm512_set1_ps(0.5f));
  return _mm512_maskz_roundscale_ps(some, t, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
}

// The taps of one block on G rows: acc[g] += bytes(window at p[g] + t·ch)
// · w[t] for t < n, the windows loaded whole or (Masked) cut at `avail`
// bytes from p[g] (for tap 0).
template <int G, bool Masked>
KIVRA_TARGET_AVX512VBMI KIVRA_INLINE void blockTaps(const std::uint8_t* const* p, __m512i idx, const float* w, int n,
                                                    int ch, int avail, V::F* acc) {
  const __mmask64 dwordLow = 0x1111111111111111ull;  // byte 0 of each 32-bit lane
  for (int t = 0; t < n; ++t, avail -= ch) {
    const V::F wt = _mm512_load_ps(w + t * Lanes);
    const int at = t * ch;
    __mmask64 m = ~__mmask64{0};
    if constexpr (Masked) m = avail >= Window ? m : (__mmask64{1} << avail) - 1;
    for (int g = 0; g < G; ++g) {
      const __m512i window = Masked ? _mm512_maskz_loadu_epi8(m, p[g] + at) : _mm512_loadu_si512(p[g] + at);
      const __m512i bytes = _mm512_maskz_permutexvar_epi8(dwordLow, idx, window);
      acc[g] = V::add(acc[g], V::mul(_mm512_cvtepi32_ps(bytes), wt));
    }
  }
}

// G rows at once, so that each weight vector loaded serves G rows. Rounded
// results go to out[g] as bytes (ToBytes) or as the floats of those bytes,
// a whole number of blocks (16 floats each).
template <int G, bool ToBytes>
KIVRA_TARGET_AVX512VBMI void rowBlocks(const std::uint8_t* const* rows, const RowLanes& h, void* const* out) {
  // Everything in locals: the stores below could otherwise alias the table.
  const int ch = h.ch, inLen = h.inLen, outLen = h.outLen, blocks = h.blocks;
  const std::int32_t *taps = h.taps.data(), *bases = h.base.data(), *wAt = h.wAt.data();
  const std::uint8_t *idxs = h.idx.data(), *masked = h.masked.data();
  const float* weights = h.w.data();
  const Coeffs& k = *h.coeffs;
  const std::uint8_t* src[G];
  void* dst[G];
  for (int g = 0; g < G; ++g) src[g] = rows[g], dst[g] = out[g];
  for (int b = 0; b < blocks; ++b) {
    const auto bi = static_cast<std::size_t>(b);
    const int n = taps[bi];
    const int first = b * Lanes;
    if (n == 0) {
      const int last = std::min(outLen, first + Lanes);
      for (int g = 0; g < G; ++g)
        for (int x = first; x < last; ++x) {
          const std::uint8_t v = byteRound(laneSum(src[g], k, ch, x));
          if constexpr (ToBytes)
            static_cast<std::uint8_t*>(dst[g])[x] = v;
          else
            static_cast<float*>(dst[g])[x] = v;
        }
      continue;
    }
    const __m512i idx = _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(idxs + bi * Lanes)));
    const float* w = weights + wAt[bi];
    const int base = bases[bi];
    const std::uint8_t* p[G];
    V::F acc[G];
    for (int g = 0; g < G; ++g) p[g] = src[g] + base, acc[g] = V::zero();
    if (masked[bi])
      blockTaps<G, true>(p, idx, w, n, ch, inLen - base, acc);
    else
      blockTaps<G, false>(p, idx, w, n, ch, 0, acc);
    for (int g = 0; g < G; ++g) {
      if constexpr (ToBytes) {
        const __m512i r = V::roundToInt(acc[g]);
        std::uint8_t* d = static_cast<std::uint8_t*>(dst[g]) + first;
        if (first + Lanes <= outLen)
          _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm512_cvtepi32_epi8(r));
        else
          _mm512_mask_cvtepi32_storeu_epi8(d, static_cast<__mmask16>((1u << (outLen - first)) - 1), r);
      } else {
        _mm512_store_ps(static_cast<float*>(dst[g]) + first, roundToWhole(acc[g]));
      }
    }
  }
}

constexpr int Group = 4;  // rows per sweep over the lanes' vectors

template <bool ToBytes>
KIVRA_TARGET_AVX512VBMI void rowGroupVbmi(int g, const std::uint8_t* const* rows, const RowLanes& h, void* const* out) {
  switch (g) {
    case 4: rowBlocks<4, ToBytes>(rows, h, out); break;
    case 3: rowBlocks<3, ToBytes>(rows, h, out); break;
    case 2: rowBlocks<2, ToBytes>(rows, h, out); break;
    default: rowBlocks<1, ToBytes>(rows, h, out); break;
  }
}

// dst[x] = byteRound(Σ_t rows[t][x] · w[t]) for x < len; the rows hold whole
// blocks of 16 floats.
KIVRA_TARGET_AVX512VBMI void columnSumsVbmi(const float* const* rows, const float* w, int n, int len,
                                            std::uint8_t* dst) {
  int x = 0;
  for (; x + 4 * V::N <= len; x += 4 * V::N) {
    V::F a0 = V::zero(), a1 = V::zero(), a2 = V::zero(), a3 = V::zero();
    for (int t = 0; t < n; ++t) {
      const float* r = rows[t] + x;
      const V::F wt = V::set1(w[t]);
      a0 = V::add(a0, V::mul(_mm512_load_ps(r), wt));
      a1 = V::add(a1, V::mul(_mm512_load_ps(r + V::N), wt));
      a2 = V::add(a2, V::mul(_mm512_load_ps(r + 2 * V::N), wt));
      a3 = V::add(a3, V::mul(_mm512_load_ps(r + 3 * V::N), wt));
    }
    V::storeBytes4(dst + x, a0, a1, a2, a3);
  }
  for (; x < len; x += V::N) {
    V::F a = V::zero();
    for (int t = 0; t < n; ++t) a = V::add(a, V::mul(_mm512_load_ps(rows[t] + x), V::set1(w[t])));
    const __m512i r = V::roundToInt(a);
    if (x + V::N <= len)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm512_cvtepi32_epi8(r));
    else
      _mm512_mask_cvtepi32_storeu_epi8(dst + x, static_cast<__mmask16>((1u << (len - x)) - 1), r);
  }
}

// ---- AVX2: blocks of 8 lanes, two groups of 4 with a 16-byte window each

using A = simd::Avx2;
constexpr int Lanes2 = 8;

// The rule of roundToWhole on 8 lanes.
KIVRA_TARGET_AVX2 KIVRA_INLINE A::F roundToWholeAvx2(A::F v) {
  const __m256 some = _mm256_cmp_ps(v, _mm256_set1_ps(0.5f), _CMP_GE_OQ);
  const A::F t = _mm256_add_ps(_mm256_min_ps(v, _mm256_set1_ps(255.0f)), _mm256_set1_ps(0.5f));
  return _mm256_and_ps(_mm256_round_ps(t, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC), some);
}

// byteRound of the first n ≤ 8 lanes into n bytes.
KIVRA_TARGET_AVX2 KIVRA_INLINE void storeBytesAvx2(std::uint8_t* d, A::F v, int n) {
  if (n >= Lanes2) {
    A::storeBytes(d, v);
    return;
  }
  std::uint8_t tmp[Lanes2];
  A::storeBytes(tmp, v);
  std::memcpy(d, tmp, static_cast<std::size_t>(n));
}

template <int G, bool ToBytes>
KIVRA_TARGET_AVX2 void rowBlocksAvx2(const std::uint8_t* const* rows, const RowLanes& h, void* const* out) {
  const int ch = h.ch, outLen = h.outLen, blocks = h.blocks;
  const std::int32_t *taps = h.taps.data(), *bases = h.base.data(), *wAt = h.wAt.data();
  const std::uint8_t* idxs = h.idx.data();
  const float* weights = h.w.data();
  const Coeffs& k = *h.coeffs;
  const std::uint8_t* src[G];
  void* dst[G];
  for (int g = 0; g < G; ++g) src[g] = rows[g], dst[g] = out[g];
  // Byte 0 of each 32-bit lane from the window, the other three zero.
  const __m256i zeroHigh = _mm256_set1_epi32(static_cast<int>(0x80808000u));
  for (int b = 0; b < blocks; ++b) {
    const auto bi = static_cast<std::size_t>(b);
    const int n = taps[bi];
    const int first = b * Lanes2;
    if (n == 0) {
      const int last = std::min(outLen, first + Lanes2);
      for (int g = 0; g < G; ++g)
        for (int x = first; x < last; ++x) {
          const std::uint8_t v = byteRound(laneSum(src[g], k, ch, x));
          if constexpr (ToBytes)
            static_cast<std::uint8_t*>(dst[g])[x] = v;
          else
            static_cast<float*>(dst[g])[x] = v;
        }
      continue;
    }
    const __m256i ctrl = _mm256_or_si256(
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(idxs + bi * Lanes2))), zeroHigh);
    const float* w = weights + wAt[bi];
    const int lo = bases[2 * bi], hi = bases[2 * bi + 1];
    A::F acc[G];
    for (int g = 0; g < G; ++g) acc[g] = A::zero();
    for (int t = 0; t < n; ++t) {
      const A::F wt = _mm256_load_ps(w + t * Lanes2);
      const int at = t * ch;
      for (int g = 0; g < G; ++g) {
        const __m256i window = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src[g] + lo + at))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(src[g] + hi + at)), 1);
        acc[g] = A::add(acc[g], A::mul(_mm256_cvtepi32_ps(_mm256_shuffle_epi8(window, ctrl)), wt));
      }
    }
    for (int g = 0; g < G; ++g) {
      if constexpr (ToBytes)
        storeBytesAvx2(static_cast<std::uint8_t*>(dst[g]) + first, acc[g], outLen - first);
      else
        _mm256_store_ps(static_cast<float*>(dst[g]) + first, roundToWholeAvx2(acc[g]));
    }
  }
}

template <bool ToBytes>
KIVRA_TARGET_AVX2 void rowGroupAvx2(int g, const std::uint8_t* const* rows, const RowLanes& h, void* const* out) {
  switch (g) {
    case 4: rowBlocksAvx2<4, ToBytes>(rows, h, out); break;
    case 3: rowBlocksAvx2<3, ToBytes>(rows, h, out); break;
    case 2: rowBlocksAvx2<2, ToBytes>(rows, h, out); break;
    default: rowBlocksAvx2<1, ToBytes>(rows, h, out); break;
  }
}

// columnSumsVbmi on 8 lanes; the rows hold whole blocks of 8 floats.
KIVRA_TARGET_AVX2 void columnSumsAvx2(const float* const* rows, const float* w, int n, int len, std::uint8_t* dst) {
  int x = 0;
  for (; x + 4 * A::N <= len; x += 4 * A::N) {
    A::F a0 = A::zero(), a1 = A::zero(), a2 = A::zero(), a3 = A::zero();
    for (int t = 0; t < n; ++t) {
      const float* r = rows[t] + x;
      const A::F wt = A::set1(w[t]);
      a0 = A::add(a0, A::mul(_mm256_load_ps(r), wt));
      a1 = A::add(a1, A::mul(_mm256_load_ps(r + A::N), wt));
      a2 = A::add(a2, A::mul(_mm256_load_ps(r + 2 * A::N), wt));
      a3 = A::add(a3, A::mul(_mm256_load_ps(r + 3 * A::N), wt));
    }
    A::storeBytes4(dst + x, a0, a1, a2, a3);
  }
  for (; x < len; x += A::N) {
    A::F a = A::zero();
    for (int t = 0; t < n; ++t) a = A::add(a, A::mul(_mm256_load_ps(rows[t] + x), A::set1(w[t])));
    storeBytesAvx2(dst + x, a, len - x);
  }
}

// ---- the drivers, shared by both shapes

struct Passes {
  void (*toBytes)(int g, const std::uint8_t* const* rows, const RowLanes& h, void* const* out);
  void (*toFloats)(int g, const std::uint8_t* const* rows, const RowLanes& h, void* const* out);
  void (*sums)(const float* const* rows, const float* w, int n, int len, std::uint8_t* dst);
};

const Passes& passesFor(LaneKind kind) {
  static const Passes vbmi{rowGroupVbmi<true>, rowGroupVbmi<false>, columnSumsVbmi};
  static const Passes avx2{rowGroupAvx2<true>, rowGroupAvx2<false>, columnSumsAvx2};
  return kind == LaneKind::Vbmi ? vbmi : avx2;
}

// The rings of the bands running at one moment: as many as two frames' calls
// have threads. Never destroyed: a band may still run while the process exits.
ScratchStore<simd::AlignedFloats>& ringStore() {
  static auto* store = new ScratchStore<simd::AlignedFloats>(16);
  return *store;
}

// The mirrored source rows of a band (horizontalRows, fusedRows).
ScratchStore<Bytes>& mirrorStore() {
  static auto* store = new ScratchStore<Bytes>(16);
  return *store;
}

// Where a band reads a group of g source rows from y on: src itself, or
// the rows mirrored into rows of the band's own (mirror: Group rows of
// h.inLen bytes).
class SourceRows {
 public:
  SourceRows(const std::uint8_t* src, const RowLanes& h, Bytes* mirror) : src_(src), len_(h.inLen) {
    if (!mirror) return;
    // The passes read no byte past a row's end (RowLanes::masked).
    if (const std::size_t need = static_cast<std::size_t>(Group) * len_; mirror->size() < need) mirror->resize(need);
    mirrored_ = mirror->data();
  }

  void group(int y, int g, const std::uint8_t** rows) const {
    for (int i = 0; i < g; ++i) {
      const std::uint8_t* row = src_ + static_cast<std::size_t>(y + i) * len_;
      if (!mirrored_) {
        rows[i] = row;
        continue;
      }
      std::uint8_t* to = mirrored_ + static_cast<std::size_t>(i) * len_;
      FlipRowRGB(row, to, static_cast<int>(len_ / 3), row + len_);
      rows[i] = to;
    }
  }

 private:
  const std::uint8_t* src_;
  std::size_t len_;
  std::uint8_t* mirrored_ = nullptr;
};

// body(source) with the rows of src as read plainly or mirrored (the
// mirrored rows in a buffer leased for the call).
template <class Body>
void withSource(const std::uint8_t* src, const RowLanes& h, bool mirrored, Body&& body) {
  if (!mirrored) {
    body(SourceRows(src, h, nullptr));
    return;
  }
  const auto lease = mirrorStore().take();
  body(SourceRows(src, h, &*lease));
}

}  // namespace

std::shared_ptr<const RowLanes> rowLanesFor(int inW, int outW, int ch, const Kernel& kernel, LaneKind kind) {
  return lanesCache().getConcurrent(LanesKey{inW, outW, kernel.filter, ch, kind},
                                    [&] { return buildLanes(inW, outW, ch, kernel, kind); });
}

void horizontalRows(const std::uint8_t* src, int y0, int y1, std::uint8_t* dst, const RowLanes& h, bool mirrored) {
  const Passes& passes = passesFor(h.kind);
  withSource(src, h, mirrored, [&](const SourceRows& source) {
    for (int y = y0; y < y1; y += Group) {
      const int g = std::min(Group, y1 - y);
      const std::uint8_t* rows[Group];
      void* out[Group];
      source.group(y, g, rows);
      for (int i = 0; i < g; ++i) out[i] = dst + static_cast<std::size_t>(y + i) * h.outLen;
      passes.toBytes(g, rows, h, out);
    }
  });
}

void fusedRows(const std::uint8_t* src, const RowLanes& h, const Coeffs& v, std::uint8_t* dst, int o0, int o1,
               bool mirrored) {
  if (o0 >= o1) return;
  const Passes& passes = passesFor(h.kind);
  // Row r of the intermediate lives in slot r mod slots. Output row o needs
  // rows start … start + count − 1 (count ≤ stride) while up to Group − 1
  // rows beyond them may already be computed; starts and ends only grow.
  const int slots = v.stride + Group;
  // Whole rows: strips of blocks whose ring fits the first-level cache
  // measured slower (bench_threads 1080p → 720p on one thread, best of 60:
  // 2.08 ms against 1.60 ms), the source being read again for each strip.
  const std::size_t rowFloats = static_cast<std::size_t>(h.blocks) * static_cast<std::size_t>(h.lanes);
  // Kept between bands: a 1280×720 band's ring is 138 KiB, and a frame has
  // dozens of bands.
  const auto lease = ringStore().take();
  simd::AlignedFloats& ring = *lease;
  if (const std::size_t need = rowFloats * static_cast<std::size_t>(slots); ring.size() < need) ring.resize(need);
  auto slot = [&](int r) { return ring.data() + static_cast<std::size_t>(r % slots) * rowFloats; };
  int end = 0;
  for (int o = o0; o < o1; ++o)
    end = std::max(end, v.start[static_cast<std::size_t>(o)] + v.count[static_cast<std::size_t>(o)]);
  std::vector<const float*> taps(static_cast<std::size_t>(v.stride));
  int next = v.start[static_cast<std::size_t>(o0)];  // the first intermediate row not yet computed
  withSource(src, h, mirrored, [&](const SourceRows& source) {
    for (int o = o0; o < o1; ++o) {
      const auto oi = static_cast<std::size_t>(o);
      const int s = v.start[oi], n = v.count[oi];
      next = std::max(next, s);
      while (next < s + n) {
        const int g = std::min(Group, end - next);
        const std::uint8_t* rows[Group];
        void* out[Group];
        source.group(next, g, rows);
        for (int i = 0; i < g; ++i) out[i] = slot(next + i);
        passes.toFloats(g, rows, h, out);
        next += g;
      }
      for (int t = 0; t < n; ++t) taps[static_cast<std::size_t>(t)] = slot(s + t);
      passes.sums(taps.data(), v.w.data() + oi * static_cast<std::size_t>(v.stride), n, h.outLen,
                  dst + oi * static_cast<std::size_t>(h.outLen));
    }
  });
}

}  // namespace kivra::img::detail
