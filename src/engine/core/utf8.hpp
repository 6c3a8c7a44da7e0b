// Checking UTF-8 text from outside: preset files, and the texts the engine
// state snapshot writes as JSON.
#pragma once

#include <cstddef>
#include <string_view>

namespace kivra {

// Well-formed UTF-8: no stray continuation bytes, no truncated or overlong
// sequences, no surrogates (U+D800..U+DFFF), nothing above U+10FFFF.
bool ValidUTF8(std::string_view s);

// The text cut after its first n code points (the whole text when shorter).
// A code point starts at every byte that is not a continuation byte, so a
// cut never splits a character.
std::string_view FirstCodePoints(std::string_view s, std::size_t n);

}  // namespace kivra
