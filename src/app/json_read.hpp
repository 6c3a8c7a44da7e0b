// Reading JSON from outside the program (the state file, store answers) with
// a nesting limit checked before the recursive parser sees the text.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/core/error.hpp"

namespace kivra::app {

inline constexpr int MaxJSONDepth = 64;

// Parses text as one JSON value: the engine's ParseJSON with nesting up to
// MaxJSONDepth and no size limit (callers read bounded texts). Errors:
// nesting deeper than MaxJSONDepth, or the parser's own message.
[[nodiscard]] Result<nlohmann::json> ParseJSON(std::string_view text);

}  // namespace kivra::app
