// Portrait mode: the subject mask (a small colour-model segmentation inside
// the box the user marks around the character, with a soft rounded rectangle
// when it fails) and the background blur that leaves the subject sharp.
//
// The input is whatever the game shows, so every function here accepts any
// frame (uniform, tiny, extremely long and thin, boxes at every edge) and
// reads only inside its buffers. Pure functions; no shared state except the
// resampling coefficient cache of the img module.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/img/buffers.hpp"

namespace kivra::scene {

// A subject box in the pixels of its image; right and bottom exclusive.
struct Box {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const Box&) const = default;
};

// The box for an image of W by H: centre (fx %, sy %), size sw % by sh %
// (fx, sy clamped into 0..100, sw, sh into 15..100). At least 2 pixels each
// way, inside the image, for W and H of at least 2.
Box subjectBox(int W, int H, std::int64_t fx, std::int64_t sy, std::int64_t sw, std::int64_t sh);

// 255 on the subject, 0 on the background, soft between; the frame's size.
// Frames under 12 pixels either way get 255 everywhere.
img::Gray SubjectMask(const img::RGB& frame, std::int64_t fx, std::int64_t sy, std::int64_t sw, std::int64_t sh);

// The frame with the background blurred by sigma max(0.5, 0.04·min(W, H)·blur/100)
// (blur clamped into 0..100) and the subject kept; the frame itself when blur
// is 0.
img::RGB PortraitBlur(img::RGB&& frame, std::int64_t blur, std::int64_t fx, std::int64_t sy, std::int64_t sw,
                      std::int64_t sh);
img::RGB PortraitBlur(const img::RGB& frame, std::int64_t blur, std::int64_t fx, std::int64_t sy, std::int64_t sw,
                      std::int64_t sh);

// The sizes of the background blur for a W by H frame: the full-size sigma,
// the reduction k, the working size w by h and the working sigma s.
struct PortraitScale {
  double sigma = 0, k = 1;
  int w = 1, h = 1;
  double s = 0;
};
PortraitScale portraitScale(int W, int H, std::int64_t blur);

// The blurred background of the frame at its full size, before the subject
// is laid back over it: a normalised convolution in which the mask's subject
// pixels have no weight, at the reduced size of portraitScale.
img::RGB portraitBackground(const img::RGB& frame, const img::Gray& mask, std::int64_t blur);

// ---- the segmentation, for tests and tools

// Labels of the reduced image: outside the box, the box's margins, the rest of
// the box, the box's core.
enum Label : std::uint8_t {
  CertainBackground = 0,
  ProbableBackground = 1,
  ProbableForeground = 2,
  CertainForeground = 3
};

// One label per pixel of a W by H image (row order). The box is first limited
// to the image.
std::vector<std::uint8_t> subjectLabels(int W, int H, const Box& box);

// The segmentation mask of a reduced frame, or none when it fails (no
// foreground or no background to learn from, or a kept area of 4.5 % of the
// box or less, or 95 % or more).
std::optional<img::Gray> cutOut(const img::RGB& small, const Box& box);

// The smoothed probabilities of a refinement round as cutOut works them out
// (in bands of rows, on the threads): each pixel's chance[key], through
// blurF with sigma 0.9, the certain pixels (labels) pinned at 0 and 1, and
// again. For tests; none when the sizes disagree or a key is not below
// chance.size().
std::vector<float> roundProbabilities(std::span<const std::uint16_t> keys, std::span<const float> chance,
                                      std::span<const std::uint8_t> labels, int W, int H);

// 16 levels per channel: (R/16)·256 + (G/16)·16 + B/16.
using Histogram = std::array<float, 4096>;
inline int colourBin(int r, int g, int b) { return (r / 16) * 256 + (g / 16) * 16 + b / 16; }

// Each bin keeps its value and spreads a quarter of it to each of its up to
// 26 neighbours.
void smoothHist(Histogram& h);

// 8-connected regions of the pixels whose flag is not 0, labelled 1, 2, … in
// the row order of their first pixel; counts[label] is the region's size
// (counts[0] is 0). A flag array that does not hold W·H entries gives no
// regions.
struct Regions {
  std::vector<int> labels;  // one per pixel, 0 for background
  std::vector<int> counts;
};
Regions components(std::span<const std::uint8_t> fg, int W, int H);

// A rounded rectangle of 255 over the box on black, blurred with sigma
// max(1, 0.012·min(W, H)).
img::Gray fallbackMask(int W, int H, const Box& box);

}  // namespace kivra::scene
