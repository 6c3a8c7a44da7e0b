// Expectation matching of the scenario runner: the expected values of a line
// against what the engine, the platform or the files show, as lines of
// differences.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/img/buffers.hpp"
#include "platform/sim/scenario_values.hpp"

namespace kivra::sim::scenario {

// The key of the first library preset with a name; fails the line when there
// is none.
using KeyOf = std::function<std::string(const std::string& name)>;

// An expected value with each {"key_of": NAME}, anywhere in it, replaced by
// the key of that preset.
json resolve(json want, const KeyOf& keyOf);

// {"match": REGEX}: a text that the whole regular expression (ECMAScript
// syntax, over the text's UTF-8 bytes) matches, for texts with dates or
// random digits.
bool isPattern(const json& want);
bool matches(const json& got, const json& pattern);

// Each dotted path of wants against its value in got (missing, a pattern not
// matched, or a different value); differences are added to diffs, each
// beginning with where.
void compare(const json& got, const json& wants, const std::string& where, std::vector<std::string>& diffs,
             const KeyOf& keyOf);

// The runner's own keys beside a snapshot's: "preset_names" (the library's
// names in order) and "selected_name" (the selected preset's name, empty
// when none).
json withDerived(json snap);

// Calls against expected ones, where a "*" stands for any text (a name with
// a date or random digits in it).
bool callsMatch(const std::vector<std::string>& got, const std::vector<std::string>& want);

// What checks see of a picture: "width", "height", "uniform" ("#rrggbb" when
// it is one colour, else null) and "digest" (16 hex digits of the SHA-256 of
// its RGB pixels).
json imageFacts(const img::RGB& rgb);

// The checks of one file's description (as describeFile makes it):
// "min_size" and "max_size" bounds, and every other key compared as values.
void checkFile(const json& described, const json& checks, const std::string& where, std::vector<std::string>& diffs,
               const KeyOf& keyOf);

}  // namespace kivra::sim::scenario
