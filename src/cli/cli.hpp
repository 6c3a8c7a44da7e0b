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
#include "engine/img/buffers.hpp"
#include "engine/look/look.hpp"

namespace kivra::cli {

// What every command reading an image file says about its limits.
#define KIVRA_IMAGE_INPUT_LIMITS                                                      \
  "Image inputs: at most 100,000,000 pixels; a file is read only as far as a valid\n" \
  "image of the size its header gives can reach, and pipes are read the same way.\n"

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
struct ArgRules {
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
Args parseArgs(std::span<const std::string> argv, const ArgRules& accepted);

// Looks from arguments. Values outside their range are used as the nearest
// bound, with a warning saying so: a field outside -30..30, a strength
// outside 0..100.
look::Look lookFrom(std::span<const std::string> four);
std::int64_t strengthFrom(std::string_view text, std::string_view what);
// "--look B,C,S,W" (required) scaled by the optional "--strength P"
// (default 100).
look::Look scaledLookOption(const Args& a);

// An image file as colour (grey spread, alpha dropped); a JPEG turned
// upright by its EXIF orientation, as the program's pictures are.
[[nodiscard]] Result<img::RGB> readUpright(const std::string& path);

// Number parsing for arguments; each throws UsageError naming the argument.
std::int64_t parseInt(std::string_view text, std::string_view what);
double parseReal(std::string_view text, std::string_view what);

// Reports a failed operation: "kivra-cli: message" on stderr, returns ExitFail.
int failWith(const Error& e);

// The error with "PATH: " in front, unless it names the path already.
Error aboutFile(const std::string& path, Error e);

// "kivra-cli: warning: message" on stderr; the exit status does not change.
void warn(const std::string& message);
// Warns when the output's name does not end in extension (".png", compared
// without case), saying what the file holds ("PNG").
void warnExtension(const std::string& path, std::string_view extension, std::string_view what);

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
std::span<const Command> sceneCommands();
#if KIVRA_VIDEO_FFMPEG
std::span<const Command> videoCommands();
#endif

}  // namespace kivra::cli
