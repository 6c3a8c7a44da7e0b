#include "app/shell/hand_over.hpp"

#include <nlohmann/json.hpp>

#include "app/shell/json_limits.hpp"
#include "engine/core/log.hpp"

namespace kivra::shell {

std::string WriteHandOver(const std::vector<std::string>& args, const std::string& cwd) {
  return nlohmann::json{{"args", args}, {"cwd", cwd}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<HandOverMessage> ReadHandOver(std::string_view text) {
  auto message = ParseLimited(text, {MaxHandOverBytes, 8});
  if (!message || !message->is_object() || !(*message)["args"].is_array() || !(*message)["cwd"].is_string()) {
    logf("window: ignored a malformed hand-over");
    return std::nullopt;
  }
  HandOverMessage out;
  for (const auto& a : (*message)["args"]) {
    if (a.is_string()) out.args.push_back(a.get<std::string>());
  }
  out.cwd = (*message)["cwd"].get<std::string>();
  return out;
}

}  // namespace kivra::shell
