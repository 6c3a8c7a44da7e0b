// LoadPicture on arbitrary bytes, under each of the three file names the
// page's picker offers. Properties: no crash or sanitizer report, an error is
// one of the picture's own messages, and a loaded picture keeps the limits.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "engine/core/file.hpp"
#include "engine/scene/picture.hpp"

namespace {

// A folder of the run's own for the input file, removed when the run ends.
struct Folder {
  std::string path;
  Folder() {
    char tmpl[] = "/tmp/kivra-picture-fuzz-XXXXXX";
    const char* d = mkdtemp(tmpl);
    if (d == nullptr) std::abort();
    path = d;
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

const std::string& folder() {
  static const Folder dir;
  return dir.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const char* names[] = {"picture.png", "picture.jpg", "picture.webp"};
  std::string path = folder() + "/" + names[size % 3];
  if (!kivra::WriteFileAtomic(path, std::string_view(reinterpret_cast<const char*>(data), size))) std::abort();
  auto r = kivra::scene::LoadPicture(path);
  if (!r) {
    const std::string& m = r.error().message;
    if (m != "ไฟล์รูปใหญ่เกิน 32 MB" && m != "เลือกไฟล์ PNG, JPG หรือ WEBP" && m != "รูปใหญ่เกิน 24 ล้านพิกเซล" &&
        m != "เปิดรูปนี้ไม่ได้") {
      std::fprintf(stderr, "unexpected error: %s\n", m.c_str());
      std::abort();
    }
    return 0;
  }
  const kivra::img::Layer& im = (*r)->Image;
  if (im.W < 1 || im.H < 1 || im.W > 2048 || im.H > 2048 ||
      im.Pix.size() != static_cast<std::size_t>(im.W) * im.H * 4 || (*r)->id < 1)
    std::abort();
  return 0;
}
