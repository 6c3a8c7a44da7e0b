// Protection of the bearer token in the state file with the user's own data
// protection: DPAPI bound to the user on Windows (token_dpapi.cpp); on
// Linux AES-256-GCM with a random per-user key kept in the desktop's Secret
// Service keyring (token_keyring.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/error.hpp"

namespace kivra::app {

class TokenProtector {
 public:
  virtual ~TokenProtector() = default;
  // The protected bytes of the token. Fails when the protection is not
  // available (no keyring, a refused prompt).
  [[nodiscard]] virtual Result<std::vector<std::uint8_t>> Protect(std::string_view token) = 0;
  // The token inside protected bytes. Nothing when the bytes are not
  // protected data of this user (a token stored in plain text by an earlier
  // version); an empty text when they are ours but can no longer be opened
  // (the key was lost or they were changed); an error when the protection
  // is not available now.
  [[nodiscard]] virtual Result<std::optional<std::string>> Unprotect(const std::vector<std::uint8_t>& data) = 0;
};

// The running system's protection.
std::unique_ptr<TokenProtector> NewSystemProtector();

}  // namespace kivra::app
