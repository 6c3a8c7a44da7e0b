#include "platform/sim/scenario_expect.hpp"

#include <fmt/format.h>
#include <string_view>

#include "engine/core/sha256.hpp"

namespace kivra::sim::scenario {

json resolve(json want, const KeyOf& keyOf) {
  if (want.is_object() && want.size() == 1 && want.contains("key_of")) return keyOf(text(want["key_of"], "key_of"));
  if (want.is_array() || want.is_object())
    for (auto& e : want) e = resolve(e, keyOf);
  return want;
}

bool isPattern(const json& want) { return want.is_object() && want.size() == 1 && want.contains("match"); }

bool matches(const json& got, const json& pattern) {
  if (!got.is_string()) return false;
  try {
    return std::regex_match(got.get<std::string>(), std::regex(text(pattern["match"], "match")));
  } catch (const std::regex_error& e) {
    badScript(fmt::format("bad pattern {}: {}", pattern["match"].dump(), e.what()));
  }
}

void compare(const json& got, const json& wants, const std::string& where, std::vector<std::string>& diffs,
             const KeyOf& keyOf) {
  for (const auto& [k, want] : wants.items()) {
    auto g = at(got, k);
    json w = resolve(want, keyOf);
    if (!g) {
      diffs.push_back(fmt::format("{}{:?}: missing, want {}", where, k, w.dump()));
    } else if (isPattern(w)) {
      if (!matches(*g, w))
        diffs.push_back(fmt::format("{}{:?}: got {}, want a match of {}", where, k, g->dump(), w.dump()));
    } else if (!same(*g, w)) {
      diffs.push_back(fmt::format("{}{:?}: got {}, want {}", where, k, g->dump(), w.dump()));
    }
  }
}

json withDerived(json snap) {
  json names = json::array();
  std::string selectedName;
  for (const json& p : snap["presets"]) {
    names.push_back(p["name"]);
    if (p["key"] == snap["selected"] && selectedName.empty()) selectedName = p["name"].get<std::string>();
  }
  snap["preset_names"] = names;
  snap["selected_name"] = selectedName;
  return snap;
}

bool callsMatch(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  bool ok = got.size() == want.size();
  for (std::size_t i = 0; ok && i < got.size(); ++i)
    ok = want[i].find('*') == std::string::npos ? got[i] == want[i] : std::regex_match(got[i], glob(want[i]));
  return ok;
}

json imageFacts(const img::RGB& rgb) {
  json uniform = nullptr;
  if (!rgb.Pix.empty()) {
    bool one = true;
    for (std::size_t i = 3; i < rgb.Pix.size() && one; ++i) one = rgb.Pix[i] == rgb.Pix[i % 3];
    if (one) uniform = fmt::format("#{:02x}{:02x}{:02x}", rgb.Pix[0], rgb.Pix[1], rgb.Pix[2]);
  }
  return {{"width", rgb.W},
          {"height", rgb.H},
          {"uniform", uniform},
          {"digest",
           Sha256Hex(std::string_view(reinterpret_cast<const char*>(rgb.Pix.data()), rgb.Pix.size())).substr(0, 16)}};
}

void checkFile(const json& described, const json& checks, const std::string& where, std::vector<std::string>& diffs,
               const KeyOf& keyOf) {
  for (const char* bound : {"min_size", "max_size"}) {
    if (!checks.contains(bound)) continue;
    const std::int64_t limit = integer(checks[bound], bound), size = described["size"].get<std::int64_t>();
    if (bound[1] == 'i' ? size < limit : size > limit)
      diffs.push_back(
          fmt::format("{}size {}, want {} {}", where, size, bound[1] == 'i' ? "at least" : "at most", limit));
  }
  json rest = checks;
  rest.erase("min_size");
  rest.erase("max_size");
  compare(described, rest, where, diffs, keyOf);
}

}  // namespace kivra::sim::scenario
