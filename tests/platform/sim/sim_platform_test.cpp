#include "platform/sim/sim_platform.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "support/scratch_dir.hpp"

namespace kivra::sim {
namespace {

// A Run of the simulated platform on its own thread with a step function
// that records the virtual time of every step.
struct Loop {
  explicit Loop(std::function<void(SimState&)> setup = nullptr) {
    if (setup) sim.Update(setup);
    thread = std::thread([this] {
      sim.Run(
          [this] {
            std::lock_guard lock(mu);
            order.push_back("step");
            times.push_back(clock->now());
            return !quit.load();
          },
          events,
          [this](Result<std::vector<std::string>> names) {
            std::lock_guard lock(mu);
            order.push_back("ready");
            ready = std::move(names);
          });
    });
    sim.WaitStarted();
  }
  ~Loop() {
    quit = true;
    sim.Wake();
    thread.join();
  }
  std::vector<double> takeTimes() {
    std::lock_guard lock(mu);
    std::vector<double> out;
    out.swap(times);
    return out;
  }

  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(0);
  std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
  SimPlatform sim{clock, log};
  Queue<std::string> events{32};
  std::atomic<bool> quit{false};
  std::mutex mu;
  std::vector<std::string> order;
  std::vector<double> times;
  Result<std::vector<std::string>> ready = std::vector<std::string>{};
  std::thread thread;
};

TEST(SimPlatformRun, ReadyOnceThenStepsOnlyWhenToldAtVirtualTime) {
  Loop l;
  l.sim.WaitIdle();
  {
    std::lock_guard lock(l.mu);
    ASSERT_EQ(l.order, (std::vector<std::string>{"ready", "step"}));
    ASSERT_TRUE(l.ready.has_value());
    EXPECT_EQ(l.ready->size(), 6u);
  }
  EXPECT_EQ(l.takeTimes(), std::vector<double>{0.0});
  // A wake is one step at the current time; the clock does not move.
  l.sim.Wake();
  l.sim.WaitIdle();
  EXPECT_EQ(l.takeTimes(), std::vector<double>{0.0});
  EXPECT_EQ(l.clock->now(), 0.0);
  // Advancing steps at least every 15 ms and at the end time.
  l.sim.Advance(0.1);
  std::vector<double> t = l.takeTimes();
  ASSERT_EQ(t.size(), 7u);
  double prev = 0;
  for (double x : t) {
    EXPECT_GT(x, prev);
    EXPECT_LE(x - prev, SimPlatform::StepInterval + 1e-12);
    prev = x;
  }
  EXPECT_EQ(t.back(), 0.1);
  EXPECT_EQ(l.clock->now(), 0.1);
}

TEST(SimPlatformRun, EventsNeverBlockAndAFullQueueDrops) {
  Loop l;
  std::vector<std::string> names(40, "level");
  EXPECT_EQ(l.sim.SendEvents(names), 32);
  l.sim.WaitIdle();
  int taken = 0;
  while (l.events.try_pop()) ++taken;
  EXPECT_EQ(taken, 32);
}

TEST(SimPlatformRun, EndsWhenStepReturnsFalseAndCleansUp) {
  auto l = std::make_unique<Loop>();
  ASSERT_TRUE(l->sim.ApplyColor({1, 2, 3, 4}).has_value());
  l->sim.Update([](SimState& s) { s.overlayAvailable = true; });
  ASSERT_TRUE(l->sim.OverlayShow(Target{1, 0, 0, 64, 64}, img::NewLayer(64, 64)).has_value());
  l->quit = true;
  l->sim.Wake();
  l->thread.join();
  SimView v = l->sim.View();
  EXPECT_FALSE(v.running);
  EXPECT_FALSE(v.screen.has_value());
  EXPECT_FALSE(v.overlayShown);
  EXPECT_TRUE(v.hotkeys.empty());
  l->sim.Advance(1);  // not running: only the clock moves
  EXPECT_EQ(l->clock->now(), 1.0);
  l->thread = std::thread([] {});  // the destructor joins it
}

TEST(SimPlatformRun, HotkeysInTableOrderOrAnError) {
  {
    Loop l([](SimState& s) { s.hotkeys = std::vector<std::string>{"video", "toggle", "nonsense"}; });
    std::lock_guard lock(l.mu);
    ASSERT_TRUE(l.ready.has_value());
    EXPECT_EQ(*l.ready, (std::vector<std::string>{"toggle", "video"}));
  }
  {
    Loop l([](SimState& s) { s.hotkeyError = "no queue"; });
    std::lock_guard lock(l.mu);
    ASSERT_FALSE(l.ready.has_value());
    EXPECT_EQ(l.ready.error().message, "no queue");
  }
}

TEST(SimPlatform, CaptureTargetAndGrab) {
  auto clock = std::make_shared<ManualClock>();
  auto log = std::make_shared<CallLog>();
  SimPlatform sim(clock, log);
  struct Case {
    bool front, minimised;
    Target t;
    bool found;
  } cases[] = {
      {true, false, {7, 10, 20, 42, 52}, true},      // 32 × 32
      {true, false, {7, 10, 20, 41, 620}, false},    // 31 wide
      {true, true, {7, 0, 0, 1920, 1080}, false},    // minimised
      {false, false, {7, 0, 0, 1920, 1080}, false},  // another window in front
  };
  for (const Case& c : cases) {
    sim.Update([&](SimState& s) {
      s.front = c.front;
      s.minimised = c.minimised;
      s.target = c.t;
    });
    auto [t, found] = sim.CaptureTarget();
    EXPECT_EQ(found, c.found) << c.t.W() << "x" << c.t.H();
    if (found) {
      EXPECT_EQ(t, c.t);
    }
  }
  Result<img::RGB> g = sim.Grab(Target{1, 10, 20, 42, 52});
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->W, 32);
  EXPECT_EQ(g->H, 32);
  EXPECT_EQ(g->Pix[3 * 100 + 2], 150);
  EXPECT_EQ(sim.Grab(Target{1, 10, 20, 10, 52}).error().message, "หน้าต่างเล็กเกินไป");
  std::vector<std::string> texts;
  for (const Call& c : log->take()) texts.push_back(c.text);
  EXPECT_EQ(texts.back(), "Grab 10 20 10 52");
}

TEST(SimPlatform, FoldersAndVideoFiles) {
  kivra::test_support::ScratchDir scratch("kivra-sim");
  const std::filesystem::path& dir = scratch.path();
  auto log = std::make_shared<CallLog>();
  SimPlatform sim(std::make_shared<ManualClock>(), log);
  std::string folder = (dir / "a" / "b").string();
  ASSERT_TRUE(sim.OpenFolder(folder).has_value());
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  std::string path = (dir / "a" / "v.partial.mp4").string();
  auto v = sim.NewVideo(path, 64, 36, 20);
  ASSERT_TRUE(v.has_value());
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_TRUE((*v)->Write(img::NewRGB(64, 36), 3).has_value());
  EXPECT_FALSE((*v)->Write(img::NewRGB(32, 36), 1).has_value());
  EXPECT_TRUE((*v)->Close().has_value());
  EXPECT_GT(std::filesystem::file_size(path), 0u);
  sim.Update([](SimState& s) { s.videoError = "no encoder"; });
  EXPECT_EQ(sim.NewVideo(path, 64, 36, 20).error().message, "no encoder");
}

// The recording fake behaves like a real writer at its edges: a wrong image
// size, Write or Close after Close, and Abort after Close (a no-op).
TEST(SimPlatform, FakeVideoWriterEdges) {
  kivra::test_support::ScratchDir scratch("kivra-sim");
  auto clock = std::make_shared<ManualClock>(2.5);
  SimPlatform sim(clock, std::make_shared<CallLog>());
  const std::string path = scratch.file("v.partial.mp4");
  auto v = sim.NewVideo(path, 64, 36, 0);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ((*v)->Write(img::NewRGB(64, 34), 1).error().message, "ขนาดภาพเปลี่ยนระหว่างอัด");
  ASSERT_TRUE((*v)->Write(img::NewRGB(64, 36), 0).has_value());  // counts below 1 are 1
  clock->set(3);
  ASSERT_TRUE((*v)->Write(img::NewRGB(64, 36), 4).has_value());
  ASSERT_TRUE((*v)->Close().has_value());
  EXPECT_EQ((*v)->Close().error().message, "ปิดไฟล์วิดีโอไปแล้ว");
  EXPECT_EQ((*v)->Write(img::NewRGB(64, 36), 1).error().message, "ปิดไฟล์วิดีโอไปแล้ว");
  (*v)->Abort();
  std::vector<VideoRecord> videos = sim.Videos();
  ASSERT_EQ(videos.size(), 1u);
  const VideoRecord& r = videos[0];
  EXPECT_EQ(r.fps, 1);  // fps below 1 is 1
  ASSERT_EQ(r.writes.size(), 2u);
  EXPECT_EQ(r.writes[0].count, 1);
  EXPECT_EQ(r.writes[0].at, 2.5);
  EXPECT_EQ(r.writes[1].count, 4);
  EXPECT_EQ(r.writes[1].at, 3);
  EXPECT_EQ(r.slots(), 5);
  EXPECT_EQ(r.held(), 3);
  EXPECT_TRUE(r.closed);
  EXPECT_FALSE(r.aborted);
}

// A factory given to the platform writes the file; the platform still
// records what it was given.
TEST(SimPlatform, VideoFactoryWritesBelowTheRecord) {
  struct Counting final : capture::VideoWriter {
    explicit Counting(std::int64_t* n) : frames(n) {}
    void Abort() override {}
    Status Close() override { return {}; }
    Status Write(const img::RGB&, std::int64_t count) override {
      *frames += count;
      return {};
    }
    std::int64_t* frames;
  };
  std::int64_t frames = 0;
  std::string opened;
  SimPlatform sim(std::make_shared<ManualClock>(), std::make_shared<CallLog>());
  sim.Update([&](SimState& s) {
    s.videoFactory = [&](const std::string& path, std::int64_t, std::int64_t,
                         std::int64_t) -> Result<std::unique_ptr<capture::VideoWriter>> {
      opened = path;
      return std::unique_ptr<capture::VideoWriter>(std::make_unique<Counting>(&frames));
    };
  });
  auto v = sim.NewVideo("/nowhere/v.partial.mp4", 32, 32, 20);
  ASSERT_TRUE(v.has_value());
  ASSERT_TRUE((*v)->Write(img::NewRGB(32, 32), 3).has_value());
  ASSERT_TRUE((*v)->Close().has_value());
  EXPECT_EQ(opened, "/nowhere/v.partial.mp4");
  EXPECT_EQ(frames, 3);
  EXPECT_EQ(sim.Videos().at(0).slots(), 3);
}

}  // namespace
}  // namespace kivra::sim
