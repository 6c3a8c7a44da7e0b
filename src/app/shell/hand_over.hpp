// The message a second copy of the program hands to the first one: its
// arguments and working folder as one JSON object. Written and read the same
// way on both systems; the transport (a Unix socket, a named pipe) is the
// system layer's.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivra::shell {

// No real command line comes near this.
inline constexpr std::size_t MaxHandOverBytes = std::size_t{1} << 20;

struct HandOverMessage {
  std::vector<std::string> args;
  std::string cwd;
};

// {"args": [...], "cwd": "..."}; invalid UTF-8 is replaced, never refused.
std::string WriteHandOver(const std::vector<std::string>& args, const std::string& cwd);

// None (with a log line) for anything but an object with an "args" list and
// a "cwd" text within MaxHandOverBytes and 8 levels; arguments that are not
// texts are left out.
std::optional<HandOverMessage> ReadHandOver(std::string_view text);

}  // namespace kivra::shell
