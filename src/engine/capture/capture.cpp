#include "engine/capture/capture.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "engine/core/file.hpp"
#include "engine/core/log.hpp"
#include "engine/img/image_file.hpp"
#include "engine/scene/composition.hpp"

namespace kivra::capture {

namespace {

void removeQuietly(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(toPath(path), ec);
}

// An open video writer and its partial file: aborted and deleted on every way
// out unless the recording was closed.
class OpenVideo {
 public:
  OpenVideo(std::unique_ptr<VideoWriter> w, std::string partial) : w_(std::move(w)), partial_(std::move(partial)) {}
  OpenVideo(const OpenVideo&) = delete;
  OpenVideo& operator=(const OpenVideo&) = delete;
  ~OpenVideo() { discard(); }

  VideoWriter& writer() { return *w_; }
  void discard() {
    if (!w_) return;
    w_->Abort();
    w_.reset();
    removeQuietly(partial_);
  }
  // Closes the writer; the partial file is deleted when that fails.
  Status close() {
    Status s = w_->Close();
    w_.reset();
    if (!s) removeQuietly(partial_);
    return s;
  }

 private:
  std::unique_ptr<VideoWriter> w_;
  std::string partial_;
};

}  // namespace

VideoSize VideoSizeFor(std::int64_t w, std::int64_t h, std::int64_t maxW, std::int64_t maxH) {
  const double scale = std::min(
      {1.0, static_cast<double>(maxW) / static_cast<double>(w), static_cast<double>(maxH) / static_cast<double>(h)});
  auto side = [&](std::int64_t v) {
    auto s = static_cast<std::int64_t>(std::trunc(static_cast<double>(v) * scale));
    s -= s % 2;
    return std::max<std::int64_t>(s, 2);
  };
  return {side(w), side(h)};
}

Result<std::string> CaptureName(const std::tm& local, const RandomSource& random, std::string_view extension) {
  std::array<std::uint8_t, 3> bytes{};
  if (Status s = random(bytes); !s) return fail(s.error());
  return fmt::format("KIVRA_{:04d}{:02d}{:02d}_{:02d}{:02d}{:02d}_{:02x}{:02x}{:02x}{}", local.tm_year + 1900,
                     local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, bytes[0], bytes[1],
                     bytes[2], extension);
}

std::string PartialPath(const std::string& path) { return path.substr(0, path.size() - 4) + ".partial.mp4"; }

Capture::Capture(Platform& platform, Options options) : p(platform), opt_(std::move(options)) {
  if (!opt_.clock) opt_.clock = std::make_shared<SteadyClock>();
  if (!opt_.random) opt_.random = SystemRandom;
  if (!opt_.localTime) opt_.localTime = LocalTimeNow;
  if (!opt_.writePNG)
    opt_.writePNG = [](const std::string& path, const img::RGB& image) { return img::WritePNGFile(path, image); };
}

Capture::~Capture() {
  stop.store(true);
  results.close();  // a worker waiting for room gives its result up
  if (thread_.joinable()) {
    opt_.clock->Release();  // a virtual clock's driver is gone: no sleep may wait for it
    thread_.join();
  }
}

Result<std::string> Capture::newCapturePath(std::string_view extension) const {
  std::error_code ec;
  std::filesystem::create_directories(toPath(opt_.dir), ec);
  if (ec) return fail(fmt::format("create {}: {}", opt_.dir, ec.message()));
  auto name = CaptureName(opt_.localTime(), opt_.random, extension);
  if (!name) return fail(name.error());
  return fromPath(toPath(opt_.dir) / toPath(*name));
}

Status Capture::start(const std::string& m, const look::Look& look, Grading grading, const scene::Scene& scene,
                      VideoFormat format) {
  if (busy.load()) return {};
  auto [target, found] = p.CaptureTarget();
  if (!found) return fail("เปิด Roblox และซ่อนแผงก่อนบันทึก");
  // The previous task has put its result and cleared busy; its thread is
  // ending or gone.
  if (thread_.joinable()) thread_.join();
  stop.store(false);
  mode = m == "photo" ? "photo" : "video";
  busy.store(true);
  // The token is taken here, on the caller's thread, so a virtual clock
  // cannot move between this start and the task's first step.
  std::shared_ptr<void> work = opt_.clock->Work();
  try {
    thread_ = std::thread(
        [this, job = Job{mode == "photo", target, look, grading == Grading::Apply, scene, format}, work]() mutable {
          task(job);
          busy.store(false);
          work.reset();  // after busy: whoever waits for settled time sees the capture ended
        });
  } catch (const std::system_error& e) {
    busy.store(false);
    return fail(e.what());
  }
  return {};
}

void Capture::task(const Job& job) {
  // On a virtual clock the work starts when its driver lets it (a sync
  // point); on a real one at once.
  opt_.clock->sleepUntil(opt_.clock->now());
  CaptureResult r;
  try {
    r = job.photo ? photo(job) : video(job);
  } catch (const std::bad_alloc&) {
    r = {"", Error{"หน่วยความจำไม่พอสำหรับบันทึก"}};
  } catch (const std::exception& e) {
    r = {"", Error{e.what()}};
  }
  if (r.err) logf("capture: {}", r.err->message);
  (void)results.push(std::move(r));
}

// One graded, composited image; none when the capture was stopped or the
// game moved, changed size or left the front.
std::optional<Result<img::RGB>> Capture::grab(const Job& job, std::int64_t width, std::int64_t height) {
  if (stop.load()) return std::nullopt;
  auto same = [&] {
    auto [t, found] = p.CaptureTarget();
    return found && t == job.target;
  };
  if (!same()) return std::nullopt;
  Result<img::RGB> image = p.Grab(job.target);
  if (!image) return image;
  if (stop.load() || !same()) return std::nullopt;
  if (width > 0 && (image->W != width || image->H != height))
    *image = image->Resize(static_cast<int>(width), static_cast<int>(height));
  if (job.grade) *image = look::Grade(*image, job.look);
  return scene::CompositeScene(std::move(*image), opt_.clock->now(), job.scene);
}

CaptureResult Capture::photo(const Job& job) {
  auto image = grab(job, 0, 0);
  if (!image) return {};
  if (!*image) return {"", image->error()};
  auto path = newCapturePath(".png");
  if (!path) return {"", path.error()};
  // Written through a temporary name: a failed write leaves nothing behind.
  if (Status s = opt_.writePNG(*path, **image); !s) {
    removeQuietly(*path);
    return {"", s.error()};
  }
  return {*path, std::nullopt};
}

CaptureResult Capture::video(const Job& job) {
  auto path = newCapturePath(".mp4");
  if (!path) return {"", path.error()};
  const std::string partial = PartialPath(*path);
  const std::int64_t W = job.target.W(), H = job.target.H();
  const VideoSize size = VideoSizeFor(W, H, job.format.W, job.format.H);
  const std::int64_t fps = std::max<std::int64_t>(job.format.FPS, 1);
  auto opened = p.NewVideo(partial, size.W, size.H, fps);
  if (!opened) {
    removeQuietly(partial);
    return {"", opened.error()};
  }
  OpenVideo out(std::move(*opened), partial);

  const Clock& clock = *opt_.clock;
  const double start = clock.now();
  std::int64_t frames = 0, images = 0;
  while (!stop.load() && clock.now() - start < MaxVideoSeconds) {
    auto image = grab(job, W, H);
    if (!image) break;
    if (!*image) return {"", image->error()};
    img::RGB frame = std::move(**image);
    if (frame.W != size.W || frame.H != size.H)
      frame = frame.Resize(static_cast<int>(size.W), static_cast<int>(size.H));
    const double elapsed = clock.now() - start;
    const std::int64_t due = std::clamp<std::int64_t>(
        static_cast<std::int64_t>(std::trunc(elapsed * static_cast<double>(fps))) - frames + 1, 1, fps);
    if (Status s = out.writer().Write(frame, due); !s) return {"", s.error()};
    frames += due;
    images += 1;
    // The next frame is due at start + frames / fps; sleep towards it in
    // slices, so a stop request is seen soon.
    const double next = start + static_cast<double>(frames) / static_cast<double>(fps);
    while (!stop.load()) {
      const double t = clock.now();
      if (t >= next) break;
      clock.sleepUntil(std::min(next, t + PaceSlice), &stop);
    }
  }
  if (frames == 0) return {};  // out discards the writer and the partial file
  if (Status s = out.close(); !s) return {"", Error{"บันทึก MP4 ไม่สำเร็จ: " + s.error().message}};
  std::error_code ec;
  std::filesystem::rename(toPath(partial), toPath(*path), ec);
  if (ec) return {"", Error{fmt::format("rename {}: {}", partial, ec.message())}};
  logf("capture: video {}x{} at {} fps, {} images in {} slots ({} held)", size.W, size.H, fps, images, frames,
       frames - images);
  return {*path, std::nullopt};
}

std::string CaptureDir() { return CaptureDir(SystemEnvironment()); }

std::string CaptureDir(const UserEnvironment& env) {
  std::string profile = env.Variable("USERPROFILE");
  if (profile.empty()) profile = HomeDir(env);
  return fromPath(toPath(profile) / toPath("KIVRA SERVICE Captures"));
}

}  // namespace kivra::capture
