// simulate: runs a scenario script against the engine on the simulated
// platform.
#include <fmt/format.h>
#include <fstream>
#include <iostream>

#include "cli/cli.hpp"
#include "engine/core/file.hpp"
#include "platform/sim/scenario.hpp"

namespace kivra::cli {

namespace {

// The video writers a scenario can record with ({"platform": {"video":
// NAME}}); the recording fake needs no entry. Each system's desktop writer
// registers here under its name, one line each, e.g. on Linux
// writers["ffmpeg"] = video::NewFFmpegWriter (platform/linux/video).
sim::VideoFactories videoWriters() {
  sim::VideoFactories writers;
  return writers;
}

int runSimulate(std::span<const std::string> argv) {
  Args a = parseArgs(argv, {.options = {"--dir"}, .minPositional = 1, .maxPositional = 1});
  std::ifstream script(toPath(a.positional[0]));
  if (!script) return failWith(Error{fmt::format("open {}: cannot read the script", a.positional[0])});
  return sim::RunScenario(script, a.option("--dir").value_or(""), std::cout, std::cerr, videoWriters());
}

}  // namespace

std::span<const Command> simulateCommands() {
  static const std::string help =
      "usage: kivra-cli simulate SCRIPT.jsonl [--dir D]\n"
      "Drives the engine's controller on the simulated platform with a virtual\n"
      "clock, line by line from SCRIPT.jsonl, and prints what the lines ask for.\n\n" +
      std::string(sim::ScenarioFormat);
  static const Command commands[] = {
      {"simulate", "run a scenario script against the engine on the simulated platform", help, runSimulate},
  };
  return commands;
}

}  // namespace kivra::cli
