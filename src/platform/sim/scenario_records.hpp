// The records a scenario line sets: the simulated platform's state
// ({"platform": {...}}) and the store's preset records ({"host": {"store":
// [...]}}), read from their JSON with the script's error messages.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/presets/preset.hpp"
#include "platform/sim/scenario.hpp"
#include "platform/sim/scenario_values.hpp"
#include "platform/sim/sim_platform.hpp"

namespace kivra::sim::scenario {

// What reading the platform state needs of the runner.
struct PlatformContext {
  // The grabs so far: counts in the state ("grab_error_from", ...) start
  // from this line.
  std::function<std::int64_t()> grabs;
  // The video writers the script may name.
  const VideoFactories& videos;
  // A path below the run's folder from a relative path of the script.
  std::function<std::string(const json& value, const char* what)> below;
};

// Sets the members of s that the object v names; unknown names are a
// malformed line.
void readPlatformState(const json& v, SimState& s, const PlatformContext& context);

// A store preset from its record: name, description, look, effects and
// graphics over their defaults, source ("$D" expanded by expand) and key
// (computed when not given).
presets::Preset presetRecord(const json& r, const std::function<std::string(const std::string&)>& expand);

}  // namespace kivra::sim::scenario
