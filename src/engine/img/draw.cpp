// Vector drawing: pixel-centre tests on whole pixels, no anti-aliasing, every
// covered pixel overwritten (alpha included). The primitives scan only the
// part of their bounding box that lies inside the buffer; the pixels outside
// would be dropped by set anyway.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "engine/img/buffers.hpp"
#include "engine/img/check.hpp"

namespace kivra::img {

namespace {

// The integer range [lo, hi] of a real range clipped to 0 … size − 1; empty
// (lo > hi) when nothing of it is inside. Works for any finite input.
struct Span {
  int lo, hi;
  bool empty() const { return lo > hi; }
};

Span clipSpan(double lo, double hi, int size) {
  lo = std::max(lo, 0.0);
  hi = std::min(hi, static_cast<double>(size) - 1.0);
  if (!(lo <= hi)) return {0, -1};
  return {static_cast<int>(lo), static_cast<int>(hi)};
}

bool finite(std::initializer_list<double> vs) {
  return std::all_of(vs.begin(), vs.end(), [](double v) { return std::isfinite(v); });
}

// An ellipse of the drawing primitives: centre and radii from a bounding box.
struct EllipseBox {
  double cx, cy, rx, ry;
  EllipseBox(double x0, double y0, double x1, double y1)
      : cx((x0 + x1) / 2), cy((y0 + y1) / 2), rx((x1 - x0) / 2 + 0.5), ry((y1 - y0) / 2 + 0.5) {}
};

// ((x − cx)/rx)² + ((y − cy)/ry)² ≤ 1.
bool insideEllipse(double x, double y, double cx, double cy, double rx, double ry) {
  const double dx = (x - cx) / rx, dy = (y - cy) / ry;
  return dx * dx + dy * dy <= 1;
}

}  // namespace

void Layer::Rect(int x0, int y0, int x1, int y1, RGBA colour) {
  checkPix(*this, "Layer::Rect");
  const int xa = std::max(x0, 0), xb = std::min(x1, W - 1);
  const int ya = std::max(y0, 0), yb = std::min(y1, H - 1);
  for (int y = ya; y <= yb; ++y)
    for (int x = xa; x <= xb; ++x) set(x, y, colour);
}

void Layer::RectLine(int x0, int y0, int x1, int y1, RGBA colour, int width) {
  checkPix(*this, "Layer::RectLine");
  if (x1 < x0 || y1 < y0) return;
  for (int i = 0; i < width; ++i) {
    // In 64 bits: the insets of extreme corners must not overflow.
    const std::int64_t ax0 = std::int64_t{x0} + i, ay0 = std::int64_t{y0} + i;
    const std::int64_t ax1 = std::int64_t{x1} - i, ay1 = std::int64_t{y1} - i;
    if (ax1 < ax0 || ay1 < ay0) break;
    const int l = static_cast<int>(ax0), t = static_cast<int>(ay0), r = static_cast<int>(ax1),
              b = static_cast<int>(ay1);
    Rect(l, t, r, t, colour);  // top row
    Rect(l, b, r, b, colour);  // bottom row
    Rect(l, t, l, b, colour);  // left column
    Rect(r, t, r, b, colour);  // right column
  }
}

void Layer::Ellipse(double x0, double y0, double x1, double y1, RGBA fill, std::optional<RGBA> outline, int width) {
  checkPix(*this, "Layer::Ellipse");
  if (!finite({x0, y0, x1, y1}) || x0 > x1 || y0 > y1) return;
  const EllipseBox e(x0, y0, x1, y1);
  const bool ring = outline.has_value() && width > 0;
  const double irx = e.rx - width, iry = e.ry - width;
  const bool hasInner = ring && irx > 0 && iry > 0;
  const Span ys = clipSpan(std::floor(y0), std::ceil(y1), H), xs = clipSpan(std::floor(x0), std::ceil(x1), W);
  if (ys.empty() || xs.empty()) return;
  for (int y = ys.lo; y <= ys.hi; ++y) {
    for (int x = xs.lo; x <= xs.hi; ++x) {
      if (!insideEllipse(x, y, e.cx, e.cy, e.rx, e.ry)) continue;
      if (!ring) {
        set(x, y, fill);
        continue;
      }
      set(x, y, hasInner && insideEllipse(x, y, e.cx, e.cy, irx, iry) ? fill : *outline);
    }
  }
}

void Layer::Arc(double x0, double y0, double x1, double y1, double start, double end, RGBA colour, int width) {
  checkPix(*this, "Layer::Arc");
  // The same box and scan as Ellipse, nothing for an inverted box.
  if (!finite({x0, y0, x1, y1, start, end}) || x0 > x1 || y0 > y1) return;
  const EllipseBox e(x0, y0, x1, y1);
  const int w = std::max(1, width);
  const double irx = e.rx - w, iry = e.ry - w;
  const bool hasInner = irx > 0 && iry > 0;
  const Span ys = clipSpan(std::floor(y0), std::ceil(y1), H), xs = clipSpan(std::floor(x0), std::ceil(x1), W);
  if (ys.empty() || xs.empty()) return;
  for (int y = ys.lo; y <= ys.hi; ++y) {
    for (int x = xs.lo; x <= xs.hi; ++x) {
      if (!insideEllipse(x, y, e.cx, e.cy, e.rx, e.ry)) continue;
      if (hasInner && insideEllipse(x, y, e.cx, e.cy, irx, iry)) continue;
      // 0° right, 90° down (y grows downward), in [0, 360).
      double angle = std::atan2((y - e.cy) / e.ry, (x - e.cx) / e.rx) * 180.0 / std::numbers::pi;
      if (angle < 0) angle += 360.0;
      if (angle >= start && angle <= end) set(x, y, colour);
    }
  }
}

void Layer::Polygon(std::span<const Point> points, RGBA fill, RGBA outline) {
  checkPix(*this, "Layer::Polygon");
  const std::size_t n = points.size();
  if (n < 3) return;
  double ymin = points[0].Y, ymax = points[0].Y;
  for (const Point& p : points) {
    if (!finite({p.X, p.Y})) return;
    ymin = std::min(ymin, p.Y), ymax = std::max(ymax, p.Y);
  }
  std::vector<double> crossings;
  const Span ys = clipSpan(std::ceil(ymin), std::floor(ymax), H);
  for (int y = ys.lo; y <= ys.hi; ++y) {
    crossings.clear();
    for (std::size_t k = 0; k < n; ++k) {
      const Point& a = points[k];
      const Point& b = points[(k + 1) % n];
      if ((a.Y <= y && y < b.Y) || (b.Y <= y && y < a.Y)) crossings.push_back(a.X + (y - a.Y) * (b.X - a.X) / (b.Y - a.Y));
    }
    // In pairs as found, first with second, third with fourth; not sorted.
    for (std::size_t i = 0; i + 1 < crossings.size(); i += 2) {
      const double lo = std::min(crossings[i], crossings[i + 1]), hi = std::max(crossings[i], crossings[i + 1]);
      const Span xs = clipSpan(std::ceil(lo), std::floor(hi), W);
      for (int x = xs.lo; x <= xs.hi; ++x) set(x, y, fill);
    }
  }
  for (std::size_t k = 0; k < n; ++k) Line(points[k], points[(k + 1) % n], outline);
}

void Layer::Line(Point p0, Point p1, RGBA colour) {
  checkPix(*this, "Layer::Line");
  if (!finite({p0.X, p0.Y, p1.X, p1.Y})) return;
  const double dx = p1.X - p0.X, dy = p1.Y - p0.Y;
  const double steps = std::trunc(std::max(std::fabs(dx), std::fabs(dy))) + 1;
  // Pixel coordinates beyond ±2^30 are outside every buffer; a line of more
  // than 2^32 steps has no part that could matter and is not walked.
  constexpr double far = 1 << 30;
  if (steps > 4294967296.0) return;
  const auto n = static_cast<std::int64_t>(steps);
  for (std::int64_t i = 0; i <= n; ++i) {
    const double t = static_cast<double>(i) / steps;
    const double x = std::round(p0.X + dx * t), y = std::round(p0.Y + dy * t);
    if (std::fabs(x) < far && std::fabs(y) < far) set(static_cast<int>(x), static_cast<int>(y), colour);
  }
}

void Gray::RoundRect(int x0, int y0, int x1, int y1, int radius, std::uint8_t value) {
  checkPix(*this, "Gray::RoundRect");
  const std::int64_t r = radius;
  const double limit = (static_cast<double>(r) + 0.5) * (static_cast<double>(r) + 0.5);
  const int xa = std::max(x0, 0), xb = std::min(x1, W - 1);
  const int ya = std::max(y0, 0), yb = std::min(y1, H - 1);
  for (int y = ya; y <= yb; ++y) {
    const std::int64_t cy = std::max<std::int64_t>(y0 + r, std::min<std::int64_t>(y1 - r, y));
    for (int x = xa; x <= xb; ++x) {
      const std::int64_t cx = std::max<std::int64_t>(x0 + r, std::min<std::int64_t>(x1 - r, x));
      const std::int64_t ddx = x - cx, ddy = y - cy;
      if (static_cast<double>(ddx * ddx + ddy * ddy) <= limit)
        Pix[static_cast<std::size_t>(y) * static_cast<std::size_t>(W) + static_cast<std::size_t>(x)] = value;
    }
  }
}

}  // namespace kivra::img
