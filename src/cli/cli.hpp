// kivra-cli: the command-line tool over the engine. Each command lives in a
// cmd_*.cpp file and is listed in the table of main.cpp.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/error.hpp"

namespace kivra::cli {

// Exit codes: 0 success, 1 the work failed (bad input file, write error),
// 2 a usage error.
inline constexpr int ExitOK = 0;
inline constexpr int ExitFail = 1;
inline constexpr int ExitUsage = 2;

// Thrown only inside the tool to end a command with a usage error; main turns
// it into one line on stderr and exit code 2.
struct UsageError {
  std::string message;
};

// What a command accepts: the options that take a value ("--look") and the
// plain flags ("--with-layout").
struct ArgSpec {
  std::set<std::string> options = {};
  std::set<std::string> flags = {};
  std::size_t minPositional = 0;
  std::size_t maxPositional = 0;
};

struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;
  std::set<std::string> flags;

  bool has(const std::string& flag) const { return flags.count(flag) != 0; }
  std::optional<std::string> option(const std::string& name) const;
};

// Parses argv of one command (after its name). Throws UsageError.
Args parseArgs(std::span<const std::string> argv, const ArgSpec& accepted);

// Number parsing for arguments; each throws UsageError naming the argument.
std::int64_t parseInt(std::string_view text, std::string_view what);
double parseReal(std::string_view text, std::string_view what);

// Reports a failed operation: "kivra-cli: message" on stderr, returns ExitFail.
int failWith(const Error& e);

struct Command {
  std::string_view name;
  std::string_view summary;  // one line for the command list
  std::string_view help;     // full text for "kivra-cli NAME --help"
  int (*run)(std::span<const std::string> argv);
};

// The command tables of the cmd_*.cpp files.
std::span<const Command> lookCommands();
std::span<const Command> imageCommands();
std::span<const Command> presetCommands();
std::span<const Command> simulateCommands();
#if KIVRA_IMAGE_FILES
std::span<const Command> sceneCommands();
#endif
#if KIVRA_VIDEO_FFMPEG
std::span<const Command> videoCommands();
#endif

}  // namespace kivra::cli
