// One recorded video frame of the Balanced profile, stage by stage: a
// 1920×1080 game area graded, composited with rain at strength 100 and a
// frame, resized to 1280×720, converted to 4:2:0 and encoded into the MP4.
// Run single-threaded (taskset -c 0) for the stage figures; BM_VideoFrame is
// the whole frame as the capture worker and the writer thread do it, for the
// two-core figure (taskset -c 0,1). The encode stage runs over 20 distinct
// frames of moving rain, the content a recording feeds the encoder.
//
//   bench_video --dump-frames=FILE   writes those 20 frames (raw RGB,
//                                    1280×720) for bench/peers/video_encode.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/core/memory.hpp"
#include "engine/look/look.hpp"
#include "engine/scene/composition.hpp"
#include "frames.hpp"
#include "platform/linux/video/ffmpeg_writer.hpp"
#include "platform/linux/video/yuv420.hpp"

namespace {

using namespace kivra;

constexpr int videoW = 1280, videoH = 720, fps = 20;
constexpr int sequence = 20;

const look::Look gradeLook{.Brightness = 6, .Contrast = 12, .Saturation = 18, .Warmth = -8};

scene::Scene balancedScene() {
  scene::Scene s = scene::DefaultScene();
  s.Rain = true;
  s.Strength = 100;
  s.Effects.Frame = "Neon Blue";
  return s;
}

const img::RGB& gameArea() {
  static const img::RGB f = bench::testFrame(1920, 1080, false);
  return f;
}

// The video frames of one second of rain, as the encoder gets them.
const std::vector<img::RGB>& videoFrames() {
  static const std::vector<img::RGB> frames = [] {
    std::vector<img::RGB> v;
    const scene::Scene s = balancedScene();
    for (int i = 0; i < sequence; ++i)
      v.push_back(scene::CompositeScene(look::Grade(gameArea(), gradeLook), 100 + i * 0.05, s).Resize(videoW, videoH));
    return v;
  }();
  return frames;
}

std::string scratchFile() {
  std::random_device rd;
  return (std::filesystem::temp_directory_path() / ("kivra-bench-video-" + std::to_string(rd()) + ".mp4")).string();
}

void BM_VideoGrade1080p(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(look::Grade(gameArea(), gradeLook).Pix.data());
}
BENCHMARK(BM_VideoGrade1080p)->Unit(benchmark::kMillisecond);

void BM_VideoComposite1080p(benchmark::State& state) {
  const img::RGB graded = look::Grade(gameArea(), gradeLook);
  const scene::Scene s = balancedScene();
  double t = 100;
  (void)scene::CompositeScene(graded, t, s);  // sprites and decoration cached, as after the first frame
  for (auto _ : state) benchmark::DoNotOptimize(scene::CompositeScene(graded, t += 0.05, s).Pix.data());
}
BENCHMARK(BM_VideoComposite1080p)->Unit(benchmark::kMillisecond);

void BM_VideoResizeTo720p(benchmark::State& state) {
  const img::RGB composed = scene::CompositeScene(look::Grade(gameArea(), gradeLook), 100, balancedScene());
  (void)composed.Resize(videoW, videoH);
  for (auto _ : state) benchmark::DoNotOptimize(composed.Resize(videoW, videoH).Pix.data());
}
BENCHMARK(BM_VideoResizeTo720p)->Unit(benchmark::kMillisecond);

struct Planes {
  std::vector<std::uint8_t> y = std::vector<std::uint8_t>(videoW * videoH),
                            u = std::vector<std::uint8_t>(videoW * videoH / 4),
                            v = std::vector<std::uint8_t>(videoW * videoH / 4);
};

// Our conversion and libswscale's (BT.709, limited range, the same 4:2:0),
// which decides whether the writer needs libswscale.
void BM_VideoConvertOurs(benchmark::State& state) {
  const img::RGB& f = videoFrames()[0];
  Planes p;
  for (auto _ : state) {
    video::RGBToYUV420(f.Pix.data(), videoW, videoH,
                       {p.y.data(), videoW, p.u.data(), videoW / 2, p.v.data(), videoW / 2});
    benchmark::DoNotOptimize(p.y.data());
  }
}
BENCHMARK(BM_VideoConvertOurs)->Unit(benchmark::kMillisecond);

void BM_VideoConvertSwscale(benchmark::State& state) {
  const img::RGB& f = videoFrames()[0];
  Planes p;
  SwsContext* sws = sws_getContext(videoW, videoH, AV_PIX_FMT_RGB24, videoW, videoH, AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                                   nullptr, nullptr, nullptr);
  int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
  int *inv = nullptr, *table = nullptr;
  sws_getColorspaceDetails(sws, &inv, &srcRange, &table, &dstRange, &brightness, &contrast, &saturation);
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  sws_setColorspaceDetails(sws, bt709, 1, bt709, 0, brightness, contrast, saturation);
  const std::uint8_t* src[1] = {f.Pix.data()};
  const int srcStride[1] = {videoW * 3};
  std::uint8_t* dst[3] = {p.y.data(), p.u.data(), p.v.data()};
  const int dstStride[3] = {videoW, videoW / 2, videoW / 2};
  for (auto _ : state) {
    sws_scale(sws, src, srcStride, 0, videoH, dst, dstStride);
    benchmark::DoNotOptimize(p.y.data());
  }
  sws_freeContext(sws);
}
BENCHMARK(BM_VideoConvertSwscale)->Unit(benchmark::kMillisecond);

const char* presets[] = {"ultrafast", "superfast", "veryfast", "faster"};

// One Write of a 720p frame through the writer (conversion, encoding, muxing),
// over the sequence again and again. Args: preset index, threads, tune
// (1 zerolatency, 0 none).
void BM_VideoEncode720p(benchmark::State& state) {
  video::EncoderSettings settings{.Preset = presets[state.range(0)],
                                  .Tune = state.range(2) ? "zerolatency" : "",
                                  .Threads = static_cast<int>(state.range(1))};
  state.SetLabel(settings.Preset + (settings.Tune.empty() ? "" : " " + settings.Tune) + " threads " +
                 std::to_string(settings.Threads));
  const auto& frames = videoFrames();
  const std::string path = scratchFile();
  auto writer = video::NewFFmpegWriterWith(path, videoW, videoH, fps, settings);
  if (!writer) {
    state.SkipWithError(writer.error().message.c_str());
    return;
  }
  std::size_t i = 0;
  for (auto _ : state) {
    if (!(*writer)->Write(frames[i++ % frames.size()], 1)) state.SkipWithError("write failed");
  }
  (void)(*writer)->Close();
  state.counters["bytes_per_frame"] =
      static_cast<double>(std::filesystem::file_size(path)) / static_cast<double>(std::max<std::size_t>(i, 1));
  std::filesystem::remove(path);
}
BENCHMARK(BM_VideoEncode720p)
    ->ArgsProduct({{0, 1, 2, 3}, {1, 2}, {1}})
    ->Args({2, 1, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2);

// The whole frame: grade, composite, resize on the caller's thread, then the
// writer's Write, which the caller waits for, as the capture worker does.
void BM_VideoFrame(benchmark::State& state) {
  video::EncoderSettings settings;
  settings.Threads = static_cast<int>(state.range(0));
  state.SetLabel(settings.Preset + " " + settings.Tune + " threads " + std::to_string(settings.Threads));
  const scene::Scene s = balancedScene();
  const std::string path = scratchFile();
  auto writer = video::NewFFmpegWriterWith(path, videoW, videoH, fps, settings);
  if (!writer) {
    state.SkipWithError(writer.error().message.c_str());
    return;
  }
  double t = 100;
  for (auto _ : state) {
    img::RGB frame = scene::CompositeScene(look::Grade(gameArea(), gradeLook), t += 0.05, s).Resize(videoW, videoH);
    if (!(*writer)->Write(frame, 1)) state.SkipWithError("write failed");
  }
  (void)(*writer)->Close();
  std::filesystem::remove(path);
}
BENCHMARK(BM_VideoFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

bool dumpFrames(const char* path) {
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  bool ok = true;
  for (const auto& frame : videoFrames())
    ok = ok && std::fwrite(frame.Pix.data(), 1, frame.Pix.size(), f) == frame.Pix.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  kivra::TuneAllocator();
  constexpr const char* dumpFlag = "--dump-frames=";
  if (argc == 2 && std::strncmp(argv[1], dumpFlag, std::strlen(dumpFlag)) == 0)
    return dumpFrames(argv[1] + std::strlen(dumpFlag)) ? 0 : 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
