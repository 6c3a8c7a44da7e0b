// Layouts and frames: the Effects record turns a game frame into a
// multi-panel picture (TransformScene) and puts a decorative frame, a
// vignette and dividers between the panels around it (Decoration, a
// transparent layer of the same size, cached).
//
// Thread-safe: TransformScene uses only its arguments; the decoration cache
// has its own lock, held for lookup and insertion only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/img/buffers.hpp"
#include "engine/scene/settings.hpp"

namespace kivra::scene {

// A panel's edges in pixels (right and bottom exclusive) and whether it shows
// the frame mirrored left-right.
struct Panel {
  int l = 0, t = 0, r = 0, b = 0;
  bool mirror = false;
  bool operator==(const Panel&) const = default;
};

// The panels of a layout on a W by H canvas, in order: "Mirror Duo" and
// "Duo 60/40" split at W/2 and pyRound(0.6·W), the right panel mirrored;
// "Triptych" three columns at W·j/3, the middle one mirrored; "Quad" rows,
// then columns, at W/2 and H/2, mirrored where row + column is odd. Any other
// name ("Single" included) is the one panel of the whole canvas.
std::vector<Panel> panels(int W, int H, std::string_view layout);

// The dark navy behind shrunken or split frames.
inline constexpr std::array<std::uint8_t, 3> PanelBackground = {11, 15, 23};

// The frame rebuilt for the layout, scale and flips of effects: each panel
// shows the whole frame (mirrored in mirrored panels, unless FlipX turns that
// around; flipped top-bottom with FlipY), stretched to the panel, scaled by
// Width and Height percent (35..150) and centred on the navy background, cut
// where it is larger. The result has the frame's size. When the effects change
// nothing (Width and Height 100, layout "Single", no flips: !NeedsSource())
// the rvalue form hands back the very same buffer, and the const form a copy.
img::RGB TransformScene(img::RGB&& src, const Effects& effects);
img::RGB TransformScene(const img::RGB& src, const Effects& effects);

// The colour of a frame; none for "None" and unknown names.
std::optional<img::RGBA> frameColour(std::string_view frame);

// A new W by H decoration layer: the vignette (darkened edges, clear in an
// ellipse around the centre), the frame of the given thickness in percent of
// the shorter side (clamped into 1..12) and, for layouts other than
// "Single", the dividers between the panels. Every fill overwrites the canvas
// pixels, alpha included; only the vignette is smooth.
img::Layer drawDecoration(int W, int H, std::string_view frame, std::int64_t thickness, bool vignette,
                          std::string_view layout);

// drawDecoration, cached: at most 4 layers, shared and never to be changed.
// Two threads may draw the same decoration; the later insertion wins.
std::shared_ptr<const img::Layer> Decoration(int W, int H, std::string_view frame, std::int64_t thickness,
                                             bool vignette, std::string_view layout);

// The frame width of drawDecoration: pyRound(thickness·min(W, H)/100) with
// the thickness clamped into 1..12, at most min(W, H)/4 and at least 1.
int frameWidth(int W, int H, std::int64_t thickness);

namespace detail {
// The 96 by 64 vignette before it is scaled to the canvas.
img::Layer vignetteGrid();
// For tests of the cache bound.
std::size_t DecorationCacheSize();
void ClearDecorationCache();
}  // namespace detail

}  // namespace kivra::scene
