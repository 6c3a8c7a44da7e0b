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

// The bytes of standard Base64 text with its padding; none when the text is
// not that (a length that is not a multiple of 4, a character outside the
// alphabet, padding anywhere but at the end, or set bits after the last
// byte), so that decoding gives back exactly what Base64 encoded.
std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text);

}  // namespace kivra
