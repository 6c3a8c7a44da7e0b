#include "platform/sim/scenario_values.hpp"

#include <fmt/format.h>
#include <cstdlib>
#include <string_view>

#include "platform/sim/scenario.hpp"

namespace kivra::sim::scenario {

void badScript(std::string message) { throw LineError{ScenarioBadScript, std::move(message)}; }
void failed(std::string message) { throw LineError{ScenarioFailed, std::move(message)}; }

bool same(const json& a, const json& b) { return nlohmann::json(a) == nlohmann::json(b); }

std::string text(const json& v, const char* what) {
  if (!v.is_string()) badScript(fmt::format("{:?} takes a text", what));
  return v.get<std::string>();
}

std::vector<std::string> texts(const json& v, const char* what) {
  if (!v.is_array()) badScript(fmt::format("{:?} takes a list of texts", what));
  std::vector<std::string> out;
  for (const json& e : v) out.push_back(text(e, what));
  return out;
}

bool boolean(const json& v, const char* what) {
  if (!v.is_boolean()) badScript(fmt::format("{:?} takes true or false", what));
  return v.get<bool>();
}

std::int64_t integer(const json& v, const char* what) {
  if (!v.is_number_integer()) badScript(fmt::format("{:?} takes an integer", what));
  return v.get<std::int64_t>();
}

double number(const json& v, const char* what) {
  if (!v.is_number()) badScript(fmt::format("{:?} takes numbers", what));
  return v.get<double>();
}

std::optional<std::string> optText(const json& v, const char* what) {
  if (v.is_null()) return std::nullopt;
  return text(v, what);
}

std::optional<json> at(const json& root, const std::string& path) {
  const json* cur = &root;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = path.find('.', start);
    std::string part = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (cur->is_object()) {
      auto it = cur->find(part);
      if (it == cur->end()) return std::nullopt;
      cur = &*it;
    } else if (cur->is_array()) {
      char* end = nullptr;
      unsigned long i = std::strtoul(part.c_str(), &end, 10);
      if (part.empty() || *end != '\0' || i >= cur->size()) return std::nullopt;
      cur = &(*cur)[i];
    } else {
      return std::nullopt;
    }
    if (dot == std::string::npos) return *cur;
    start = dot + 1;
  }
}

json pick(const json& value, const json& keys) {
  if (keys.is_boolean()) return value;
  json out = json::object();
  for (const std::string& k : texts(keys, "keys")) {
    auto v = at(value, k);
    out[k] = v ? *v : json();
  }
  return out;
}

std::regex glob(const std::string& pattern) {
  std::string re;
  for (char c : pattern) {
    if (c == '*')
      re += ".*";
    else if (std::string_view(".^$|()[]{}+?\\").find(c) != std::string_view::npos)
      re += std::string("\\") + c;
    else
      re += c;
  }
  return std::regex(re);
}

std::string trim(const std::string& s) {
  std::size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  std::size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

}  // namespace kivra::sim::scenario
