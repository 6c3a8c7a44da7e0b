// The JSON reading that preset files need, which differs from a general JSON
// library in what it keeps: only the first value of a text is read (what
// follows is never looked at), numbers stay as the literal text the file
// wrote, and when an object names a member twice the later value counts.
// The reader is iterative, so deep nesting costs heap, not stack.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivra::presets::json {

enum class Kind { Null, Bool, Number, String, Array, Object };

struct Value {
  Kind kind = Kind::Null;
  bool boolean = false;
  // String: the decoded text (UTF-8). Number: the literal as written,
  // always matching the JSON number grammar.
  std::string text;
  std::vector<Value> items;  // Array
  // Object: the member names in the order of their first appearance, and
  // for each the value of its last appearance.
  std::vector<std::string> names;
  std::vector<Value> members;

  bool is(Kind k) const { return kind == k; }
  // The member of an object with this name, or nullptr.
  const Value* member(std::string_view name) const;
};

// Reads the first JSON value of a text. Leading white space is skipped and
// nothing after the end of the value is read. The text must be valid UTF-8
// (strings are copied through byte for byte); an escaped surrogate that is
// not part of a pair decodes as U+FFFD. Returns nullopt on a syntax error.
std::optional<Value> ReadFirstValue(std::string_view text);

}  // namespace kivra::presets::json
