#include "engine/scene/portrait.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <emmintrin.h>

#include "engine/core/numeric.hpp"
#include "engine/core/parallel.hpp"
#include "engine/img/blur.hpp"
#include "engine/img/compositing.hpp"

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

std::vector<std::uint8_t> subjectLabels(int W, int H, const Box& box) {
  std::vector<std::uint8_t> labels(pixels(W, H), CertainBackground);
  const Box b = limit(box, W, H);
  const int bw = b.x1 - b.x0, bh = b.y1 - b.y0;
  if (bw <= 0 || bh <= 0) return labels;
  const int mx = std::max(1, bw / 12), my = std::max(1, bh / 15);
  const Core core = coreOf(b);
  for (int y = b.y0; y < b.y1; ++y)
    for (int x = b.x0; x < b.x1; ++x) {
      // No margin at the bottom, nor at the top when the box touches the top.
      const bool margin = x < b.x0 + mx || x >= b.x1 - mx || (b.y0 > 0 && y < b.y0 + my);
      std::uint8_t label = margin ? ProbableBackground : ProbableForeground;
      if (std::abs(x - core.cx) <= core.rx && std::abs(y - core.cy) <= core.ry) label = CertainForeground;
      labels[static_cast<std::size_t>(y) * static_cast<std::size_t>(W) + static_cast<std::size_t>(x)] = label;
    }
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

// The 27-bin box sum of every bin, one axis at a time (bins outside the
// cube count as 0).
Histogram boxSums(const Histogram& h) {
  Histogram a{}, b{};
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 16; ++j)
      for (int k = 0; k < 16; ++k)
        a[binAt(i, j, k)] =
            h[binAt(i, j, k)] + (k > 0 ? h[binAt(i, j, k - 1)] : 0.0f) + (k < 15 ? h[binAt(i, j, k + 1)] : 0.0f);
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 16; ++j)
      for (int k = 0; k < 16; ++k)
        b[binAt(i, j, k)] =
            a[binAt(i, j, k)] + (j > 0 ? a[binAt(i, j - 1, k)] : 0.0f) + (j < 15 ? a[binAt(i, j + 1, k)] : 0.0f);
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 16; ++j)
      for (int k = 0; k < 16; ++k)
        a[binAt(i, j, k)] =
            b[binAt(i, j, k)] + (i > 0 ? b[binAt(i - 1, j, k)] : 0.0f) + (i < 15 ? b[binAt(i + 1, j, k)] : 0.0f);
  return a;
}

}  // namespace

void smoothHist(Histogram& h) {
  if (wholeCounts(h)) {
    // Each bin plus a quarter of each neighbour is the bin plus a quarter of
    // (its box sum − itself); exact, so the same bits as the spreading below
    // at a tenth of the work.
    const Histogram box = boxSums(h);
    for (std::size_t i = 0; i < h.size(); ++i) h[i] += 0.25f * (box[i] - h[i]);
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

Regions components(std::span<const std::uint8_t> fg, int W, int H) {
  Regions r;
  r.counts.push_back(0);
  const std::size_t n = pixels(W, H);
  if (fg.size() != n || n == 0) return r;
  // The flags and labels with a border of one background pixel all round, so
  // that the eight neighbours of every pixel are at fixed offsets.
  const std::ptrdiff_t PW = W + 2;
  const std::size_t padded = static_cast<std::size_t>(PW) * static_cast<std::size_t>(H + 2);
  std::vector<std::uint8_t> flag(padded, 0);
  std::vector<int> label(padded, 0);
  for (int y = 0; y < H; ++y) {
    const std::uint8_t* row = fg.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(W);
    std::uint8_t* to = flag.data() + (y + 1) * PW + 1;
    for (int x = 0; x < W; ++x) to[x] = row[x] != 0;
  }
  const std::ptrdiff_t around[8] = {-PW - 1, -PW, -PW + 1, -1, 1, PW - 1, PW, PW + 1};
  std::vector<std::ptrdiff_t> stack;
  int next = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const std::ptrdiff_t start = (y + 1) * PW + x + 1;
      if (!flag[static_cast<std::size_t>(start)] || label[static_cast<std::size_t>(start)] != 0) continue;
      const int id = ++next;
      int count = 0;
      label[static_cast<std::size_t>(start)] = id;
      stack.push_back(start);
      while (!stack.empty()) {
        const std::ptrdiff_t p = stack.back();
        stack.pop_back();
        ++count;
        for (std::ptrdiff_t d : around) {
          const auto q = static_cast<std::size_t>(p + d);
          if (!flag[q] || label[q] != 0) continue;
          label[q] = id;  // labelled when pushed, so never pushed twice
          stack.push_back(p + d);
        }
      }
      r.counts.push_back(count);
    }
  r.labels.resize(n);
  for (int y = 0; y < H; ++y)
    std::copy_n(label.begin() + (y + 1) * PW + 1, W, r.labels.begin() + static_cast<std::ptrdiff_t>(y) * W);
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

std::optional<Gray> cutOut(const RGB& small, const Box& box) {
  const int W = small.W, H = small.H;
  const std::size_t n = pixels(W, H);
  if (n == 0 || small.Pix.size() != n * 3) return std::nullopt;
  const Box b = limit(box, W, H);
  const int bw = b.x1 - b.x0, bh = b.y1 - b.y0;
  if (bw <= 0 || bh <= 0) return std::nullopt;

  const std::vector<std::uint8_t> labels = subjectLabels(W, H, b);
  // The per-pixel steps run in bands of pixels (the histograms as counts
  // per band, added up after; whole numbers, so in any order); each value
  // is the one-thread value.
  std::vector<std::uint16_t> bins(n);
  std::vector<std::uint8_t> fg(n);
  // The loops work through local pointers: a byte store may alias anything,
  // so pointers read through the captures would be reloaded at every step
  // and the loops would not be vectorised.
  ParallelForItems(n, 64, 6 * n, [&](std::size_t s, std::size_t e) {
    const std::uint8_t* __restrict px = small.Pix.data();
    const std::uint8_t* __restrict lab = labels.data();
    std::uint16_t* __restrict bin = bins.data();
    std::uint8_t* __restrict f = fg.data();
    for (std::size_t i = s; i < e; ++i) {
      bin[i] = static_cast<std::uint16_t>(colourBin(px[3 * i], px[3 * i + 1], px[3 * i + 2]));
      f[i] = lab[i] >= ProbableForeground;
    }
  });

  std::vector<float> p(n);
  auto pin = [&] {
    ParallelForItems(n, 64, 5 * n, [&](std::size_t s, std::size_t e) {
      const std::uint8_t* __restrict lab = labels.data();
      float* __restrict q = p.data();
      for (std::size_t i = s; i < e; ++i)
        q[i] = lab[i] == CertainBackground ? 0.0f : lab[i] == CertainForeground ? 1.0f : q[i];
    });
  };
  // Histogram bands: at most one per thread (each carries 2·4096 counts).
  const int bands = std::min(BandsFor(static_cast<int>(std::min<std::size_t>(n, 1u << 30)), 3 * n), Threads());
  std::vector<std::array<std::int32_t, 2 * 4096>> counts(static_cast<std::size_t>(std::max(1, bands)));
  for (int round = 0; round < refineRounds; ++round) {
    ParallelBands(static_cast<int>(counts.size()), static_cast<int>(counts.size()), [&](int b0, int b1) {
      for (int band = b0; band < b1; ++band) {
        std::array<std::int32_t, 2 * 4096>& c = counts[static_cast<std::size_t>(band)];
        c.fill(0);
        const auto [s, e] = Band(static_cast<int>(n), static_cast<int>(counts.size()), band);
        const std::uint8_t* __restrict lab = labels.data();
        const std::uint8_t* __restrict f = fg.data();
        const std::uint16_t* __restrict bin = bins.data();
        std::int32_t* __restrict to = c.data();
        // Neighbours mostly share a bin: a run of one bin is counted in a
        // register and added once (one increment per pixel through memory
        // waited on the previous one).
        std::size_t current = 0;
        std::int32_t run = 0;
        for (int i = s; i < e; ++i) {
          const auto at = static_cast<std::size_t>(i);
          const bool isFg = lab[at] == CertainForeground || (lab[at] != CertainBackground && f[at]);
          const std::size_t slot = (isFg ? 0 : 4096) + bin[at];
          if (slot != current) {
            to[current] += run;
            current = slot, run = 0;
          }
          ++run;
        }
        to[current] += run;
      }
    });
    Histogram fh{}, bh2{};
    std::int64_t nf = 0, nb = 0;
    for (const auto& c : counts)
      for (std::size_t k = 0; k < 4096; ++k) {
        fh[k] += static_cast<float>(c[k]);
        bh2[k] += static_cast<float>(c[4096 + k]);
        nf += c[k];
        nb += c[4096 + k];
      }
    if (nf == 0 || nb == 0) return std::nullopt;
    smoothHist(fh);
    smoothHist(bh2);
    const float fnf = static_cast<float>(nf), fnb = static_cast<float>(nb);
    // The probability depends on the bin alone: worked out once per bin
    // (4096 of them, against tens of thousands of pixels, three divisions
    // each).
    Histogram chance{};
    for (std::size_t k = 0; k < chance.size(); ++k) {
      const float pf = (fh[k] + binPrior) / fnf;
      const float pb = (bh2[k] + binPrior) / fnb;
      chance[k] = pf / (pb + pf);
    }
    // The probabilities, with the certain pixels pinned at once.
    ParallelForItems(n, 64, 12 * n, [&](std::size_t s, std::size_t e) {
      const std::uint8_t* __restrict lab = labels.data();
      const std::uint16_t* __restrict bin = bins.data();
      const float* __restrict c = chance.data();
      float* __restrict q = p.data();
      for (std::size_t i = s; i < e; ++i)
        q[i] = lab[i] == CertainBackground ? 0.0f : lab[i] == CertainForeground ? 1.0f : c[bin[i]];
    });
    for (int pass = 0; pass < smoothPasses; ++pass) {
      img::blurF(p, W, H, 1, smoothSigma);
      pin();
    }
    ParallelForItems(n, 64, 5 * n, [&](std::size_t s, std::size_t e) {
      const float* __restrict q = p.data();
      std::uint8_t* __restrict f = fg.data();
      for (std::size_t i = s; i < e; ++i) f[i] = q[i] > foregroundAbove;
    });
  }

  const Regions regions = components(fg, W, H);
  const Core core = coreOf(b);
  const int main =
      regions
          .labels[static_cast<std::size_t>(core.cy) * static_cast<std::size_t>(W) + static_cast<std::size_t>(core.cx)];
  const std::int64_t area = static_cast<std::int64_t>(bh) * bw;
  const int large = std::max(largeRegionPixels, static_cast<int>(largeRegionShare * bh * bw));
  std::vector<std::uint8_t> kept(n);
  std::int64_t count = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const int label = regions.labels[i];
    if (label == 0) continue;
    if (label == main || regions.counts[static_cast<std::size_t>(label)] >= large) {
      kept[i] = 1;
      ++count;
    }
  }
  const double share = static_cast<double>(count) / static_cast<double>(std::max<std::int64_t>(1, area));
  if (share <= keptShareMin || share >= keptShareMax) return std::nullopt;

  // Dilated: 255 where the pixel or one of its neighbours is kept, made as
  // a 3-pixel maximum along the rows and then along the columns, each
  // output row by one thread.
  const std::size_t w = static_cast<std::size_t>(W);
  std::vector<std::uint8_t> across(n);
  ParallelFor(H, 2 * n, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const std::uint8_t* k = kept.data() + static_cast<std::size_t>(y) * w;
      std::uint8_t* a = across.data() + static_cast<std::size_t>(y) * w;
      for (int x = 0; x < W; ++x)
        a[x] = static_cast<std::uint8_t>(k[x] | (x > 0 ? k[x - 1] : 0) | (x + 1 < W ? k[x + 1] : 0));
    }
  });
  Gray mask{W, H, img::Bytes(n)};  // every byte written below
  ParallelFor(H, 2 * n, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const std::uint8_t* a = across.data() + static_cast<std::size_t>(y) * w;
      const std::uint8_t* up = y > 0 ? a - w : a;
      const std::uint8_t* down = y + 1 < H ? a + w : a;
      std::uint8_t* m = mask.Pix.data() + static_cast<std::size_t>(y) * w;
      for (int x = 0; x < W; ++x) m[x] = (a[x] | up[x] | down[x]) ? 255 : 0;
    }
  });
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

// The two per-pixel steps of the normalised convolution, four pixels (twelve
// floats) at a time in SSE2 lanes: the pixel's weight is spread to its three
// channels with shuffles, and every lane does the scalar rule's operations
// (the division included; IEEE division is the same in every lane width).
// The scalar forms do the tails and read as the rule.

// a = 1 − m/255; plain = the colour; weighted = colour · a.
void weighColours(const std::uint8_t* px, const std::uint8_t* m, float* wt, float* pl, float* wd, std::size_t n) {
  std::size_t i = 0;
  const __m128 one = _mm_set1_ps(1.0f), k255 = _mm_set1_ps(255.0f);
  const __m128i z = _mm_setzero_si128();
  for (; i + 8 <= n; i += 4) {  // the loads read 16 colour bytes and 4 mask bytes
    std::int32_t mw;
    std::memcpy(&mw, m + i, 4);
    const __m128 a = _mm_sub_ps(one, _mm_div_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(mw), z), z)), k255));
    _mm_storeu_ps(wt + i, a);
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + 3 * i));
    const __m128i c16 = _mm_unpacklo_epi8(c, z), d16 = _mm_unpackhi_epi8(c, z);
    const __m128 c0 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(c16, z)), c1 = _mm_cvtepi32_ps(_mm_unpackhi_epi16(c16, z));
    const __m128 c2 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(d16, z));
    const __m128 a0 = _mm_shuffle_ps(a, a, _MM_SHUFFLE(1, 0, 0, 0)), a1 = _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 2, 1, 1));
    const __m128 a2 = _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 3, 3, 2));
    _mm_storeu_ps(pl + 3 * i, c0), _mm_storeu_ps(pl + 3 * i + 4, c1), _mm_storeu_ps(pl + 3 * i + 8, c2);
    _mm_storeu_ps(wd + 3 * i, _mm_mul_ps(c0, a0)), _mm_storeu_ps(wd + 3 * i + 4, _mm_mul_ps(c1, a1));
    _mm_storeu_ps(wd + 3 * i + 8, _mm_mul_ps(c2, a2));
  }
  for (; i < n; ++i) {
    const float a = 1.0f - static_cast<float>(m[i]) / 255.0f;
    wt[i] = a;
    for (std::size_t c = 0; c < 3; ++c) {
      const float v = px[3 * i + c];
      pl[3 * i + c] = v;
      wd[3 * i + c] = v * a;
    }
  }
}

// byteRound of four floats that are not negative, as int32 lanes: for v ≥ 0.5
// the integer part of the float sum min(v, 255) + 0.5f is that of the exact
// sum (it cannot round up to the next integer there); below 0.5, 0.
__m128i roundLanes(__m128 v) {
  const __m128i r = _mm_cvttps_epi32(_mm_add_ps(_mm_min_ps(v, _mm_set1_ps(255.0f)), _mm_set1_ps(0.5f)));
  return _mm_and_si128(r, _mm_castps_si128(_mm_cmpge_ps(v, _mm_set1_ps(0.5f))));
}

// Where the weight is above 0.025 the weighted colour over the weight, else
// the plain colour; rounded to bytes.
void normalise(const float* wd, const float* wt, const float* pl, std::uint8_t* out, std::size_t n) {
  std::size_t i = 0;
  const __m128 least = _mm_set1_ps(0.025f);
  for (; i + 4 <= n; i += 4) {
    const __m128 a = _mm_loadu_ps(wt + i);
    const __m128 spread[3] = {_mm_shuffle_ps(a, a, _MM_SHUFFLE(1, 0, 0, 0)), _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 2, 1, 1)),
                              _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 3, 3, 2))};
    __m128i r[3];
    for (int k = 0; k < 3; ++k) {
      const __m128 use = _mm_cmpgt_ps(spread[k], least);
      const __m128 q = _mm_div_ps(_mm_loadu_ps(wd + 3 * i + 4 * k), spread[k]);
      const __m128 v = _mm_or_ps(_mm_and_ps(use, q), _mm_andnot_ps(use, _mm_loadu_ps(pl + 3 * i + 4 * k)));
      r[k] = roundLanes(v);
    }
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(r[0], r[1]), _mm_packs_epi32(r[2], r[2]));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 3 * i), bytes);
    const std::int32_t last = _mm_cvtsi128_si32(_mm_srli_si128(bytes, 8));
    std::memcpy(out + 3 * i + 8, &last, 4);
  }
  for (; i < n; ++i)
    for (std::size_t c = 0; c < 3; ++c) {
      // Where the neighbourhood is nearly all subject the weight is too
      // small to divide by: the plain blur stands in.
      const float v = wt[i] > 0.025f ? wd[3 * i + c] / wt[i] : pl[3 * i + c];
      out[3 * i + c] = byteRound(v);
    }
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
  const RGB small = frame.Resize(w, h);
  const Gray smallMask = mask.Resize(w, h);

  // Normalised convolution: the colours weighted by how much background each
  // pixel is, blurred and divided by the blurred weights, so the subject's
  // colours do not bleed into the background around it.
  const std::size_t n = pixels(w, h);
  // Every value is written by the first loop.
  std::vector<float, img::NoInitAllocator<float>> weighted(3 * n), weights(n), plain(3 * n);
  ParallelForItems(n, 64, 29 * n, [&](std::size_t b, std::size_t e) {
    weighColours(small.Pix.data() + 3 * b, smallMask.Pix.data() + b, weights.data() + b, plain.data() + 3 * b,
                 weighted.data() + 3 * b, e - b);
  });
  // Three blurs, not one of seven interleaved channels: that gave the same
  // bits but measured 0.9 ms slower on one thread (bench_threads
  // BM_TPortraitConvolution 7.6 ms against 6.7). One call for the three, so
  // that their seven channel planes are shared out over the threads together.
  const img::BlurArray arrays[] = {{weighted, 3}, {weights, 1}, {plain, 3}};
  img::blurFs(arrays, w, h, ps.s);

  RGB background{w, h, img::Bytes(3 * n)};  // every byte written below
  ParallelForItems(n, 64, 31 * n, [&](std::size_t b, std::size_t e) {
    normalise(weighted.data() + 3 * b, weights.data() + b, plain.data() + 3 * b, background.Pix.data() + 3 * b, e - b);
  });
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
