#include "engine/core/json_limits.hpp"

#include <fmt/format.h>

namespace kivra {

int JSONDepth(std::string_view text, int limit) {
  int depth = 0;
  int deepest = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;  // the escaped character, whatever it is
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        if (++depth > deepest) {
          deepest = depth;
          if (deepest > limit) return deepest;
        }
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return deepest;
}

Result<nlohmann::json> ParseJSON(std::string_view text, const JSONLimits& limits) {
  if (text.size() > limits.maxBytes) return fail(fmt::format("JSON text larger than {} bytes", limits.maxBytes));
  if (JSONDepth(text, limits.maxDepth) > limits.maxDepth)
    return fail(fmt::format("JSON nested deeper than {} levels", limits.maxDepth));
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    // "[json.exception.parse_error.101] parse error at line 1, column 3: ..."
    std::string_view what = e.what();
    if (auto end = what.find("] "); what.starts_with("[json.exception.") && end != std::string_view::npos)
      what.remove_prefix(end + 2);
    return fail(std::string(what));
  }
}

}  // namespace kivra
