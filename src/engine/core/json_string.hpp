// JSON string text as the engine writes it in its own compact forms (the
// canonical preset text and the state snapshot): quote and backslash
// escaped, the control characters as \b \f \n \r \t or \u00xx (lower-case
// hex), everything else, non-ASCII included, as it is.
#pragma once

#include <string>
#include <string_view>

namespace kivra {

// Appends s, which must be valid UTF-8, as a quoted JSON string.
void AppendJSONString(std::string& out, std::string_view s);

}  // namespace kivra
