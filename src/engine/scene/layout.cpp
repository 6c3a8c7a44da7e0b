#include "engine/scene/layout.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/bounded_cache.hpp"
#include "engine/core/numeric.hpp"
#include "engine/core/parallel.hpp"
#include "engine/img/resample.hpp"

namespace kivra::scene {

std::vector<Panel> panels(int W, int H, std::string_view layout) {
  // Products in 64 bits: W·(j + 1) must not overflow for any canvas width.
  const std::int64_t w = W, h = H;
  auto at = [](std::int64_t v) { return static_cast<int>(v); };
  if (layout == "Mirror Duo" || layout == "Duo 60/40") {
    const int c = layout == "Mirror Duo" ? W / 2 : static_cast<int>(pyRound(W * 0.6));
    return {{0, 0, c, H, false}, {c, 0, W, H, true}};
  }
  if (layout == "Triptych") {
    std::vector<Panel> ps;
    for (std::int64_t j = 0; j < 3; ++j) ps.push_back({at(w * j / 3), 0, at(w * (j + 1) / 3), H, j == 1});
    return ps;
  }
  if (layout == "Quad") {
    std::vector<Panel> ps;
    for (std::int64_t j = 0; j < 2; ++j)
      for (std::int64_t k = 0; k < 2; ++k)
        ps.push_back({at(w * k / 2), at(h * j / 2), at(w * (k + 1) / 2), at(h * (j + 1) / 2), (j + k) % 2 == 1});
    return ps;
  }
  return {{0, 0, W, H, false}};
}

namespace {

// The frame in the orientations the panels need, each made at most once: the
// frame itself or mirrored left-right, flipped top-bottom too with FlipY. A
// mirrored image that is resized reads the unmirrored one instead.
class PanelSources {
 public:
  PanelSources(const img::RGB& src, bool flipY) : src_(src), flipY_(flipY) {}

  const img::RGB& oriented(bool mirrored) {
    std::optional<img::RGB>& slot = mirrored ? mirrored_ : plain_;
    if (!mirrored && !flipY_) return src_;
    if (!slot) {
      if (mirrored)
        slot = flipY_ ? oriented(false).FlipX() : src_.FlipX();
      else
        slot = src_.FlipY();
    }
    return *slot;
  }

 private:
  const img::RGB& src_;
  bool flipY_;
  std::optional<img::RGB> plain_, mirrored_;
};

// Where a panel's image (the frame in one orientation scaled to w × h) lands:
// output columns x0 … x1 − 1 of rows y0 … y1 − 1 take the image's pixels
// from (x0 − ox, y0 − oy) on.
struct Placement {
  bool mirrored;
  int w, h;
  int ox, oy;  // the image's corner on the output
  int x0, x1, y0, y1;
};

// The part of a w × h image that lies inside the panel when the image is
// placed at (ox, oy) relative to the panel's corner; nothing when none of it
// does.
std::optional<Placement> placeInPanel(const Panel& p, bool mirrored, int w, int h, int ox, int oy) {
  const int pw = p.r - p.l, ph = p.b - p.t;
  const int x0 = std::max(0, ox), x1 = std::min(pw, ox + w);
  const int y0 = std::max(0, oy), y1 = std::min(ph, oy + h);
  if (x0 >= x1 || y0 >= y1) return std::nullopt;
  return Placement{mirrored, w, h, p.l + ox, p.t + oy, p.l + x0, p.l + x1, p.t + y0, p.t + y1};
}

void fillBackground(std::uint8_t* d, int pixels) {
  for (int i = 0; i < pixels; ++i, d += 3)
    d[0] = PanelBackground[0], d[1] = PanelBackground[1], d[2] = PanelBackground[2];
}

// The background on output row y where no image lands. Panels do not
// overlap, so neither do their images.
void backgroundRow(img::RGB& out, int y, std::span<const Placement> placed) {
  std::uint8_t* row = out.Pix.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(out.W) * 3;
  std::array<std::pair<int, int>, 8> spans{};
  std::size_t n = 0;
  for (const Placement& q : placed) {
    if (y < q.y0 || y >= q.y1) continue;
    if (n == spans.size()) return;  // more panels than any layout has: spans cover the row
    spans[n++] = {q.x0, q.x1};
  }
  for (std::size_t i = 1; i < n; ++i)  // by left edge; a handful at most
    for (std::size_t j = i; j > 0 && spans[j].first < spans[j - 1].first; --j) std::swap(spans[j], spans[j - 1]);
  int x = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (spans[i].first > x) fillBackground(row + 3 * static_cast<std::size_t>(x), spans[i].first - x);
    x = std::max(x, spans[i].second);
  }
  if (x < out.W) fillBackground(row + 3 * static_cast<std::size_t>(x), out.W - x);
}

// Rows y0 … y1 − 1 of an image (w pixels wide) into the placements that show
// it.
void placeRows(img::RGB& out, const std::uint8_t* image, int y0, int y1, std::span<const Placement* const> spots) {
  for (const Placement* q : spots) {
    const int from = std::max(y0, q->y0 - q->oy), to = std::min(y1, q->y1 - q->oy);
    const std::size_t len = static_cast<std::size_t>(q->x1 - q->x0) * 3;
    for (int y = from; y < to; ++y) {
      const std::uint8_t* s =
          image + (static_cast<std::size_t>(y) * static_cast<std::size_t>(q->w) + (q->x0 - q->ox)) * 3;
      std::uint8_t* d =
          out.Pix.data() + (static_cast<std::size_t>(q->oy + y) * static_cast<std::size_t>(out.W) + q->x0) * 3;
      std::memcpy(d, s, len);
    }
  }
}

img::RGB transform(const img::RGB& src, const Effects& effects) {
  const double sx = static_cast<double>(clampI(effects.Width, 35, 150));
  const double sy = static_cast<double>(clampI(effects.Height, 35, 150));
  std::vector<Placement> placed;
  std::size_t covered = 0;
  for (const Panel& p : panels(src.W, src.H, effects.Layout)) {
    const int pw = p.r - p.l, ph = p.b - p.t;
    if (pw <= 0 || ph <= 0) continue;
    // A mirrored panel with FlipX set shows the frame unmirrored.
    const bool mirrored = effects.FlipX != p.mirror;
    const int w = static_cast<int>(std::max<std::int64_t>(1, pyRound(pw * sx / 100)));
    const int h = static_cast<int>(std::max<std::int64_t>(1, pyRound(ph * sy / 100)));
    if (auto q = placeInPanel(p, mirrored, w, h, static_cast<int>(floorDiv(pw - w, 2)),
                              static_cast<int>(floorDiv(ph - h, 2)))) {
      placed.push_back(*q);
      covered += static_cast<std::size_t>(q->x1 - q->x0) * static_cast<std::size_t>(q->y1 - q->y0);
    }
  }
  // Every byte is written once: the background only where no image lands,
  // and each image's rows copied into its panels by the bands that make them
  // (while they are in the cache), each image made once. bench_threads
  // BM_TTransformQuad on 1 / 4 threads pinned (medians of 6): 1.56 / 0.70
  // ms, against 1.75 / 0.98 ms for the background over the whole frame and a
  // copy pass per panel.
  img::RGB out{src.W, src.H, img::Bytes(src.Pix.size())};
  if (covered < static_cast<std::size_t>(src.W) * static_cast<std::size_t>(src.H))
    ParallelFor(src.H, src.Pix.size(), [&](int y0, int y1) {
      for (int y = y0; y < y1; ++y) backgroundRow(out, y, placed);
    });
  PanelSources sources(src, effects.FlipY);
  std::vector<bool> done(placed.size());
  for (std::size_t i = 0; i < placed.size(); ++i) {
    if (done[i]) continue;
    const Placement& q = placed[i];
    std::vector<const Placement*> spots;
    for (std::size_t j = i; j < placed.size(); ++j)
      if (!done[j] && placed[j].mirrored == q.mirrored && placed[j].w == q.w && placed[j].h == q.h)
        spots.push_back(&placed[j]), done[j] = true;
    if (q.w == src.W && q.h == src.H) {  // Resize would copy it unchanged
      const img::RGB& base = sources.oriented(q.mirrored);
      ParallelFor(q.h, 2 * static_cast<std::size_t>(q.w) * static_cast<std::size_t>(q.h) * 3,
                  [&](int y0, int y1) { placeRows(out, base.Pix.data(), y0, y1, spots); });
      continue;
    }
    // A mirrored image is resized from the unmirrored frame, its rows
    // mirrored as the resize reads them: no mirrored frame is made.
    // bench_threads BM_TTransformQuad on 1 / 4 / 8 threads (medians of 5,
    // two rounds): 1.51–1.56 / 0.57–0.58 / 0.39 ms, against 1.53 / 0.71–0.73
    // / 0.45–0.47 ms with FlipX first.
    const img::FinishRows place = [&](const std::uint8_t* image, int y0, int y1) {
      placeRows(out, image, y0, y1, spots);
    };
    const img::RGB& base = sources.oriented(false);
    if (q.mirrored) {
      img::ResizeMirroredThen(base, q.w, q.h, place);
    } else {
      img::ResizeThen(base, q.w, q.h, place);
    }
  }
  return out;
}

}  // namespace

img::RGB TransformScene(img::RGB&& src, const Effects& effects) {
  if (!effects.NeedsSource()) return std::move(src);
  return transform(src, effects);
}

img::RGB TransformScene(const img::RGB& src, const Effects& effects) {
  if (!effects.NeedsSource()) return src.Clone();
  return transform(src, effects);
}

// ---- decoration ----

std::optional<img::RGBA> frameColour(std::string_view frame) {
  if (frame == "White Lace") return img::RGBA{248, 244, 239, 245};
  if (frame == "Dark Gothic") return img::RGBA{15, 18, 27, 250};
  if (frame == "Neon Blue") return img::RGBA{11, 31, 57, 225};
  if (frame == "Pink Pearl") return img::RGBA{237, 174, 201, 242};
  if (frame == "Cinema") return img::RGBA{0, 0, 0, 255};
  if (frame == "Photo Border") return img::RGBA{250, 248, 244, 255};
  return std::nullopt;
}

int frameWidth(int W, int H, std::int64_t thickness) {
  const std::int64_t m = std::max(0, std::min(W, H));
  const std::int64_t g = pyRound(static_cast<double>(clampI(thickness, 1, 12)) * static_cast<double>(m) / 100);
  return static_cast<int>(std::max<std::int64_t>(1, std::min(g, m / 4)));
}

namespace detail {

img::Layer vignetteGrid() {
  img::Layer grid = img::NewLayer(96, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 96; ++x) {
      const double dx = (x - 47.5) / 47.5, dy = (y - 31.5) / 31.5;
      const auto a = pyRound(125 * clampF((dx * dx + dy * dy - 0.4) / 1.6, 0, 1));
      grid.set(x, y, {4, 7, 15, static_cast<std::uint8_t>(a)});
    }
  return grid;
}

}  // namespace detail

namespace {

// The dot colours of the lace frames: fill and outline.
struct Lace {
  img::RGBA fill, outline;
};
std::optional<Lace> laceOf(std::string_view frame) {
  if (frame == "White Lace") return Lace{{255, 255, 255, 248}, {212, 202, 193, 235}};
  if (frame == "Pink Pearl") return Lace{{255, 229, 245, 250}, {183, 103, 143, 220}};
  return std::nullopt;
}

void dot(img::Layer& canvas, int x, int y, int radius, const Lace& lace) {
  canvas.Ellipse(x - radius, y - radius, x + radius, y + radius, lace.fill, lace.outline, 1);
}

void drawFrame(img::Layer& canvas, std::string_view frame, img::RGBA F, int g, int u) {
  const int W = canvas.W, H = canvas.H;
  if (frame == "Cinema") {  // letterbox bars
    const int bar = std::min(std::max(2, 2 * g), H / 4);
    canvas.Rect(0, 0, W - 1, bar - 1, F);
    canvas.Rect(0, H - bar, W - 1, H - 1, F);
    return;
  }
  canvas.Rect(0, 0, W - 1, g - 1, F);
  canvas.Rect(0, H - g, W - 1, H - 1, F);
  canvas.Rect(0, g, g - 1, H - g, F);
  canvas.Rect(W - g, g, W - 1, H - g, F);

  if (frame == "Neon Blue") {
    struct Line {
      double f;
      img::RGBA c;
    };
    for (const Line& l :
         {Line{0.28, {48, 121, 208, 240}}, Line{0.5, {110, 211, 255, 255}}, Line{0.76, {36, 81, 158, 245}}}) {
      const int a = static_cast<int>(g * l.f);
      canvas.RectLine(a, a, W - a - 1, H - a - 1, l.c, u);
    }
  } else if (const auto lace = laceOf(frame)) {
    const int w = std::max(1, g / 4), s = std::max(2, 2 * w), o = g / 2;
    for (std::int64_t x = w; x < W; x += s) {
      dot(canvas, static_cast<int>(x), o, w, *lace);
      dot(canvas, static_cast<int>(x), H - o - 1, w, *lace);
    }
    for (std::int64_t y = w; y < H; y += s) {
      dot(canvas, o, static_cast<int>(y), w, *lace);
      dot(canvas, W - o - 1, static_cast<int>(y), w, *lace);
    }
    canvas.RectLine(g - 1, g - 1, W - g, H - g, lace->fill, u);  // along the border's inner edge
  } else if (frame == "Dark Gothic") {
    const img::RGBA line{156, 170, 187, 245}, ornament{32, 38, 50, 235};
    canvas.RectLine(u, u, W - u - 1, H - u - 1, line, u);
    struct Corner {
      int x, y, sx, sy;
    };
    const double gg = g;
    for (const Corner& c : {Corner{g, g, 1, 1}, Corner{W - g - 1, g, -1, 1}, Corner{g, H - g - 1, 1, -1},
                            Corner{W - g - 1, H - g - 1, -1, -1}}) {
      const double x = c.x, y = c.y, sx = c.sx, sy = c.sy;
      const img::Point pts[] = {
          {x, y}, {x + 1.25 * sx * gg, y}, {x + 0.4 * sx * gg, y + 0.4 * sy * gg}, {x, y + 1.25 * sy * gg}};
      canvas.Polygon(pts, ornament, line);
    }
  } else if (frame == "Photo Border") {
    canvas.RectLine(g - 1, g - 1, W - g, H - g, {157, 144, 131, 240}, u);
  }
}

void drawDividers(img::Layer& canvas, std::string_view frame, std::string_view layout, int g) {
  const int W = canvas.W, H = canvas.H;
  const auto F = frameColour(frame);
  const img::RGBA c = F ? *F : img::RGBA{22, 28, 39, 245};
  const int v = F ? std::max(1, g / 2) : static_cast<int>(std::max<std::int64_t>(1, pyRound(0.003 * std::min(W, H))));
  const int half = v / 2, b = std::max(1, v / 3);
  const auto lace = laceOf(frame);
  for (const Panel& p : panels(W, H, layout)) {
    if (p.l > 0) {
      canvas.Rect(p.l - half, 0, p.l + half, H - 1, c);
      if (lace)
        for (std::int64_t y = b; y < H; y += 2 * b) dot(canvas, p.l, static_cast<int>(y), b, *lace);
    }
    if (p.t > 0) {
      canvas.Rect(0, p.t - half, W - 1, p.t + half, c);
      if (lace)
        for (std::int64_t x = b; x < W; x += 2 * b) dot(canvas, static_cast<int>(x), p.t, b, *lace);
    }
  }
}

}  // namespace

img::Layer drawDecoration(int W, int H, std::string_view frame, std::int64_t thickness, bool vignette,
                          std::string_view layout) {
  if (W <= 0 || H <= 0) return img::NewLayer(W, H);
  const int g = frameWidth(W, H, thickness), u = std::max(1, g / 8);
  img::Layer canvas = vignette ? detail::vignetteGrid().Resize(W, H, img::triangleKernel) : img::NewLayer(W, H);
  if (const auto F = frameColour(frame)) drawFrame(canvas, frame, *F, g, u);
  if (layout == "Single") return canvas;
  drawDividers(canvas, frame, layout, g);
  return canvas;
}

namespace {

struct DecoKey {
  int w = 0, h = 0;
  std::string frame;
  std::int64_t thickness = 0;  // as passed, before clamping
  bool vignette = false;
  std::string layout;
  auto operator<=>(const DecoKey&) const = default;  // NOLINT(modernize-use-nullptr): clang-tidy 14 misreads it
};

// Decorations are drawn outside the lock.
using DecorationCache = BoundedCache<DecoKey, img::Layer, 3>;

DecorationCache& decorationCache() {
  static DecorationCache c;
  return c;
}

}  // namespace

std::shared_ptr<const img::Layer> Decoration(int W, int H, std::string_view frame, std::int64_t thickness,
                                             bool vignette, std::string_view layout) {
  DecoKey key{W, H, std::string(frame), thickness, vignette, std::string(layout)};
  return decorationCache().getConcurrent(key, [&] { return drawDecoration(W, H, frame, thickness, vignette, layout); });
}

namespace detail {

std::size_t DecorationCacheSize() { return decorationCache().size(); }
void ClearDecorationCache() { decorationCache().clear(); }

}  // namespace detail

}  // namespace kivra::scene
