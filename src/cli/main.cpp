#include <fmt/format.h>
#include <fmt/ranges.h>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "engine/core/memory.hpp"

namespace kivra::cli {
namespace {

// Every command table, in the order the command list shows them.
std::vector<Command> allCommands() {
  std::vector<Command> all;
  for (auto table : {lookCommands(), imageCommands(), presetCommands(),
                     sceneCommands(),
#if KIVRA_VIDEO_FFMPEG
                     videoCommands(),
#endif
                     simulateCommands()})
    all.insert(all.end(), table.begin(), table.end());
  return all;
}

void printOverview(std::FILE* to) {
  fmt::print(to, "usage: kivra-cli COMMAND [ARGS...]   (kivra-cli COMMAND --help for details)\n\ncommands:\n");
  for (const Command& c : allCommands()) fmt::print(to, "  {:<16}{}\n", c.name, c.summary);
}

int run(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fputs("kivra-cli: missing command (kivra-cli --help lists them)\n", stderr);
    return ExitUsage;
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    printOverview(stdout);
    return ExitOK;
  }
  std::vector<Command> all = allCommands();
  // Commands with subcommands ("preset check") are listed under both words.
  const Command* found = nullptr;
  std::size_t used = 0;
  for (const Command& c : all) {
    std::string_view name = c.name;
    std::size_t space = name.find(' ');
    if (space == std::string_view::npos) {
      if (args[0] == name) found = &c, used = 1;
    } else if (args.size() >= 2 && args[0] == name.substr(0, space) && args[1] == name.substr(space + 1)) {
      found = &c, used = 2;
    }
    if (found) break;
  }
  if (!found) {
    // A command word that has subcommands, without one of them.
    std::vector<std::string_view> subcommands;
    for (const Command& c : all) {
      std::string_view name = c.name;
      if (name.starts_with(args[0] + " ")) subcommands.push_back(name.substr(args[0].size() + 1));
    }
    if (!subcommands.empty()) {
      fmt::print(stderr, "kivra-cli: {} needs a subcommand: {} (kivra-cli {} SUBCOMMAND --help for details)\n", args[0],
                 fmt::join(subcommands, ", "), args[0]);
      return ExitUsage;
    }
    fmt::print(stderr, "kivra-cli: unknown command {:?} (kivra-cli --help lists them)\n", args[0]);
    return ExitUsage;
  }
  std::span<const std::string> rest(args.begin() + static_cast<long>(used), args.end());
  for (const std::string& a : rest) {
    if (a == "--help" || a == "-h") {
      std::fputs(std::string(found->help).c_str(), stdout);
      return ExitOK;
    }
  }
  try {
    return found->run(rest);
  } catch (const UsageError& e) {
    fmt::print(stderr, "kivra-cli: {}: {}\n", found->name, e.message);
    return ExitUsage;
  }
}

}  // namespace
}  // namespace kivra::cli

int main(int argc, char** argv) {
  kivra::TuneAllocator();
  return kivra::cli::run(argc, argv);
}
