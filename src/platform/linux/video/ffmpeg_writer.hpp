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
// Files: the writer never deletes what it wrote. A failed NewVideo may
// already have made the file; after a failed Write, a failed Close or an
// Abort the file is incomplete. Whoever chose the path removes it on
// every one of those ways out (the capture worker deletes its ".partial.mp4",
// kivra-cli its hidden partial file).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/capture/video_writer.hpp"
#include "engine/core/error.hpp"

namespace kivra::video {

// libx264's speed preset, tune and thread count. The defaults are the
// measured choice for live recording (bench_video, 1280×720 at the Balanced
// profile's 4.6 Mbit/s, frames of moving rain, one x86-64 core each):
//
//   preset      tune         threads  ms/frame   PSNR (dB)
//   ultrafast   zerolatency  1        8.1        -   (no CABAC, no 8×8
//                                                     transform: not High)
//   superfast   zerolatency  1 / 2    11.1 / 9.0  36.76
//   veryfast    zerolatency  1 / 2    15.5 / 11.5 36.77
//   faster      zerolatency  1 / 2    20.0 / 15.7 36.81
//   veryfast    (none)       1        17.3
//
// ultrafast cannot make High profile pictures. The other presets score alike
// on these frames; veryfast is the most thorough one that leaves the whole
// frame (grade, rain and frame, resize, encode: 28.8 ms) well inside its
// 50 ms at 20 fps. zerolatency: no B-frames and no look-ahead, so each Write's picture
// is muxed before Write returns and the encoder holds no queue of frames.
// Two slice threads take the encode from 15.5 to 11.5 ms, and the whole frame
// on two cores from 31.4 to 28.8 ms, while the caller waits anyway.
struct EncoderSettings {
  std::string Preset = "veryfast";
  std::string Tune = "zerolatency";
  int Threads = 2;
};

// Opens path (UTF-8) for a w×h video at fps frames a second (below 1 counts
// as 1). w and h must be even and at least 2. The first form is the
// platform's capture::VideoFactory; the second takes other encoder settings.
[[nodiscard]] Result<std::unique_ptr<capture::VideoWriter>> NewFFmpegWriter(const std::string& path, std::int64_t w,
                                                                            std::int64_t h, std::int64_t fps);
[[nodiscard]] Result<std::unique_ptr<capture::VideoWriter>> NewFFmpegWriterWith(const std::string& path, std::int64_t w,
                                                                                std::int64_t h, std::int64_t fps,
                                                                                const EncoderSettings& settings);

}  // namespace kivra::video
