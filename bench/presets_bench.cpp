// The preset library's periodic rescan: ScanPresets of a folder of 500
// valid 2 KB preset files, and its parts.
#include <benchmark/benchmark.h>

#include <fmt/format.h>
#include <filesystem>

#include "engine/core/file.hpp"
#include "engine/presets/folder.hpp"
#include "engine/presets/preset.hpp"

namespace {

using namespace kivra;
namespace fs = std::filesystem;

// A valid preset file of exactly 2048 bytes with effects, graphics, a Thai
// name and description, padded by an ignored member.
std::string presetFile(int i) {
  std::string s = fmt::format(
      R"({{"format": "kivra-service-prismo-v1", "name": "พรีเซ็ต ฝนพรำ {:03}",
  "description": "โทนเย็น ฝนตกตอนค่ำ แสงไฟสะท้อนพื้นเปียก สำหรับถ่ายภาพในเกม",
  "look": {{"brightness": {}, "contrast": 12.5, "saturation": -6, "warmth": 8}},
  "effects": {{"width": 100, "height": 100, "layout": "Mirror Duo", "flip_x": false, "flip_y": false,
              "frame": "Cinema", "thickness": 4, "vignette": true, "live": true}},
  "graphics": {{"reflection": 40, "horizon": 48, "ripple": 30, "bloom": 20, "blur": 0, "clarity": 10,
               "haze": 0, "tint": "Aqua", "focus_x": 48, "portrait": false, "subject_y": 62,
               "subject_width": 40, "subject_height": 80, "mirror_floor": false}},
  "notes": ")",
      i, i % 61 - 30);
  const std::string end = "\"}";
  s.append(2048 - s.size() - end.size(), 'x');
  return s + end;
}

class Folder {
 public:
  explicit Folder(int files) {
    dir_ = fs::temp_directory_path() / fmt::format("kivra-bench-presets-{}", files);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (int i = 0; i < files; ++i) {
      std::string text = presetFile(i);
      if (text.size() != 2048 || !WriteFileAtomic(fromPath(dir_ / fmt::format("p{:03}.kivrashade.json", i)), text))
        std::abort();
    }
  }
  ~Folder() { fs::remove_all(dir_); }
  std::string path() const { return fromPath(dir_); }

 private:
  fs::path dir_;
};

void BM_ScanPresets500(benchmark::State& state) {
  Folder folder(500);
  std::vector<std::string> folders = {folder.path()};
  if (presets::ScanPresets(folders).size() != 508) std::abort();
  for (auto _ : state) benchmark::DoNotOptimize(presets::ScanPresets(folders));
  state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_ScanPresets500)->Unit(benchmark::kMillisecond);

// The scan when the folder also holds 500 presets past the cap (not read).
void BM_ScanPresets1000Capped(benchmark::State& state) {
  Folder folder(1000);
  std::vector<std::string> folders = {folder.path()};
  for (auto _ : state) benchmark::DoNotOptimize(presets::ScanPresets(folders));
}
BENCHMARK(BM_ScanPresets1000Capped)->Unit(benchmark::kMillisecond);

void BM_ParsePreset2KB(benchmark::State& state) {
  std::string text = presetFile(7);
  for (auto _ : state) benchmark::DoNotOptimize(presets::ParsePreset(text, "x"));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParsePreset2KB)->Unit(benchmark::kMicrosecond);

// The largest file a scan reads: 16 KB of a member with many short names.
void BM_ParsePreset16KBWorst(benchmark::State& state) {
  std::string text = R"({"format": "kivra-service-prismo-v1", "name": "n",
    "look": {"brightness": 0, "contrast": 0, "saturation": 0, "warmth": 0}, "x": {)";
  for (int i = 0; text.size() < 16300; ++i) text += fmt::format("\"{:x}\":0,", i);
  text += "\"end\":0}}";
  if (!presets::ParsePreset(text, "x")) std::abort();
  for (auto _ : state) benchmark::DoNotOptimize(presets::ParsePreset(text, "x"));
}
BENCHMARK(BM_ParsePreset16KBWorst)->Unit(benchmark::kMicrosecond);

}  // namespace
