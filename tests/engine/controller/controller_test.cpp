// The controller's lifecycle and its command loop under concurrent use. The
// behaviour of each feature is covered by the scenario files in
// tests/scenarios.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engine_fixture.hpp"

namespace kivra::testing {
namespace {

using controller::Controller;

// Lets threads that were started get as far as they can before the test goes
// on. Only a setup aid: the checks hold whatever the scheduling was.
void letThreadsRun() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

TEST(ControllerLoop, OperationsFromManyThreadsWhileEventsArrive) {
  Engine e;
  e.sim->Update([](sim::SimState& s) { s.front = true; });
  e.start();
  constexpr int callers = 200;
  std::atomic<bool> stopEvents{false};
  std::thread events([&] {
    while (!stopEvents) {
      e.sim->SendEvents({"level", "toggle", "unknown", "mini:photo"});
      e.sim->Advance(0.02);
    }
  });
  std::vector<std::thread> threads;
  std::atomic<int> badSnapshots{0};
  for (int i = 0; i < callers; ++i) {
    threads.emplace_back([&, i] {
      e.ctrl->SetStrength(i % 120);
      e.ctrl->Action("weather:Rainy");  // one scene revision per caller
      e.ctrl->SelectPreset(i % 2 ? "key-Alpha" : "key-Beta");
      if (i % 7 == 0) e.ctrl->Toggle();
      controller::Snapshot s = e.ctrl->Snapshot();
      if (s.Strength < 0 || s.Strength > 100 || s.Presets.size() != 2 || s.Swatches.size() != 5) ++badSnapshots;
    });
  }
  for (auto& t : threads) t.join();
  stopEvents = true;
  events.join();
  EXPECT_EQ(badSnapshots, 0);
  controller::Snapshot last = e.ctrl->Snapshot();
  // Every command ran exactly once: each caller's action raised the revision
  // by one, and nothing else touched it.
  EXPECT_EQ(last.Rev, callers);
  EXPECT_TRUE(last.Scene.Rain);
  e.ctrl->Stop();
  EXPECT_FALSE(e.sim->View().running);
  EXPECT_FALSE(e.sim->View().screen.has_value()) << "the shutdown restores the screen";
}

TEST(ControllerLoop, CallBeforeStartWaitsForTheFirstStep) {
  Engine e;
  std::atomic<bool> calling{false}, returned{false};
  std::thread t([&] {
    calling = true;
    e.ctrl->SetStrength(33);
    returned = true;
  });
  while (!calling) std::this_thread::yield();
  letThreadsRun();
  EXPECT_FALSE(returned) << "nothing runs before Start";
  EXPECT_EQ(e.sim->View().steps, 0);
  e.start();
  t.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(e.ctrl->Snapshot().Strength, 33);
}

TEST(ControllerLoop, MoreCallersBeforeStartThanTheQueueHolds) {
  Engine e;
  constexpr int callers = 100;  // the command queue holds 64
  std::atomic<int> entered{0}, returned{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < callers; ++i)
    threads.emplace_back([&] {
      ++entered;
      e.ctrl->Action("fx:Slim");
      ++returned;
    });
  while (entered < callers) std::this_thread::yield();
  letThreadsRun();
  EXPECT_EQ(returned, 0);
  // The loop must not wait for room to report its hotkeys: it is the queue's
  // only reader.
  e.start();
  for (auto& t : threads) t.join();
  EXPECT_EQ(returned, callers);
  controller::Snapshot s = e.ctrl->Snapshot();
  EXPECT_EQ(s.Rev, callers);
  EXPECT_EQ(s.KeyStatus, "พร้อมใช้งานทุกปุ่ม");
}

TEST(ControllerLoop, StopFromSeveralThreadsWhileCallsRun) {
  Engine e;
  e.sim->Update([](sim::SimState& s) { s.front = true; });
  e.start();
  e.ctrl->Toggle();
  ASSERT_TRUE(e.sim->View().screen.has_value());
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      e.ctrl->Stop();
    });
  for (int i = 0; i < 32; ++i)
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      e.ctrl->SetStrength(i);
      (void)e.ctrl->Snapshot();
    });
  go = true;
  for (auto& t : threads) t.join();
  sim::SimView v = e.sim->View();
  EXPECT_FALSE(v.running);
  EXPECT_FALSE(v.screen.has_value());
  EXPECT_TRUE(v.hotkeys.empty());
}

TEST(ControllerLoop, CallsAfterStopReturnAtOnceAndDoNothing) {
  Engine e;
  e.start();
  e.ctrl->Stop();
  (void)e.log->take();
  std::string cube = (e.home.dir() / "after.cube").string();
  e.ctrl->Toggle();
  e.ctrl->SetStrength(5);
  e.ctrl->Reset(true);
  e.ctrl->SelectPreset("key-Beta");
  e.ctrl->Action("weather:Storm");
  EXPECT_TRUE(e.ctrl->ExportLUT(cube).has_value());
  EXPECT_TRUE(e.ctrl->ImportPreset(cube).has_value());
  EXPECT_TRUE(e.ctrl->OpenPresetFolder().has_value());
  EXPECT_TRUE(e.ctrl->OpenCaptureFolder().has_value());
  controller::Snapshot s = e.ctrl->Snapshot();
  EXPECT_EQ(s.Badge, "");
  EXPECT_TRUE(s.Presets.empty());
  EXPECT_EQ(s.Strength, 0);
  EXPECT_FALSE(std::filesystem::exists(cube));
  EXPECT_TRUE(e.log->take().empty()) << "no platform or host call after the loop ended";
  e.ctrl->Stop();  // again: nothing
}

TEST(ControllerLoop, StopBeforeStartReleasesWaitingCallers) {
  Engine e;
  std::atomic<bool> calling{false};
  std::thread t([&] {
    calling = true;
    e.ctrl->Toggle();
  });
  while (!calling) std::this_thread::yield();
  e.ctrl->Stop();
  t.join();
  e.ctrl->Start();  // too late: the engine has ended
  EXPECT_EQ(e.ctrl->Snapshot().Badge, "");
  EXPECT_EQ(e.sim->View().steps, 0);
}

TEST(ControllerLoop, DestroyingARunningControllerStopsIt) {
  auto e = std::make_unique<Engine>();
  e->sim->Update([](sim::SimState& s) { s.front = true; });
  e->start();
  e->ctrl->Toggle();
  auto log = e->log;
  e->ctrl.reset();
  bool restored = false;
  for (const sim::Call& c : log->take())
    if (c.text == "RestoreColor") restored = true;
  EXPECT_TRUE(restored);
}

}  // namespace
}  // namespace kivra::testing
