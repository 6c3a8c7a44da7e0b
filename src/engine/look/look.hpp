// A look: the user's colour grade as four integer sliders, its 5×5 colour
// matrix, scaling by strength and grading of colours and images.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "engine/img/buffers.hpp"

namespace kivra::look {

inline constexpr std::int64_t LookMin = -30;
inline constexpr std::int64_t LookMax = 30;

struct Look {
  std::int64_t Brightness = 0;
  std::int64_t Contrast = 0;
  std::int64_t Saturation = 0;
  std::int64_t Warmth = 0;

  // Each field limited to −30..30. Every operation here clamps first, so
  // out-of-range values act as the nearest bound.
  Look clamped() const;
  // The four fields under their JSON keys; the input of the preset key.
  std::map<std::string, std::int64_t> Export() const;

  bool operator==(const Look&) const = default;
};

// The look's fields in order under their JSON keys; each ranges over
// LookMin..LookMax. JSON reading and writing, clamping and the preset files
// walk this table.
struct LookField {
  std::string_view key;
  std::int64_t Look::*field;
};
inline constexpr std::array<LookField, 4> LookFields = {{{"brightness", &Look::Brightness},
                                                         {"contrast", &Look::Contrast},
                                                         {"saturation", &Look::Saturation},
                                                         {"warmth", &Look::Warmth}}};

// Row-major 5×5 matrix in the layout of the full-screen colour effect: rows
// are the inputs (r, g, b, a, 1), columns the outputs (r, g, b, a, unused);
// output j = Σ_i input_i × M(i, j). Row 4 holds the offsets.
using ColorMatrix = std::array<float, 25>;

// A colour of three 8-bit components.
using Color = std::array<std::uint8_t, 3>;

ColorMatrix Matrix(const Look& look);

// The look scaled by a strength percentage (limited to 0..100), each field
// rounded half to even.
Look Scaled(const Look& look, std::int64_t strength);

// One colour through the matrix in double precision, rounded half to even.
Color PreviewRGB(const Look& look, Color colour);

// A new image: every pixel through the matrix in single precision, rounded
// half up. The input is not modified. Runs the widest vector loop that the
// CPU has and the vector path allows (engine/core/vector_path.hpp); all give
// the same bits.
img::RGB Grade(const img::RGB& image, const Look& look);

}  // namespace kivra::look
