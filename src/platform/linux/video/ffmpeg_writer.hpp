// The desktop (Linux) video writer: H.264 High profile through libx264 into
// an MP4 file with the index at the front ("faststart"), so a shared clip
// starts playing before it is fully downloaded. Pictures are 4:2:0 tagged
// BT.709 limited range; the bit rate target is VideoBitRate.
//
// Each writer owns one thread (capture::WriterThread) on which every FFmpeg
// call runs; Write hands one image over and waits for it to be encoded and
// written. An image that lasts several frame slots is encoded once and muxed
// with the longer duration, so the file's timeline follows the slots.
//
// Files: the writer never deletes what it wrote. After a failed Write, a
// failed Close or an Abort the file on disk is incomplete; whoever chose the
// path removes it (the capture worker deletes its ".partial.mp4").
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/capture/video_writer.hpp"
#include "engine/core/error.hpp"

namespace kivra::video {

// libx264's speed preset, tune and thread count. The defaults are the
// measured choice for live recording (bench/video_bench.cpp).
struct EncoderSettings {
  std::string Preset = "veryfast";
  std::string Tune = "zerolatency";
  int Threads = 1;
};

// Opens path (UTF-8) for a w×h video at fps frames a second (below 1 counts
// as 1). w and h must be even and at least 2.
[[nodiscard]] Result<std::unique_ptr<capture::VideoWriter>> NewFFmpegWriter(const std::string& path, std::int64_t w,
                                                                             std::int64_t h, std::int64_t fps);
[[nodiscard]] Result<std::unique_ptr<capture::VideoWriter>> NewFFmpegWriter(const std::string& path, std::int64_t w,
                                                                             std::int64_t h, std::int64_t fps,
                                                                             const EncoderSettings& settings);

}  // namespace kivra::video
