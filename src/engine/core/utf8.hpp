// Checking UTF-8 text from outside: preset files, and the texts the engine
// state snapshot writes as JSON.
#pragma once

#include <string_view>

namespace kivra {

// Well-formed UTF-8: no stray continuation bytes, no truncated or overlong
// sequences, no surrogates (U+D800..U+DFFF), nothing above U+10FFFF.
bool ValidUTF8(std::string_view s);

}  // namespace kivra
