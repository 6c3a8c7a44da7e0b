// The Windows video writer: H.264 in an MP4 file through Media Foundation's
// sink writer with the system's encoder. Each writer owns one thread
// (capture::WriterThread) with COM (multithreaded) and Media Foundation
// started on it; every Media Foundation call runs there, and Write, Close and
// Abort hand their work over and wait for it.
//
// Files: the writer never deletes what it wrote. A failed NewVideo may
// already have made the file; after a failed Write, a failed Close or an
// Abort the file is not a playable MP4. Whoever chose the path removes it on
// every one of those ways out (the capture worker deletes its ".partial.mp4",
// kivra-cli its hidden partial file).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/capture/video_writer.hpp"
#include "engine/core/error.hpp"
#include "platform/windows/video/mf_api.hpp"

namespace kivra::video {

// Opens path (UTF-8) for a w×h video at fps frames a second (below 1 counts
// as 1); w and h are used as given. Returns when the writer is ready or, on a
// failure, after its thread has released everything and ended. This is the
// platform's capture::VideoFactory.
[[nodiscard]] Result<std::unique_ptr<capture::VideoWriter>> NewMFWriter(const std::string& path, std::int64_t w,
                                                                        std::int64_t h, std::int64_t fps);
// The same over another table of system calls (tests).
[[nodiscard]] Result<std::unique_ptr<capture::VideoWriter>> NewMFWriterOn(std::shared_ptr<mf::Api> api,
                                                                          const std::string& path, std::int64_t w,
                                                                          std::int64_t h, std::int64_t fps);

}  // namespace kivra::video
