// Picture graphics: the post-processing of a captured game frame by the
// Graphics record, in one fixed sequence: tint, floor reflection, clarity,
// bloom, haze, then the focus blur or the portrait blur (portrait.hpp).
//
// Every operation is a pure function of its arguments; the only shared state
// is the process-wide mask cache (img::maskCache) that keeps the position
// masks, so the controller thread and the capture worker call them at once.
//
// The rvalue forms hand the very same buffer back when an operation does
// nothing (and work on it in place where they can); the const forms return a
// copy in that case. Empty frames (width or height 0) come back unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "engine/img/buffers.hpp"
#include "engine/scene/settings.hpp"

namespace kivra::scene {

// The whole chain for one frame; t is the animation time in seconds (it moves
// the ripple). Returns the frame itself when g is not Enabled.
img::RGB ApplyGraphics(img::RGB&& frame, double t, const Graphics& g);
img::RGB ApplyGraphics(const img::RGB& frame, double t, const Graphics& g);

// ---- tint

// The colour shift (R, G, B) of a tint; none for "Neutral" and for names that
// are not tints.
std::optional<std::array<int, 3>> tintShift(std::string_view name);

// Moves the colours of bluish pixels toward the tint's shift: with
// w = min(220, pyRound(2.2·max(0, B − R))) of the pixel and m = clamp(c + δ,
// 0, 255), each channel becomes c + ((m − c)·w + 127) / 255 (truncating).
img::RGB tint(img::RGB&& frame, std::string_view name);
img::RGB tint(const img::RGB& frame, std::string_view name);

// ---- floor reflection

// The rows of a floor reflection on a frame of H rows: the horizon row A
// (the first floor row), the floor height F = H − A and the height S of the
// source band just above the horizon that is mirrored onto the floor.
struct FloorRows {
  int A = 0, F = 0, S = 0;
  bool operator==(const FloorRows&) const = default;
};
FloorRows floorRows(int H, std::int64_t horizon, bool mirror);

// The sideways shift in pixels of the ripple strip that starts at floor row i
// (r is the ripple in 0..1).
int rippleShift(int i, int F, int W, double r, bool mirror, double t);

// The blur of the reflection: max(0.15, (0.5 + r)·b·W), b = 0.0003 for a
// mirror floor and 0.0015 otherwise.
double reflectionSigma(int W, double r, bool mirror);

// The reflection of the band above the horizon in the floor below it, shown on
// grey, not too dark ground and fading by the position mask. Frames of 7 rows
// or columns or fewer, and reflection ≤ 0, are returned unchanged.
img::RGB ReflectFloor(img::RGB&& frame, std::int64_t reflection, std::int64_t horizon, std::int64_t ripple, bool mirror,
                      std::int64_t focusX, std::int64_t subjectWidth, double t);
img::RGB ReflectFloor(const img::RGB& frame, std::int64_t reflection, std::int64_t horizon, std::int64_t ripple,
                      bool mirror, std::int64_t focusX, std::int64_t subjectWidth, double t);

// ---- clarity, bloom, haze, focus

// Unsharp masking against blurN(frame, sigma): a byte o whose blurred value
// is b stays when o − b < threshold and b − o < threshold, otherwise it
// becomes byteRound(o + amount/100·(o − b)) (amount in percent, in double).
img::RGB unsharp(const img::RGB& frame, double amount, int threshold, double sigma);

// The glow's blur on the quarter-size image: max(1, W/360), W/360 a real
// division.
double bloomSigma(int W);

// Glow of the bright areas (luma 170 and up), made at a quarter of the size,
// screened onto the frame and blended in by clamp(amount, 0, 100)/100·0.62.
img::RGB bloom(const img::RGB& frame, std::int64_t amount);

// A pale veil (229, 233, 238) blended in by clamp(amount, 0, 100)/100·0.28.
img::RGB haze(const img::RGB& frame, std::int64_t amount);

double focusSigma(int W, int H, std::int64_t blur);

// The frame blurred outside an ellipse around (focusX % of the width, 54 % of
// the height); sigma max(0.5, 0.018·min(W, H)·clamp(blur, 0, 100)/100).
img::RGB focusBlur(const img::RGB& frame, std::int64_t blur, std::int64_t focusX);

// ---- position masks, from img::maskCache

// Zero in a central column, rising toward both sides, strongest just below the
// horizon and fading with depth (an image of W by H floor rows).
std::shared_ptr<const img::Gray> reflectionMask(int W, int H);
// Zero in the subject's column around focusX with its width, rising outside
// it, fading with depth and to zero at the bottom.
std::shared_ptr<const img::Gray> mirrorMask(int W, int H, std::int64_t focusX, std::int64_t subjectWidth);
// Zero in an ellipse around (focusX %, 54 %), 255 outside.
std::shared_ptr<const img::Gray> focusMask(int W, int H, std::int64_t focusX);

// The mask functions on their grids (128 by 96, 128 by 96, 96 by 64 points).
double reflectionMaskAt(int x, int y);
double mirrorMaskAt(int x, int y, std::int64_t focusX, std::int64_t subjectWidth);
double focusMaskAt(int x, int y, std::int64_t focusX);

}  // namespace kivra::scene
