// The operations a scenario line calls on the controller ({"call": NAME,
// "args": [...]}): one table of names and what each does, as kivra-cli's
// command tables.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "engine/controller/controller.hpp"
#include "platform/sim/scenario_values.hpp"

namespace kivra::sim::scenario {

// What an operation uses of the runner.
class CallSite {
 public:
  virtual ~CallSite() = default;
  // The engine, started when it is not yet.
  virtual controller::Controller& engine() = 0;
  // Waits until the engine and its background work are idle.
  virtual void settle() = 0;
  // Writes one output line (with the line number).
  virtual void print(json j) = 0;
  // The run's folder written as "$D" wherever a text of the value names it.
  virtual json relabel(json v) const = 0;
  // "$D" at the start of a text expanded to the run's folder.
  virtual std::string expand(const std::string& s) const = 0;
  // The engine's snapshot as JSON, relabelled.
  virtual json snapshotJSON() = 0;
  // The key of the first library preset with that name.
  virtual std::string keyOf(const std::string& name) = 0;
};

// One call line: the operation's name, its "args" (a list) and the whole
// line (for "patch" and "want").
struct CallLine {
  const std::string& name;
  const json& args;
  const json& line;
};

struct Operation {
  std::string_view name;
  void (*run)(CallSite& site, const CallLine& call);
};

// Every operation, in the order of the controller's interface.
std::span<const Operation> operations();

// The operation of that name; none when there is no such operation.
const Operation* findOperation(std::string_view name);

}  // namespace kivra::sim::scenario
