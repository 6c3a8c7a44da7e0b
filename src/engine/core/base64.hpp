// Standard Base64 (RFC 4648, with padding).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kivra {

std::string Base64(std::span<const std::uint8_t> data);

}  // namespace kivra
