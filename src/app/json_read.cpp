#include "app/json_read.hpp"

#include <fmt/format.h>

namespace kivra::app {

std::size_t JSONDepth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0, deepest = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
      if (deepest > limit) return deepest;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

Result<nlohmann::json> ParseJSON(std::string_view text) {
  if (JSONDepth(text) > MaxJSONDepth) return fail(fmt::format("JSON nested deeper than {} levels", MaxJSONDepth));
  nlohmann::json j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) {
    // The parser's own message says where the text went wrong.
    try {
      nlohmann::json again = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
      return fail(e.what());
    }
    return fail("invalid JSON");
  }
  return j;
}

}  // namespace kivra::app
