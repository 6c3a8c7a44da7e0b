// The engine's three raster kinds and its colour value. Pixels are stored row
// by row from the top, left to right, rows back to back without gaps; the
// first byte of pixel (x, y) is at (x + y*W) * channels, and Pix always holds
// exactly W*H*channels bytes.
//
// Operations return new buffers and leave the receiver alone unless they say
// "in place". Buffers carry no lock: each thread works on buffers of its own,
// and buffers handed out by the caches (coefficients, masks, decorations,
// pictures) are shared read-only.
//
// Rounding shared by every imaging operation: a real value becomes a byte by
// byteRound (0 at or below 0, 255 at or above 255, otherwise the integer part
// of v + 0.5; core/numeric.hpp). Integer formulas divide with truncation
// toward zero. Where a result is defined in single precision the fast paths
// compute exactly those float operations, in the stated order, per pixel;
// they only run several pixels side by side.
//
// Operations grouped by file: making, geometry and colour in buffers.cpp;
// compositing and alpha in compositing.hpp; resampling in resample.hpp; blur
// in blur.hpp; drawing in draw.cpp; procedural masks in mask_cache.hpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace kivra::img {

// Pixel bytes. Growing without a value (Bytes(n), resize(n)) leaves the new
// bytes uninitialised: image operations write every output byte anyway, and
// zero-filling a 1080p frame first costs a sizeable part of the cheaper ones.
// Whatever must start black or transparent says so: Bytes(n, 0), or NewRGB,
// NewGray and NewLayer.
template <class T>
struct NoInitAllocator : std::allocator<T> {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = NoInitAllocator<U>;
  };
  NoInitAllocator() = default;
  template <class U>
  NoInitAllocator(const NoInitAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

using Bytes = std::vector<std::uint8_t, NoInitAllocator<std::uint8_t>>;

// A copy of the bytes, a frame's worth copied in bands on several threads.
Bytes CopyBytes(const Bytes& b);

// A colour with straight alpha.
struct RGBA {
  std::uint8_t R = 0, G = 0, B = 0, A = 0;
  bool operator==(const RGBA&) const = default;
};

// A point of the drawing primitives, in pixel coordinates (x right, y down).
struct Point {
  double X = 0, Y = 0;
  bool operator==(const Point&) const = default;
};

struct Gray;
struct Layer;
struct Kernel;  // resample.hpp

// Game frames and photos: R, G, B per pixel.
struct RGB {
  static constexpr int Channels = 3;
  int W = 0;
  int H = 0;
  Bytes Pix;

  RGB Clone() const { return RGB{W, H, CopyBytes(Pix)}; }
  bool operator==(const RGB&) const = default;

  // Sets every pixel to c (R, G, B), in place.
  void Fill(std::array<std::uint8_t, 3> c);

  // max(0, x1 − x0) by max(0, y1 − y0) pixels; pixel (i, j) is the source
  // pixel (x0 + i, y0 + j) where that lies inside, black elsewhere.
  RGB Crop(int x0, int y0, int x1, int y1) const;
  // Copies src with its top-left corner at (x, y), in place; the parts that
  // fall outside are skipped. No blending.
  void Paste(const RGB& src, int x, int y);
  RGB FlipX() const;  // column x goes to W − 1 − x
  RGB FlipY() const;  // row y goes to H − 1 − y

  // (19595·R + 38470·G + 7471·B + 32768) >> 16 per pixel.
  Gray Luma() const;
  // The same colours with alpha 255.
  Layer ToLayer() const;

  // Lays a layer over this image with its top-left corner at (x, y), in place,
  // clipped. Per pixel of alpha a: 0 leaves the pixel, 255 copies the layer
  // colour, otherwise each channel becomes
  // (c_layer·a + c·(255 − a) + 127) / 255.
  void Over(const Layer& layer, int x, int y);

  // w by h pixels (each at least 1) with the triangle kernel, every channel
  // alike (resample.hpp).
  RGB Resize(int w, int h) const;
  // Gaussian-like blur of the three channels (blur.hpp).
  RGB Blur(double sigma) const;
};

// Masks: one value per pixel.
struct Gray {
  static constexpr int Channels = 1;
  int W = 0;
  int H = 0;
  Bytes Pix;

  Gray Clone() const { return Gray{W, H, CopyBytes(Pix)}; }
  bool operator==(const Gray&) const = default;

  // w by h pixels (each at least 1) with the triangle kernel.
  Gray Resize(int w, int h) const;
  Gray Blur(double sigma) const;

  // Sets every pixel with x0 ≤ x ≤ x1 and y0 ≤ y ≤ y1 (clipped) whose
  // distance to the rectangle inset by radius is at most radius + 0.5 to
  // value, in place: cx = max(x0 + r, min(x1 − r, x)), likewise cy, and the
  // test is (x − cx)² + (y − cy)² ≤ (r + 0.5)².
  void RoundRect(int x0, int y0, int x1, int y1, int radius, std::uint8_t value);
};

// Transparent layers: R, G, B, A per pixel, straight alpha (0 transparent).
//
// The drawing primitives test whole pixels at their integer coordinates,
// without anti-aliasing, and overwrite every covered pixel with the colour,
// alpha included (no blending). Everything is clipped silently through set.
struct Layer {
  static constexpr int Channels = 4;
  int W = 0;
  int H = 0;
  Bytes Pix;

  Layer Clone() const { return Layer{W, H, CopyBytes(Pix)}; }
  bool operator==(const Layer&) const = default;

  // Sets every pixel to c, in place.
  void Fill(RGBA c);

  // Lays src over this layer at (x, y), in place, clipped, with straight-alpha
  // source-over in single precision: sa = A_src/255 (a source pixel with
  // sa = 0 is skipped), da = A_dst/255, oa = (1 − sa)·da + sa; each colour
  // channel becomes byteRound((C_src·sa + C_dst·da·(1 − sa)) / oa), evaluated
  // left to right, and alpha byteRound(oa·255).
  void Over(const Layer& src, int x, int y);

  // w by h pixels (each at least 1) with the given kernel: a copy when the
  // size is unchanged, otherwise premultiplied, resampled on all four
  // channels and unpremultiplied (resample.hpp).
  Layer Resize(int w, int h, const Kernel& kernel) const;
  // Blurs the four straight-alpha channels each on its own, without
  // premultiplication (blur.hpp).
  Layer Blur(double sigma) const;

  // Stores c at (x, y) when 0 ≤ x < W and 0 ≤ y < H; nothing otherwise.
  void set(int x, int y, RGBA c) {
    if (x < 0 || y < 0 || x >= W || y >= H) return;
    std::uint8_t* p = Pix.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(W) + x) * 4;
    p[0] = c.R, p[1] = c.G, p[2] = c.B, p[3] = c.A;
  }

  // Every pixel with x0 ≤ x ≤ x1 and y0 ≤ y ≤ y1.
  void Rect(int x0, int y0, int x1, int y1, RGBA colour);
  // Nested outlines of the rectangle inset by 0, 1, …, width − 1, stopping at
  // the first inset rectangle that would be empty. Each outline sets the top
  // and bottom rows, then the left and right columns, inclusive.
  void RectLine(int x0, int y0, int x1, int y1, RGBA colour, int width);
  // The ellipse in the bounding box: centre ((x0 + x1)/2, (y0 + y1)/2), radii
  // (x1 − x0)/2 + 0.5 and (y1 − y0)/2 + 0.5; a pixel is inside when
  // ((x − cx)/rx)² + ((y − cy)/ry)² ≤ 1. With an outline and width > 0 the
  // pixels inside the ellipse shrunk by width (both radii positive) take the
  // fill, the rest of the inside the outline colour.
  void Ellipse(double x0, double y0, double x1, double y1, RGBA fill, std::optional<RGBA> outline, int width);
  // The ring between the ellipse and the one shrunk by max(1, width), limited
  // to the angles start ≤ θ ≤ end in degrees (0° right, 90° down, growing
  // clockwise on the screen, 0 ≤ θ < 360; no wrap past 360).
  void Arc(double x0, double y0, double x1, double y1, double start, double end, RGBA colour, int width);
  // Scan-line fill of the polygon (crossings paired in edge order, without
  // sorting: right for polygons that each row crosses at most twice), then
  // every edge, the closing one included, drawn with Line in the outline
  // colour. Fewer than three points draw nothing.
  void Polygon(std::span<const Point> points, RGBA fill, RGBA outline);
  // n + 1 points at t = i/n, n = trunc(max(|dx|, |dy|)) + 1, each coordinate
  // rounded half away from zero; both end points are drawn.
  void Line(Point p0, Point p1, RGBA colour);
};

// Zero-filled buffers: black, or fully transparent black. A negative size
// counts as 0 (an empty buffer).
RGB NewRGB(int w, int h);
Gray NewGray(int w, int h);
Layer NewLayer(int w, int h);

}  // namespace kivra::img
