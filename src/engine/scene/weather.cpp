#include "engine/scene/weather.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <random>

#include "engine/core/bounded_cache.hpp"
#include "engine/core/numeric.hpp"
#include "engine/img/compositing.hpp"

namespace kivra::scene {

namespace {

constexpr double twoPi = 2 * std::numbers::pi;

// The tables' generator: std::mt19937_64 seeded with the table's seed, one
// 64-bit output per uniform value u = (output >> 11) · 2^-53, so u is one of
// the 2^53 doubles k/2^53 in [0, 1). The standard fixes the engine's whole
// output sequence (and its seeding), unlike the distributions, whose results
// differ between standard libraries; so the tables are the same everywhere.
class Uniform {
 public:
  explicit Uniform(std::uint64_t seed) : gen_(seed) {}
  double next() { return static_cast<double>(gen_() >> 11) * 0x1p-53; }

 private:
  std::mt19937_64 gen_;
};

std::array<Particle, 300> makeParticles() {
  std::array<Particle, 300> ps{};
  Uniform u(4031);
  for (Particle& p : ps) {
    // Six draws per particle, in this order.
    p.x = u.next();
    p.y = u.next();
    p.z = u.next();
    p.variation = 0.78 + u.next() * (1.22 - 0.78);
    p.opacity = 0.65 + u.next() * 0.35;
    p.phase = u.next() * twoPi;
  }
  return ps;
}

std::array<LensBead, 8> makeBeads() {
  std::array<LensBead, 8> bs{};
  Uniform u(4032);
  for (LensBead& b : bs) {
    b.x = 0.055 + u.next() * (0.945 - 0.055);
    b.y = 0.07 + u.next() * (0.9 - 0.07);
    b.z = u.next();
    b.phase = u.next() * twoPi;
  }
  return bs;
}

// The indices of all particles ordered by z, far first, ties in table order.
// Restricted to the first n particles this is the stable sort of those n.
const std::array<int, 300>& depthOrder() {
  static const std::array<int, 300> order = [] {
    std::array<int, 300> o{};
    for (int i = 0; i < 300; ++i) o[static_cast<std::size_t>(i)] = i;
    const auto& ps = rainParticles();
    std::stable_sort(o.begin(), o.end(), [&](int a, int b) {
      return ps[static_cast<std::size_t>(a)].z < ps[static_cast<std::size_t>(b)].z;
    });
    return o;
  }();
  return order;
}

std::uint8_t byteOf(std::int64_t v) { return static_cast<std::uint8_t>(clampI(v, 0, 255)); }

img::RGBA colour(int r, int g, int b, std::int64_t a) {
  return {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b), byteOf(a)};
}

int clampInt(std::int64_t v, int lo, int hi) { return static_cast<int>(clampI(v, lo, hi)); }

// ---- caches ----

// Sprites are drawn under the lock; the wet layers outside it.
using SpriteCache = BoundedCache<SpriteKey, img::Layer, 160>;

SpriteCache& spriteCache() {
  static SpriteCache c;
  return c;
}

struct WetKey {
  int w = 0, h = 0;
  bool wet = false, glints = false;
  std::int64_t amount = 0;
  auto operator<=>(const WetKey&) const = default;  // NOLINT(modernize-use-nullptr): clang-tidy 14 misreads it
};

using WetCache = BoundedCache<WetKey, img::Layer, 11>;

WetCache& wetCache() {
  static WetCache c;
  return c;
}

// ---- sprites ----

// R of the drop drawing: nearest integer, halves away from zero.
double roundAway(double v) { return std::round(v); }

// An ellipse on the 4× drop canvas around (x, y) with radii (rx, ry) in
// sprite pixels, filled, no outline.
void dropEllipse(img::Layer& canvas, double x, double y, double rx, double ry, img::RGBA fill) {
  canvas.Ellipse(roundAway(4 * (x - rx)), roundAway(4 * (y - ry)), roundAway(4 * (x + rx)), roundAway(4 * (y + ry)),
                 fill, std::nullopt, 0);
}

}  // namespace

const std::array<Particle, 300>& rainParticles() {
  static const std::array<Particle, 300> ps = makeParticles();
  return ps;
}

const std::array<LensBead, 8>& lensBeads() {
  static const std::array<LensBead, 8> bs = makeBeads();
  return bs;
}

std::shared_ptr<const img::Layer> cachedSprite(const SpriteKey& key, const std::function<img::Layer()>& build) {
  return spriteCache().get(key, build);
}

img::Layer downsample(const img::Layer& layer, int f) {
  f = std::max(f, 1);
  const int w = std::max(layer.W, 0) / f, h = std::max(layer.H, 0) / f;
  img::Layer out = img::NewLayer(w, h);
  if (w == 0 || h == 0) return out;
  const img::Bytes pre = img::premultiply(layer.Pix);
  const auto area = static_cast<std::uint32_t>(f) * static_cast<std::uint32_t>(f);
  const auto srcRow = static_cast<std::size_t>(layer.W) * 4;
  std::vector<std::uint32_t> sums(static_cast<std::size_t>(w) * 4);
  for (int y = 0; y < h; ++y) {
    std::fill(sums.begin(), sums.end(), 0u);
    for (int dy = 0; dy < f; ++dy) {
      const std::uint8_t* row = pre.data() + (static_cast<std::size_t>(y) * f + dy) * srcRow;
      for (int x = 0; x < w; ++x) {
        const std::uint8_t* p = row + static_cast<std::size_t>(x) * f * 4;
        std::uint32_t* s = sums.data() + static_cast<std::size_t>(x) * 4;
        for (int dx = 0; dx < f; ++dx, p += 4)
          for (int c = 0; c < 4; ++c) s[c] += p[c];
      }
    }
    std::uint8_t* dst = out.Pix.data() + static_cast<std::size_t>(y) * w * 4;
    for (std::size_t i = 0; i < sums.size(); ++i) dst[i] = static_cast<std::uint8_t>((sums[i] + area / 2) / area);
  }
  img::unpremultiply(out.Pix);
  return out;
}

namespace detail {

img::Layer dropCanvas(int size, int length, int alpha) {
  const double B = size, D = length, G = alpha;
  const double d = std::max(2.0, 1.35 * B);
  const int cw = static_cast<int>(std::ceil(0.24 * D + B + 6)), ch = static_cast<int>(std::ceil(D + d + 6));
  img::Layer canvas = img::NewLayer(4 * cw, 4 * ch);
  const double cx = cw - 3 - 0.5 * B, cy = ch - 3 - 0.5 * d;

  // The trail, up and to the left of the head, more opaque toward it.
  for (int n = length; n >= 1; --n) {
    const double w = 1 - n / std::max(1.0, D);
    const std::int64_t a = pyRound(0.28 * G * std::pow(w, 1.3));
    if (a > 0)
      dropEllipse(canvas, cx - 0.24 * n, cy - n, (0.15 + 0.22 * w) * B, std::max(0.5, 0.38 * B),
                  colour(196, 213, 224, a));
  }
  dropEllipse(canvas, cx, cy, 0.5 * B, 0.5 * d, colour(81, 109, 127, pyRound(0.62 * G)));  // body
  dropEllipse(canvas, cx - 0.045 * B, cy - 0.055 * d, 0.4 * B, 0.4 * d,
              colour(174, 199, 213, pyRound(0.72 * G)));  // inner
  dropEllipse(canvas, cx - 0.12 * B, cy - 0.13 * d, std::max(0.22, 0.26 * B), std::max(0.35, 0.23 * d),
              colour(230, 241, 246, alpha));  // highlight
  if (size >= 4) {
    dropEllipse(canvas, cx + 0.17 * B, cy + 0.22 * d, 0.16 * B, 0.13 * d,
                colour(22, 47, 66, pyRound(0.55 * G)));  // shadow
    dropEllipse(canvas, cx - 0.21 * B, cy - 0.22 * d, 0.1 * B, 0.13 * d,
                colour(255, 255, 255, std::min(255, alpha + 35)));  // sparkle
  }
  return canvas;
}

img::Layer lensCanvas(int size, int alpha) {
  const double S = size, A = alpha;
  const int c = 3 * size + 18;
  img::Layer canvas = img::NewLayer(c, c);
  const double m = c / 2.0, o = 1.5 * S;
  canvas.Ellipse(m - o, m - o, m + o, m + o, colour(44, 72, 88, pyRound(0.2 * A)),
                 colour(86, 111, 126, pyRound(0.72 * A)), 3);
  canvas.Arc(m - o, m - o, m + o, m + o, 185, 280, colour(225, 240, 247, alpha), 3);  // lit upper-left rim
  const double i = 0.83 * o;
  canvas.Arc(m - i, m - i, m + i, m + i, 15, 100, colour(13, 32, 47, pyRound(0.8 * A)), 3);  // dark inner rim
  canvas.Ellipse(m - 0.57 * o, m - 0.67 * o, m - 0.25 * o, m - 0.36 * o, colour(244, 251, 255, pyRound(0.92 * A)),
                 std::nullopt, 0);  // highlight
  return canvas;
}

}  // namespace detail

std::shared_ptr<const img::Layer> dropSprite(int size, int length, int alpha) {
  return cachedSprite({0, size, length, alpha}, [&] { return downsample(detail::dropCanvas(size, length, alpha), 4); });
}

std::shared_ptr<const img::Layer> lensSprite(int size, int alpha) {
  return cachedSprite({1, size, alpha, 0}, [&] { return downsample(detail::lensCanvas(size, alpha), 3); });
}

namespace {

// The sprite sizes follow from the keys alone, so the plan can place sprites
// without drawing them.
int dropWidth(int size, int length) { return static_cast<int>(std::ceil(0.24 * length + size + 6)); }
int dropHeight(int size, int length) { return static_cast<int>(std::ceil(length + std::max(2.0, 1.35 * size) + 6)); }

}  // namespace

std::vector<SpritePlacement> rainPlan(int W, int H, std::int64_t strength, double t) {
  std::vector<SpritePlacement> plan;
  const double e = static_cast<double>(clampI(strength, 0, 100)) / 100;
  if (e == 0 || W <= 0 || H <= 0) return plan;
  if (!std::isfinite(t)) t = 0;
  const double scale = std::max(0.3, std::min(W / 850.0, H / 478.0));
  const double w = W, h = H;

  const auto n = pyRound(28 + 235 * e);
  const auto& ps = rainParticles();
  plan.reserve(static_cast<std::size_t>(n) + 6);
  for (int i : depthOrder()) {
    if (i >= n) continue;
    const Particle& p = ps[static_cast<std::size_t>(i)];
    const double fall = (std::pow(p.z, 1.6) * 0.9 + 0.26) * p.variation * t;
    const double v = pyMod(fall + p.y, 1.16);
    // The sideways drift of 0.16 per unit of fall slants the rain to the right.
    const double u = pyMod(std::sin(0.9 * t + p.phase) * 0.009 + fall * 0.16 + p.x, 1.1);
    const int size = clampInt(pyRound((std::pow(p.z, 1.8) * 4.7 + 1.7) * p.variation * scale), 1, 8);
    const int length = clampInt(pyRound((std::pow(p.z, 1.3) * 6.2 + 1.8) * scale), 1, 14);
    // In steps of 15, which keeps the number of distinct sprites small.
    const int alpha = clampInt(15 * pyRound((p.z * 100 + 45) * (0.45 * e + 0.55) * p.opacity / 15), 20, 180);
    const double sw = dropWidth(size, length), sh = dropHeight(size, length);
    plan.push_back({{0, size, length, alpha},
                    static_cast<int>(pyRound((u - 0.05) * w - sw * 0.5)),
                    static_cast<int>(pyRound((v - 0.08) * h - sh * 0.5))});
  }

  if (e > 0.45) {
    const auto k = pyRound(1 + 5 * e);
    const auto& bs = lensBeads();
    for (std::int64_t j = 0; j < k; ++j) {
      const LensBead& b = bs[static_cast<std::size_t>(j)];
      const int size = clampInt(pyRound((b.z * 8 + 5) * scale), 3, 15);
      const int alpha = clampInt(15 * pyRound((37 * e + 44 + 13 * std::sin(0.5 * t + b.phase)) / 15), 15, 105);
      // A slow creep of at most 0.045 of the height.
      const double y = pyMod(pyMod((b.phase + 0.2 * t) * 0.015, 0.045) + b.y, 0.95);
      const double side = size + 6;
      plan.push_back({{1, size, alpha, 0},
                      static_cast<int>(pyRound(b.x * w - side * 0.5)),
                      static_cast<int>(pyRound(y * h - side * 0.5))});
    }
  }
  return plan;
}

img::Layer RainLayer(int W, int H, std::int64_t strength, double t) {
  img::Layer layer = img::NewLayer(W, H);
  for (const SpritePlacement& s : rainPlan(W, H, strength, t)) {
    const auto sprite = s.key.kind == 0 ? dropSprite(s.key.a, s.key.b, s.key.c) : lensSprite(s.key.a, s.key.b);
    layer.Over(*sprite, s.x, s.y);
  }
  return layer;
}

// ---- wet ground ----

namespace {

struct Oval {
  double cx, cy, rx, ry;
};
constexpr std::array<Oval, 4> puddles = {{
    {0.19, 0.79, 0.13, 0.012},
    {0.59, 0.72, 0.08, 0.008},
    {0.85, 0.87, 0.15, 0.016},
    {0.43, 0.94, 0.17, 0.022},
}};
constexpr std::array<Oval, 4> glintSpots = {{
    {0.12, 0.89, 0.018, 0.05},
    {0.37, 0.75, 0.014, 0.03},
    {0.74, 0.88, 0.022, 0.07},
    {0.90, 0.96, 0.015, 0.06},
}};

struct Box {
  double x0, y0, x1, y1;
};
Box boxOf(const Oval& o, double W, double H) {
  return {(o.cx - o.rx) * W, (o.cy - o.ry) * H, (o.cx + o.rx) * W, (o.cy + o.ry) * H};
}

// The integer part of a non-negative real, as an alpha byte.
std::uint8_t alphaPart(double v) { return byteOf(static_cast<std::int64_t>(v)); }

}  // namespace

namespace detail {

img::Layer drawWet(int W, int H, WetParts parts, std::int64_t amount) {
  img::Layer out = img::NewLayer(W, H);
  if (W <= 0 || H <= 0) return out;
  const double h = static_cast<double>(clampI(amount, 0, 100)) / 100;
  const double w = W, hh = H;
  if (hasGround(parts)) {
    // Darkening toward the bottom; the rows above 59 % stay transparent.
    for (int y = static_cast<int>(0.59 * hh); y < H; ++y) {
      const double a = 47 * h * std::pow(std::max(0.0, (y / hh - 0.59) / 0.41), 1.5);
      out.Rect(0, y, W - 1, y, {21, 49, 67, alphaPart(a)});
    }
    img::Layer pools = img::NewLayer(W, H);
    const img::RGBA fill{74, 132, 159, alphaPart(38 * h)}, rim{181, 223, 245, alphaPart(60 * h)};
    for (const Oval& p : puddles) {
      const Box b = boxOf(p, w, hh);
      pools.Ellipse(b.x0, b.y0, b.x1, b.y1, fill, std::nullopt, 0);
      pools.Arc(b.x0, b.y0, b.x1, b.y1, 185, 345, rim, 1);  // the far rim
    }
    out.Over(pools.Blur(1.4), 0, 0);
  }
  if (hasGlints(parts)) {
    img::Layer light = img::NewLayer(W, H);
    const img::RGBA fill{156, 218, 255, alphaPart(50 * h)};
    for (const Oval& g : glintSpots) {
      const Box b = boxOf(g, w, hh);
      light.Ellipse(b.x0, b.y0, b.x1, b.y1, fill, std::nullopt, 0);
    }
    out.Over(light.Blur(std::max(2.0, 0.007 * w)), 0, 0);
  }
  return out;
}

}  // namespace detail

std::shared_ptr<const img::Layer> wetLayer(int W, int H, WetParts parts, std::int64_t amount) {
  const WetKey key{W, H, hasGround(parts), hasGlints(parts), amount};
  // Drawn without the lock: two threads may draw the same layer, and the
  // later insertion wins.
  return wetCache().getConcurrent(key, [&] { return detail::drawWet(W, H, parts, amount); });
}

namespace detail {

std::size_t SpriteCacheSize() { return spriteCache().size(); }
void ClearSpriteCache() { spriteCache().clear(); }
std::size_t WetCacheSize() { return wetCache().size(); }
void ClearWetCache() { wetCache().clear(); }

}  // namespace detail

}  // namespace kivra::scene
