// Reading JSON from outside the program (the state file, store answers) with
// a nesting limit checked before the recursive parser sees the text.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/core/error.hpp"

namespace kivra::app {

inline constexpr std::size_t MaxJSONDepth = 64;

// The deepest nesting of arrays and objects in the text (brackets inside
// strings do not count); stops counting once past limit.
std::size_t JSONDepth(std::string_view text, std::size_t limit = MaxJSONDepth);

// Parses text as one JSON value. Errors: nesting deeper than MaxJSONDepth,
// or the parser's own message.
[[nodiscard]] Result<nlohmann::json> ParseJSON(std::string_view text);

}  // namespace kivra::app
