// video: writes images into an MP4 file through the desktop video writer, the
// same writer recordings use, so it can be checked from outside.
#include <fmt/format.h>

#include <filesystem>
#include <random>
#include <system_error>

#include "cli/cli.hpp"
#include "engine/core/file.hpp"
#include "engine/img/image_file.hpp"
#include "platform/linux/video/ffmpeg_writer.hpp"

namespace kivra::cli {
namespace {

// Bounds that catch typing slips; the writer itself takes any rate of at
// least 1, and a held image lasts at most a second in a recording.
constexpr std::int64_t maxFPS = 240;
constexpr std::int64_t maxCount = 1'000'000;

std::vector<std::int64_t> parseCounts(const std::string& text, std::size_t frames) {
  std::vector<std::int64_t> counts;
  std::size_t at = 0;
  for (;;) {
    const std::size_t comma = text.find(',', at);
    const std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    const std::int64_t n = parseInt(item, "--counts");
    if (n < 1 || n > maxCount) throw UsageError{fmt::format("--counts are 1 to {}, not {}", maxCount, n)};
    counts.push_back(n);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  if (counts.size() != frames)
    throw UsageError{fmt::format("--counts has {} numbers for {} images", counts.size(), frames)};
  return counts;
}

// The writer's file until it is complete: a hidden name beside OUT.mp4, so a
// failed run leaves nothing under the final name and nothing half-written.
std::filesystem::path partialPath(const std::filesystem::path& out) {
  std::random_device rd;
  return out.parent_path() / toPath(fmt::format(".{}.{:08x}.partial.mp4", fromPath(out.filename()), rd()));
}

Status writeVideo(const std::string& out, const std::vector<std::string>& frames, std::int64_t fps,
                  const std::vector<std::int64_t>& counts) {
  auto first = img::ReadImageFile(frames[0]);
  if (!first) return fail(fmt::format("{}: {}", frames[0], first.error().message));
  img::RGB image = img::ToRGB(*first);
  const std::filesystem::path target = toPath(out);
  const std::filesystem::path partial = partialPath(target);
  auto writer = video::NewFFmpegWriter(fromPath(partial), image.W, image.H, fps);
  std::error_code ec;
  if (!writer) {
    // The writer may have made the file before it failed; it never deletes.
    std::filesystem::remove(partial, ec);
    return fail(fmt::format("{}: {}", out, writer.error().message));
  }
  Status s;
  for (std::size_t i = 0; i < frames.size() && s; ++i) {
    if (i > 0) {
      auto next = img::ReadImageFile(frames[i]);
      if (!next) {
        s = fail(fmt::format("{}: {}", frames[i], next.error().message));
        break;
      }
      image = img::ToRGB(*next);
    }
    if (s = (*writer)->Write(image, counts[i]); !s) s = fail(fmt::format("{}: {}", frames[i], s.error().message));
  }
  if (s) s = (*writer)->Close();
  (*writer)->Abort();
  if (s) {
    std::filesystem::rename(partial, target, ec);
    if (ec) s = fail(fmt::format("{}: {}", out, ec.message()));
  }
  if (!s) std::filesystem::remove(partial, ec);
  return s;
}

int runVideo(std::span<const std::string> argv) {
  Args a = parseArgs(argv, {.options = {"--fps", "--counts"}, .minPositional = 2, .maxPositional = SIZE_MAX});
  const auto fpsText = a.option("--fps");
  if (!fpsText) throw UsageError{"--fps N is required"};
  const std::int64_t fps = parseInt(*fpsText, "--fps");
  if (fps < 1 || fps > maxFPS) throw UsageError{fmt::format("--fps is 1 to {}, not {}", maxFPS, fps)};
  const std::string& out = a.positional[0];
  const std::vector<std::string> frames(a.positional.begin() + 1, a.positional.end());
  const auto countsText = a.option("--counts");
  const std::vector<std::int64_t> counts =
      countsText ? parseCounts(*countsText, frames.size()) : std::vector<std::int64_t>(frames.size(), 1);
  if (Status s = writeVideo(out, frames, fps, counts); !s) return failWith(s.error());
  return ExitOK;
}

constexpr Command commands[] = {
    {"video", "write images into an MP4 video",
     "usage: kivra-cli video OUT.mp4 FRAME... --fps N [--counts C1,C2,...]\n"
     "Writes the images (PNG, JPEG or WebP; alpha dropped), all of one even size, into\n"
     "OUT.mp4 through the program's video writer: H.264 High profile, 4:2:0, BT.709,\n"
     "the index at the front. N frames a second (1 to 240); each image lasts its count\n"
     "of frame slots (default 1 each), encoded once. OUT.mp4 is written whole or not\n"
     "at all.\n",
     runVideo},
};

}  // namespace

std::span<const Command> videoCommands() { return commands; }

}  // namespace kivra::cli
