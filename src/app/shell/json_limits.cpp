#include "app/shell/json_limits.hpp"

#include <fmt/format.h>

namespace kivra::shell {

int NestingDepth(std::string_view text, int limit) {
  int depth = 0;
  int deepest = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;  // the escaped character never ends the string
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

Result<nlohmann::json> ParseLimited(std::string_view text, const JsonLimits& limits) {
  if (text.size() > limits.maxBytes) {
    return fail(fmt::format("message too large ({} bytes, at most {})", text.size(), limits.maxBytes));
  }
  if (NestingDepth(text, limits.maxDepth) > limits.maxDepth) {
    return fail(fmt::format("message nested too deeply (more than {} levels)", limits.maxDepth));
  }
  nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return fail("malformed JSON");
  return value;
}

}  // namespace kivra::shell
