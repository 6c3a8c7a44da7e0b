// The capture worker: saves a PNG photo or an MP4 video of the game's client
// area, graded with the look and rendered with the scene. One capture runs at
// a time, on a thread of its own; the controller starts it, may ask it to
// stop, and collects one result per capture. The worker and the controller
// share only this record: the atomic flags busy and stop, the mode and the
// result queue, which the controller drains without waiting.
//
// Files never stay half-written under a final name: a photo is written
// through a temporary name and a rename, a video is recorded as
// "….partial.mp4" and renamed once its writer closed it. Pacing and waits go
// through the engine clock, so a recording on a virtual clock follows virtual
// time (see Clock::Work).
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "engine/core/clock.hpp"
#include "engine/core/error.hpp"
#include "engine/core/queue.hpp"
#include "engine/core/random.hpp"
#include "engine/core/user_dirs.hpp"
#include "engine/img/buffers.hpp"
#include "engine/look/look.hpp"
#include "engine/platform.hpp"
#include "engine/scene/settings.hpp"

namespace kivra::capture {

// One finished capture: the saved file, or an error; neither means nothing
// was saved because the game went away (or the capture was stopped) before
// the first frame.
struct CaptureResult {
  std::string path;
  std::optional<Error> err;
};

inline constexpr std::size_t ResultCapacity = 4;
// A recording ends by itself after this many seconds.
inline constexpr double MaxVideoSeconds = 1800;
// The longest single sleep while pacing: a stop request takes effect within
// about this plus one frame's work.
inline constexpr double PaceSlice = 0.010;

// The video format of a recording (the performance profile's VideoW,
// VideoH and VideoFPS).
struct VideoFormat {
  std::int64_t W = 0;
  std::int64_t H = 0;
  std::int64_t FPS = 0;
};

struct VideoSize {
  std::int64_t W = 0;
  std::int64_t H = 0;
  bool operator==(const VideoSize&) const = default;
};

// The size a w × h game area is recorded at under a maxW × maxH format:
// scaled by the smallest of 1, maxW / w and maxH / h (never enlarged), each
// side truncated, then rounded down to even, at least 2.
VideoSize VideoSizeFor(std::int64_t w, std::int64_t h, std::int64_t maxW, std::int64_t maxH);

// "KIVRA_YYYYMMDD_HHMMSS_xxxxxx" + extension: the local date and time, then
// six lower-case hexadecimal digits from three bytes of the random source.
[[nodiscard]] Result<std::string> CaptureName(const std::tm& local, const RandomSource& random,
                                              std::string_view extension);

// The ".partial.mp4" name a video is recorded under before it is complete:
// the path's last four characters (".mp4") replaced.
std::string PartialPath(const std::string& path);

// Whether a capture applies its look to each image, or leaves the images as
// grabbed because the screen already shows the look.
enum class Grading { Apply, AlreadyGraded };

// How a worker is made besides its platform.
struct Options {
  // The engine clock: the animation time of every frame, and the pacing.
  std::shared_ptr<const Clock> clock;
  // The captures folder; created (with its parents) when a capture path is
  // made.
  std::string dir;
  // Where the names' random digits come from; SystemRandom when empty.
  RandomSource random;
  // The local calendar time for names; the system's when empty.
  std::function<std::tm()> localTime;
  // Writes a photo whole or not at all; the image-file facility when empty.
  std::function<Status(const std::string& path, const img::RGB& image)> writePNG;
};

class Capture {
 public:
  Capture(Platform& platform, Options options);
  // Asks a running capture to stop and waits for its thread.
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // Starts a photo (mode "photo") or a video (anything else) of the current
  // capture target. look is the already scaled look, applied to each image
  // under Grading::Apply; scene and format are copied, so later changes do not
  // reach the running capture. While a capture runs: no error, nothing
  // starts. Without a target: "เปิด Roblox และซ่อนแผงก่อนบันทึก".
  [[nodiscard]] Status start(const std::string& mode, const look::Look& look, Grading grading,
                             const scene::Scene& scene, VideoFormat format);
  bool stopping() const { return stop.load(); }

  // A new path in the captures folder for the extension (".png", ".mp4"),
  // the folder made first.
  [[nodiscard]] Result<std::string> newCapturePath(std::string_view extension) const;

  Platform& p;
  std::atomic<bool> busy{false};  // a capture is running
  std::atomic<bool> stop{false};  // the controller asks the running capture to end
  // "photo" or "video": the running or last capture. Written on the loop
  // thread before busy is set; empty before the first capture.
  std::string mode;
  Queue<CaptureResult> results{ResultCapacity};

 private:
  struct Job {
    bool photo = false;
    Target target;
    look::Look look;
    bool grade = false;
    scene::Scene scene;
    VideoFormat format;
  };

  void task(const Job& job);
  std::optional<Result<img::RGB>> grab(const Job& job, std::int64_t width, std::int64_t height);
  CaptureResult photo(const Job& job);
  CaptureResult video(const Job& job);

  Options opt_;
  std::thread thread_;
};

// USERPROFILE (when empty: the user's home directory) joined with
// "KIVRA SERVICE Captures". The first form reads the running system.
std::string CaptureDir();
std::string CaptureDir(const UserEnvironment& env);

}  // namespace kivra::capture
