// The scenario runner: drives a controller on the simulated platform and the
// fake host from a script of JSON lines, for tests and for checking the
// engine's behaviour from outside ("kivra-cli simulate").
#pragma once

#include <iosfwd>
#include <map>
#include <string>
#include <string_view>

#include "engine/capture/video_writer.hpp"

namespace kivra::sim {

inline constexpr int ScenarioOK = 0;
inline constexpr int ScenarioFailed = 1;  // an expectation failed, or a line could not be carried out
inline constexpr int ScenarioBadScript = 2;

// Runs the script. dir holds the preset folder (as LOCALAPPDATA's), the
// downloads folder and USERPROFILE; when empty, a fresh temporary folder is
// used and removed at the end. Results go to out, one JSON object a line;
// failures to err.
int RunScenario(std::istream& script, const std::string& dir, std::ostream& out, std::ostream& err);

// Video writers a script can record with, by name ({"platform": {"video":
// NAME}}); without one, videos go to the recording fake.
using VideoFactories = std::map<std::string, capture::VideoFactory, std::less<>>;
int RunScenario(std::istream& script, const std::string& dir, std::ostream& out, std::ostream& err,
                const VideoFactories& videos);

// The description of the script format, as "kivra-cli simulate --help"
// prints it.
extern const std::string_view ScenarioFormat;

}  // namespace kivra::sim
