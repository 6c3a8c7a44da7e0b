#include "engine/scene/portrait.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>

#include <immintrin.h>

#include "engine/core/cpu.hpp"
#include "engine/core/numeric.hpp"
#include "engine/core/parallel.hpp"
#include "engine/core/scratch.hpp"
#include "engine/core/simd.hpp"
#include "engine/core/vector_path.hpp"
#include "engine/img/blur.hpp"
#include "engine/img/compositing.hpp"
#include "engine/img/resample.hpp"

namespace kivra::scene {

namespace {

using img::Gray;
using img::RGB;

std::size_t pixels(int W, int H) {
  return static_cast<std::size_t>(std::max(0, W)) * static_cast<std::size_t>(std::max(0, H));
}

// The box limited to a W by H image; it may come out empty.
Box limit(const Box& b, int W, int H) {
  Box r;
  r.x0 = std::clamp(b.x0, 0, std::max(0, W));
  r.x1 = std::clamp(b.x1, r.x0, std::max(0, W));
  r.y0 = std::clamp(b.y0, 0, std::max(0, H));
  r.y1 = std::clamp(b.y1, r.y0, std::max(0, H));
  return r;
}

// The centre pixel of the box's core.
struct Core {
  int cx, cy, rx, ry;
};

Core coreOf(const Box& b) {
  const int bw = b.x1 - b.x0, bh = b.y1 - b.y0;
  return Core{(b.x0 + b.x1) / 2, b.y0 + static_cast<int>(0.55 * bh), std::max(1, bw / 14), std::max(1, bh / 18)};
}

}  // namespace

Box subjectBox(int W, int H, std::int64_t fx, std::int64_t sy, std::int64_t sw, std::int64_t sh) {
  const double x = static_cast<double>(clampI(fx, 0, 100)) / 100;
  const double y = static_cast<double>(clampI(sy, 0, 100)) / 100;
  const double w = static_cast<double>(clampI(sw, 15, 100)) / 200;
  const double h = static_cast<double>(clampI(sh, 15, 100)) / 200;
  Box b;
  // max(0, …) only matters below 2 pixels, where no box of 2 fits.
  b.x0 = static_cast<int>(clampI(pyRound((x - w) * W), 0, std::max(0, W - 2)));
  b.y0 = static_cast<int>(clampI(pyRound((y - h) * H), 0, std::max(0, H - 2)));
  b.x1 = static_cast<int>(std::max<std::int64_t>(b.x0 + 2, std::min<std::int64_t>(pyRound((x + w) * W), W)));
  b.y1 = static_cast<int>(std::max<std::int64_t>(b.y0 + 2, std::min<std::int64_t>(pyRound(H * (h + y)), H)));
  return b;
}

namespace {

// Rows [y0, y1) of subjectLabels' image into out (W bytes a row), for a box
// already limited to the image and not empty.
void labelRows(int W, const Box& b, int y0, int y1, std::uint8_t* out) {
  const int bw = b.x1 - b.x0, bh = b.y1 - b.y0;
  const int mx = std::max(1, bw / 12), my = std::max(1, bh / 15);
  const Core core = coreOf(b);
  std::memset(out, CertainBackground, pixels(W, y1 - y0));
  for (int y = std::max(y0, b.y0); y < std::min(y1, b.y1); ++y) {
    std::uint8_t* row = out + pixels(W, y - y0);
    for (int x = b.x0; x < b.x1; ++x) {
      // No margin at the bottom, nor at the top when the box touches the top.
      const bool margin = x < b.x0 + mx || x >= b.x1 - mx || (b.y0 > 0 && y < b.y0 + my);
      std::uint8_t label = margin ? ProbableBackground : ProbableForeground;
      if (std::abs(x - core.cx) <= core.rx && std::abs(y - core.cy) <= core.ry) label = CertainForeground;
      row[x] = label;
    }
  }
}

}  // namespace

std::vector<std::uint8_t> subjectLabels(int W, int H, const Box& box) {
  std::vector<std::uint8_t> labels(pixels(W, H), CertainBackground);
  const Box b = limit(box, W, H);
  if (b.x1 <= b.x0 || b.y1 <= b.y0) return labels;
  labelRows(W, b, 0, H, labels.data());
  return labels;
}

namespace {

std::size_t binAt(int i, int j, int k) {
  return static_cast<std::size_t>(i) * 256 + static_cast<std::size_t>(j) * 16 + static_cast<std::size_t>(k);
}

// Whether every bin is a whole count and all of them add up to at most 2^22:
// then every sum of bins and quarters of bins is a multiple of 0.25 below
// 2^22, which single precision holds exactly, so the smoothing comes out the
// same whatever the order of its additions.
bool wholeCounts(const Histogram& h) {
  double total = 0;
  for (float v : h) {
    if (!(v >= 0) || v != std::floor(v)) return false;
    total += v;
  }
  return total <= 4194304.0;
}

// Adds in[i − step] (when i − step is in the same block of 16·step bins)
// and in[i + step] (likewise) to out[i]: the neighbours of every bin along
// one axis, bins outside the cube counting as 0 (an added 0 changes no sum
// of counts). Loops over the whole array, so that they are vectorised.
template <std::size_t step>
KIVRA_INLINE void addNeighbours(const float* __restrict in, float* __restrict out) {
  constexpr std::size_t block = 16 * step;
  for (std::size_t i = step; i < 4096; ++i) out[i] += i % block >= step ? in[i - step] : 0.0f;
  for (std::size_t i = 0; i + step < 4096; ++i) out[i] += i % block < block - step ? in[i + step] : 0.0f;
}

// smoothHist for whole counts adding up to at most 2^22: each bin plus a
// quarter of each neighbour is the bin plus a quarter of (its box sum −
// itself), the box sum of the 27 bins made one axis at a time; every sum is
// exact, so their order does not matter and the bits are those of the
// spreading, at a tenth of the work.
KIVRA_INLINE void smoothCountsIn(Histogram& h) {
  Histogram a = h, b;
  addNeighbours<1>(h.data(), a.data());
  b = a;
  addNeighbours<16>(a.data(), b.data());
  a = b;
  addNeighbours<256>(b.data(), a.data());
  for (std::size_t i = 0; i < h.size(); ++i) h[i] += 0.25f * (a[i] - h[i]);
}

void smoothCountsBase(Histogram& h) { smoothCountsIn(h); }
KIVRA_TARGET_AVX2 void smoothCountsAvx2(Histogram& h) { smoothCountsIn(h); }
KIVRA_TARGET_AVX512 void smoothCountsAvx512(Histogram& h) { smoothCountsIn(h); }

void smoothCounts(Histogram& h) {
  if (useAvx512())
    smoothCountsAvx512(h);
  else if (useAvx2())
    smoothCountsAvx2(h);
  else
    smoothCountsBase(h);
}

}  // namespace

void smoothHist(Histogram& h) {
  if (wholeCounts(h)) {
    smoothCounts(h);
    return;
  }
  // Bins hold counts of at most a few hundred thousand and every addend is a
  // multiple of 0.25, so each float sum is exact whatever the order.
  Histogram out{};
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 16; ++j)
      for (int k = 0; k < 16; ++k) {
        const float v = h[binAt(i, j, k)];
        if (v == 0) continue;
        const float quarter = 0.25f * v;
        for (int a = std::max(0, i - 1); a <= std::min(15, i + 1); ++a)
          for (int b = std::max(0, j - 1); b <= std::min(15, j + 1); ++b)
            for (int c = std::max(0, k - 1); c <= std::min(15, k + 1); ++c)
              out[binAt(a, b, c)] += (a == i && b == j && c == k) ? v : quarter;
      }
  h = out;
}

namespace {

// A run of flagged pixels [x0, x1) of row y, and the number of its region.
struct Run {
  int y, x0, x1, region;
};

// The 8-connected regions as runs in row order: every run of a row is joined
// (union-find over the runs, a set's root being its first run) to the runs
// of the row above that touch it, sideways or diagonally. A region's first
// run holds its first pixel in row order, so numbering the roots in run
// order gives the regions' numbers in the row order of their first pixels.
struct RunRegions {
  std::vector<Run> runs;
  std::vector<int> counts;  // counts[0] is 0
};

int rootOf(std::vector<int>& parent, int i) {
  while (parent[static_cast<std::size_t>(i)] != i) {
    const int up = parent[static_cast<std::size_t>(parent[static_cast<std::size_t>(i)])];
    parent[static_cast<std::size_t>(i)] = up;  // halves the path
    i = up;
  }
  return i;
}

// The regions of the flags in the area (none are set outside it).
RunRegions runRegions(const std::uint8_t* fg, int W, const Box& area) {
  RunRegions r;
  r.counts.push_back(0);
  std::vector<Run>& runs = r.runs;
  std::vector<int> parent;
  std::size_t above = 0, aboveEnd = 0;  // the runs of the row above
  for (int y = area.y0; y < area.y1; ++y) {
    const std::uint8_t* row = fg + pixels(W, y);
    const std::size_t first = runs.size();
    for (int x = area.x0; x < area.x1;) {
      while (x < area.x1 && row[x] == 0) ++x;
      if (x == area.x1) break;
      const int x0 = x;
      while (x < area.x1 && row[x] != 0) ++x;
      runs.push_back(Run{y, x0, x, 0});
    }
    for (std::size_t i = first; i < runs.size(); ++i) {
      parent.push_back(static_cast<int>(i));
      // A run q above touches run i when q.x0 ≤ i.x1 and i.x0 ≤ q.x1 (x1
      // past the end); the runs above that end before i.x0 touch no later
      // run of this row either.
      while (above < aboveEnd && runs[above].x1 < runs[i].x0) ++above;
      for (std::size_t q = above; q < aboveEnd && runs[q].x0 <= runs[i].x1; ++q) {
        const int a = rootOf(parent, static_cast<int>(q)), b = rootOf(parent, static_cast<int>(i));
        if (a != b) parent[static_cast<std::size_t>(std::max(a, b))] = std::min(a, b);
      }
    }
    above = first, aboveEnd = runs.size();
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const int root = rootOf(parent, static_cast<int>(i));
    if (root == static_cast<int>(i)) {
      runs[i].region = static_cast<int>(r.counts.size());
      r.counts.push_back(0);
    } else {
      runs[i].region = runs[static_cast<std::size_t>(root)].region;  // numbered already: root < i
    }
    r.counts[static_cast<std::size_t>(runs[i].region)] += runs[i].x1 - runs[i].x0;
  }
  return r;
}

}  // namespace

Regions components(std::span<const std::uint8_t> fg, int W, int H) {
  const std::size_t n = pixels(W, H);
  if (fg.size() != n || n == 0) return Regions{{}, {0}};
  RunRegions rr = runRegions(fg.data(), W, Box{0, 0, W, H});
  Regions r{std::vector<int>(n, 0), std::move(rr.counts)};
  for (const Run& run : rr.runs)
    std::fill_n(r.labels.begin() + static_cast<std::ptrdiff_t>(pixels(W, run.y) + static_cast<std::size_t>(run.x0)),
                run.x1 - run.x0, run.region);
  return r;
}

namespace {

// The numbers of the segmentation.
// Refinement rounds: histograms learnt from the flags, probabilities, flags
// again from the smoothed probabilities.
constexpr int refineRounds = 3;
// Blurs of the probabilities per round, each followed by pinning the certain
// pixels again.
constexpr int smoothPasses = 2;
// Sigma of those blurs, in pixels of the reduced image.
constexpr double smoothSigma = 0.9;
// Added to both histogram counts of a pixel's bin, so that a colour seen on
// one side only still gets a probability on the other (and no 0/0).
constexpr float binPrior = 0.02f;
// A pixel is foreground when its smoothed probability is above this.
constexpr float foregroundAbove = 0.5f;
// A region apart from the core's stays when it has at least this many
// pixels, or this share of the box's area if that is more.
constexpr int largeRegionPixels = 12;
constexpr double largeRegionShare = 0.025;
// The kept share of the box's area must lie strictly between these two, or
// the segmentation is taken to have failed (nearly nothing, or nearly the
// whole box, found).
constexpr double keptShareMin = 0.045;
constexpr double keptShareMax = 0.95;
// Sigma of the softening of the dilated mask's edge.
constexpr double edgeSigma = 0.65;

}  // namespace

namespace {

// Counts of a band of pixels per colour bin: [0, 4096) foreground,
// [4096, 8192) background.
using BinCounts = std::array<std::int32_t, 2 * 4096>;

// Adds the pixels [s, e) to their counts, a pixel being foreground when
// certain or when probable and flagged.
void addBins(const std::uint8_t* __restrict lab, const std::uint8_t* __restrict f, const std::uint16_t* __restrict bin,
             std::size_t s, std::size_t e, std::int32_t* __restrict to) {
  if (s >= e) return;
  // Neighbours mostly share a bin: a run of one bin is counted in a
  // register and added once (one increment per pixel through memory
  // waited on the previous one).
  std::size_t current = 0;
  std::int32_t run = 0;
  for (std::size_t i = s; i < e; ++i) {
    const bool isFg = lab[i] == CertainForeground || (lab[i] != CertainBackground && f[i]);
    const std::size_t slot = (isFg ? 0 : 4096) + bin[i];
    if (slot != current) {
      to[current] += run;
      current = slot, run = 0;
    }
    ++run;
  }
  to[current] += run;
}

// The steps of blurF's separable Gaussian (sigma ≤ 3) over a region of the
// image outside which every value is 0, row by row, for T taps (T = 0: any
// number, up to 19). Positions outside the image are its edge pixels; each
// output is Σ for l = −r … r, in this order and from 0, of in(at distance
// l) · tap(l), in single precision. Reads outside the region take 0 (+0,
// added to sums of non-negative terms: the same bits as the whole image's
// sums). With the number of taps fixed the sums of neighbouring outputs go
// in vector lanes.
template <int T>
struct Conv {
  const float* taps;
  int count;  // 2r + 1
  KIVRA_INLINE int taps_() const { return T > 0 ? T : count; }

  // convH of one row of the region, in place; pad holds w + 2r floats.
  // atLeft, atRight: the region reaches the image's edge there (the row's
  // end pixel stands for the positions past it), else 0 stands for them.
  KIVRA_INLINE void row(float* row, int w, bool atLeft, bool atRight, float* pad) const {
    const int n = taps_(), r = n / 2;
    for (int i = 0; i < r; ++i) pad[i] = atLeft ? row[0] : 0.0f, pad[w + r + i] = atRight ? row[w - 1] : 0.0f;
    std::memcpy(pad + r, row, sizeof(float) * static_cast<std::size_t>(w));
    const float* __restrict in = pad;
    float* __restrict out = row;
    for (int x = 0; x < w; ++x) {
      float s = 0.0f;
      for (int l = 0; l < n; ++l) s += in[x + l] * taps[l];
      out[x] = s;
    }
  }

  // Row y of convV of an H-row image whose region holds rows [y0, y1): those
  // rows from a ring of 2r + 1 rows (w floats each; image row i in ring row
  // i mod 2r + 1), which must hold the rows read; zero (w floats of 0) for
  // the others.
  KIVRA_INLINE void column(const float* ring, const float* zero, int y, int y0, int y1, int w, int H,
                           float* __restrict out) const {
    const int n = taps_(), r = n / 2;
    const float* from[T > 0 ? T : 19];
    for (int l = 0; l < n; ++l) {
      const int i = std::clamp(y + l - r, 0, H - 1);
      from[l] = i >= y0 && i < y1 ? ring + pixels(w, i % n) : zero;
    }
    for (int x = 0; x < w; ++x) {
      float s = 0.0f;
      for (int l = 0; l < n; ++l) s += from[l][x] * taps[l];
      out[x] = s;
    }
  }
};

// Keys of the pixels: the bin of a probable pixel, or one of these two, for
// which the table of chances holds 0 and 1 (the certain pixels pinned).
constexpr std::uint16_t certainBackgroundKey = 4096, certainForegroundKey = 4097;
using Chances = std::array<float, 4098>;

// What one band of rows works in: rings of 2r + 1 rows of the
// probabilities and of the first blur (small enough to stay in the core's
// first cache: as whole-band arrays moving between cores from round to
// round, a round took 1.6 times as long on four threads).
struct BandRows {
  std::vector<float> probs, once, pad, out, zero;
  std::vector<std::uint8_t> flags;
  // The flags changed in the last round, each as bin | (new flag) << 12.
  std::vector<std::uint16_t> moves;
};

// One band's round: rows [y0, y1) of the region get their flags. Outside
// the region every pixel is certain background (so 0 at every step, its
// flag 0, and neither worked out nor written).
struct BandRound {
  const std::uint16_t* keys;
  const std::uint8_t* labels;
  const float* chance;
  const std::vector<float>* taps;
  std::uint8_t* fg;
  float* probs;    // the final probabilities too, when not null
  bool listMoves;  // list the flags changed (BandRows::moves)
  int W, H;
  Box region;
  int y0, y1;
  BandRows* rows;
};

template <int T>
KIVRA_INLINE void roundRows(const BandRound& a) {
  const int W = a.W, H = a.H, y0 = a.y0, y1 = a.y1;
  const int x0 = a.region.x0, w = a.region.x1 - a.region.x0, top = a.region.y0, bottom = a.region.y1;
  const bool atLeft = x0 == 0, atRight = a.region.x1 == W;
  const Conv<T> conv{a.taps->data(), static_cast<int>(a.taps->size())};
  const int span = conv.taps_(), reach = span / 2;  // a constant for T > 0: the rings' indices are cheap
  // The flags of rows [y0, y1) need the first blur of rows [o0, …), which
  // needs the probabilities of rows [p0, …); each row is made when the next
  // step first needs it, into its ring.
  const int o0 = std::max(top, y0 - reach), p0 = std::max(top, o0 - reach);
  BandRows& r = *a.rows;  // sized by sizeRows
  r.moves.clear();
  const auto at = [&](int y) { return pixels(W, y) + static_cast<std::size_t>(x0); };
  int probsMade = p0, onceMade = o0;  // the next row of each
  for (int y = y0; y < y1; ++y) {
    for (const int onceNeeded = std::min(bottom - 1, y + reach); onceMade <= onceNeeded; ++onceMade) {
      for (const int probsNeeded = std::min(bottom - 1, onceMade + reach); probsMade <= probsNeeded; ++probsMade) {
        // The probabilities, with the certain pixels pinned at once.
        const std::uint16_t* __restrict key = a.keys + at(probsMade);
        const float* __restrict table = a.chance;
        float* __restrict q = r.probs.data() + pixels(w, probsMade % span);
        for (int x = 0; x < w; ++x) q[x] = table[key[x]];
        conv.row(q, w, atLeft, atRight, r.pad.data());
      }
      float* __restrict q = r.once.data() + pixels(w, onceMade % span);
      conv.column(r.probs.data(), r.zero.data(), onceMade, top, bottom, w, H, q);
      const std::uint8_t* __restrict lab = a.labels + at(onceMade);
      for (int x = 0; x < w; ++x) q[x] = lab[x] == CertainBackground ? 0.0f : lab[x] == CertainForeground ? 1.0f : q[x];
      conv.row(q, w, atLeft, atRight, r.pad.data());
    }
    // The second blur, pinned, and the flags.
    float* __restrict q = r.out.data();
    conv.column(r.once.data(), r.zero.data(), y, top, bottom, w, H, q);
    const std::uint8_t* __restrict lab = a.labels + at(y);
    std::uint8_t* __restrict flags = r.flags.data();
    for (int x = 0; x < w; ++x)
      flags[x] = static_cast<std::uint8_t>((lab[x] == CertainForeground) |
                                           ((lab[x] != CertainBackground) & (q[x] > foregroundAbove)));
    std::uint8_t* f = a.fg + at(y);
    if (a.listMoves) {
      // Eight flags at a time: few change.
      const std::uint16_t* key = a.keys + at(y);  // the bin, for the probable pixels
      const auto list = [&](int from, int to) {
        for (int i = from; i < to; ++i)
          if (f[i] != flags[i]) r.moves.push_back(static_cast<std::uint16_t>(key[i] | flags[i] << 12));
      };
      int x = 0;
      for (; x + 8 <= w; x += 8) {
        std::uint64_t was, now;
        std::memcpy(&was, f + x, 8);
        std::memcpy(&now, flags + x, 8);
        if (was != now) list(x, x + 8);
      }
      list(x, w);
    }
    std::memcpy(f, flags, static_cast<std::size_t>(w));
    if (a.probs) {
      float* __restrict to = a.probs + at(y);
      for (int x = 0; x < w; ++x)
        to[x] = lab[x] == CertainBackground ? 0.0f : lab[x] == CertainForeground ? 1.0f : q[x];
    }
  }
}

// The same operations in every copy, so the same bits; the copies differ in
// the width of their vector lanes.
template <int T>
void roundBase(const BandRound& a) {
  roundRows<T>(a);
}
template <int T>
KIVRA_TARGET_AVX2 void roundAvx2(const BandRound& a) {
  roundRows<T>(a);
}
template <int T>
KIVRA_TARGET_AVX512 void roundAvx512(const BandRound& a) {
  roundRows<T>(a);
}

template <int T>
void roundOf(const BandRound& a) {
  if (useAvx512())
    roundAvx512<T>(a);
  else if (useAvx2())
    roundAvx2<T>(a);
  else
    roundBase<T>(a);
}

// What a segmentation keeps for the next one: 0.5 MB at 320 by 180, per
// segmentation running at the same moment.
struct CutOutScratch {
  std::vector<std::uint8_t, img::NoInitAllocator<std::uint8_t>> labels, fg;
  std::vector<std::uint16_t, img::NoInitAllocator<std::uint16_t>> bins, keys;
  std::vector<BinCounts> counts;
  std::vector<BandRows> rows;
};

// Never destroyed: a segmentation may still be running on another thread
// while the process exits.
ScratchStore<CutOutScratch>& cutOutStore() {
  static auto* store = new ScratchStore<CutOutScratch>(4);
  return *store;
}

// The chance of every bin from the smoothed counts (IEEE division: the same
// in every lane width).
KIVRA_INLINE void chancesIn(const Histogram& fh, const Histogram& bh, float fnf, float fnb, Chances& chance) {
  for (std::size_t k = 0; k < 4096; ++k) {
    const float pf = (fh[k] + binPrior) / fnf;
    const float pb = (bh[k] + binPrior) / fnb;
    chance[k] = pf / (pb + pf);
  }
}

void chancesBase(const Histogram& fh, const Histogram& bh, float fnf, float fnb, Chances& chance) {
  chancesIn(fh, bh, fnf, fnb, chance);
}
KIVRA_TARGET_AVX2 void chancesAvx2(const Histogram& fh, const Histogram& bh, float fnf, float fnb, Chances& chance) {
  chancesIn(fh, bh, fnf, fnb, chance);
}
KIVRA_TARGET_AVX512 void chancesAvx512(const Histogram& fh, const Histogram& bh, float fnf, float fnb,
                                       Chances& chance) {
  chancesIn(fh, bh, fnf, fnb, chance);
}

void chancesOf(const Histogram& fh, const Histogram& bh, float fnf, float fnb, Chances& chance) {
  if (useAvx512())
    chancesAvx512(fh, bh, fnf, fnb, chance);
  else if (useAvx2())
    chancesAvx2(fh, bh, fnf, fnb, chance);
  else
    chancesBase(fh, bh, fnf, fnb, chance);
}

// The bins, keys and first flags of n pixels from their colours and labels,
// in loops without branches, so that they are vectorised.
KIVRA_INLINE void binPixels(const std::uint8_t* __restrict px, const std::uint8_t* __restrict lab,
                            std::uint16_t* __restrict bin, std::uint16_t* __restrict key, std::uint8_t* __restrict f,
                            std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)  // colourBin
    bin[i] = static_cast<std::uint16_t>((px[3 * i] >> 4) << 8 | (px[3 * i + 1] >> 4) << 4 | px[3 * i + 2] >> 4);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint16_t k = lab[i] == CertainForeground ? certainForegroundKey : bin[i];
    key[i] = lab[i] == CertainBackground ? certainBackgroundKey : k;
  }
  for (std::size_t i = 0; i < n; ++i) f[i] = lab[i] >= ProbableForeground;
}

void binBase(const std::uint8_t* px, const std::uint8_t* lab, std::uint16_t* bin, std::uint16_t* key, std::uint8_t* f,
             std::size_t n) {
  binPixels(px, lab, bin, key, f, n);
}
KIVRA_TARGET_AVX2 void binAvx2(const std::uint8_t* px, const std::uint8_t* lab, std::uint16_t* bin, std::uint16_t* key,
                               std::uint8_t* f, std::size_t n) {
  binPixels(px, lab, bin, key, f, n);
}
KIVRA_TARGET_AVX512 void binAvx512(const std::uint8_t* px, const std::uint8_t* lab, std::uint16_t* bin,
                                   std::uint16_t* key, std::uint8_t* f, std::size_t n) {
  binPixels(px, lab, bin, key, f, n);
}

void binOf(const std::uint8_t* px, const std::uint8_t* lab, std::uint16_t* bin, std::uint16_t* key, std::uint8_t* f,
           std::size_t n) {
  if (useAvx512())
    binAvx512(px, lab, bin, key, f, n);
  else if (useAvx2())
    binAvx2(px, lab, bin, key, f, n);
  else
    binBase(px, lab, bin, key, f, n);
}

// The bands of a round: one per thread at most (each works out 4·reach
// rows twice, and carries 2·4096 counts in cutOut).
// A band's rings and rows for a region w pixels wide, blurs of span taps
// and a band of `pixels` pixels, made before the band runs (a band may not
// allocate: an allocation that fails there could not be reported). At most
// one flag per pixel changes, so moves never grows in the band.
void sizeRows(BandRows& r, int w, int span, std::size_t bandPixels) {
  const int reach = span / 2;
  r.probs.resize(pixels(w, span)), r.once.resize(pixels(w, span)), r.out.resize(static_cast<std::size_t>(w));
  r.zero.assign(static_cast<std::size_t>(w), 0.0f);
  r.pad.resize(static_cast<std::size_t>(w + 2 * reach));
  r.flags.resize(static_cast<std::size_t>(w));
  r.moves.reserve(bandPixels);
}

int roundBands(int W, int H) { return std::max(1, std::min({BandsFor(H, 40 * pixels(W, H)), Threads(), H})); }

// A round over the bands of the region's rows, with after(band, y0, y1) on
// each band's thread once its flags are made.
template <class After>
void roundInBands(BandRound a, std::vector<BandRows>& rows, After&& after) {
  const int bands = static_cast<int>(rows.size());
  const int w = a.region.x1 - a.region.x0, h = a.region.y1 - a.region.y0;
  for (int band = 0; band < bands; ++band) {
    const auto [y0, y1] = Band(h, bands, band);
    sizeRows(rows[static_cast<std::size_t>(band)], w, static_cast<int>(a.taps->size()), pixels(w, y1 - y0));
  }
  ParallelBands(bands, bands, [&](int b0, int b1) {
    for (int band = b0; band < b1; ++band) {
      BandRound mine = a;
      std::tie(mine.y0, mine.y1) = Band(a.region.y1 - a.region.y0, bands, band);
      mine.y0 += a.region.y0, mine.y1 += a.region.y0;
      mine.rows = &rows[static_cast<std::size_t>(band)];
      a.taps->size() == 7 ? roundOf<7>(mine) : roundOf<0>(mine);  // 7 for sigma 0.9
      after(band, mine.y0, mine.y1);
    }
  });
}

}  // namespace

std::vector<float> roundProbabilities(std::span<const std::uint16_t> keys, std::span<const float> chance,
                                      std::span<const std::uint8_t> labels, int W, int H) {
  const std::size_t n = pixels(W, H);
  if (keys.size() != n || labels.size() != n || n == 0) return {};
  for (std::uint16_t k : keys)
    if (k >= chance.size()) return {};
  const std::vector<float> taps = img::gaussKernel(smoothSigma);
  std::vector<float> probs(n);
  std::vector<std::uint8_t> fg(n);
  std::vector<BandRows> rows(static_cast<std::size_t>(roundBands(W, H)));
  roundInBands(BandRound{keys.data(), labels.data(), chance.data(), &taps, fg.data(), probs.data(), false, W, H,
                         Box{0, 0, W, H}, 0, 0, nullptr},
               rows, [](int, int, int) {});
  return probs;
}

std::optional<Gray> cutOut(const RGB& small, const Box& box) {
  const int W = small.W, H = small.H;
  const std::size_t n = pixels(W, H);
  if (n == 0 || small.Pix.size() != n * 3) return std::nullopt;
  const Box b = limit(box, W, H);
  const int bw = b.x1 - b.x0, bh = b.y1 - b.y0;
  if (bw <= 0 || bh <= 0) return std::nullopt;

  // The segmentation runs in bands of rows, each band through a whole round
  // at once: the probabilities of its rows of the box, the two blurs with
  // pinning, the flags, and the list of the flags it changed for the next
  // round's counts (whole numbers, so added in any order). A band works out
  // the rows of the blurs' reach around it again (blurF's arithmetic, row by
  // row), so that a round is one parallel call: as one call per step (eight
  // a round on a 320 by 180 image) the wake-ups of the threads took more
  // than the steps saved (bench_threads BM_TSubjectMask 1.42 ms on one
  // thread, 1.34 on four). Now 0.90 and 0.44 ms, of which the two resizes
  // in SubjectMask take 0.65 and 0.30; a round of 20 µs on one thread still
  // takes about as long on four (the last worker starts 7–12 µs late), so
  // the bands gain little here beyond larger frames and boxes. Every value
  // is the one-thread value.
  const std::vector<float> taps = img::gaussKernel(smoothSigma);
  const int bands = roundBands(bw, bh);
  const ScratchStore<CutOutScratch>::Lease lease = cutOutStore().take();
  CutOutScratch& m = *lease;
  // Every value is written by the first call.
  m.labels.resize(n), m.fg.resize(n), m.bins.resize(n), m.keys.resize(n);
  auto &labels = m.labels, &fg = m.fg;
  auto &bins = m.bins, &keys = m.keys;
  std::vector<BinCounts>& counts = m.counts;
  counts.resize(static_cast<std::size_t>(bands));
  std::vector<BandRows>& rows = m.rows;
  rows.resize(static_cast<std::size_t>(bands));

  // The labels, bins, first flags and first counts.
  ParallelBands(bands, bands, [&](int b0, int b1) {
    for (int band = b0; band < b1; ++band) {
      const auto [y0, y1] = Band(H, bands, band);
      const std::size_t s = pixels(W, y0), e = pixels(W, y1);
      labelRows(W, b, y0, y1, labels.data() + s);
      binOf(small.Pix.data() + 3 * s, labels.data() + s, bins.data() + s, keys.data() + s, fg.data() + s, e - s);
      BinCounts& c = counts[static_cast<std::size_t>(band)];
      c.fill(0);
      addBins(labels.data(), fg.data(), bins.data(), s, e, c.data());
    }
  });
  // The counts of the rounds after the first change only where a flag did:
  // each band lists the bins of the pixels whose flags it changed (probable
  // pixels, for which the flag alone decides the side), and the counts move
  // between the two sides. Counting the box afresh every round took as long
  // as its blurs (15 µs a round on one thread).
  BinCounts total{};
  for (const BinCounts& c : counts)
    for (std::size_t k = 0; k < total.size(); ++k) total[k] += c[k];

  for (int round = 0; round < refineRounds; ++round) {
    if (round > 0)
      for (const BandRows& r : rows)
        for (const std::uint16_t move : r.moves) {
          const std::size_t bin = move & 4095u;
          const std::int32_t toFg = (move >> 12) != 0 ? 1 : -1;
          total[bin] += toFg, total[4096 + bin] -= toFg;
        }
    Histogram fh{}, bh2{};
    std::int64_t nf = 0, nb = 0;
    for (std::size_t k = 0; k < 4096; ++k) {
      fh[k] = static_cast<float>(total[k]);
      bh2[k] = static_cast<float>(total[4096 + k]);
      nf += total[k];
      nb += total[4096 + k];
    }
    if (nf == 0 || nb == 0) return std::nullopt;
    // Whole counts: smoothHist's exact path, without looking when they add
    // up to no more than 2^22.
    if (nf + nb <= 4194304) {
      smoothCounts(fh);
      smoothCounts(bh2);
    } else {
      smoothHist(fh);
      smoothHist(bh2);
    }
    const float fnf = static_cast<float>(nf), fnb = static_cast<float>(nb);
    // The probability depends on the bin alone: worked out once per bin
    // (4096 of them, against tens of thousands of pixels, three divisions
    // each).
    Chances chance;
    chancesOf(fh, bh2, fnf, fnb, chance);
    chance[certainBackgroundKey] = 0.0f, chance[certainForegroundKey] = 1.0f;
    const bool last = round + 1 == refineRounds;
    roundInBands(
        BandRound{keys.data(), labels.data(), chance.data(), &taps, fg.data(), nullptr, !last, W, H, b, 0, 0, nullptr},
        rows, [](int, int, int) {});
  }

  const RunRegions regions = runRegions(fg.data(), W, b);
  const Core core = coreOf(b);
  int main = 0;  // the core's region
  for (const Run& run : regions.runs)
    if (run.y == core.cy && run.x0 <= core.cx && core.cx < run.x1) main = run.region;
  const std::int64_t area = static_cast<std::int64_t>(bh) * bw;
  const int large = std::max(largeRegionPixels, static_cast<int>(largeRegionShare * bh * bw));
  std::int64_t count = 0;
  for (const Run& run : regions.runs)
    if (run.region == main || regions.counts[static_cast<std::size_t>(run.region)] >= large) count += run.x1 - run.x0;
  const double share = static_cast<double>(count) / static_cast<double>(std::max<std::int64_t>(1, area));
  if (share <= keptShareMin || share >= keptShareMax) return std::nullopt;

  // Dilated: 255 where the pixel or one of its eight neighbours is kept,
  // each kept run widened by one pixel each way into its row and the rows
  // above and below.
  Gray mask = img::NewGray(W, H);
  for (const Run& run : regions.runs) {
    if (run.region != main && regions.counts[static_cast<std::size_t>(run.region)] < large) continue;
    const int x0 = std::max(0, run.x0 - 1), x1 = std::min(W, run.x1 + 1);
    for (int y = std::max(0, run.y - 1); y <= std::min(H - 1, run.y + 1); ++y)
      std::memset(mask.Pix.data() + pixels(W, y) + static_cast<std::size_t>(x0), 255,
                  static_cast<std::size_t>(x1 - x0));
  }
  return mask.Blur(edgeSigma);
}

Gray fallbackMask(int W, int H, const Box& box) {
  Gray mask = img::NewGray(W, H);
  mask.RoundRect(box.x0, box.y0, box.x1 - 1, box.y1 - 1, std::max(1, std::min(box.y1 - box.y0, box.x1 - box.x0) / 4),
                 255);
  return mask.Blur(std::max(1.0, 0.012 * std::min(W, H)));
}

Gray SubjectMask(const RGB& frame, std::int64_t fx, std::int64_t sy, std::int64_t sw, std::int64_t sh) {
  const int W = frame.W, H = frame.H;
  if (std::min(W, H) < 12) {
    Gray all = img::NewGray(W, H);
    std::fill(all.Pix.begin(), all.Pix.end(), 255);
    return all;
  }
  const double k = std::min(1.0, 320.0 / std::max(W, H));
  const int w = static_cast<int>(std::max<std::int64_t>(8, pyRound(W * k)));
  const int h = static_cast<int>(std::max<std::int64_t>(8, pyRound(H * k)));
  const RGB small = frame.Resize(w, h);
  if (std::optional<Gray> mask = cutOut(small, subjectBox(w, h, fx, sy, sw, sh))) return mask->Resize(W, H);
  return fallbackMask(W, H, subjectBox(W, H, fx, sy, sw, sh));
}

namespace {

bool blurs(const RGB& frame, std::int64_t blur) { return blur != 0 && frame.W > 0 && frame.H > 0; }

RGB blurBackground(const RGB& frame, std::int64_t blur, std::int64_t fx, std::int64_t sy, std::int64_t sw,
                   std::int64_t sh) {
  const Gray mask = SubjectMask(frame, fx, sy, sw, sh);
  return img::Composite(frame, portraitBackground(frame, mask, blur), mask);
}

}  // namespace

namespace {

// The seven planes of the normalised convolution, w·h floats each, indexed
// by pixel: the weight, the plain colour's channels and the weighted colour's.
// Blurred as planes they come out with the bits of interleaved arrays (every
// channel's sums are its own) and share out over the threads seven ways: on
// 4 threads the three interleaved arrays (3, 1 and 3 channels) left one
// thread idle and waited on the 3-channel ones, 0.37 ms against 0.25 for the
// planes (bench_threads, 480×270, sigma 10.8; one thread 0.77 either way).
//
// The blurs make their planes' rows as they read them, from the reduced
// frame split into planes of bytes and the reduced mask: filled by a pass of
// their own, the planes (3.6 MB at 480×270) had to move from the cores that
// filled them to the cores that blur them. BM_TPortraitConvolution on 1 / 4
// threads, means of medians: 2.20 / 0.89 ms with the interleaved arrays,
// 2.16 / 0.75 so.
struct ConvPlanes {
  float* weight;
  float* plain[3];
  float* weighted[3];
};

// What a plane holds at a pixel of colour px and mask value m: a = 1 − m/255
// (the weight), the colour's channel c (plain), or that channel · a
// (weighted).
enum class PlaneOf { Weight, Plain, Weighted };

KIVRA_INLINE float weightOf(std::uint8_t m) { return 1.0f - static_cast<float>(m) / 255.0f; }

// Pixels [x0, x1) of a row of a plane, from the row's bytes of the channel
// (px) and of the mask (m).
void planeRowScalar(const std::uint8_t* px, const std::uint8_t* m, PlaneOf kind, int x0, int x1, float* dst) {
  for (int x = x0; x < x1; ++x, ++dst) {
    switch (kind) {
      case PlaneOf::Weight:
        *dst = weightOf(m[x]);
        break;
      case PlaneOf::Plain:
        *dst = px[x];
        break;
      case PlaneOf::Weighted:
        *dst = static_cast<float>(px[x]) * weightOf(m[x]);
        break;
    }
  }
}

// planeRowScalar eight pixels at a time in AVX2 lanes, every lane doing its
// operations (the division included: IEEE division is the same in every lane
// width).
KIVRA_TARGET_AVX2 void planeRowAvx2(const std::uint8_t* px, const std::uint8_t* m, PlaneOf kind, int x0, int x1,
                                    float* dst) {
  const __m256 one = _mm256_set1_ps(1.0f), k255 = _mm256_set1_ps(255.0f);
  int x = x0;
  for (; x + 8 <= x1; x += 8, dst += 8) {
    if (kind == PlaneOf::Plain) {
      _mm256_storeu_ps(dst, simd::Avx2::loadBytes(px + x));
      continue;
    }
    const __m256 a = _mm256_sub_ps(one, _mm256_div_ps(simd::Avx2::loadBytes(m + x), k255));
    _mm256_storeu_ps(dst, kind == PlaneOf::Weight ? a : _mm256_mul_ps(simd::Avx2::loadBytes(px + x), a));
  }
  planeRowScalar(px, m, kind, x, x1, dst);
}

void planeRow(const std::uint8_t* px, const std::uint8_t* m, PlaneOf kind, int x0, int x1, float* dst) {
  if (useAvx2())
    planeRowAvx2(px, m, kind, x0, x1, dst);
  else
    planeRowScalar(px, m, kind, x0, x1, dst);
}

// Pixels [b, e) of an RGB image into three planes of bytes (vectorised).
KIVRA_INLINE void splitIn(const std::uint8_t* __restrict px, std::uint8_t* __restrict r, std::uint8_t* __restrict g,
                          std::uint8_t* __restrict bl, std::size_t b, std::size_t e) {
  for (std::size_t i = b; i < e; ++i) r[i] = px[3 * i], g[i] = px[3 * i + 1], bl[i] = px[3 * i + 2];
}
void splitBase(const std::uint8_t* px, std::uint8_t* r, std::uint8_t* g, std::uint8_t* bl, std::size_t b,
               std::size_t e) {
  splitIn(px, r, g, bl, b, e);
}
KIVRA_TARGET_AVX2 void splitAvx2(const std::uint8_t* px, std::uint8_t* r, std::uint8_t* g, std::uint8_t* bl,
                                 std::size_t b, std::size_t e) {
  splitIn(px, r, g, bl, b, e);
}

// Where the weight is above 0.025 the weighted colour over the weight, else
// the plain colour; rounded to bytes. Where the neighbourhood is nearly all
// subject the weight is too small to divide by: the plain blur stands in.
void normaliseScalar(const ConvPlanes& p, std::uint8_t* out, std::size_t b, std::size_t e) {
  for (std::size_t i = b; i < e; ++i)
    for (std::size_t c = 0; c < 3; ++c) {
      const float a = p.weight[i];
      out[3 * i + c] = byteRound(a > 0.025f ? p.weighted[c][i] / a : p.plain[c][i]);
    }
}

// normaliseScalar eight pixels at a time, every lane doing its operations; a
// 128-bit half writes the 12 bytes of four pixels.
KIVRA_TARGET_AVX2 void normaliseAvx2(const ConvPlanes& p, std::uint8_t* out, std::size_t b, std::size_t e) {
  const __m256 least = _mm256_set1_ps(0.025f);
  // Per half: R0-3 G0-3 B0-3 B0-3 after the packs, woven into R0 G0 B0 R1 …
  const __m256i weave = _mm256_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -128, -128, -128, -128, 0, 4, 8, 1, 5, 9,
                                         2, 6, 10, 3, 7, 11, -128, -128, -128, -128);
  std::size_t i = b;
  for (; 3 * i + 28 <= 3 * e; i += 8) {  // the stores write 28 bytes
    const __m256 a = _mm256_loadu_ps(p.weight + i);
    const __m256 use = _mm256_cmp_ps(a, least, _CMP_GT_OQ);
    __m256i r[3];
    for (int c = 0; c < 3; ++c) {
      const __m256 q = _mm256_div_ps(_mm256_loadu_ps(p.weighted[c] + i), a);
      r[c] = simd::Avx2::roundToInt(_mm256_blendv_ps(_mm256_loadu_ps(p.plain[c] + i), q, use));
    }
    const __m256i bytes =
        _mm256_shuffle_epi8(_mm256_packus_epi16(_mm256_packs_epi32(r[0], r[1]), _mm256_packs_epi32(r[2], r[2])), weave);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * i), _mm256_castsi256_si128(bytes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * i + 12), _mm256_extracti128_si256(bytes, 1));
  }
  normaliseScalar(p, out, i, e);
}

void normalise(const ConvPlanes& p, std::uint8_t* out, std::size_t b, std::size_t e) {
  if (useAvx2())
    normaliseAvx2(p, out, b, e);
  else
    normaliseScalar(p, out, b, e);
}

}  // namespace

PortraitScale portraitScale(int W, int H, std::int64_t blur) {
  PortraitScale p;
  p.sigma = std::max(0.5, 0.04 * std::min(W, H) * static_cast<double>(clampI(blur, 0, 100)) / 100);
  // The blur works on at most 480 pixels on the longer side.
  p.k = std::min(1.0, 480.0 / std::max(W, H));
  p.w = static_cast<int>(std::max<std::int64_t>(1, pyRound(W * p.k)));
  p.h = static_cast<int>(std::max<std::int64_t>(1, pyRound(H * p.k)));
  p.s = std::max(0.5, p.k * p.sigma);
  return p;
}

RGB portraitBackground(const RGB& frame, const Gray& mask, std::int64_t blur) {
  const int W = frame.W, H = frame.H;
  if (W <= 0 || H <= 0) return frame.Clone();
  const PortraitScale ps = portraitScale(W, H, blur);
  const int w = ps.w, h = ps.h;

  // Normalised convolution: the colours weighted by how much background each
  // pixel is, blurred and divided by the blurred weights, so the subject's
  // colours do not bleed into the background around it.
  const std::size_t n = pixels(w, h);
  // Every value is written by the blurs (ConvPlanes).
  std::vector<float, img::NoInitAllocator<float>> planes(7 * n);
  const ConvPlanes p{planes.data(),
                     {planes.data() + n, planes.data() + 2 * n, planes.data() + 3 * n},
                     {planes.data() + 4 * n, planes.data() + 5 * n, planes.data() + 6 * n}};
  const Gray smallMask = mask.Resize(w, h);
  // The reduced frame's channels, split as the resize makes its rows.
  std::vector<std::uint8_t, img::NoInitAllocator<std::uint8_t>> channels(3 * n);
  std::uint8_t* ch[3] = {channels.data(), channels.data() + n, channels.data() + 2 * n};
  const std::size_t row = static_cast<std::size_t>(w);
  img::ResizeThen(frame, w, h, [&](const std::uint8_t* small, int y0, int y1) {
    const auto split = useAvx2() ? splitAvx2 : splitBase;
    split(small, ch[0], ch[1], ch[2], row * static_cast<std::size_t>(y0), row * static_cast<std::size_t>(y1));
  });
  std::vector<img::RowMaker> makers;
  const auto maker = [&](PlaneOf kind, int c) {
    return [&ch, &smallMask, kind, c, w](int y, int x0, int x1, float* dst) {
      const std::size_t at = pixels(w, y);
      planeRow(ch[c] + at, smallMask.Pix.data() + at, kind, x0, x1, dst);
    };
  };
  makers.push_back(maker(PlaneOf::Weight, 0));
  for (int c = 0; c < 3; ++c) makers.push_back(maker(PlaneOf::Plain, c));
  for (int c = 0; c < 3; ++c) makers.push_back(maker(PlaneOf::Weighted, c));
  std::vector<img::BlurArray> arrays;
  for (std::size_t k = 0; k < 7; ++k) arrays.push_back({std::span<float>(planes.data() + k * n, n), 1, &makers[k]});
  img::blurFs(arrays, w, h, ps.s);

  RGB background{w, h, img::Bytes(3 * n)};  // every byte written below
  ParallelForItems(n, 64, 31 * n, [&](std::size_t b, std::size_t e) { normalise(p, background.Pix.data(), b, e); });
  return background.Resize(W, H);
}

RGB PortraitBlur(RGB&& frame, std::int64_t blur, std::int64_t fx, std::int64_t sy, std::int64_t sw, std::int64_t sh) {
  if (!blurs(frame, blur)) return std::move(frame);
  return blurBackground(frame, blur, fx, sy, sw, sh);
}

RGB PortraitBlur(const RGB& frame, std::int64_t blur, std::int64_t fx, std::int64_t sy, std::int64_t sw,
                 std::int64_t sh) {
  if (!blurs(frame, blur)) return frame.Clone();
  return blurBackground(frame, blur, fx, sy, sw, sh);
}

}  // namespace kivra::scene
