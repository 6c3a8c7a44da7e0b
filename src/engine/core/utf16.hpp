// UTF-8 ↔ UTF-16 at the Windows API boundary (Windows builds only: the
// system's own conversion). Text inside the program stays UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace kivra {

// Invalid UTF-8 sequences become U+FFFD; empty for empty input.
std::wstring Wide(std::string_view utf8);
// Unpaired surrogates become U+FFFD; empty for empty input.
std::string Narrow(std::wstring_view utf16);

}  // namespace kivra
