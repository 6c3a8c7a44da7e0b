// The built-in looks: a fixed table compiled into the program, first in
// every folder scan.
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "engine/look/look.hpp"
#include "engine/presets/preset.hpp"

namespace kivra::presets {

struct NamedLook {
  std::string_view Name;
  look::Look Look;
};

// Name to look for the built-ins after "Realistic Clear", in their order.
inline constexpr std::array<NamedLook, 7> builtinLooks = {{
    {"Cinematic", {-2, 12, -6, 8}},
    {"Soft Pastel", {7, -10, -12, 5}},
    {"Vibrant", {2, 7, 23, 0}},
    {"Nightfall", {-7, 9, -10, -12}},
    {"Golden Hour", {4, 5, 8, 18}},
    {"Cool Clear", {3, 10, 4, -15}},
    {"Natural", {0, 0, 0, 0}},
}};

// The eight built-in presets, in order: "Realistic Clear" (whose key is the
// content key of its name, description and look, so a preset file with the
// same content is not listed again), then the looks of builtinLooks with
// the keys "builtin:" + name. None has effects or graphics; all have the
// store source. Made on first use, never changed.
const std::vector<Preset>& builtinPresets();

}  // namespace kivra::presets
