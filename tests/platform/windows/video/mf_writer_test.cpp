#include "platform/windows/video/mf_writer.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include <mfapi.h>

#include "engine/core/file.hpp"
#include "support/scratch_dir.hpp"

// GCC 12 at -O2 wrongly takes the strings of the case tables below (arrays of
// structs holding strings) for uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace kivra::video {
namespace {

using mf::Object;
namespace ids = mf::ids;

constexpr HRESULT E_TEST = static_cast<HRESULT>(0x80004005);  // E_FAIL
const std::string failHex = "(0x80004005)";

std::string guidName(const GUID& g) {
  const std::pair<GUID, const char*> names[] = {
      {ids::MT_MAJOR_TYPE, "MAJOR_TYPE"},
      {ids::MT_SUBTYPE, "SUBTYPE"},
      {ids::MT_INTERLACE_MODE, "INTERLACE_MODE"},
      {ids::MT_FRAME_SIZE, "FRAME_SIZE"},
      {ids::MT_FRAME_RATE, "FRAME_RATE"},
      {ids::MT_PIXEL_ASPECT_RATIO, "PIXEL_ASPECT_RATIO"},
      {ids::MT_AVG_BITRATE, "AVG_BITRATE"},
      {ids::MT_DEFAULT_STRIDE, "DEFAULT_STRIDE"},
      {ids::MediaType_Video, "Video"},
      {ids::VideoFormat_H264, "H264"},
      {ids::VideoFormat_RGB32, "RGB32"},
  };
  for (const auto& [id, name] : names)
    if (IsEqualGUID(id, g)) return name;
  return "?";
}

// A recording stand-in for the system: every call becomes one line of text
// ("SetUINT64 type#2 FRAME_SIZE 1280 720"), made on whichever thread called;
// chosen calls fail, chosen entry points are missing, and the objects it hands
// out are counted until released.
class FakeMF final : public mf::Api {
 public:
  struct Failure {
    std::string prefix;  // the call line starts with this
    int nth;             // on its nth matching call (1 = first)
    HRESULT code;
  };
  std::vector<Failure> failures;
  std::set<std::string> missing;  // entry points that are not there
  HRESULT coInit = S_OK;

  std::vector<std::string> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::set<std::thread::id> Threads() const {
    std::lock_guard lock(mu_);
    return threads_;
  }
  std::set<std::string> Live() const {
    std::lock_guard lock(mu_);
    return live_;
  }
  // The pixels of each sample handed to WriteSample.
  std::vector<std::vector<BYTE>> Written() const {
    std::lock_guard lock(mu_);
    return written_;
  }

  HRESULT CoInitializeEx(DWORD model) override { return call(fmt::format("CoInitializeEx {}", model), coInit); }
  void CoUninitialize() override { call("CoUninitialize"); }
  std::optional<HRESULT> MFStartup(ULONG version, DWORD flags) override {
    return entry("MFStartup", fmt::format("MFStartup 0x{:08X} {}", version, flags));
  }
  std::optional<HRESULT> MFShutdown() override { return entry("MFShutdown", "MFShutdown"); }
  std::optional<HRESULT> MFCreateSinkWriterFromURL(const wchar_t* url, Object* writer) override {
    return make("MFCreateSinkWriterFromURL", fromPath(std::filesystem::path(url)), "writer", writer);
  }
  std::optional<HRESULT> MFCreateMediaType(Object* type) override {
    return make("MFCreateMediaType", "", "type", type);
  }
  std::optional<HRESULT> MFCreateMemoryBuffer(DWORD length, Object* buffer) override {
    auto r = make("MFCreateMemoryBuffer", std::to_string(length), "buffer", buffer);
    if (r && SUCCEEDED(*r)) {
      std::lock_guard lock(mu_);
      bytes_[name(*buffer)].assign(length, 0);
    }
    return r;
  }
  std::optional<HRESULT> MFCreateSample(Object* sample) override {
    return make("MFCreateSample", "", "sample", sample);
  }

  HRESULT SetGUID(Object type, const GUID& key, const GUID& value) override {
    return call(fmt::format("SetGUID {} {} {}", name(type), guidName(key), guidName(value)));
  }
  HRESULT SetUINT32(Object type, const GUID& key, UINT32 value) override {
    return call(fmt::format("SetUINT32 {} {} {}", name(type), guidName(key), value));
  }
  HRESULT SetUINT64(Object type, const GUID& key, UINT64 value) override {
    return call(fmt::format("SetUINT64 {} {} {} {}", name(type), guidName(key), value >> 32, value & 0xFFFFFFFF));
  }
  HRESULT AddStream(Object writer, Object type, DWORD* stream) override {
    *stream = 3;
    return call(fmt::format("AddStream {} {}", name(writer), name(type)));
  }
  HRESULT SetInputMediaType(Object writer, DWORD stream, Object type) override {
    return call(fmt::format("SetInputMediaType {} {} {}", name(writer), stream, name(type)));
  }
  HRESULT BeginWriting(Object writer) override { return call(fmt::format("BeginWriting {}", name(writer))); }
  HRESULT WriteSample(Object writer, DWORD stream, Object sample) override {
    HRESULT r = call(fmt::format("WriteSample {} {} {}", name(writer), stream, name(sample)));
    std::lock_guard lock(mu_);
    written_.push_back(bytes_[samples_[name(sample)]]);
    return r;
  }
  HRESULT Finalize(Object writer) override { return call(fmt::format("Finalize {}", name(writer))); }
  HRESULT Lock(Object buffer, BYTE** data) override {
    HRESULT r = call(fmt::format("Lock {}", name(buffer)));
    std::lock_guard lock(mu_);
    *data = SUCCEEDED(r) ? bytes_[name(buffer)].data() : nullptr;
    return r;
  }
  HRESULT Unlock(Object buffer) override { return call(fmt::format("Unlock {}", name(buffer))); }
  HRESULT SetCurrentLength(Object buffer, DWORD length) override {
    return call(fmt::format("SetCurrentLength {} {}", name(buffer), length));
  }
  HRESULT AddBuffer(Object sample, Object buffer) override {
    HRESULT r = call(fmt::format("AddBuffer {} {}", name(sample), name(buffer)));
    std::lock_guard lock(mu_);
    samples_[name(sample)] = name(buffer);
    return r;
  }
  HRESULT SetSampleTime(Object sample, LONGLONG t) override {
    return call(fmt::format("SetSampleTime {} {}", name(sample), t));
  }
  HRESULT SetSampleDuration(Object sample, LONGLONG d) override {
    return call(fmt::format("SetSampleDuration {} {}", name(sample), d));
  }
  void Release(Object object) override {
    call(fmt::format("Release {}", name(object)));
    std::lock_guard lock(mu_);
    live_.erase(name(object));
  }

 private:
  std::string name(Object o) const { return o ? *static_cast<const std::string*>(o) : std::string("null"); }

  HRESULT call(const std::string& line, HRESULT ok = S_OK) {
    std::lock_guard lock(mu_);
    calls_.push_back(line);
    threads_.insert(std::this_thread::get_id());
    for (const auto& f : failures) {
      if (!line.starts_with(f.prefix)) continue;
      if (++matched_[&f] == f.nth) return f.code;
    }
    return ok;
  }
  std::optional<HRESULT> entry(const std::string& fn, const std::string& line) {
    if (missing.count(fn)) return std::nullopt;
    return call(line);
  }
  std::optional<HRESULT> make(const std::string& fn, const std::string& arg, const std::string& kind, Object* out) {
    auto r = entry(fn, arg.empty() ? fn : fn + " " + arg);
    if (!r) return r;
    if (FAILED(*r)) {
      *out = nullptr;
      return r;
    }
    std::lock_guard lock(mu_);
    names_.push_back(fmt::format("{}#{}", kind, names_.size() + 1));
    *out = &names_.back();
    live_.insert(names_.back());
    return r;
  }

  mutable std::mutex mu_;
  std::vector<std::string> calls_;
  std::set<std::thread::id> threads_;
  std::map<const Failure*, int> matched_;
  std::deque<std::string> names_;  // the objects' names; their addresses are the handles
  std::set<std::string> live_;
  std::map<std::string, std::vector<BYTE>> bytes_;  // by buffer
  std::map<std::string, std::string> samples_;      // sample → buffer
  std::vector<std::vector<BYTE>> written_;
};

// The calls of a successful opening at 1280×720, 20 fps.
const std::vector<std::string> openCalls = {
    "CoInitializeEx 0",
    "MFStartup 0x00020070 0",
    "MFCreateSinkWriterFromURL C:/clips/วิดีโอ.partial.mp4",
    "MFCreateMediaType",
    "SetGUID type#2 MAJOR_TYPE Video",
    "SetGUID type#2 SUBTYPE H264",
    "SetUINT32 type#2 INTERLACE_MODE 2",
    "SetUINT64 type#2 FRAME_SIZE 1280 720",
    "SetUINT64 type#2 FRAME_RATE 20 1",
    "SetUINT64 type#2 PIXEL_ASPECT_RATIO 1 1",
    "SetUINT32 type#2 AVG_BITRATE 4608000",
    "AddStream writer#1 type#2",
    "Release type#2",
    "MFCreateMediaType",
    "SetGUID type#3 MAJOR_TYPE Video",
    "SetGUID type#3 SUBTYPE RGB32",
    "SetUINT32 type#3 INTERLACE_MODE 2",
    "SetUINT64 type#3 FRAME_SIZE 1280 720",
    "SetUINT64 type#3 FRAME_RATE 20 1",
    "SetUINT64 type#3 PIXEL_ASPECT_RATIO 1 1",
    "SetUINT32 type#3 DEFAULT_STRIDE 5120",
    "SetInputMediaType writer#1 3 type#3",
    "Release type#3",
    "BeginWriting writer#1",
};
const std::vector<std::string> endCalls = {"Release writer#1", "MFShutdown", "CoUninitialize"};
const std::string clipPath = "C:/clips/วิดีโอ.partial.mp4";

img::RGB image(int w, int h) {
  img::RGB im = img::NewRGB(w, h);
  for (std::size_t i = 0; i < im.Pix.size(); ++i) im.Pix[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return im;
}

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The lines of the calls that start with prefix.
std::vector<std::string> only(const std::vector<std::string>& calls, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& c : calls)
    if (c.starts_with(prefix)) out.push_back(c);
  return out;
}

TEST(MFWriter, OpensWritesAndClosesWithTheCallsInOrderOnItsOwnThread) {
  auto fake = std::make_shared<FakeMF>();
  auto writer = NewMFWriterOn(fake, clipPath, 1280, 720, 20);
  ASSERT_TRUE(writer) << writer.error().message;
  EXPECT_EQ(fake->Calls(), openCalls);
  ASSERT_TRUE((*writer)->Write(image(1280, 720), 1));
  ASSERT_TRUE((*writer)->Close());
  const std::vector<std::string> frame = {
      "MFCreateMemoryBuffer 3686400",
      "Lock buffer#4",
      "Unlock buffer#4",
      "SetCurrentLength buffer#4 3686400",
      "MFCreateSample",
      "AddBuffer sample#5 buffer#4",
      "SetSampleTime sample#5 0",
      "SetSampleDuration sample#5 500000",
      "WriteSample writer#1 3 sample#5",
      "Release sample#5",
      "Release buffer#4",
  };
  EXPECT_EQ(fake->Calls(), concat({openCalls, frame, {"Finalize writer#1"}, endCalls}));
  EXPECT_TRUE(fake->Live().empty());
  auto threads = fake->Threads();
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u) << "no Media Foundation call on the caller's thread";
}

TEST(MFWriter, MediaTypesCarryTheSizeRateAndBitRate) {
  const struct {
    std::int64_t w, h, fps;
    std::string size, rate, bitrate;
  } cases[] = {
      {1280, 720, 20, "1280 720", "20 1", "4608000"},
      {640, 360, 15, "640 360", "15 1", "1000000"},
      {3840, 2160, 20, "3840 2160", "20 1", "12000000"},
      {320, 240, 0, "320 240", "1 1", "1000000"},  // fps below 1 is 1
      {320, 240, -5, "320 240", "1 1", "1000000"},
  };
  for (const auto& c : cases) {
    auto fake = std::make_shared<FakeMF>();
    auto writer = NewMFWriterOn(fake, clipPath, c.w, c.h, c.fps);
    ASSERT_TRUE(writer) << writer.error().message;
    (*writer)->Abort();
    auto calls = fake->Calls();
    EXPECT_EQ(only(calls, "SetUINT64 type#2 FRAME_SIZE"),
              std::vector<std::string>{"SetUINT64 type#2 FRAME_SIZE " + c.size});
    EXPECT_EQ(only(calls, "SetUINT64 type#3 FRAME_RATE"),
              std::vector<std::string>{"SetUINT64 type#3 FRAME_RATE " + c.rate});
    EXPECT_EQ(only(calls, "SetUINT32 type#2 AVG_BITRATE"),
              std::vector<std::string>{"SetUINT32 type#2 AVG_BITRATE " + c.bitrate});
    EXPECT_EQ(only(calls, "SetUINT32 type#3 DEFAULT_STRIDE"),
              std::vector<std::string>{fmt::format("SetUINT32 type#3 DEFAULT_STRIDE {}", c.w * 4)});
    EXPECT_EQ(only(calls, "Finalize"), std::vector<std::string>{}) << "Abort never finishes the file";
    EXPECT_TRUE(fake->Live().empty());
  }
}

TEST(MFWriter, SampleTimesFollowTheRunningSlotTotal) {
  const struct {
    std::int64_t fps;
    std::vector<std::int64_t> counts;
    std::vector<std::string> times;
  } cases[] = {
      {20, {1, 3, 1}, {"0 500000", "500000 1500000", "2000000 500000"}},
      {30, {1, 1, 1, 1}, {"0 333333", "333333 333333", "666666 333334", "1000000 333333"}},
      {20, {0, -4, 2}, {"0 500000", "500000 500000", "1000000 1000000"}},  // counts below 1 are 1
  };
  for (const auto& c : cases) {
    auto fake = std::make_shared<FakeMF>();
    auto writer = NewMFWriterOn(fake, clipPath, 4, 2, c.fps);
    ASSERT_TRUE(writer) << writer.error().message;
    for (auto n : c.counts) ASSERT_TRUE((*writer)->Write(image(4, 2), n));
    ASSERT_TRUE((*writer)->Close());
    auto calls = fake->Calls();
    auto starts = only(calls, "SetSampleTime"), lengths = only(calls, "SetSampleDuration");
    ASSERT_EQ(starts.size(), c.times.size());
    ASSERT_EQ(lengths.size(), c.times.size());
    for (std::size_t i = 0; i < c.times.size(); ++i) {
      auto value = [](const std::string& line) { return line.substr(line.rfind(' ') + 1); };
      EXPECT_EQ(value(starts[i]) + " " + value(lengths[i]), c.times[i]) << "fps " << c.fps << " write " << i;
    }
  }
}

TEST(MFWriter, FramesAreBlueGreenRedOpaqueTopDown) {
  auto fake = std::make_shared<FakeMF>();
  auto writer = NewMFWriterOn(fake, clipPath, 2, 2, 20);
  ASSERT_TRUE(writer) << writer.error().message;
  img::RGB im = img::NewRGB(2, 2);
  const std::uint8_t rgb[] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
  std::copy(std::begin(rgb), std::end(rgb), im.Pix.begin());
  ASSERT_TRUE((*writer)->Write(im, 1));
  ASSERT_TRUE((*writer)->Close());
  auto written = fake->Written();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0], (std::vector<BYTE>{30, 20, 10, 255, 60, 50, 40, 255, 90, 80, 70, 255, 120, 110, 100, 255}));
}

// Every failure while opening: its message, and NewMFWriter returning only
// after the thread released what it made, shut down what it started and ended.
TEST(MFWriter, OpeningFailuresGiveTheirMessageAfterTheThreadEnded) {
  const std::string noMF = "Windows นี้ไม่มีระบบวิดีโอ (Media Feature Pack) จึงอัด MP4 ไม่ได้";
  const struct {
    std::string what;
    FakeMF::Failure failure;
    std::string missing;
    std::string message;
    std::vector<std::string> end;  // the last calls
  } cases[] = {
      {"COM",
       {"CoInitializeEx", 1, static_cast<HRESULT>(0x80010106)},
       "",
       "เริ่มระบบวิดีโอของ Windows ไม่ได้",
       {"CoInitializeEx 0"}},
      {"startup",
       {"MFStartup", 1, E_TEST},
       "",
       "เริ่ม Media Foundation ไม่ได้ " + failHex,
       {"MFStartup 0x00020070 0", "CoUninitialize"}},
      {"no mfplat", {"", 0, S_OK}, "MFStartup", noMF, {"CoInitializeEx 0", "CoUninitialize"}},
      {"sink writer",
       {"MFCreateSinkWriterFromURL", 1, static_cast<HRESULT>(0x80070005)},
       "",
       "สร้างไฟล์ MP4 ไม่ได้ (0x80070005)",
       {"MFCreateSinkWriterFromURL " + clipPath, "MFShutdown", "CoUninitialize"}},
      {"no mfreadwrite",
       {"", 0, S_OK},
       "MFCreateSinkWriterFromURL",
       noMF,
       {"MFStartup 0x00020070 0", "MFShutdown", "CoUninitialize"}},
      {"output type",
       {"MFCreateMediaType", 1, E_TEST},
       "",
       "สร้างชนิดวิดีโอไม่ได้ " + failHex,
       {"MFCreateMediaType", "Release writer#1", "MFShutdown", "CoUninitialize"}},
      {"output subtype",
       {"SetGUID type#2 SUBTYPE", 1, E_TEST},
       "",
       "ตั้งชนิดวิดีโอไม่ได้ " + failHex,
       {"SetUINT32 type#2 AVG_BITRATE 4608000", "Release type#2", "Release writer#1", "MFShutdown", "CoUninitialize"}},
      {"output bit rate",
       {"SetUINT32 type#2 AVG_BITRATE", 1, E_TEST},
       "",
       "ตั้งค่าวิดีโอไม่ได้ " + failHex,
       {"SetUINT32 type#2 AVG_BITRATE 4608000", "Release type#2", "Release writer#1", "MFShutdown", "CoUninitialize"}},
      {"no H.264",
       {"AddStream", 1, static_cast<HRESULT>(0xC00D5212)},
       "",
       "เครื่องนี้ไม่มีตัวเข้ารหัส H.264 (0xC00D5212)",
       {"AddStream writer#1 type#2", "Release type#2", "Release writer#1", "MFShutdown", "CoUninitialize"}},
      {"input type",
       {"MFCreateMediaType", 2, E_TEST},
       "",
       "สร้างชนิดวิดีโอไม่ได้ " + failHex,
       {"MFCreateMediaType", "Release writer#1", "MFShutdown", "CoUninitialize"}},
      {"input size",
       {"SetUINT64 type#3 FRAME_SIZE", 1, E_TEST},
       "",
       "ตั้งค่าวิดีโอไม่ได้ " + failHex,
       {"SetUINT32 type#3 DEFAULT_STRIDE 5120", "Release type#3", "Release writer#1", "MFShutdown", "CoUninitialize"}},
      {"input refused",
       {"SetInputMediaType", 1, E_TEST},
       "",
       "ขนาดภาพนี้อัดเป็น MP4 ไม่ได้ " + failHex,
       {"SetInputMediaType writer#1 3 type#3", "Release type#3", "Release writer#1", "MFShutdown", "CoUninitialize"}},
      {"begin",
       {"BeginWriting", 1, E_TEST},
       "",
       "เริ่มเขียนไฟล์ MP4 ไม่ได้ " + failHex,
       {"BeginWriting writer#1", "Release writer#1", "MFShutdown", "CoUninitialize"}},
  };
  for (const auto& c : cases) {
    auto fake = std::make_shared<FakeMF>();
    if (!c.failure.prefix.empty()) fake->failures.push_back(c.failure);
    if (!c.missing.empty()) fake->missing.insert(c.missing);
    auto writer = NewMFWriterOn(fake, clipPath, 1280, 720, 20);
    ASSERT_FALSE(writer) << c.what;
    EXPECT_EQ(writer.error().message, c.message) << c.what;
    auto calls = fake->Calls();
    ASSERT_GE(calls.size(), c.end.size()) << c.what;
    EXPECT_EQ(std::vector<std::string>(calls.end() - static_cast<long>(c.end.size()), calls.end()), c.end) << c.what;
    EXPECT_TRUE(fake->Live().empty()) << c.what;
  }
}

TEST(MFWriter, ComAlreadyInitialisedOnTheThreadIsASuccess) {
  auto fake = std::make_shared<FakeMF>();
  fake->coInit = S_FALSE;
  auto writer = NewMFWriterOn(fake, clipPath, 1280, 720, 20);
  ASSERT_TRUE(writer) << writer.error().message;
  ASSERT_TRUE((*writer)->Close());
  EXPECT_EQ(fake->Calls().back(), "CoUninitialize");  // S_FALSE is balanced too
}

// All seven setters run even after one fails; the first failure in their
// order is the one reported.
TEST(MFWriter, AllSevenSettersAreCalledAndTheFirstFailureCounts) {
  auto fake = std::make_shared<FakeMF>();
  fake->failures = {{"SetUINT64 type#2 FRAME_RATE", 1, static_cast<HRESULT>(0x80070057)},
                    {"SetGUID type#2 SUBTYPE", 1, static_cast<HRESULT>(0xC00D36B4)}};
  auto writer = NewMFWriterOn(fake, clipPath, 1280, 720, 20);
  ASSERT_FALSE(writer);
  EXPECT_EQ(writer.error().message, "ตั้งชนิดวิดีโอไม่ได้ (0xC00D36B4)");
  auto calls = fake->Calls();
  EXPECT_EQ(std::vector<std::string>(calls.begin() + 4, calls.begin() + 11),
            std::vector<std::string>(openCalls.begin() + 4, openCalls.begin() + 11))
      << "seven setters, then nothing but the release";
  EXPECT_EQ(calls[11], "Release type#2");
}

// Failures inside a frame: the message, every object of the frame released,
// the writer still usable, and the slot counter advanced once the sample's
// times were computed.
TEST(MFWriter, FrameFailuresKeepTheWriterReady) {
  const struct {
    std::string what;
    FakeMF::Failure failure;
    std::string missing;
    std::string message;
    std::string nextTime;  // the following frame's start
  } cases[] = {
      {"buffer", {"MFCreateMemoryBuffer", 1, E_TEST}, "", "หน่วยความจำไม่พอสำหรับวิดีโอ " + failHex, "0"},
      {"lock", {"Lock", 1, E_TEST}, "", "เขียนภาพลงวิดีโอไม่ได้ " + failHex, "0"},
      {"length", {"SetCurrentLength", 1, E_TEST}, "", "เขียนภาพลงวิดีโอไม่ได้ " + failHex, "0"},
      {"sample", {"MFCreateSample", 1, E_TEST}, "", "เขียนภาพลงวิดีโอไม่ได้ " + failHex, "0"},
      {"no sample function",
       {"", 0, S_OK},
       "MFCreateSample",
       "Windows นี้ไม่มีระบบวิดีโอ (Media Feature Pack) จึงอัด MP4 ไม่ได้",
       "0"},
      {"add buffer", {"AddBuffer", 1, E_TEST}, "", "เขียนภาพลงวิดีโอไม่ได้ " + failHex, "1500000"},
      {"duration", {"SetSampleDuration", 1, E_TEST}, "", "เขียนภาพลงวิดีโอไม่ได้ " + failHex, "1500000"},
      {"encode", {"WriteSample", 1, static_cast<HRESULT>(0xC00D4A44)}, "", "เข้ารหัสวิดีโอไม่ได้ (0xC00D4A44)", "1500000"},
  };
  for (const auto& c : cases) {
    auto fake = std::make_shared<FakeMF>();
    auto writer = NewMFWriterOn(fake, clipPath, 4, 2, 20);
    ASSERT_TRUE(writer) << writer.error().message;
    if (!c.failure.prefix.empty()) fake->failures.push_back(c.failure);
    if (!c.missing.empty()) fake->missing.insert(c.missing);
    Status s = (*writer)->Write(image(4, 2), 3);
    ASSERT_FALSE(s) << c.what;
    EXPECT_EQ(s.error().message, c.message) << c.what;
    auto calls = fake->Calls();
    if (c.what == "add buffer") {
      EXPECT_EQ(only(calls, "SetSample").size(), 2u) << "the three sample calls all run";
    }
    EXPECT_EQ(fake->Live(), std::set<std::string>{"writer#1"}) << c.what << ": the frame's objects are released";
    fake->missing.clear();
    ASSERT_TRUE((*writer)->Write(image(4, 2), 1)) << c.what;
    auto times = only(fake->Calls(), "SetSampleTime");
    ASSERT_FALSE(times.empty());
    EXPECT_EQ(times.back().substr(times.back().rfind(' ') + 1), c.nextTime) << c.what;
    ASSERT_TRUE((*writer)->Close()) << c.what;
  }
}

TEST(MFWriter, AFailingFinishIsReportedAfterTheThreadEnded) {
  auto fake = std::make_shared<FakeMF>();
  fake->failures = {{"Finalize", 1, static_cast<HRESULT>(0x80070070)}};  // disk full
  auto writer = NewMFWriterOn(fake, clipPath, 4, 2, 20);
  ASSERT_TRUE(writer);
  ASSERT_TRUE((*writer)->Write(image(4, 2), 1));
  EXPECT_EQ((*writer)->Close().error().message, "ปิดไฟล์ MP4 ไม่ได้ (0x80070070)");
  auto calls = fake->Calls();
  EXPECT_EQ(std::vector<std::string>(calls.end() - 4, calls.end()), concat({{"Finalize writer#1"}, endCalls}));
  EXPECT_EQ((*writer)->Close().error().message, "ปิดไฟล์วิดีโอไปแล้ว");
}

TEST(MFWriter, MisuseIsAnsweredOnTheCallersSide) {
  auto fake = std::make_shared<FakeMF>();
  auto writer = NewMFWriterOn(fake, clipPath, 4, 2, 20);
  ASSERT_TRUE(writer);
  auto& wr = **writer;
  const std::size_t opened = fake->Calls().size();
  EXPECT_EQ(wr.Write(image(6, 2), 1).error().message, "ขนาดภาพเปลี่ยนระหว่างอัด");
  EXPECT_EQ(wr.Write(image(4, 4), 1).error().message, "ขนาดภาพเปลี่ยนระหว่างอัด");
  EXPECT_EQ(fake->Calls().size(), opened) << "a wrong size reaches nothing of the system";
  ASSERT_TRUE(wr.Close());
  const auto closed = fake->Calls();
  EXPECT_EQ(wr.Write(image(4, 2), 1).error().message, "ปิดไฟล์วิดีโอไปแล้ว");
  EXPECT_EQ(wr.Write(image(6, 2), 1).error().message, "ขนาดภาพเปลี่ยนระหว่างอัด");  // the size is checked first
  EXPECT_EQ(wr.Close().error().message, "ปิดไฟล์วิดีโอไปแล้ว");
  wr.Abort();
  EXPECT_EQ(fake->Calls(), closed);
}

TEST(MFWriter, AbortEndsWithoutFinishing) {
  for (bool drop : {false, true}) {
    auto fake = std::make_shared<FakeMF>();
    auto writer = NewMFWriterOn(fake, clipPath, 4, 2, 20);
    ASSERT_TRUE(writer);
    ASSERT_TRUE((*writer)->Write(image(4, 2), 1));
    if (drop) {
      writer->reset();  // dropped without Close: the destructor aborts
    } else {
      (*writer)->Abort();
      EXPECT_EQ((*writer)->Close().error().message, "ปิดไฟล์วิดีโอไปแล้ว");
    }
    auto calls = fake->Calls();
    EXPECT_TRUE(only(calls, "Finalize").empty()) << drop;
    EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()), endCalls) << drop;
    EXPECT_TRUE(fake->Live().empty()) << drop;
  }
}

TEST(MFWriter, SizesThatCannotBeDescribedAreRefusedBeforeAnyCall) {
  for (auto [w, h] : {std::pair<std::int64_t, std::int64_t>{0, 720}, {1280, -2}, {70000, 70000}}) {
    auto fake = std::make_shared<FakeMF>();
    auto writer = NewMFWriterOn(fake, clipPath, w, h, 20);
    ASSERT_FALSE(writer) << w << "x" << h;
    EXPECT_TRUE(writer.error().message.starts_with("ขนาดภาพนี้อัดเป็น MP4 ไม่ได้")) << writer.error().message;
    EXPECT_TRUE(fake->Calls().empty());
  }
}

// The identifiers the writer sets are the system's own (as the SDK headers
// and their uuid library define them): one wrong digit and Windows refuses
// the media types.
TEST(MFWriter, IdentifiersAreTheSystemsOwn) {
  const struct {
    const char* name;
    GUID ours, system;
  } table[] = {
      {"MF_MT_MAJOR_TYPE", ids::MT_MAJOR_TYPE, MF_MT_MAJOR_TYPE},
      {"MF_MT_SUBTYPE", ids::MT_SUBTYPE, MF_MT_SUBTYPE},
      {"MF_MT_INTERLACE_MODE", ids::MT_INTERLACE_MODE, MF_MT_INTERLACE_MODE},
      {"MF_MT_FRAME_SIZE", ids::MT_FRAME_SIZE, MF_MT_FRAME_SIZE},
      {"MF_MT_FRAME_RATE", ids::MT_FRAME_RATE, MF_MT_FRAME_RATE},
      {"MF_MT_PIXEL_ASPECT_RATIO", ids::MT_PIXEL_ASPECT_RATIO, MF_MT_PIXEL_ASPECT_RATIO},
      {"MF_MT_AVG_BITRATE", ids::MT_AVG_BITRATE, MF_MT_AVG_BITRATE},
      {"MF_MT_DEFAULT_STRIDE", ids::MT_DEFAULT_STRIDE, MF_MT_DEFAULT_STRIDE},
      {"MFMediaType_Video", ids::MediaType_Video, MFMediaType_Video},
      {"MFVideoFormat_H264", ids::VideoFormat_H264, MFVideoFormat_H264},
      {"MFVideoFormat_RGB32", ids::VideoFormat_RGB32, MFVideoFormat_RGB32},
  };
  for (const auto& id : table) EXPECT_TRUE(IsEqualGUID(id.ours, id.system)) << id.name;
  EXPECT_EQ(ids::VERSION, static_cast<ULONG>(MF_VERSION));
  EXPECT_EQ(ids::STARTUP_FULL, static_cast<DWORD>(MFSTARTUP_FULL));
  EXPECT_EQ(ids::InterlaceProgressive, static_cast<UINT32>(MFVideoInterlace_Progressive));
}

// The real system. Windows with Media Foundation writes the file; Wine has
// no MP4 sink or H.264 encoder, so there the writer must fail with one of
// its texts (and the code), never crash or hang.
TEST(MFWriterOnThisSystem, WritesOrFailsClearly) {
  test_support::ScratchDir dir;
  const std::string path = dir.file("clip.partial.mp4");
  const capture::VideoFactory factory = NewMFWriter;  // what the platform is given
  auto writer = factory(path, 64, 48, 20);
  if (!writer) {
    static const std::regex clear(
        "(เริ่มระบบวิดีโอของ Windows ไม่ได้|Windows นี้ไม่มีระบบวิดีโอ \\(Media Feature Pack\\) จึงอัด MP4 ไม่ได้|"
        "(เริ่ม Media Foundation ไม่ได้|สร้างไฟล์ MP4 ไม่ได้|สร้างชนิดวิดีโอไม่ได้|ตั้งชนิดวิดีโอไม่ได้|ตั้งค่าวิดีโอไม่ได้|"
        "เครื่องนี้ไม่มีตัวเข้ารหัส H.264|ขนาดภาพนี้อัดเป็น MP4 ไม่ได้|เริ่มเขียนไฟล์ MP4 ไม่ได้) \\(0x[0-9A-F]{8}\\))");
    EXPECT_TRUE(std::regex_match(writer.error().message, clear)) << writer.error().message;
    std::printf("no MP4 through Media Foundation here: %s\n", writer.error().message.c_str());
    return;
  }
  for (int i = 0; i < 3; ++i) ASSERT_TRUE((*writer)->Write(image(64, 48), 1 + i));
  ASSERT_TRUE((*writer)->Close());
  EXPECT_GT(std::filesystem::file_size(toPath(path)), 0u);
}

}  // namespace
}  // namespace kivra::video
