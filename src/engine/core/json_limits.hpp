// Reading JSON that comes from outside the program (scene files, scenario
// lines, page calls, store answers) with limits on its size and nesting.
// nlohmann's parser and its operations recurse once per level, so a deeply
// nested text would overflow the stack: the nesting is checked first by a
// flat scan of the text.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/core/error.hpp"

namespace kivra {

// No real document of ours comes near this: a scene is three levels deep,
// a page call's arguments a few more.
inline constexpr int MaxJSONDepth = 256;

struct JSONLimits {
  std::size_t maxBytes = 16u << 20;
  int maxDepth = MaxJSONDepth;
};

// The deepest nesting of arrays and objects in text (brackets inside strings
// do not count); stops counting at limit + 1. Does not check the grammar.
int JSONDepth(std::string_view text, int limit = MaxJSONDepth);

// Parses text as one JSON value within the limits. Errors: "JSON text larger
// than N bytes", "JSON nested deeper than N levels", or the parser's
// description of the first syntax error.
[[nodiscard]] Result<nlohmann::json> ParseJSON(std::string_view text, const JSONLimits& limits = {});

}  // namespace kivra
