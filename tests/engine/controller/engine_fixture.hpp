// A controller on the simulated platform with a fake host, a virtual clock
// and folders of its own, for the controller's tests.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/controller/controller.hpp"
#include "platform/sim/fake_host.hpp"
#include "platform/sim/sim_platform.hpp"
#include "support/scratch_dir.hpp"

namespace kivra::testing {

// A store preset with a simple unique key.
inline presets::Preset storePreset(const std::string& name, look::Look look) {
  presets::Preset p;
  p.Key = "key-" + name;
  p.Name = name;
  p.Look = look;
  p.Source = std::string(presets::StoreSource);
  return p;
}

// A temporary folder, removed at the end, for the engine's LOCALAPPDATA
// and USERPROFILE.
class TempHome {
 public:
  const std::filesystem::path& dir() const { return scratch_.path(); }
  UserEnvironment env() const {
    return MapEnvironment(FolderRules::Windows,
                          {{"LOCALAPPDATA", (dir() / "appdata").string()}, {"USERPROFILE", (dir() / "home").string()}});
  }

 private:
  test_support::ScratchDir scratch_{"kivra-engine"};
};

struct Engine {
  explicit Engine(std::vector<presets::Preset> store = {storePreset("Alpha", {10, 5, 0, 0}),
                                                        storePreset("Beta", {-3, 0, 8, 2})}) {
    host.SetStore(std::move(store));
    auto p = std::make_unique<sim::SimPlatform>(clock, log);
    sim = p.get();
    sim->Update([&](sim::SimState& s) { s.downloads = (home.dir() / "home" / "Downloads").string(); });
    controller::Options options;
    options.clock = clock;
    options.env = home.env();
    ctrl = controller::Controller::New(host, std::move(p), std::move(options));
  }

  void start() {
    ctrl->Start();
    sim->WaitStarted();
    sim->WaitIdle();
  }

  TempHome home;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(0);
  std::shared_ptr<sim::CallLog> log = std::make_shared<sim::CallLog>();
  sim::FakeHost host{log};
  sim::SimPlatform* sim = nullptr;  // owned by ctrl
  std::unique_ptr<controller::Controller> ctrl;
};

}  // namespace kivra::testing
