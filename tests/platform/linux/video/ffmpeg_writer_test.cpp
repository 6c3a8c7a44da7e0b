#include "platform/linux/video/ffmpeg_writer.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "platform/linux/video/probe.hpp"
#include "support/scratch_dir.hpp"

namespace kivra::video {
namespace {

using test_support::ScratchDir;

// A smooth picture, different for every seed: slow gradients and one soft
// blob, the kind of content that 4:2:0 and the encoder keep close.
img::RGB smoothImage(int w, int h, int seed) {
  img::RGB im = img::NewRGB(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double u = static_cast<double>(x) / w, v = static_cast<double>(y) / h;
      const double dx = u - 0.3 - 0.1 * seed, dy = v - 0.5;
      const double blob = 60 * std::exp(-(dx * dx + dy * dy) * 12);
      const double c[3] = {40 + 150 * u + blob, 200 - 120 * v + 10 * seed, 60 + 80 * (u + v) / 2 + blob / 2};
      for (int k = 0; k < 3; ++k)
        im.Pix[(static_cast<std::size_t>(y) * w + x) * 3 + k] = static_cast<std::uint8_t>(std::clamp(c[k], 0.0, 255.0));
    }
  return im;
}

// A picture that compresses badly, so a small file limit is met quickly.
img::RGB noiseImage(int w, int h, unsigned seed) {
  img::RGB im = img::NewRGB(w, h);
  for (auto& b : im.Pix) b = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 23);
  return im;
}

TEST(FFmpegWriter, WritesHighProfileBT709WithTheIndexInFront) {
  ScratchDir dir;
  const std::string path = dir.file("clip.mp4");
  const int w = 96, h = 64;
  const capture::VideoFactory factory = NewFFmpegWriter;  // what the platform is given
  auto writer = factory(path, w, h, 20);
  ASSERT_TRUE(writer) << writer.error().message;
  const std::int64_t counts[] = {1, 3, 1};
  for (int i = 0; i < 3; ++i) ASSERT_TRUE((*writer)->Write(smoothImage(w, h, i), counts[i])) << i;
  ASSERT_TRUE((*writer)->Close());

  auto s = test_support::probeStream(path);
  EXPECT_EQ(s["codec_name"], "h264");
  EXPECT_EQ(s["profile"], "High");
  EXPECT_EQ(s["pix_fmt"], "yuv420p");
  EXPECT_EQ(s["color_space"], "bt709");
  EXPECT_EQ(s["color_transfer"], "bt709");
  EXPECT_EQ(s["color_primaries"], "bt709");
  EXPECT_EQ(s["color_range"], "tv");
  EXPECT_EQ(s["width"], "96");
  EXPECT_EQ(s["height"], "64");
  // Three pictures, one of them held: five slots of 1/20 s.
  EXPECT_EQ(s["nb_read_frames"], "3");
  EXPECT_DOUBLE_EQ(std::atof(s["duration"].c_str()), 0.25);

  auto packets = test_support::probePackets(path);
  ASSERT_EQ(packets.size(), 3u);
  const test_support::PacketTime want[] = {{0, 0.05}, {0.05, 0.15}, {0.2, 0.05}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(packets[i].pts, want[i].pts, 1e-6) << i;
    EXPECT_NEAR(packets[i].duration, want[i].duration, 1e-6) << i;
  }

  auto boxes = test_support::topLevelBoxes(path);
  auto at = [&](const char* type) { return std::find(boxes.begin(), boxes.end(), type) - boxes.begin(); };
  ASSERT_LT(at("moov"), static_cast<long>(boxes.size()));
  ASSERT_LT(at("mdat"), static_cast<long>(boxes.size()));
  EXPECT_LT(at("moov"), at("mdat")) << "the index must come before the pictures";
}

// Decoding gives back the images: each byte within 6 of the original and the
// mean difference within 1 (measured: at most 4 and 0.49). The conversion
// rounds twice (to Y'CbCr here, back to RGB in the decoder: up to 1 each);
// 4:2:0 shares one chroma sample among 2×2 pixels, and across these gradients
// (at most about 3 levels a pixel) that costs up to 2 more; at the minimum
// bit rate of 1 Mbit/s, 16 bits a pixel at this size, quantisation adds
// little. A wrong matrix, range or channel order, a shifted picture or a
// picture out of order breaks both bounds.
TEST(FFmpegWriter, DecodedPicturesMatchTheImages) {
  ScratchDir dir;
  const std::string path = dir.file("clip.mp4");
  const int w = 64, h = 48;
  std::vector<img::RGB> images;
  for (int i = 0; i < 3; ++i) images.push_back(smoothImage(w, h, i));
  {
    auto writer = NewFFmpegWriter(path, w, h, 20);
    ASSERT_TRUE(writer) << writer.error().message;
    for (const auto& im : images) ASSERT_TRUE((*writer)->Write(im, 2));
    ASSERT_TRUE((*writer)->Close());
  }
  auto frames = test_support::decodeRGB(path, w, h);
  ASSERT_EQ(frames.size(), images.size());
  for (std::size_t f = 0; f < frames.size(); ++f) {
    int worst = 0;
    double sum = 0;
    for (std::size_t i = 0; i < images[f].Pix.size(); ++i) {
      const int d = std::abs(static_cast<int>(static_cast<unsigned char>(frames[f][i])) - images[f].Pix[i]);
      worst = std::max(worst, d);
      sum += d;
    }
    EXPECT_LE(worst, 6) << "picture " << f;
    EXPECT_LE(sum / static_cast<double>(images[f].Pix.size()), 1.0) << "picture " << f;
  }
}

TEST(FFmpegWriter, FrameRateBelowOneRecordsOneFramePerSecond) {
  for (std::int64_t fps : {0, -5}) {
    ScratchDir dir;
    const std::string path = dir.file("slow.mp4");
    auto writer = NewFFmpegWriter(path, 32, 32, fps);
    ASSERT_TRUE(writer) << writer.error().message;
    ASSERT_TRUE((*writer)->Write(smoothImage(32, 32, 0), 1));
    ASSERT_TRUE((*writer)->Write(smoothImage(32, 32, 1), 0));  // a count below 1 is one slot
    ASSERT_TRUE((*writer)->Close());
    auto s = test_support::probeStream(path);
    EXPECT_EQ(s["r_frame_rate"], "1/1") << fps;
    EXPECT_DOUBLE_EQ(std::atof(s["duration"].c_str()), 2.0) << fps;
  }
}

TEST(FFmpegWriter, RefusesSizesThatCannotBeEncoded) {
  ScratchDir dir;
  const struct { std::int64_t w, h; } sizes[] = {{0, 32}, {32, 0}, {33, 32}, {32, 17}, {-2, 32}, {16384, 32}};
  for (auto [w, h] : sizes) {
    auto writer = NewFFmpegWriter(dir.file("odd.mp4"), w, h, 20);
    ASSERT_FALSE(writer) << w << "x" << h;
    EXPECT_EQ(writer.error().message.rfind("ขนาดภาพนี้อัดเป็น MP4 ไม่ได้", 0), 0u) << writer.error().message;
    EXPECT_FALSE(std::filesystem::exists(dir.file("odd.mp4")));
  }
}

TEST(FFmpegWriter, UnwritableOutputFailsWithTheSystemsReason) {
  ScratchDir dir;
  const struct {
    std::string path, message;
  } cases[] = {
      {dir.file("missing/clip.mp4"), "สร้างไฟล์ MP4 ไม่ได้ (No such file or directory)"},
      {dir.file(""), "สร้างไฟล์ MP4 ไม่ได้ (Is a directory)"},
  };
  for (const auto& c : cases) {
    auto writer = NewFFmpegWriter(c.path, 32, 32, 20);
    ASSERT_FALSE(writer) << c.path;
    EXPECT_EQ(writer.error().message, c.message);
  }
}

// Names that FFmpeg would otherwise read as a protocol ("pipe:1" is standard
// output) are files like any other.
TEST(FFmpegWriter, PathsAreAlwaysFiles) {
  ScratchDir dir;
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  for (const char* name : {"pipe:1", "data:clip.mp4", "tcp:clip.mp4"}) {
    auto writer = NewFFmpegWriter(name, 32, 32, 20);
    ASSERT_TRUE(writer) << name << ": " << writer.error().message;
    ASSERT_TRUE((*writer)->Write(smoothImage(32, 32, 0), 1)) << name;
    ASSERT_TRUE((*writer)->Close()) << name;
    EXPECT_EQ(test_support::probeStream(dir.file(name))["nb_read_frames"], "1") << name;
  }
  std::filesystem::current_path(old);
}

TEST(FFmpegWriter, AFullDiskIsReportedAtTheWriteThatMeetsIt) {
  // /dev/full takes the file but fails every write with "no space".
  auto writer = NewFFmpegWriter("/dev/full", 32, 32, 20);
  ASSERT_FALSE(writer);
  EXPECT_EQ(writer.error().message, "เริ่มเขียนไฟล์ MP4 ไม่ได้ (No space left on device)");
}

// A file size limit makes the writes past it fail, as a full disk does in the
// middle of a recording: the failing Write reports it, the writer can still be
// aborted, and nothing is left running.
TEST(FFmpegWriter, RunningOutOfRoomMidRecordingFailsTheWrite) {
  ScratchDir dir;
  const std::string path = dir.file("big.mp4");
  auto writer = NewFFmpegWriter(path, 320, 240, 20);
  ASSERT_TRUE(writer) << writer.error().message;
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  Status failed;
  int written = 0;
  for (; written < 200 && failed; ++written) failed = (*writer)->Write(noiseImage(320, 240, written + 1u), 1);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  ASSERT_FALSE(failed) << "200 noisy pictures fit in 64 KiB";
  EXPECT_EQ(failed.error().message, "เขียนภาพลงวิดีโอไม่ได้ (File too large)");
  (*writer)->Abort();
  EXPECT_EQ((*writer)->Close().error().message, "ปิดไฟล์วิดีโอไปแล้ว");
}

TEST(FFmpegWriter, MisuseAnswersWithoutTouchingTheFile) {
  ScratchDir dir;
  const std::string path = dir.file("clip.mp4");
  auto writer = NewFFmpegWriter(path, 32, 32, 20);
  ASSERT_TRUE(writer) << writer.error().message;
  auto& wr = **writer;
  // A picture of another size is refused; the writer stays ready.
  EXPECT_EQ(wr.Write(smoothImage(34, 32, 0), 1).error().message, "ขนาดภาพเปลี่ยนระหว่างอัด");
  EXPECT_EQ(wr.Write(smoothImage(32, 30, 0), 1).error().message, "ขนาดภาพเปลี่ยนระหว่างอัด");
  ASSERT_TRUE(wr.Write(smoothImage(32, 32, 0), 1));
  ASSERT_TRUE(wr.Close());
  const auto size = std::filesystem::file_size(path);
  EXPECT_EQ(wr.Write(smoothImage(32, 32, 0), 1).error().message, "ปิดไฟล์วิดีโอไปแล้ว");
  EXPECT_EQ(wr.Close().error().message, "ปิดไฟล์วิดีโอไปแล้ว");
  wr.Abort();  // after Close: returns at once, the finished file stays
  EXPECT_EQ(std::filesystem::file_size(path), size);
  EXPECT_EQ(test_support::probeStream(path)["nb_read_frames"], "1");
}

// Aborted, or dropped without Close (the destructor aborts): the thread ends,
// and the file that was written but never finished stays, without an index,
// for its owner to delete.
TEST(FFmpegWriter, AbortLeavesTheUnfinishedFileForItsOwner) {
  for (bool drop : {false, true}) {
    ScratchDir dir;
    const std::string path = dir.file("clip.partial.mp4");
    auto writer = NewFFmpegWriter(path, 32, 32, 20);
    ASSERT_TRUE(writer) << writer.error().message;
    ASSERT_TRUE((*writer)->Write(smoothImage(32, 32, 0), 1));
    if (drop) {
      writer->reset();
    } else {
      (*writer)->Abort();
      EXPECT_EQ((*writer)->Write(smoothImage(32, 32, 0), 1).error().message, "ปิดไฟล์วิดีโอไปแล้ว");
      EXPECT_EQ((*writer)->Close().error().message, "ปิดไฟล์วิดีโอไปแล้ว");
      (*writer)->Abort();  // twice is harmless
    }
    ASSERT_TRUE(std::filesystem::exists(path)) << drop;
    auto boxes = test_support::topLevelBoxes(path);
    EXPECT_EQ(std::find(boxes.begin(), boxes.end(), "moov"), boxes.end()) << drop;
    EXPECT_NE(std::find(boxes.begin(), boxes.end(), "ftyp"), boxes.end()) << drop;
  }
}

}  // namespace
}  // namespace kivra::video
