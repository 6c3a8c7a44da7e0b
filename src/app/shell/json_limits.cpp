#include "app/shell/json_limits.hpp"

#include <fmt/format.h>

#include "engine/core/json_limits.hpp"

namespace kivra::shell {

int NestingDepth(std::string_view text, int limit) { return JSONDepth(text, limit); }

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
