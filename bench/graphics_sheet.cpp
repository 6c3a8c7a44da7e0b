// Pictures of the picture graphics for looking at: each control alone at a few
// values and the portrait blur, applied to the figure test frame, written as
// PNG files into a folder.
//
//   graphics_sheet DIR [W H]   the pictures, default 1280 by 720
//   graphics_sheet --all W H   one frame with every control on and the
//                              portrait blur, nothing written (for measuring
//                              peak memory)
#include "engine/core/memory.hpp"
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "engine/img/image_file.hpp"
#include "engine/scene/graphics.hpp"
#include "engine/scene/portrait.hpp"
#include "graphics_frame.hpp"

namespace {

using namespace kivra;

scene::Graphics allOn() {
  scene::Graphics g = scene::DefaultGraphics();
  g.Reflection = 100;
  g.Clarity = 100;
  g.Bloom = 100;
  g.Haze = 100;
  g.Tint = "Aqua";
  g.Blur = 100;
  g.Portrait = true;
  return g;
}

struct Shot {
  std::string name;
  std::function<void(scene::Graphics&)> set;
};

}  // namespace

int main(int argc, char** argv) {
  kivra::TuneAllocator();
  if (argc < 2) {
    std::fprintf(stderr, "usage: graphics_sheet DIR [W H] | --all W H\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int w = argc >= 4 ? std::atoi(argv[2]) : 1280, h = argc >= 4 ? std::atoi(argv[3]) : 720;
  if (w <= 0 || h <= 0) {
    std::fprintf(stderr, "graphics_sheet: bad size\n");
    return 2;
  }
  const img::RGB frame = bench::figureFrame(w, h);
  if (dir == "--all") {
    const img::RGB out = scene::ApplyGraphics(frame, 1.0, allOn());
    std::printf("%dx%d, first pixel %d %d %d\n", out.W, out.H, out.Pix[0], out.Pix[1], out.Pix[2]);
    return 0;
  }

  std::vector<Shot> shots = {
      {"00-frame", [](scene::Graphics&) {}},
  };
  for (const char* t : {"Warm", "Aqua", "Blue", "Lavender"})
    shots.push_back({std::string("tint-") + t, [t](scene::Graphics& g) { g.Tint = t; }});
  for (int v : {40, 100})
    for (int ripple : {0, 30, 100})
      shots.push_back({"reflection-" + std::to_string(v) + "-ripple-" + std::to_string(ripple),
                       [v, ripple](scene::Graphics& g) { g.Reflection = v, g.Ripple = ripple; }});
  shots.push_back({"reflection-100-horizon-70", [](scene::Graphics& g) { g.Reflection = 100, g.Horizon = 70; }});
  shots.push_back({"mirror-floor-100", [](scene::Graphics& g) { g.Reflection = 100, g.MirrorFloor = true; }});
  for (const char* control : {"clarity", "bloom", "haze", "focus"})
    for (int v : {40, 100})
      shots.push_back({std::string(control) + "-" + std::to_string(v), [control, v](scene::Graphics& g) {
                         std::string c = control;
                         if (c == "clarity") g.Clarity = v;
                         if (c == "bloom") g.Bloom = v;
                         if (c == "haze") g.Haze = v;
                         if (c == "focus") g.Blur = v;
                       }});
  shots.push_back({"focus-100-at-20", [](scene::Graphics& g) { g.Blur = 100, g.FocusX = 20; }});
  for (int v : {40, 100})
    shots.push_back({"portrait-" + std::to_string(v), [v](scene::Graphics& g) { g.Blur = v, g.Portrait = true; }});
  shots.push_back({"portrait-100-box-off-figure",
                   [](scene::Graphics& g) { g.Blur = 100, g.Portrait = true, g.FocusX = 15, g.SubjectWidth = 20; }});
  shots.push_back({"zz-all-on", [](scene::Graphics& g) { g = allOn(); }});

  int failed = 0;
  auto save = [&](const std::string& name, const img::AnyImage& image) {
    const std::string path = dir + "/" + name + ".png";
    if (Status st = img::WritePNGFile(path, image); !st) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), st.error().message.c_str());
      ++failed;
    }
  };
  for (const Shot& s : shots) {
    scene::Graphics g = scene::DefaultGraphics();
    s.set(g);
    save(s.name, scene::ApplyGraphics(frame, 1.0, g));
  }
  const scene::Graphics d = scene::DefaultGraphics();
  save("subject-mask", scene::SubjectMask(frame, d.FocusX, d.SubjectY, d.SubjectWidth, d.SubjectHeight));
  save("focus-mask", *scene::focusMask(w, h, d.FocusX));
  return failed == 0 ? 0 : 1;
}
