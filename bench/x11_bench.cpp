// The X11 platform's per-frame and per-step costs, on a real X server (run
// inside scripts/x11-session, which starts Xvfb, openbox and picom):
//   scripts/x11-session build/release/bench/bench_x11
// A grab of 1920×1080, an overlay frame of 1920×1080, the game queries the
// loop makes each step, one idle controller step with the game in front,
// and the CPU the whole engine uses over 5 s idle with the game in front
// (counter cpu_percent: percent of one core).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "engine/controller/controller.hpp"
#include "engine/controller/snapshot.hpp"
#include "engine/presets/builtins.hpp"
#include "platform/linux/x11/grabber.hpp"
#include "platform/linux/x11/overlay.hpp"
#include "platform/linux/x11/x11_platform.hpp"
#include "platform/linux/x11/x_conn.hpp"
#include "platform/sim/fake_host.hpp"
#include "vector_paths.hpp"

namespace {

using namespace kivra;

// A window classed as the game, put in front (through the window manager
// when one runs).
class FakeGame {
 public:
  FakeGame(int w, int h) : conn(x11::Connection::Open()) {
    Display* d = conn.get();
    win = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), 0, 0,
                              0x336699);
    char name[] = "robloxplayerbeta.exe";
    XClassHint hint{name, name};
    XSetClassHint(d, win, &hint);
    XMapRaised(d, win);
    XSync(d, False);
    const std::string cmd = "xdotool windowactivate --sync " + std::to_string(win) + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) XSetInputFocus(d, win, RevertToParent, CurrentTime);
    XSync(d, False);
  }
  x11::Connection conn;
  Window win = None;
};

void BM_X11Grab1080(benchmark::State& state) {
  x11::Connection c = x11::Connection::Open();
  if (!c) return state.SkipWithError("no X display");
  x11::Grabber g(c.get());
  if (state.range(0) == 0) g.DisableSharedMemory();
  const Target t{1, 0, 0, 1920, 1080};
  for (auto _ : state) {
    Result<img::RGB> image = g.Grab(t);
    if (!image) return state.SkipWithError(image.error().message.c_str());
    benchmark::DoNotOptimize(image->Pix.data());
  }
  state.SetLabel(state.range(0) != 0 ? "MIT-SHM" : "XGetImage");
}
BENCHMARK(BM_X11Grab1080)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The shared-memory grab in (strips, at most in flight): one request for the
// whole area, strips into one frame-sized segment, strips through a smaller
// ring of slots.
void BM_X11GrabStrips1080(benchmark::State& state) {
  x11::Connection c = x11::Connection::Open();
  if (!c) return state.SkipWithError("no X display");
  x11::Grabber g(c.get());
  g.SetStrips(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const Target t{1, 0, 0, 1920, 1080};
  for (auto _ : state) {
    Result<img::RGB> image = g.Grab(t);
    if (!image) return state.SkipWithError(image.error().message.c_str());
    benchmark::DoNotOptimize(image->Pix.data());
  }
}
// The default grab by vector path of the conversion (vector_paths.hpp).
void BM_X11GrabPath1080(benchmark::State& state) {
  x11::Connection c = x11::Connection::Open();
  if (!c) return state.SkipWithError("no X display");
  x11::Grabber g(c.get());
  state.SetLabel(bench::setVectorPathArg(state, 0));
  const Target t{1, 0, 0, 1920, 1080};
  for (auto _ : state) {
    Result<img::RGB> image = g.Grab(t);
    if (!image) return state.SkipWithError(image.error().message.c_str());
    benchmark::DoNotOptimize(image->Pix.data());
  }
  SetVectorPath(VectorPath::Widest);
}
BENCHMARK(BM_X11GrabPath1080)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_X11GrabStrips1080)
    ->Args({1, 1})
    ->Args({4, 4})
    ->Args({8, 8})
    ->Args({16, 16})
    ->Args({8, 3})
    ->Args({16, 4})
    ->Args({32, 4})
    ->Args({12, 3})
    ->Args({16, 3})
    ->Args({24, 4})
    ->Args({16, 6})
    ->Args({24, 6})
    ->Args({32, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The conversion alone: the root's B, G, R, X bytes to RGB, by vector path.
void BM_X11PackedToRGB1080(benchmark::State& state) {
  state.SetLabel(bench::setVectorPathArg(state, 0));
  std::vector<std::uint8_t> src(1920 * 1080 * 4);
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(i * 7);
  img::RGB out = img::NewRGB(1920, 1080);
  const x11::PixelFormat f{0xff0000, 0xff00, 0xff, 4, false};
  for (auto _ : state) {
    x11::PackedToRGB(src.data(), 1920 * 4, 1920, 1080, f, out.Pix.data(), 1920 * 3);
    benchmark::DoNotOptimize(out.Pix.data());
  }
  SetVectorPath(VectorPath::Widest);
}
BENCHMARK(BM_X11PackedToRGB1080)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// The premultiplication alone, by vector path.
void BM_X11Premultiply1080(benchmark::State& state) {
  state.SetLabel(bench::setVectorPathArg(state, 0));
  img::Layer layer = img::NewLayer(1920, 1080);
  for (std::size_t i = 0; i < layer.Pix.size(); ++i) layer.Pix[i] = static_cast<std::uint8_t>(i * 13);
  std::vector<std::uint8_t> out(layer.Pix.size());
  for (auto _ : state) {
    x11::PremultiplyToBGRA(layer, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  SetVectorPath(VectorPath::Widest);
}
BENCHMARK(BM_X11Premultiply1080)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

void BM_X11OverlayFrame1080(benchmark::State& state) {
  x11::Connection c = x11::Connection::Open();
  if (!c) return state.SkipWithError("no X display");
  x11::Overlay overlay(c.get());
  if (!overlay.Made()) return state.SkipWithError("no 32-bit visual");
  img::Layer layer = img::NewLayer(1920, 1080);
  for (std::size_t i = 0; i < layer.Pix.size(); i += 4) {
    layer.Pix[i] = static_cast<std::uint8_t>(i);
    layer.Pix[i + 3] = static_cast<std::uint8_t>(i >> 8);
  }
  const Target t{1, 0, 0, 1920, 1080};
  // Argument 0 = 1: each frame also waits until the server has taken it (the
  // time until one frame is on its way to the screen, not the rate).
  // Argument 1: the vector path of the premultiplication.
  const bool wait = state.range(0) != 0;
  const char* path = bench::setVectorPathArg(state, 1);
  for (auto _ : state) {
    Status s = overlay.Show(t, layer);
    if (!s) return state.SkipWithError(s.error().message.c_str());
    if (wait) XSync(c.get(), False);
  }
  SetVectorPath(VectorPath::Widest);
  state.SetLabel(std::string(x11::CompositorRuns(c.get()) ? "composited " : "no compositor ") + path);
}
BENCHMARK(BM_X11OverlayFrame1080)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 2})
    ->Args({0, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_X11ForegroundIsRoblox(benchmark::State& state) {
  FakeGame game(1280, 720);
  std::unique_ptr<Platform> p = x11::NewX11Platform({}, {});
  if (!p->ForegroundIsRoblox()) return state.SkipWithError("the game is not in front");
  for (auto _ : state) benchmark::DoNotOptimize(p->ForegroundIsRoblox());
}
BENCHMARK(BM_X11ForegroundIsRoblox)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_X11CaptureTarget(benchmark::State& state) {
  FakeGame game(1280, 720);
  std::unique_ptr<Platform> p = x11::NewX11Platform({}, {});
  if (!p->CaptureTarget().second) return state.SkipWithError("no target");
  for (auto _ : state) benchmark::DoNotOptimize(p->CaptureTarget());
}
BENCHMARK(BM_X11CaptureTarget)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The X11 platform whose Run hands its step function to the benchmark and
// waits: the benchmark's thread then is the loop thread.
class SteppedPlatform final : public Platform {
 public:
  explicit SteppedPlatform(std::unique_ptr<Platform> inner) : in(std::move(inner)) {}
  ~SteppedPlatform() override { release(); }
  Status ApplyColor(const look::Look& l) override { return in->ApplyColor(l); }
  bool Available() override { return in->Available(); }
  void Beep() override { in->Beep(); }
  std::pair<Target, bool> CaptureTarget() override { return in->CaptureTarget(); }
  std::string DownloadsDir() override { return in->DownloadsDir(); }
  bool ForegroundIsRoblox() override { return in->ForegroundIsRoblox(); }
  Result<img::RGB> Grab(const Target& t) override { return in->Grab(t); }
  bool MiniAvailable() override { return in->MiniAvailable(); }
  void MiniHide() override { in->MiniHide(); }
  bool MiniShow(const Target& t, bool r, bool s) override { return in->MiniShow(t, r, s); }
  bool MiniVisible() override { return in->MiniVisible(); }
  Result<std::unique_ptr<capture::VideoWriter>> NewVideo(const std::string& p, std::int64_t w, std::int64_t h,
                                                         std::int64_t fps) override {
    return in->NewVideo(p, w, h, fps);
  }
  Status OpenFolder(const std::string& p) override { return in->OpenFolder(p); }
  bool OverlayAvailable() override { return in->OverlayAvailable(); }
  bool OverlayExcluded() override { return in->OverlayExcluded(); }
  void OverlayHide() override { in->OverlayHide(); }
  Status OverlayShow(const Target& t, const img::Layer& l) override { return in->OverlayShow(t, l); }
  Status RestoreColor() override { return in->RestoreColor(); }
  std::string HotkeyName(std::string_view e) override { return in->HotkeyName(e); }
  void Run(StepFunc step, Queue<std::string>&, ReadyFunc ready) override {
    ready(std::vector<std::string>(HotkeyEvents.begin(), HotkeyEvents.end()));
    std::unique_lock lock(mu);
    captured = std::move(step);
    cv.notify_all();
    cv.wait(lock, [&] { return released; });
  }
  StepFunc waitStep() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return static_cast<bool>(captured); });
    return captured;
  }
  void release() {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  }

  std::unique_ptr<Platform> in;
  std::mutex mu;
  std::condition_variable cv;
  StepFunc captured;
  bool released = false;
};

// The store of the idle benchmarks: one look without saturation, which the
// gamma ramps of the benchmark's virtual server can take.
std::vector<presets::Preset> warmStore() {
  presets::Preset warm;
  warm.Key = std::string(64, 'a');
  warm.Name = "Warm";
  warm.Look = look::Look{10, 10, 0, 15};
  warm.Source = std::string(presets::StoreSource);
  return {warm};
}

// One controller step with the game in front and nothing to do: the polls
// return, no snapshot is due. Argument 1: with the look on the screen, so the
// step also checks the front window (twice).
void BM_X11IdleStep(benchmark::State& state) {
  FakeGame game(1280, 720);
  auto log = std::make_shared<sim::CallLog>();
  sim::FakeHost host(log);
  host.SetStore(warmStore());
  host.SetHidden(true);
  const bool lookOn = state.range(0) != 0;
  x11::X11Options o;
  o.ColourFile = "/tmp/kivra-bench-colour-" + std::to_string(getpid());
  o.TrustRamps = lookOn;
  auto platform = std::make_unique<SteppedPlatform>(x11::NewX11Platform({}, o));
  SteppedPlatform* stepped = platform.get();
  auto ctrl = controller::Controller::New(host, std::move(platform));
  ctrl->Start();
  StepFunc step = stepped->waitStep();
  if (lookOn) {
    // Toggle twice (on, confirmed), each posted and run by a step here.
    std::thread toggles([&] {
      ctrl->Toggle();
      ctrl->Toggle();
    });
    for (int i = 0; i < 200; ++i) {
      step();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    toggles.join();
    auto snap = std::async(std::launch::async, [&] { return ctrl->Snapshot(); });
    while (snap.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) step();
    controller::Snapshot s = snap.get();
    if (!s.Applied) {
      stepped->release();
      ctrl->Stop();
      return state.SkipWithError(s.Status.c_str());
    }
  }
  for (int i = 0; i < 10; ++i) step();
  for (auto _ : state) {
    benchmark::DoNotOptimize(step());
    (void)log->take();
  }
  stepped->release();
  ctrl->Stop();
}
BENCHMARK(BM_X11IdleStep)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The real engine, loop thread and all, for 5 s with the game in front and
// the panel hidden: the CPU it takes, as a percentage of one core.
// Argument 1: the look on the screen (gamma ramps taken as working on this
// virtual server, a look without saturation), so every step checks the
// front window.
void BM_X11IdleEngineCpu(benchmark::State& state) {
  FakeGame game(1280, 720);
  auto log = std::make_shared<sim::CallLog>();
  sim::FakeHost host(log);
  host.SetStore(warmStore());
  host.SetHidden(true);
  const bool lookOn = state.range(0) != 0;
  x11::X11Options o;
  o.ColourFile = "/tmp/kivra-bench-colour-" + std::to_string(getpid());
  o.TrustRamps = lookOn;
  auto ctrl = controller::Controller::New(host, x11::NewX11Platform({}, o));
  ctrl->Start();
  if (lookOn) {
    ctrl->Toggle();
    ctrl->Toggle();  // confirmed: on for good
    if (!ctrl->Snapshot().Applied) return state.SkipWithError(ctrl->Snapshot().Status.c_str());
  }
  (void)ctrl->Snapshot();
  for (auto _ : state) {
    const double cpu0 = cpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double cpu = cpuSeconds() - cpu0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    state.counters["cpu_percent"] = 100.0 * cpu / wall;
    (void)log->take();
  }
  ctrl->Stop();
}
BENCHMARK(BM_X11IdleEngineCpu)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
