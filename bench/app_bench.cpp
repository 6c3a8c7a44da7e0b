// Snapshot delivery: a 500-preset snapshot from the engine's Emit until the
// page event reaches the window (a window that only takes the text), and
// Emit alone, the engine loop's share.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <random>

#include "app/app.hpp"
#include "platform/sim/sim_platform.hpp"

namespace {

using namespace kivra;

class CountingWindow final : public shell::Window {
 public:
  void Emit(std::string_view, std::string json) override {
    {
      std::lock_guard lock(mu);
      ++events;
      bytes = json.size();
    }
    cv.notify_all();
  }
  Result<std::string> OpenFileDialog(const shell::DialogOptions&) override { return std::string(); }
  Result<std::string> SaveFileDialog(const shell::DialogOptions&) override { return std::string(); }
  void OpenURL(const std::string&) override {}
  void Hide() override {}
  void Show() override {}
  void ShowApplication() override {}
  void Minimise() override {}
  void Unminimise() override {}
  bool IsMinimised() override { return false; }
  void SetAlwaysOnTop(bool) override {}
  void Quit() override {}

  void waitFor(std::int64_t n) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return events >= n; });
  }
  std::int64_t count() {
    std::lock_guard lock(mu);
    return events;
  }

  std::mutex mu;
  std::condition_variable cv;
  std::int64_t events = 0;
  std::size_t bytes = 0;
};

controller::Snapshot bigSnapshot() {
  controller::Snapshot s;
  s.Status = "ปิด Prismo • พร้อมใช้งาน";
  for (int i = 0; i < 500; ++i)
    s.Presets.push_back({fmt::format("{:064x}", i), fmt::format("ลุค {}", i), "คำอธิบายสั้น ๆ ของลุคนี้", i % 2 == 0, i % 7 == 0});
  for (const auto& p : controller::Profiles) s.Profiles.push_back(p);
  return s;
}

struct Rig {
  Rig() {
    std::random_device rd;
    dir = std::filesystem::temp_directory_path() / fmt::format("kivra-app-bench-{}", rd());
    std::filesystem::create_directories(dir);
    app::AppOptions o;
    o.platform = [this] {
      auto p = std::make_unique<sim::SimPlatform>(clock, std::make_shared<sim::CallLog>());
      sim = p.get();
      return p;
    };
    o.engine.clock = clock;
    o.engine.env = MapEnvironment(FolderRules::Windows, {{"LOCALAPPDATA", (dir / "a").string()}, {"USERPROFILE", (dir / "h").string()}});
    o.engine.wake = [this] {
      if (sim) sim->Wake();
    };
    o.time = std::make_shared<app::ManualTimeline>();
    o.env = MapEnvironment(FolderRules::Xdg, {});
    a = app::App::newApp(dir.string(), std::move(o));
    a->startup(window);
    sim->WaitStarted();
    sim->WaitIdle();
    window.waitFor(1);  // the engine's own first snapshot
  }
  ~Rig() {
    a.reset();
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(0);
  sim::SimPlatform* sim = nullptr;
  CountingWindow window;
  std::unique_ptr<app::App> a;
};

void BM_SnapshotToPage500(benchmark::State& state) {
  Rig r;
  controller::Snapshot s = bigSnapshot();
  for (auto _ : state) {
    std::int64_t next = r.window.count() + 1;
    r.a->Emit(s);
    r.window.waitFor(next);
  }
  state.counters["json_bytes"] = static_cast<double>(r.window.bytes);
}
BENCHMARK(BM_SnapshotToPage500)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Emit500(benchmark::State& state) {
  Rig r;
  controller::Snapshot s = bigSnapshot();
  for (auto _ : state) r.a->Emit(s);
}
BENCHMARK(BM_Emit500)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
