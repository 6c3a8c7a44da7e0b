// The values of a scenario line: reading texts, numbers and lists with the
// script's error messages, dotted paths into a value, and "*" patterns.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace kivra::sim::scenario {

using json = nlohmann::ordered_json;

// A malformed line (exit 2) or a line that could not be carried out (exit 1).
struct LineError {
  int code;
  std::string message;
};

[[noreturn]] void badScript(std::string message);
[[noreturn]] void failed(std::string message);

// Values compare as plain JSON, whatever the order of object members.
bool same(const json& a, const json& b);

// A value of the kind named, or a malformed line naming what it is for.
std::string text(const json& v, const char* what);
std::vector<std::string> texts(const json& v, const char* what);
bool boolean(const json& v, const char* what);
std::int64_t integer(const json& v, const char* what);
double number(const json& v, const char* what);
// null, or a text.
std::optional<std::string> optText(const json& v, const char* what);

// A value at a dotted path ("scene.effects.width", "presets.0.name").
std::optional<json> at(const json& root, const std::string& path);

// The value itself for true; for a list of dotted paths, an object of those
// paths and their values (null where there is none).
json pick(const json& value, const json& keys);

// A pattern where "*" stands for any text and everything else for itself.
std::regex glob(const std::string& pattern);

// The text without the spaces, tabs and line ends around it.
std::string trim(const std::string& s);

}  // namespace kivra::sim::scenario
