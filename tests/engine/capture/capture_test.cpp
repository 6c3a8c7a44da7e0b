#include "engine/capture/capture.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <set>
#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include "platform/sim/sim_platform.hpp"
#include "support/scratch_dir.hpp"

namespace kivra::capture {
namespace {

namespace fs = std::filesystem;

TEST(VideoSize, NeverEnlargedScaledToFitEvenAtLeastTwo) {
  struct Case {
    std::int64_t w, h, maxW, maxH;
    VideoSize want;
  };
  const Case cases[] = {
      {1920, 1080, 1280, 720, {1280, 720}},
      {1000, 1000, 1280, 720, {720, 720}},
      {800, 450, 1280, 720, {800, 450}},    // never enlarged
      {1001, 563, 1280, 720, {1000, 562}},  // both rounded down to even
      {1366, 768, 960, 540, {960, 538}},    // 539.7 truncates to 539, then 538
      {2560, 1440, 960, 540, {960, 540}},
      {33, 33, 1280, 720, {32, 32}},
      {3, 3, 1, 1, {2, 2}},  // at least 2
  };
  for (const Case& c : cases)
    EXPECT_EQ(VideoSizeFor(c.w, c.h, c.maxW, c.maxH), c.want) << c.w << "x" << c.h << " in " << c.maxW << "x" << c.maxH;
}

RandomSource fixedBytes(std::vector<std::uint8_t> bytes, int* calls = nullptr) {
  return [bytes, calls](std::span<std::uint8_t> out) -> Status {
    if (calls) ++*calls;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = bytes[i % bytes.size()];
    return {};
  };
}

TEST(CaptureName, DateTimeAndSixHexDigitsFromTheRandomSource) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 2;
  t.tm_hour = 3;
  t.tm_min = 4;
  t.tm_sec = 5;
  EXPECT_EQ(CaptureName(t, fixedBytes({0xa1, 0x0b, 0xff}), ".png").value(), "KIVRA_20260102_030405_a10bff.png");
  t.tm_hour = 23;
  t.tm_min = 59;
  t.tm_sec = 58;
  t.tm_mon = 11;
  t.tm_mday = 31;
  EXPECT_EQ(CaptureName(t, fixedBytes({0, 0, 7}), ".mp4").value(), "KIVRA_20261231_235958_000007.mp4");
  RandomSource broken = [](std::span<std::uint8_t>) -> Status { return fail("random source: no entropy"); };
  EXPECT_EQ(CaptureName(t, broken, ".png").error().message, "random source: no entropy");
  EXPECT_EQ(PartialPath("/x/KIVRA_20261231_235958_000007.mp4"), "/x/KIVRA_20261231_235958_000007.partial.mp4");
}

TEST(SystemRandom, FillsWholeBuffersThatDiffer) {
  std::vector<std::uint8_t> a(32), b(32), big(3 << 20);
  ASSERT_TRUE(SystemRandom(a));
  ASSERT_TRUE(SystemRandom(b));
  EXPECT_NE(a, b);
  ASSERT_TRUE(SystemRandom(big));
  // Over 3 MB every byte value turns up; a buffer left partly unfilled (zero)
  // would show as far too many zeros.
  std::vector<std::size_t> seen(256);
  for (std::uint8_t v : big) ++seen[v];
  for (std::size_t n : seen) EXPECT_GT(n, big.size() / 256 / 2);
}

// A capture worker on the simulated platform with a virtual clock, driven
// like the sim's loop drives it: settle, move the clock, settle.
struct Rig {
  explicit Rig(std::function<void(sim::SimState&)> setup = nullptr, Options extra = {}) {
    sim.Update([](sim::SimState& s) {
      s.front = true;
      s.target = Target{7, 0, 0, 160, 90};
    });
    if (setup) sim.Update(setup);
    extra.clock = clock;
    extra.dir = dir.file("captures");
    cap = std::make_unique<Capture>(sim, std::move(extra));
  }

  // Moves the clock to t in small steps, letting the worker keep up.
  void runTo(double t, double dt = 0.005) {
    while (clock->now() < t) {
      clock->WaitSettled();
      clock->set(std::min(t, clock->now() + dt));
    }
    clock->WaitSettled();
  }
  // Steps the clock until the capture has put its result.
  CaptureResult result() {
    for (int i = 0; i < 100000; ++i) {
      clock->WaitSettled();
      if (auto r = cap->results.try_pop()) return *r;
      clock->advance(0.005);
    }
    ADD_FAILURE() << "no result";
    return {};
  }
  std::vector<std::string> files() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(toPath(dir.file("captures")), ec))
      out.push_back(fromPath(e.path().filename()));
    return out;
  }

  test_support::ScratchDir dir{"kivra-capture"};
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(0);
  std::shared_ptr<sim::CallLog> log = std::make_shared<sim::CallLog>();
  sim::SimPlatform sim{clock, log};
  std::unique_ptr<Capture> cap;
};

constexpr VideoFormat Balanced{1280, 720, 20};

TEST(CaptureWorker, StartRefusesWithoutTargetAndIgnoresASecondStart) {
  Rig rig([](sim::SimState& s) { s.front = false; });
  EXPECT_EQ(rig.cap->start("photo", {}, Grading::AlreadyGraded, scene::DefaultScene(), Balanced).error().message,
            "เปิด Roblox และซ่อนแผงก่อนบันทึก");
  EXPECT_FALSE(rig.cap->busy.load());
  rig.sim.Update([](sim::SimState& s) { s.front = true; });
  ASSERT_TRUE(rig.cap->start("video", {}, Grading::AlreadyGraded, scene::DefaultScene(), Balanced));
  EXPECT_TRUE(rig.cap->busy.load());
  EXPECT_EQ(rig.cap->mode, "video");
  ASSERT_TRUE(
      rig.cap->start("photo", {}, Grading::AlreadyGraded, scene::DefaultScene(), Balanced));  // busy: nothing starts
  EXPECT_EQ(rig.cap->mode, "video");
  rig.runTo(0.5);
  rig.cap->stop.store(true);
  CaptureResult r = rig.result();
  EXPECT_FALSE(r.err);
  EXPECT_EQ(rig.sim.Videos().size(), 1u);
}

TEST(CaptureWorker, PhotoNameComesFromTheRandomSource) {
  int calls = 0;
  Options o;
  o.random = fixedBytes({0x12, 0x34, 0x56}, &calls);
  Rig rig(nullptr, o);
  ASSERT_TRUE(rig.cap->start("photo", {}, Grading::AlreadyGraded, scene::DefaultScene(), Balanced));
  CaptureResult r = rig.result();
  ASSERT_FALSE(r.err) << r.err->message;
  EXPECT_EQ(calls, 1);
  const std::string name = fromPath(toPath(r.path).filename());
  EXPECT_TRUE(std::regex_match(name, std::regex("KIVRA_[0-9]{8}_[0-9]{6}_123456\\.png"))) << name;
  EXPECT_EQ(rig.files(), std::vector<std::string>{name});
}

TEST(CaptureWorker, PhotoWriteFailureLeavesNothing) {
  Options o;
  std::string tried;
  o.writePNG = [&](const std::string& path, const img::RGB&) -> Status {
    tried = path;
    std::ofstream(toPath(path)) << "half";  // a writer that got part way
    return fail("write: No space left on device");
  };
  Rig rig(nullptr, o);
  ASSERT_TRUE(rig.cap->start("photo", {}, Grading::AlreadyGraded, scene::DefaultScene(), Balanced));
  CaptureResult r = rig.result();
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err->message, "write: No space left on device");
  EXPECT_TRUE(r.path.empty());
  EXPECT_FALSE(tried.empty());
  EXPECT_TRUE(rig.files().empty());
}

#if !defined(_WIN32)
// The real PNG writer against a full disk: a file size limit makes the write
// fail part way (EFBIG) as a full disk would (ENOSPC), without root.
TEST(CaptureWorker, PhotoOnAFullDiskLeavesNoHalfFile) {
  Rig rig([](sim::SimState& s) {
    s.target = Target{7, 0, 0, 640, 360};
    s.grabGradient = true;  // something to compress: the file is well over the limit
  });
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 512;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  ASSERT_TRUE(rig.cap->start("photo", {}, Grading::AlreadyGraded, scene::DefaultScene(), Balanced));
  CaptureResult r = rig.result();
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
  ASSERT_TRUE(r.err);
  EXPECT_FALSE(r.err->message.empty());
  EXPECT_TRUE(r.path.empty());
  EXPECT_TRUE(rig.files().empty());  // neither the final name nor a temporary
}
#endif

TEST(CaptureWorker, VideoFailuresDeleteThePartialFile) {
  struct Case {
    const char* name;
    std::function<void(sim::SimState&)> setup;
    std::string message;
    bool aborted;
  };
  const Case cases[] = {
      {"open", [](sim::SimState& s) { s.videoError = "สร้างไฟล์ MP4 ไม่ได้ (0x80070005)"; },
       "สร้างไฟล์ MP4 ไม่ได้ (0x80070005)", false},
      {"write", [](sim::SimState& s) { s.videoWriteError = "เข้ารหัสวิดีโอไม่ได้ (0xC00D36B4)"; },
       "เข้ารหัสวิดีโอไม่ได้ (0xC00D36B4)", true},
      {"grab",
       [](sim::SimState& s) {
         s.grabError = "อ่านภาพหน้าจอไม่ได้";
         s.grabErrorFrom = 4;
       },
       "อ่านภาพหน้าจอไม่ได้", true},
      {"close", [](sim::SimState& s) { s.videoCloseError = "ปิดไฟล์ MP4 ไม่ได้ (0x80070070)"; },
       "บันทึก MP4 ไม่สำเร็จ: ปิดไฟล์ MP4 ไม่ได้ (0x80070070)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.setup);
    ASSERT_TRUE(rig.cap->start("video", {}, Grading::AlreadyGraded, scene::DefaultScene(), Balanced));
    rig.runTo(0.5);
    rig.cap->stop.store(true);
    CaptureResult r = rig.result();
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err->message, c.message);
    EXPECT_TRUE(r.path.empty());
    EXPECT_TRUE(rig.files().empty());
    auto videos = rig.sim.Videos();
    if (!videos.empty()) {
      EXPECT_EQ(videos[0].aborted, c.aborted);
    }
  }
}

TEST(CaptureWorker, StopBeforeTheFirstFrameSavesNothingWithoutError) {
  Rig rig([](sim::SimState& s) { s.grabSeconds = 0.3; });
  ASSERT_TRUE(rig.cap->start("video", {}, Grading::AlreadyGraded, scene::DefaultScene(), Balanced));
  rig.runTo(0.1);
  rig.cap->stop.store(true);
  CaptureResult r = rig.result();
  EXPECT_FALSE(r.err);
  EXPECT_TRUE(r.path.empty());
  EXPECT_TRUE(rig.files().empty());
  ASSERT_EQ(rig.sim.Videos().size(), 1u);
  EXPECT_TRUE(rig.sim.Videos()[0].aborted);
}

// Runs a recording until the clock passes until, stopping it right after a
// write (so no frame is in flight), and returns the recording time.
double recordUntil(Rig& rig, double until, const std::function<void(double)>& atTime = nullptr) {
  const double start = rig.clock->now();
  std::size_t writes = 0;
  for (;;) {
    rig.clock->WaitSettled();
    if (atTime) atTime(rig.clock->now());
    auto v = rig.sim.Videos();
    const bool wrote = !v.empty() && v[0].writes.size() > writes;
    if (!v.empty()) writes = v[0].writes.size();
    if (wrote && rig.clock->now() >= until) break;
    rig.clock->advance(0.005);
  }
  rig.cap->stop.store(true);
  return rig.clock->now() - start;
}

TEST(CaptureWorker, PacingHoldsSlowFramesAndKeepsTheFileAsLongAsTheRecording) {
  struct Case {
    double grab;  // seconds a screen copy takes
    bool holds;   // images held for more than one slot
  };
  for (Case c : {Case{0, false}, Case{0.02, false}, Case{0.12, true}, Case{0.8, true}, Case{1.7, true}}) {
    SCOPED_TRACE(c.grab);
    Rig rig([&](sim::SimState& s) { s.grabSeconds = c.grab; });
    ASSERT_TRUE(rig.cap->start("video", {}, Grading::AlreadyGraded, scene::DefaultScene(), Balanced));
    const double recorded = recordUntil(rig, 6);
    CaptureResult r = rig.result();
    ASSERT_FALSE(r.err) << r.err->message;
    const sim::VideoRecord v = rig.sim.Videos().at(0);
    std::int64_t most = 0;
    for (const auto& w : v.writes) most = std::max(most, w.count);
    EXPECT_LE(most, 20);  // at most a second's worth per image
    EXPECT_EQ(v.held() > 0, c.holds) << "held " << v.held();
    const double duration = static_cast<double>(v.slots()) / 20;
    if (c.grab < 1) {
      // The file's length is the recording time, within one slot.
      EXPECT_GE(duration, recorded - 1e-9);
      EXPECT_LE(duration, recorded + 1.0 / 20 + 1e-9);
    } else {
      // Copies slower than a second: each image holds one second's worth.
      EXPECT_EQ(most, 20);
      EXPECT_LT(duration, recorded);
    }
  }
}

// A minute of the simulated game at 20 fps, with stretches of slow screen
// copies, all on the virtual clock.
TEST(CaptureWorker, OneMinuteAtTwentyFpsLastsTheRecordingTime) {
  Rig rig;
  ASSERT_TRUE(rig.cap->start("video", {}, Grading::AlreadyGraded, scene::DefaultScene(), Balanced));
  double slow = -1;
  const double recorded = recordUntil(rig, 60, [&](double t) {
    // 0.07 s copies from 20 s to 30 s and 0.3 s copies from 45 s to 50 s.
    const double want = t >= 20 && t < 30 ? 0.07 : t >= 45 && t < 50 ? 0.3 : 0;
    if (want != slow) {
      slow = want;
      rig.sim.Update([&](sim::SimState& s) { s.grabSeconds = want; });
    }
  });
  CaptureResult r = rig.result();
  ASSERT_FALSE(r.err) << r.err->message;
  const sim::VideoRecord v = rig.sim.Videos().at(0);
  const double duration = static_cast<double>(v.slots()) / 20;
  std::cout << "60 s at 20 fps: " << v.writes.size() << " images in " << v.slots() << " slots, " << v.held()
            << " held; file " << duration << " s for " << recorded << " s recorded\n";
  RecordProperty("held_slots", static_cast<int>(v.held()));
  EXPECT_GT(v.held(), 0);
  EXPECT_GE(duration, recorded - 1e-9);
  EXPECT_LE(duration, recorded + 1.0 / 20 + 1e-9);
  EXPECT_EQ(rig.files().size(), 1u);
}

TEST(CaptureWorker, ThirtyMinutesEndTheRecording) {
  Rig rig([](sim::SimState& s) { s.grabSeconds = 0.9; });
  ASSERT_TRUE(rig.cap->start("video", {}, Grading::AlreadyGraded, scene::DefaultScene(), Balanced));
  CaptureResult r;
  for (;;) {
    rig.clock->WaitSettled();
    if (auto got = rig.cap->results.try_pop()) {
      r = *got;
      break;
    }
    ASSERT_LT(rig.clock->now(), 1900) << "still recording";
    rig.clock->advance(0.05);
  }
  ASSERT_FALSE(r.err) << r.err->message;
  EXPECT_FALSE(r.path.empty());
  EXPECT_GE(rig.clock->now(), MaxVideoSeconds);
  EXPECT_LT(rig.clock->now(), MaxVideoSeconds + 1);
  const sim::VideoRecord v = rig.sim.Videos().at(0);
  EXPECT_TRUE(v.closed);
  EXPECT_NEAR(static_cast<double>(v.slots()) / 20, MaxVideoSeconds, 1);
  EXPECT_EQ(rig.files().size(), 1u);
}

}  // namespace
}  // namespace kivra::capture
