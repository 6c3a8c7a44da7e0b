#include "app/json_read.hpp"

#include <fmt/format.h>

#include "engine/core/json_limits.hpp"

namespace kivra::app {

std::size_t JSONDepth(std::string_view text, std::size_t limit) {
  return static_cast<std::size_t>(kivra::JSONDepth(text, static_cast<int>(limit)));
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
