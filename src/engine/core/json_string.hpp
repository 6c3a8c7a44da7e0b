// JSON string text as the engine writes it: quote and backslash escaped, the
// control characters as \b \f \n \r \t or \u00xx (lower-case hex), everything
// else, non-ASCII included, as it is. The HTML-safe form, which the preset
// files use, also escapes <, > and & (\u003c, \u003e, \u0026) and the line
// and paragraph separators U+2028 and U+2029, so the text can stand inside a
// web page's script, and writes a byte that does not begin a valid UTF-8
// sequence as \ufffd.
#pragma once

#include <string>
#include <string_view>

namespace kivra {

enum class JSONEscapes { Compact, HTMLSafe };

// Appends s as a quoted JSON string. In the compact form s must be valid
// UTF-8.
void AppendJSONString(std::string& out, std::string_view s, JSONEscapes escapes = JSONEscapes::Compact);

}  // namespace kivra
