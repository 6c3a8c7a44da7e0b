// Standard Base64 (RFC 4648, with padding).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivra {

std::string Base64(std::span<const std::uint8_t> data);

// The bytes of standard Base64 text with its padding; nothing when the text
// is not exactly that (a wrong length, a character outside the alphabet,
// padding in the middle, or bits left over in the last character).
std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text);

}  // namespace kivra
