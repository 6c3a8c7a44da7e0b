#include "engine/scene/graphics.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/core/numeric.hpp"
#include "engine/core/parallel.hpp"
#include "engine/img/blur.hpp"
#include "engine/img/compositing.hpp"
#include "engine/img/mask_cache.hpp"
#include "engine/img/resample.hpp"
#include "engine/scene/graphics_loops.hpp"
#include "engine/scene/portrait.hpp"

namespace kivra::scene {

namespace {

using img::RGB;

std::size_t pixels(int W, int H) { return static_cast<std::size_t>(W) * static_cast<std::size_t>(H); }

bool empty(const RGB& frame) { return frame.W <= 0 || frame.H <= 0; }

int clampPercent(std::int64_t v) { return static_cast<int>(clampI(v, 0, 100)); }

}  // namespace

// ---------------------------------------------------------------- tint

std::optional<std::array<int, 3>> tintShift(std::string_view name) {
  struct Entry {
    std::string_view name;
    std::array<int, 3> shift;
  };
  static constexpr Entry table[] = {
      {"Warm", {9, 2, -15}},
      {"Aqua", {-8, 17, 5}},
      {"Blue", {-4, 3, 13}},
      {"Lavender", {31, -14, 18}},
  };
  for (const Entry& e : table)
    if (e.name == name) return e.shift;
  return std::nullopt;
}

RGB tint(RGB&& frame, std::string_view name) {
  auto shift = tintShift(name);
  if (!shift) return std::move(frame);
  loops::tintPixels(frame.Pix.data(), pixels(frame.W, frame.H), *shift);
  return std::move(frame);
}

RGB tint(const RGB& frame, std::string_view name) { return tint(frame.Clone(), name); }

// ---------------------------------------------------------------- masks

double reflectionMaskAt(int x, int y) {
  const double across = clampF((std::fabs(x / 127.0 - 0.5) - 0.13) / 0.19, 0, 1);
  const double depth = std::pow(std::max(0.0, 1 - y / 95.0), 0.75);
  return across * depth * std::min(1.0, 0.25 * y);
}

double mirrorMaskAt(int x, int y, std::int64_t focusX, std::int64_t subjectWidth) {
  const double c = static_cast<double>(focusX) / 100;
  const double half = clampF(static_cast<double>(subjectWidth) / 200, 0.075, 0.36);
  const double d = y / 95.0;
  const double e = clampF((std::fabs(x / 127.0 - c) - half) / 0.07, 0, 1);
  return (1 - 0.52 * d) * std::min(1.0, (0.035 + d) / 0.045) * std::min(1.0, (1 - d) / 0.1) * (3 - 2 * e) * (e * e);
}

double focusMaskAt(int x, int y, std::int64_t focusX) {
  const double u = (x / 95.0 - static_cast<double>(focusX) / 100) / 0.27;
  const double v = (y / 63.0 - 0.54) / 0.52;
  return clampF((u * u + v * v - 0.55) / 1.6, 0, 1);
}

std::shared_ptr<const img::Gray> reflectionMask(int W, int H) {
  return img::maskCache().get(
      {1, W, H, 0}, [&] { return img::smallMask(128, 96, W, H, [](int x, int y) { return reflectionMaskAt(x, y); }); });
}

std::shared_ptr<const img::Gray> mirrorMask(int W, int H, std::int64_t focusX, std::int64_t subjectWidth) {
  const int fx = clampPercent(focusX), sw = clampPercent(subjectWidth);
  return img::maskCache().get({2, W, H, sw + fx * 1000}, [&] {
    return img::smallMask(128, 96, W, H, [&](int x, int y) { return mirrorMaskAt(x, y, fx, sw); });
  });
}

std::shared_ptr<const img::Gray> focusMask(int W, int H, std::int64_t focusX) {
  const int fx = clampPercent(focusX);
  return img::maskCache().get(
      {3, W, H, fx}, [&] { return img::smallMask(96, 64, W, H, [&](int x, int y) { return focusMaskAt(x, y, fx); }); });
}

// ---------------------------------------------------------------- reflection

FloorRows floorRows(int H, std::int64_t horizon, bool mirror) {
  FloorRows r;
  const double row = static_cast<double>(clampI(horizon, 20, 85)) * H / 100;
  r.A = static_cast<int>(std::max<std::int64_t>(2, std::min<std::int64_t>(pyRound(row), H - 2)));
  r.F = H - r.A;
  const double u = mirror ? 1 : 0.86;
  r.S = static_cast<int>(std::max<std::int64_t>(2, std::min<std::int64_t>(pyRound(u * r.F), r.A)));
  return r;
}

int rippleShift(int i, int F, int W, double r, bool mirror, double t) {
  const double a = mirror ? 0.0045 : 0.009;
  const double v = std::sin(0.19 * i + 2.1 * t) * W * a * r * (0.8 * i / F + 0.2);
  if (!std::isfinite(v)) return 0;  // only for a time that is not a number
  return static_cast<int>(clampI(pyRound(v), -W, W));
}

double reflectionSigma(int W, double r, bool mirror) {
  const double b = mirror ? 0.0003 : 0.0015;
  return std::max(0.15, (0.5 + r) * b * W);
}

namespace {

// Rows y0 … y1 − 1 of the reflection (W pixels wide, F rows), in place: the
// reflection cut into strips of max(2, F / 85) rows, strip i shifted
// sideways; columns that would come from outside take the edge pixel.
void rippleRows(std::uint8_t* pix, int W, int F, int y0, int y1, double r, bool mirror, double t) {
  const int s = std::max(2, F / 85);
  const std::size_t row = static_cast<std::size_t>(W) * 3;
  for (int y = y0; y < y1;) {
    const int i = y / s * s, end = std::min(y1, i + s);  // the strip holding y
    const int shift = rippleShift(i, F, W, r, mirror, t);
    for (; shift != 0 && y < end; ++y) {
      // p[x] = old p[clamp(x − shift, 0, W − 1)]
      std::uint8_t* p = pix + static_cast<std::size_t>(y) * row;
      const int moved = std::clamp(std::abs(shift), 0, W);  // columns taking an edge pixel
      const std::size_t body = static_cast<std::size_t>(W - moved) * 3;
      std::uint8_t edge[3];
      if (shift > 0) {
        std::memcpy(edge, p, 3);
        std::memmove(p + 3 * moved, p, body);
        for (int x = 0; x < moved; ++x) std::memcpy(p + 3 * x, edge, 3);
      } else {
        std::memcpy(edge, p + 3 * (W - 1), 3);
        std::memmove(p, p + 3 * moved, body);
        for (int x = W - moved; x < W; ++x) std::memcpy(p + 3 * x, edge, 3);
      }
    }
    y = end;
  }
}

// Blends the reflection into rows A… of the frame, written to the same rows
// of out (which may be the frame itself), through the per-pixel mask of
// ground colour, ground brightness, position and strength. One pass over the
// floor: each band makes the mask of a few thousand pixels at a time and
// composes the reflection over them at once, the mask staying in the
// first-level cache (the floor was cut out, masked, composed into a new frame
// and pasted back before: four passes over memory and two frames made).
void blendFloor(const RGB& frame, RGB& out, int A, const RGB& reflection, const img::Gray& position, bool mirror,
                double k) {
  const std::size_t n = pixels(frame.W, reflection.H);
  // The strength: clamp(pyRound(m·k), 0, 255) of each of the 256 products.
  std::array<std::uint8_t, 256> strength{};
  for (int m = 0; m < 256; ++m)
    strength[static_cast<std::size_t>(m)] = static_cast<std::uint8_t>(clampI(pyRound(m * k), 0, 255));
  const std::size_t first = static_cast<std::size_t>(A) * static_cast<std::size_t>(frame.W) * 3;
  const std::uint8_t* floor = frame.Pix.data() + first;
  std::uint8_t* to = out.Pix.data() + first;
  const loops::Floor kind = mirror ? loops::Floor::Mirror : loops::Floor::Plain;
  ParallelForItems(n, 64, 11 * n, [&](std::size_t b, std::size_t e) {
    constexpr std::size_t chunk = 2048;
    std::uint8_t mask[chunk];
    for (std::size_t c0 = b; c0 < e; c0 += chunk) {
      const std::size_t len = std::min(chunk, e - c0);
      loops::floorWeights(floor + 3 * c0, position.Pix.data() + c0, mask, len, kind);  // one band: runs here
      loops::mapBytes(mask, len, strength);
      img::CompositePixels(reflection.Pix.data() + 3 * c0, floor + 3 * c0, mask, to + 3 * c0, len);
    }
  });
}

// The reflected floor over rows A… of frame, into out (the frame itself, or a
// frame of its size whose rows above A the caller fills).
void reflect(const RGB& frame, RGB& out, const FloorRows& rows, std::int64_t reflection, std::int64_t rippleAmount,
             bool mirror, std::int64_t focusX, std::int64_t subjectWidth, double t) {
  const int W = frame.W;
  // The band above the horizon, upside down, stretched over the floor: the
  // row just above the horizon lands on the first floor row. The ripple
  // shifts the stretched rows as the resize makes them.
  const double r = static_cast<double>(clampI(rippleAmount, 0, 100)) / 100;
  img::FinishRows ripple;
  if (r > 0) {
    ripple = [&](std::uint8_t* pix, int y0, int y1) { rippleRows(pix, W, rows.F, y0, y1, r, mirror, t); };
  }
  // The band is read upside down from the frame itself (no copy of it).
  RGB mirrored = img::ResizeFlippedRowsThen(frame, rows.A - rows.S, rows.A, W, rows.F, ripple);
  mirrored = mirrored.Blur(reflectionSigma(W, r, mirror));

  std::shared_ptr<const img::Gray> position =
      mirror ? mirrorMask(W, rows.F, clampPercent(focusX), clampPercent(subjectWidth)) : reflectionMask(W, rows.F);
  const double k = static_cast<double>(std::min<std::int64_t>(reflection, 100)) / 100 * (mirror ? 0.92 : 0.78);
  blendFloor(frame, out, rows.A, mirrored, *position, mirror, k);
}

}  // namespace

RGB ReflectFloor(RGB&& frame, std::int64_t reflection, std::int64_t horizon, std::int64_t ripple, bool mirror,
                 std::int64_t focusX, std::int64_t subjectWidth, double t) {
  if (reflection <= 0 || frame.W <= 7 || frame.H <= 7) return std::move(frame);
  reflect(frame, frame, floorRows(frame.H, horizon, mirror), reflection, ripple, mirror, focusX, subjectWidth, t);
  return std::move(frame);
}

RGB ReflectFloor(const RGB& frame, std::int64_t reflection, std::int64_t horizon, std::int64_t ripple, bool mirror,
                 std::int64_t focusX, std::int64_t subjectWidth, double t) {
  if (reflection <= 0 || frame.W <= 7 || frame.H <= 7) return frame.Clone();
  // The rows above the horizon are copied; the floor rows are written once,
  // by the blend.
  const FloorRows rows = floorRows(frame.H, horizon, mirror);
  RGB out{frame.W, frame.H, img::Bytes(frame.Pix.size())};
  const std::size_t above = static_cast<std::size_t>(rows.A) * static_cast<std::size_t>(frame.W) * 3;
  ParallelForItems(above, 64, 2 * above,
                   [&](std::size_t b, std::size_t e) { std::memcpy(out.Pix.data() + b, frame.Pix.data() + b, e - b); });
  reflect(frame, out, rows, reflection, ripple, mirror, focusX, subjectWidth, t);
  return out;
}

// ---------------------------------------------------------------- clarity

RGB unsharp(const RGB& frame, double amount, int threshold, double sigma) {
  if (empty(frame)) return frame.Clone();
  // The result goes over the blurred copy, byte by byte: no third frame.
  RGB out{frame.W, frame.H, img::blurN(frame.Pix, frame.W, frame.H, RGB::Channels, sigma)};
  loops::unsharpBytes(frame.Pix.data(), out.Pix.data(), out.Pix.data(), frame.Pix.size(), amount / 100, threshold);
  return out;
}

// ---------------------------------------------------------------- bloom, haze

double bloomSigma(int W) { return std::max(1.0, W / 360.0); }

RGB bloom(const RGB& frame, std::int64_t amount) {
  if (empty(frame)) return frame.Clone();
  const int W = frame.W, H = frame.H;
  // Bright pass: only a luma of 170 or more contributes, fully at 255. On
  // the quarter-size rows as the resize makes them.
  const int glowW = std::max(1, W / 4);
  const RGB glow = img::ResizeThen(frame, glowW, std::max(1, H / 4), [&](std::uint8_t* g, int y0, int y1) {
    const std::size_t row = static_cast<std::size_t>(glowW) * 3;
    loops::brightPass(g + static_cast<std::size_t>(y0) * row, static_cast<std::size_t>(y1 - y0) * glowW);
  });
  // Screen: 255 − (255 − frame)·(255 − glow)/255, rounded; then the blend
  // of the frame towards it. Both run on the rows of the enlarged glow as
  // the resize makes them, over the glow's bytes, in pieces that stay in the
  // first-level cache. bench_threads BM_TBloom on 1 / 4 threads pinned
  // (medians of 6): 1.67 / 0.78 ms, against 2.3 / 1.12 ms with a luma image,
  // scalar bright and screen loops and the screen in a pass of its own.
  const img::BlendBytes blend(static_cast<double>(clampPercent(amount)) / 100 * 0.62);
  const std::size_t row = static_cast<std::size_t>(W) * 3;
  const img::FinishRows screenAndBlend = [&](std::uint8_t* g, int y0, int y1) {
    constexpr std::size_t chunk = 16384;
    const std::size_t b = static_cast<std::size_t>(y0) * row, e = static_cast<std::size_t>(y1) * row;
    for (std::size_t c0 = b; c0 < e; c0 += chunk) {
      const std::size_t len = std::min(chunk, e - c0);
      loops::screenBytes(frame.Pix.data() + c0, g + c0, len);
      blend(frame.Pix.data() + c0, g + c0, g + c0, len);
    }
  };
  return img::ResizeThen(glow.Blur(bloomSigma(W)), W, H, screenAndBlend);
}

RGB haze(const RGB& frame, std::int64_t amount) {
  if (empty(frame)) return frame.Clone();
  // The veil is one colour: one row of it serves every row of the frame.
  img::Bytes veil(static_cast<std::size_t>(frame.W) * 3);
  for (std::size_t i = 0; i < veil.size(); i += 3) veil[i] = 229, veil[i + 1] = 233, veil[i + 2] = 238;
  return img::BlendRow(frame, veil, static_cast<double>(clampPercent(amount)) / 100 * 0.28);
}

double focusSigma(int W, int H, std::int64_t blur) {
  return std::max(0.5, 0.018 * std::min(W, H) * static_cast<double>(clampPercent(blur)) / 100);
}

RGB focusBlur(const RGB& frame, std::int64_t blur, std::int64_t focusX) {
  if (empty(frame)) return frame.Clone();
  const RGB blurred = frame.Blur(focusSigma(frame.W, frame.H, blur));
  return img::Composite(blurred, frame, *focusMask(frame.W, frame.H, clampPercent(focusX)));
}

// ---------------------------------------------------------------- the chain

namespace {

// The steps from clarity on. They make new frames, so they read `in` and
// need no copy of it; `owned` holds in's buffer when it may be handed back.
RGB finishGraphics(const RGB& in, std::optional<RGB>& owned, const Graphics& g) {
  const RGB* cur = &in;
  RGB held;
  auto step = [&](RGB next) {
    held = std::move(next);
    cur = &held;
  };
  if (g.Clarity != 0) step(unsharp(*cur, static_cast<double>(pyRound(clampPercent(g.Clarity) * 1.5)), 3, 1.2));
  if (g.Bloom != 0) step(bloom(*cur, g.Bloom));
  if (g.Haze != 0) step(haze(*cur, g.Haze));
  if (g.Blur != 0) {
    if (g.Portrait) return PortraitBlur(*cur, g.Blur, g.FocusX, g.SubjectY, g.SubjectWidth, g.SubjectHeight);
    return focusBlur(*cur, g.Blur, g.FocusX);
  }
  if (cur == &held) return held;
  return owned ? std::move(*owned) : in.Clone();
}

// Tint and reflection work in place.
RGB tintAndReflect(RGB&& frame, double t, const Graphics& g) {
  RGB out = tint(std::move(frame), g.Tint);
  if (g.Reflection == 0) return out;
  return ReflectFloor(std::move(out), g.Reflection, g.Horizon, g.Ripple, g.MirrorFloor, clampPercent(g.FocusX),
                      clampPercent(g.SubjectWidth), t);
}

}  // namespace

RGB ApplyGraphics(RGB&& frame, double t, const Graphics& g) {
  if (!g.Enabled() || empty(frame)) return std::move(frame);
  std::optional<RGB> owned = tintAndReflect(std::move(frame), t, g);
  return finishGraphics(*owned, owned, g);
}

RGB ApplyGraphics(const RGB& frame, double t, const Graphics& g) {
  if (!g.Enabled() || empty(frame)) return frame.Clone();
  if (tintShift(g.Tint) || g.Reflection > 0) return ApplyGraphics(frame.Clone(), t, g);
  std::optional<RGB> none;
  return finishGraphics(frame, none, g);
}

}  // namespace kivra::scene
