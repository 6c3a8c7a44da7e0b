// The interface of a video file being written: one per recording, made by the
// platform's NewVideo and driven by the capture worker.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/core/error.hpp"
#include "engine/img/buffers.hpp"

namespace kivra::capture {

class VideoWriter {
 public:
  virtual ~VideoWriter() = default;
  // Stops without finishing the file; what is on disk stays incomplete.
  virtual void Abort() = 0;
  // Finishes the file and stops.
  [[nodiscard]] virtual Status Close() = 0;
  // Adds one image, exactly the writer's size, lasting count frame intervals
  // (at least 1).
  [[nodiscard]] virtual Status Write(const img::RGB& image, std::int64_t count) = 0;
};

// Opens a video file of width × height at fps frames a second. Each system's
// writer (FFmpeg on Linux, Media Foundation on Windows) is one of these; a
// platform's NewVideo calls the one it was given.
using VideoFactory = std::function<Result<std::unique_ptr<VideoWriter>>(
    const std::string& path, std::int64_t width, std::int64_t height, std::int64_t fps)>;

}  // namespace kivra::capture
