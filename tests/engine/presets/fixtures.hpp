// Small preset files made in code for the preset tests.
#pragma once

#include <string>
#include <string_view>

namespace kivra::presets::testing {

inline const std::string Format = R"("format": "kivra-service-prismo-v1")";
inline const std::string Name = R"("name": "Test")";
inline const std::string ZeroLook = R"("look": {"brightness": 0, "contrast": 0, "saturation": 0, "warmth": 0})";

// A valid preset file with more members after the required ones. A member
// given again replaces the earlier one (the later of two names counts).
inline std::string presetFile(std::string_view more = {}) {
  std::string s = "{" + Format + ", " + Name + ", " + ZeroLook;
  if (!more.empty()) s += ", " + std::string(more);
  return s + "}";
}

// The look member with these four literals.
inline std::string lookOf(std::string_view b, std::string_view c, std::string_view s, std::string_view w) {
  return std::string(R"("look": {"brightness": )") + std::string(b) + R"(, "contrast": )" + std::string(c) +
         R"(, "saturation": )" + std::string(s) + R"(, "warmth": )" + std::string(w) + "}";
}

inline std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace kivra::presets::testing
