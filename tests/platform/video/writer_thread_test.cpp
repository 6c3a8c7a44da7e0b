#include "engine/capture/writer_thread.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/capture/video_format.hpp"

namespace kivra::capture {
namespace {

const Error closed{"closed"};

TEST(WriterThread, RunsOpenJobsAndEndOnItsOwnThreadInOrder) {
  std::vector<std::string> log;  // written by the writer thread only, read after Join
  std::vector<std::thread::id> ids;
  WriterThread t;
  ASSERT_TRUE(
      t.Start({.Open = [&] { return log.push_back("open"), ids.push_back(std::this_thread::get_id()), Status{}; },
               .End = [&] { log.push_back("end"), ids.push_back(std::this_thread::get_id()); }},
              closed));
  for (int i = 0; i < 3; ++i) {
    Status s = t.Run(
        [&, i]() -> Status {
          log.push_back("job" + std::to_string(i));
          ids.push_back(std::this_thread::get_id());
          if (i == 1) return fail("job 1 failed");
          return {};
        },
        closed);
    EXPECT_EQ(s.has_value(), i != 1) << i;  // each caller gets its own job's answer
    if (i == 1) {
      EXPECT_EQ(s.error().message, "job 1 failed");
    }
  }
  EXPECT_FALSE(t.Exited().closed());
  EXPECT_TRUE(t.Shut());
  EXPECT_FALSE(t.Shut());
  t.Join();
  EXPECT_TRUE(t.Exited().closed());
  EXPECT_EQ(log, (std::vector<std::string>{"open", "job0", "job1", "job2", "end"}));
  for (auto id : ids) {
    EXPECT_EQ(id, ids[0]);
    EXPECT_NE(id, std::this_thread::get_id());
  }
}

TEST(WriterThread, AFailedOpenReturnsOnlyAfterTheThreadEnded) {
  bool ended = false;
  WriterThread t;
  Status s = t.Start({.Open = [] { return Status(fail("no encoder")); }, .End = [&] { ended = true; }}, closed);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "no encoder");
  EXPECT_TRUE(t.Exited().closed());
  EXPECT_TRUE(ended);
  bool ran = false;
  EXPECT_EQ(t.Run([&] { return ran = true, Status{}; }, closed).error(), closed);
  EXPECT_FALSE(ran);
}

TEST(WriterThread, NothingRunsAfterShut) {
  WriterThread t;
  ASSERT_TRUE(t.Start({}, closed));
  t.Shut();
  bool ran = false;
  EXPECT_EQ(t.Run([&] { return ran = true, Status{}; }, closed).error(), closed);
  t.Join();
  EXPECT_FALSE(ran);
  EXPECT_TRUE(t.Exited().closed());
}

TEST(VideoFormat, BitRateIsAQuarterBitPerPixelWithinLimits) {
  const struct {
    std::int64_t w, h, fps, want;
  } cases[] = {
      {1280, 720, 20, 4'608'000},
      {640, 360, 15, 1'000'000},     // raised to the floor
      {3840, 2160, 20, 12'000'000},  // lowered to the cap
      {1920, 1080, 20, 10'368'000},
  };
  for (const auto& c : cases) EXPECT_EQ(VideoBitRate(c.w, c.h, c.fps), c.want) << c.w << "x" << c.h << "@" << c.fps;
}

TEST(VideoFormat, SlotTimesComeFromTheRunningTotal) {
  EXPECT_EQ(SlotTime(0, 30), 0);
  EXPECT_EQ(SlotTime(1, 30), 333'333);
  EXPECT_EQ(SlotTime(2, 30), 666'666);
  EXPECT_EQ(SlotTime(3, 30), 1'000'000);
  EXPECT_EQ(SlotTime(5, 20), 2'500'000);
  // Thirty minutes at 60 fps, far from any overflow of the 64-bit total.
  EXPECT_EQ(SlotTime(108'000, 60), 18'000'000'000);
}

}  // namespace
}  // namespace kivra::capture
