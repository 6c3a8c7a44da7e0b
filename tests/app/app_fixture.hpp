// An App on the simulated platform with a fake window, a fake token
// protection, manual time for the App and a virtual clock for the engine,
// all in a folder of its own.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/app.hpp"
#include "engine/core/file.hpp"
#include "fake_window.hpp"
#include "platform/sim/call_log.hpp"
#include "platform/sim/sim_platform.hpp"
#include "support/scratch_dir.hpp"

namespace kivra::testing {

// Protection that a test can switch off: "sealed:" + the token reversed.
class FakeProtector final : public app::TokenProtector {
 public:
  std::atomic<bool> available = true;
  // Called inside Unprotect, as a keyring that asks the user would wait.
  std::function<void()> whileOpening;
  Result<std::vector<std::uint8_t>> Protect(std::string_view token) override {
    if (!available) return fail("no keyring");
    std::string s = "sealed:" + std::string(token.rbegin(), token.rend());
    return std::vector<std::uint8_t>(s.begin(), s.end());
  }
  Result<std::optional<std::string>> Unprotect(const std::vector<std::uint8_t>& data) override {
    std::string s(data.begin(), data.end());
    if (!s.starts_with("sealed:")) return std::optional<std::string>();
    if (whileOpening) whileOpening();
    if (!available) return fail("no keyring");
    s.erase(0, 7);
    return std::optional<std::string>(std::string(s.rbegin(), s.rend()));
  }
};

struct AppRig {
  explicit AppRig(std::string server = "http://127.0.0.1:9", bool make = true) : server(std::move(server)) {
    dataDir = scratch.file("data");
    std::filesystem::create_directories(toPath(dataDir));
    if (make) build();
  }

  void build(std::map<std::string, std::string> vars = {}) {
    app::AppOptions o;
    o.platform = [this] {
      auto p = std::make_unique<sim::SimPlatform>(clock, log);
      sim = p.get();
      sim->Update([&](sim::SimState& s) { s.downloads = scratch.file("home/Downloads"); });
      return p;
    };
    o.engine.clock = clock;
    o.engine.env = MapEnvironment(FolderRules::Windows,
                                  {{"LOCALAPPDATA", scratch.file("appdata")}, {"USERPROFILE", scratch.file("home")}});
    o.engine.wake = [this] {
      if (sim) sim->Wake();
    };
    o.protector = protector;
    o.time = time;
    o.http = http ? http : std::shared_ptr<app::HttpClient>(app::NewHttpClient(limits));
    vars.emplace("MORVI_SERVER", server);
    o.env = MapEnvironment(FolderRules::Xdg, vars);
    // A development build by default: it never looks for updates, so the
    // only sleepers on the timeline are those a test counts.
    o.build = app::BuildInfo{version, "https://default.invalid", "KIVRAVER:" + version + ":END"};
    o.system = system;
    a = app::App::newApp(dataDir, std::move(o));
  }

  std::string version = "dev";
  std::optional<update::System> system;

  void start() {
    a->startup(window);
    sim->WaitStarted();
    sim->WaitIdle();
  }

  std::string stateFile() const { return fromPath(toPath(dataDir) / "kivra.json"); }
  std::string readState() const { return ReadFile(stateFile()).value_or(""); }

  test_support::ScratchDir scratch{"kivra-app"};
  std::string server;
  std::string dataDir;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(0);
  std::shared_ptr<sim::CallLog> log = std::make_shared<sim::CallLog>();
  std::shared_ptr<FakeProtector> protector = std::make_shared<FakeProtector>();
  std::shared_ptr<app::ManualTimeline> time = std::make_shared<app::ManualTimeline>();
  std::shared_ptr<app::HttpClient> http;
  app::HttpLimits limits;
  sim::SimPlatform* sim = nullptr;
  FakeWindow window;
  std::unique_ptr<app::App> a;
};

}  // namespace kivra::testing
