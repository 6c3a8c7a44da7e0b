// Writes the benchmark frames as raw bytes, so that bench/peers/run can time
// Pillow and OpenCV on exactly the pixels our benchmarks use:
//   frame.rgb (1920×1080×3), other.rgb (the frame mirrored), rain.rgba and
//   picture.rgba (1920×1080×4), mask.gray (1920×1080).
#include <cstdio>
#include <string>

#include "engine/core/file.hpp"
#include "frames.hpp"

namespace {

bool write(const std::string& dir, const char* name, const kivra::img::Bytes& pix) {
  auto s = kivra::WriteFileAtomic(dir + "/" + name, std::as_bytes(std::span(pix.data(), pix.size())));
  if (!s) std::fprintf(stderr, "dump_frames: %s\n", s.error().message.c_str());
  return s.has_value();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: dump_frames DIR\n", stderr);
    return 2;
  }
  using namespace kivra;
  const std::string dir = argv[1];
  img::RGB f = bench::testFrame(1920, 1080, true);
  bool ok = write(dir, "frame.rgb", f.Pix) && write(dir, "other.rgb", f.FlipX().Pix) &&
            write(dir, "rain.rgba", bench::testRainLayer().Pix) && write(dir, "picture.rgba", bench::testPictureLayer().Pix) &&
            write(dir, "mask.gray", bench::testMask().Pix);
  return ok ? 0 : 1;
}
