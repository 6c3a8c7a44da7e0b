// simulate: runs a scenario script against the engine on the simulated
// platform.
#include <fmt/format.h>
#include <iostream>
#include <sstream>

#include "cli/cli.hpp"
#include "engine/core/file.hpp"
#include "platform/sim/scenario.hpp"
#if KIVRA_VIDEO_FFMPEG
#include "platform/linux/video/ffmpeg_writer.hpp"
#endif

namespace kivra::cli {

namespace {

constexpr std::size_t MaxScriptBytes = 64u << 20;

// The video writers a scenario can record with ({"platform": {"video":
// NAME}}); the recording fake needs no entry. Each system's desktop writer
// registers here under its name.
sim::VideoFactories videoWriters() {
  sim::VideoFactories writers;
#if KIVRA_VIDEO_FFMPEG
  writers["ffmpeg"] = video::NewFFmpegWriter;
#endif
  return writers;
}

int runSimulate(std::span<const std::string> argv) {
  Args a = parseArgs(argv, {.options = {"--dir"}, .minPositional = 1, .maxPositional = 1});
  // Read whole first, within a limit: a script is a few kilobytes, and a
  // device or pipe given by mistake must not grow without end.
  auto text = ReadFileAtMost(a.positional[0], MaxScriptBytes);
  if (!text) return failWith(text.error());
  std::istringstream script(std::move(*text));
  return sim::RunScenario(script, a.option("--dir").value_or(""), std::cout, std::cerr, videoWriters());
}

}  // namespace

std::span<const Command> simulateCommands() {
  static const std::string help =
      "usage: kivra-cli simulate SCRIPT.jsonl [--dir D]\n"
      "Drives the engine's controller on the simulated platform with a virtual\n"
      "clock, line by line from SCRIPT.jsonl (at most 64 MiB; values at most 256\n"
      "levels deep), and prints what the lines ask for.\n\n" +
      std::string(sim::ScenarioFormat);
  static const Command commands[] = {
      {"simulate", "run a scenario script against the engine on the simulated platform", help, runSimulate},
  };
  return commands;
}

}  // namespace kivra::cli
