// The canonical text of a preset's content and the preset key derived from
// it. The key identifies a preset whatever file or source it came from: it
// de-duplicates the library, names imported files and is what the page
// selects by. The text is byte-exact: changing anything here changes every
// key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/look/look.hpp"
#include "engine/scene/settings.hpp"

namespace kivra::presets {

// A value of the canonical text: none, a boolean, an integer, a text, a list
// or a text-keyed map. Map entries may be given in any order (the text sorts
// them); their names must be distinct.
struct CanonValue {
  enum class Kind { None, Bool, Int, Text, List, Map };
  struct Entry;  // a name and a value

  Kind kind = Kind::None;
  bool boolean = false;
  std::int64_t integer = 0;
  std::string text;
  std::vector<CanonValue> items;  // List
  std::vector<Entry> entries;     // Map

  static CanonValue None();
  static CanonValue Bool(bool b);
  static CanonValue Int(std::int64_t i);
  static CanonValue Text(std::string s);
  static CanonValue List(std::vector<CanonValue> items);
  static CanonValue Map(std::vector<Entry> entries);
};

struct CanonValue::Entry {
  std::string name;
  CanonValue value;
};

// Appends the canonical text of a value to out:
//   none → null; booleans → true / false; integers → decimal digits, "-"
//   before negative ones; texts → in double quotes, with \b \t \n \f \r \"
//   and \\ for those characters, \u00xx (lower-case hex) for the other
//   characters below U+0020, and every other character (U+007F and all of
//   non-ASCII included) as its own UTF-8; lists → "[" items joined by ", "
//   "]"; maps → "{" entries sorted by name in byte order, each name text,
//   ": ", value text, joined by ", " "}". No other white space.
void pyJSON(std::string& out, const CanonValue& value);

// The nine effects fields under their JSON names.
CanonValue effectsMap(const scene::Effects& e);

// The fourteen graphics fields under their JSON names, less "portrait",
// "subject_y", "subject_width" and "subject_height" when portrait is off and
// the subject is at its default 62/40/80, and less "mirror_floor" when it is
// off: adding those members with their default values leaves a key as it is.
CanonValue graphicsMap(const scene::Graphics& g);

// The canonical text of a preset's content: the list [name, description,
// look] when it has neither effects nor graphics, else [name, description,
// look, effects or none, graphics or none]; the name is trimmed of white
// space first, the look is Look::Export().
std::string presetText(std::string_view name, std::string_view description, const look::Look& look,
                       const std::optional<scene::Effects>& effects, const std::optional<scene::Graphics>& graphics);

// SHA-256 of presetText as 64 lower-case hexadecimal digits.
std::string presetKey(std::string_view name, std::string_view description, const look::Look& look,
                      const std::optional<scene::Effects>& effects, const std::optional<scene::Graphics>& graphics);

}  // namespace kivra::presets
