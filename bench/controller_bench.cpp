// The engine loop's own cost: one idle step, and one step that builds and
// encodes a snapshot of a 500-preset library (what an idle engine does every
// 100 ms). The controller runs on the simulated platform; the benchmark calls
// the loop's step function itself while the loop thread waits.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <memory>
#include <thread>

#include "engine/controller/controller.hpp"
#include "engine/core/parallel.hpp"
#include "engine/scene/projection.hpp"
#include "frames.hpp"
#include "platform/sim/fake_host.hpp"
#include "platform/sim/sim_platform.hpp"

namespace {

using namespace kivra;

// The simulated platform, keeping hold of the step function Run is given.
class CapturingPlatform final : public Platform {
 public:
  explicit CapturingPlatform(sim::SimPlatform& inner) : in(inner) {}
  Status ApplyColor(const look::Look& l) override { return in.ApplyColor(l); }
  bool Available() override { return in.Available(); }
  void Beep() override { in.Beep(); }
  std::pair<Target, bool> CaptureTarget() override { return in.CaptureTarget(); }
  std::string DownloadsDir() override { return in.DownloadsDir(); }
  bool ForegroundIsRoblox() override { return in.ForegroundIsRoblox(); }
  Result<img::RGB> Grab(const Target& t) override { return in.Grab(t); }
  bool MiniAvailable() override { return in.MiniAvailable(); }
  void MiniHide() override { in.MiniHide(); }
  bool MiniShow(const Target& t, bool r, bool s) override { return in.MiniShow(t, r, s); }
  bool MiniVisible() override { return in.MiniVisible(); }
  Result<std::unique_ptr<capture::VideoWriter>> NewVideo(const std::string& p, std::int64_t w, std::int64_t h,
                                                         std::int64_t fps) override {
    return in.NewVideo(p, w, h, fps);
  }
  Status OpenFolder(const std::string& p) override { return in.OpenFolder(p); }
  bool OverlayAvailable() override { return in.OverlayAvailable(); }
  bool OverlayExcluded() override { return in.OverlayExcluded(); }
  void OverlayHide() override { in.OverlayHide(); }
  Status OverlayShow(const Target& t, const img::Layer& l) override { return in.OverlayShow(t, l); }
  Status RestoreColor() override { return in.RestoreColor(); }
  void Run(StepFunc step, Queue<std::string>& events, ReadyFunc ready) override {
    captured = step;
    in.Run(std::move(step), events, std::move(ready));
  }

  sim::SimPlatform& in;
  StepFunc captured;
};

// A call log that forgets: the benchmark makes millions of calls.
class Engine {
 public:
  explicit Engine(int presetCount) {
    std::vector<presets::Preset> store;
    for (int i = 0; i < presetCount; ++i) {
      presets::Preset p;
      p.Key = fmt::format("{:064x}", i);
      p.Name = fmt::format("Prismo {} โทนภาพยนตร์", i);
      p.Description = "สีธรรมชาติ เพิ่มความเปรียบต่าง เหมาะกับแผนที่กลางคืน";
      p.Look = look::Look{i % 30, -(i % 20), i % 11, 5};
      p.Source = std::string(presets::StoreSource);
      store.push_back(std::move(p));
    }
    host.SetStore(std::move(store));
    host.SetHidden(true);  // playing: the panel is hidden, so no rescans
    auto platform = std::make_unique<CapturingPlatform>(sim);
    capturing = platform.get();
    controller::Options options;
    options.clock = clock;
    options.wake = [this] { sim.Wake(); };
    ctrl = controller::Controller::New(host, std::move(platform), std::move(options));
    ctrl->Start();
    sim.WaitStarted();
    sim.WaitIdle();
  }
  ~Engine() { ctrl.reset(); }

  // One step on the calling thread; the loop thread is waiting meanwhile.
  bool step() {
    (void)log->take();
    return capturing->captured();
  }

  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(0);
  std::shared_ptr<sim::CallLog> log = std::make_shared<sim::CallLog>();
  sim::SimPlatform sim{clock, log};
  sim::FakeHost host{log};
  CapturingPlatform* capturing = nullptr;
  std::unique_ptr<controller::Controller> ctrl;
};

// Game not in front, nothing changed, within the 100 ms snapshot throttle.
void BM_IdleStep(benchmark::State& state) {
  Engine e(500);
  for (auto _ : state) benchmark::DoNotOptimize(e.step());
}
BENCHMARK(BM_IdleStep)->Unit(benchmark::kMicrosecond);

// Every step 100 ms later than the last: each builds a snapshot of the
// 500-preset library, encodes it and finds it unchanged.
void BM_StepWithSnapshot500(benchmark::State& state) {
  Engine e(500);
  for (auto _ : state) {
    e.clock->advance(0.1);
    benchmark::DoNotOptimize(e.step());
  }
}
BENCHMARK(BM_StepWithSnapshot500)->Unit(benchmark::kMicrosecond);

// The public Snapshot() from another thread: posting, the loop's step and
// the wait, with the build of the 500-preset record.
void BM_SnapshotCall500(benchmark::State& state) {
  Engine e(500);
  for (auto _ : state) benchmark::DoNotOptimize(e.ctrl->Snapshot());
}
BENCHMARK(BM_SnapshotCall500)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Encoding alone.
void BM_SnapshotJSON500(benchmark::State& state) {
  Engine e(500);
  controller::Snapshot s = e.ctrl->Snapshot();
  for (auto _ : state) benchmark::DoNotOptimize(controller::SnapshotJSON(s));
}
BENCHMARK(BM_SnapshotJSON500)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace projection {

using namespace kivra;

// One live projection under "Studio" on a prepared 1080p frame (the grab
// itself excluded): reduced to 960×540, rendered, scaled back, thumbnails,
// and the opaque layer the overlay shows. Arg 1: threads.
void BM_OverlayProjectionStudio(benchmark::State& state) {
  SetThreads(static_cast<int>(state.range(1)));
  img::RGB frame = bench::testFrame(1920, 1080, false);
  scene::Scene s = scene::DefaultScene();
  if (state.range(0) == 0) {
    s.Effects.Layout = "Quad";
    s.Effects.Frame = "Neon Blue";
  } else {
    s.Effects.FlipX = true;
    s.Graphics.Bloom = 100;
    s.Rain = true;
  }
  const controller::Performance& studio = controller::ProfileByName("Studio");
  double t = 0;
  for (auto _ : state) {
    scene::Projection p = scene::projectFrame(frame, t += 0.083, s, studio.PreviewW, studio.PreviewH);
    benchmark::DoNotOptimize(p.out.ToLayer());
  }
  state.SetLabel(state.range(0) == 0 ? "Quad + frame" : "flip + bloom 100 + rain");
  SetThreads(1);
}
BENCHMARK(BM_OverlayProjectionStudio)
    ->ArgsProduct({{0, 1}, {1, 4}})
    ->ArgNames({"scene", "threads"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace projection
