// UTF-8 text rules of the preset files: validity, length in code points,
// white-space trimming, control characters, and the letter case of file
// names. Inside the presets module only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/core/utf8.hpp"

namespace kivra::presets::text {

// Well-formed UTF-8 (engine/core/utf8.hpp).
using ::kivra::ValidUTF8;

// The number of code points of a valid UTF-8 text.
std::size_t CodePoints(std::string_view s);

// The text without leading and trailing Unicode white space (the
// White_Space property: tab, line feed, vertical tab, form feed, carriage
// return, space, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000).
std::string_view TrimSpace(std::string_view s);

// True when no character is below U+0020.
bool NoControl(std::string_view s);

// ASCII letters A..Z made lower case; every other byte stays.
std::string LowerASCII(std::string_view s);

// Appends the UTF-8 form of a code point.
void AppendUTF8(std::string& out, char32_t c);

}  // namespace kivra::presets::text
