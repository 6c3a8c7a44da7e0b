// The window shell with the real browser (needs a display: run under
// xvfb-run -a, or on a desktop). Start to the first page with a used
// profile, and a page call's round trip (page → shell → handler → page) as
// the page measures it. KIVRA_SHELL_TIMING=1 adds the shell's split of the
// start and its own share of each call to standard error.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/shell/window_shell.hpp"
#include "embedded/ShellTestPages.hpp"

namespace {

using json = nlohmann::json;
using namespace kivra::shell;

class BenchShell {
 public:
  explicit BenchShell(const std::string& profile) {
    options_.userDataDir = profile;
    options_.files = kivra::embedded::ShellTestPages();
    handlers_.startup = [this](Window& w) {
      std::lock_guard lock(mu_);
      window_ = &w;
    };
    handlers_.shutdown = [this] {
      std::lock_guard lock(mu_);
      window_ = nullptr;
    };
    handlers_.call = [this](const std::string& name, const json& args) -> CallResult {
      if (name == "echo") return args.at(0).dump();
      if (name == "report") {
        std::lock_guard lock(mu_);
        reports_[args.at(0).get<std::string>()] = args.size() > 1 ? args[1] : json();
        cv_.notify_all();
      }
      return "null";
    };
  }
  ~BenchShell() { Stop(); }

  void Start() {
    thread_ = std::thread([this] { (void)Run(options_, handlers_); });
  }
  std::optional<json> Wait(const std::string& name) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, std::chrono::seconds(60), [&] { return reports_.count(name) > 0; })) return {};
    return reports_[name];
  }
  json Do(const std::string& step, json arg) {
    {
      std::lock_guard lock(mu_);
      reports_.erase(step);
      window_->Emit("do", json{{"step", step}, {"arg", arg}}.dump());
    }
    return Wait(step).value_or(json());
  }
  void Stop() {
    {
      std::lock_guard lock(mu_);
      if (window_) window_->Quit();
    }
    if (thread_.joinable()) thread_.join();
  }

 private:
  WindowOptions options_;
  Handlers handlers_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, json> reports_;
  Window* window_ = nullptr;
};

std::string profileDir() {
  static const std::string dir = (std::filesystem::temp_directory_path() / "kivra-bench-shell-profile").string();
  return dir;
}

void BM_StartToFirstPage(benchmark::State& state) {
  {
    BenchShell warm(profileDir());  // makes the profile a used one
    warm.Start();
    if (!warm.Wait("loaded")) state.SkipWithError("the page did not load");
  }
  for (auto _ : state) {
    BenchShell shell(profileDir());
    const auto t0 = std::chrono::steady_clock::now();
    shell.Start();
    if (!shell.Wait("loaded")) {
      state.SkipWithError("the page did not load");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
}
BENCHMARK(BM_StartToFirstPage)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_PageCallRoundTrip(benchmark::State& state) {
  BenchShell shell(profileDir());
  shell.Start();
  if (!shell.Wait("loaded")) {
    state.SkipWithError("the page did not load");
    return;
  }
  (void)shell.Do("roundtrip", 200);  // warm-up
  json figures;
  for (auto _ : state) {
    figures = shell.Do("roundtrip", 1000);
    state.SetIterationTime(figures.value("median", 0.0) / 1000.0);
  }
  state.counters["median_ms"] = figures.value("median", 0.0);
  state.counters["p90_ms"] = figures.value("p90", 0.0);
}
BENCHMARK(BM_PageCallRoundTrip)->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);

}  // namespace
