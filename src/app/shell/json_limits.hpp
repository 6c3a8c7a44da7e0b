// Reading JSON from outside the program (the page, the browser) with limits:
// the text's size and its nesting depth are checked before the recursive
// parser sees it, so no input can exhaust the stack.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/core/error.hpp"

namespace kivra::shell {

struct JsonLimits {
  std::size_t maxBytes = std::size_t{16} << 20;  // 16 MiB
  int maxDepth = 256;                              // arrays and objects inside each other
};

// The deepest nesting of arrays and objects in text (strings skipped, escapes
// honoured), counting no further than limit + 1. Never recursive.
int NestingDepth(std::string_view text, int limit);

// Parses text as one JSON value within the limits. Errors name the limit that
// was broken or the parser's complaint.
[[nodiscard]] Result<nlohmann::json> ParseLimited(std::string_view text, const JsonLimits& limits);

}  // namespace kivra::shell
