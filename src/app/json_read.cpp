#include "app/json_read.hpp"

#include <limits>

#include "engine/core/json_limits.hpp"

namespace kivra::app {

Result<nlohmann::json> ParseJSON(std::string_view text) {
  return kivra::ParseJSON(text, {.maxBytes = std::numeric_limits<std::size_t>::max(), .maxDepth = MaxJSONDepth});
}

}  // namespace kivra::app
