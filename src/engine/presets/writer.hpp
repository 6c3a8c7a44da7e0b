// Writing a preset as a preset file.
#pragma once

#include <string>

#include "engine/presets/preset.hpp"

namespace kivra::presets {

// The file text of a preset: a JSON object with the members "description",
// "effects" (when present), "format", "graphics" (when present), "look" and
// "name" in that order, records with every field in their field order,
// indented by two spaces per level, one member per line, no line break
// after the closing brace. Key and Source are not written. In texts, " and
// \ are escaped with a backslash and <, >, &, U+2028, U+2029 are written as
// \u003c, \u003e, \u0026, \u2028, \u2029; everything else is plain UTF-8.
// (Texts that could not have been read from a file are still written as
// valid JSON: control characters escaped, bytes that are not UTF-8 as
// \ufffd.)
//
// ParsePreset of the text gives the same preset again, apart from Source.
// Writing cannot fail.
std::string PresetJSON(const Preset& preset);

}  // namespace kivra::presets
