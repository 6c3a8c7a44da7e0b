// The state file "kivra.json" in the data folder: the bearer token in its
// protected form and the last performance profile.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "app/token_protector.hpp"
#include "engine/core/error.hpp"

namespace kivra::app {

inline constexpr std::string_view StateFileName = "kivra.json";
// A state file is a few hundred bytes; anything larger is not ours and is
// never read whole.
inline constexpr std::size_t MaxStateFileSize = std::size_t{1} << 20;

// The file's values as stored: token is the stored (protected, Base64) text.
struct StoredState {
  std::string token;
  std::string perf;
};

// Reads the file. Nothing (no error) when it does not exist or cannot be
// opened; an error (for the "kivra.json: %v" log line) when it is larger
// than MaxStateFileSize, does not parse, or is not one JSON object. Keys
// other than token and perf, and values of other types, are ignored.
[[nodiscard]] Result<StoredState> ReadStateFile(const std::string& path, bool* missing = nullptr);

// Parses the file's text (the part of ReadStateFile after reading).
[[nodiscard]] Result<StoredState> ParseState(std::string_view text);

// The file's text: one object, two-space indentation, empty values left
// out.
std::string StateText(const StoredState& state);

// The token itself from its stored text: Base64 of protected bytes, or the
// token in plain text as an earlier version stored it.
[[nodiscard]] Result<std::string> OpenToken(const std::string& stored, TokenProtector& protector);

// The stored text of a token: Base64 of its protected bytes; empty for an
// empty token.
[[nodiscard]] Result<std::string> SealToken(const std::string& token, TokenProtector& protector);

// Writes text to path + ".tmp" (permissions 0600 where the system has
// them) and renames it over path. The temporary is removed on failure.
[[nodiscard]] Status WritePrivateFile(const std::string& path, std::string_view text);

}  // namespace kivra::app
