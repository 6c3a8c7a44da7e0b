// scene_look DIR: writes PNGs of the weather layers, the frames and the
// layouts over a simple test picture into DIR, to look at them:
//   frame_<name>.png      each frame (thickness 4) over the picture, 960×540
//   vignette*.png         the vignette alone and with a lace frame
//   layout_<name>.png     each layout with the grey dividers, 960×540
//   scale_*.png, flip_*   scaling and flips in "Single" and "Mirror Duo"
//   rain_s<S>_t<T>.png    the rain at 850×478 over the picture
//   rain_trails.png       the rain at 12 times 0.03 s apart, drawn together:
//                         each drop's path slants to the right as it falls
//   wet_*.png             the wet ground and glints over the picture
//   sprites.png           drop and lens sprites enlarged 8 times
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/img/buffers.hpp"
#include "engine/img/image_file.hpp"
#include "engine/scene/layout.hpp"
#include "engine/scene/weather.hpp"

namespace {

using namespace kivra;

// Sky, ground, a sun at the upper right, a red house at the left and an
// arrow pointing right: every flip and mirror shows.
img::RGB testPicture(int W, int H) {
  img::RGB p = img::NewRGB(W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      std::uint8_t* px = p.Pix.data() + (static_cast<std::size_t>(y) * W + x) * 3;
      const double fy = static_cast<double>(y) / H, fx = static_cast<double>(x) / W;
      double r, g, b;
      if (fy < 0.55) {
        r = 90 + 100 * fy, g = 150 + 80 * fy, b = 230 - 20 * fy;
      } else {
        r = 120 - 60 * (fy - 0.55), g = 140 - 60 * (fy - 0.55), b = 110 - 40 * (fy - 0.55);
        if (((x / 24) + (y / 24)) % 2 == 0) r += 12, g += 12, b += 12;
      }
      const double sx = (fx - 0.8) * W, sy = (fy - 0.2) * H;
      if (sx * sx + sy * sy < (0.08 * H) * (0.08 * H)) r = 255, g = 220, b = 70;
      if (fx > 0.12 && fx < 0.3 && fy > 0.35 && fy < 0.6) r = 190, g = 50, b = 40;
      if (fx > 0.4 && fx < 0.62 && std::fabs(fy - 0.75) < 0.03) r = 250, g = 250, b = 250;
      if (fx >= 0.62 && fx < 0.7 && std::fabs(fy - 0.75) < 0.1 * (0.7 - fx) / 0.08) r = 250, g = 250, b = 250;
      px[0] = static_cast<std::uint8_t>(r), px[1] = static_cast<std::uint8_t>(g), px[2] = static_cast<std::uint8_t>(b);
    }
  return p;
}

std::string dir;

void save(const std::string& name, const img::AnyImage& image) {
  const std::string path = dir + "/" + name + ".png";
  if (auto st = img::WritePNGFile(path, image); !st) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), st.error().message.c_str());
    std::exit(1);
  }
}

std::string fileName(std::string s) {
  for (char& c : s)
    if (c == ' ' || c == '/') c = '_';
  return s;
}

img::RGB over(img::RGB base, const img::Layer& layer) {
  base.Over(layer, 0, 0);
  return base;
}

// Nearest-neighbour enlargement, for looking at sprites.
img::Layer enlarge(const img::Layer& l, int f) {
  img::Layer out = img::NewLayer(l.W * f, l.H * f);
  for (int y = 0; y < out.H; ++y)
    for (int x = 0; x < out.W; ++x)
      for (int c = 0; c < 4; ++c)
        out.Pix[(static_cast<std::size_t>(y) * out.W + x) * 4 + c] =
            l.Pix[(static_cast<std::size_t>(y / f) * l.W + x / f) * 4 + c];
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: scene_look DIR\n");
    return 2;
  }
  dir = argv[1];
  std::filesystem::create_directories(dir);

  const img::RGB pic = testPicture(960, 540);
  save("picture", pic);
  for (std::string_view frame : scene::Frames)
    save("frame_" + fileName(std::string(frame)),
         over(pic, scene::drawDecoration(960, 540, frame, 4, false, "Single")));
  save("frame_White_Lace_t12", over(pic, scene::drawDecoration(960, 540, "White Lace", 12, false, "Single")));
  save("frame_Cinema_t12", over(pic, scene::drawDecoration(960, 540, "Cinema", 12, false, "Single")));
  save("vignette", over(pic, scene::drawDecoration(960, 540, "None", 4, true, "Single")));
  save("vignette_layer", scene::drawDecoration(960, 540, "None", 4, true, "Single"));
  save("vignette_lace", over(pic, scene::drawDecoration(960, 540, "Pink Pearl", 4, true, "Single")));

  for (std::string_view layout : scene::Layouts) {
    scene::Effects fx;
    fx.Layout = std::string(layout);
    save("layout_" + fileName(std::string(layout)),
         over(scene::TransformScene(pic, fx), scene::drawDecoration(960, 540, "None", 4, false, layout)));
    save("layout_lace_" + fileName(std::string(layout)),
         over(scene::TransformScene(pic, fx), scene::drawDecoration(960, 540, "White Lace", 4, false, layout)));
  }
  struct Variant {
    const char* name;
    int w, h;
    bool fx, fy;
    const char* layout;
  } variants[] = {{"scale_w50", 50, 100, false, false, "Single"},
                  {"scale_w150_h70", 150, 70, false, false, "Single"},
                  {"flip_x", 100, 100, true, false, "Single"},
                  {"flip_y", 100, 100, false, true, "Single"},
                  {"flip_x_mirror_duo", 100, 100, true, false, "Mirror Duo"},
                  {"quad_w70", 70, 70, false, false, "Quad"}};
  for (const Variant& v : variants) {
    scene::Effects fx;
    fx.Width = v.w, fx.Height = v.h, fx.FlipX = v.fx, fx.FlipY = v.fy, fx.Layout = v.layout;
    save(v.name, scene::TransformScene(pic, fx));
  }

  const img::RGB small = testPicture(850, 478);
  for (int s : {20, 46, 100})
    for (double t : {0.0, 0.5, 3.0}) {
      char name[64];
      std::snprintf(name, sizeof name, "rain_s%d_t%.1f", s, t);
      save(name, over(small, scene::RainLayer(850, 478, s, t)));
    }
  img::RGB trails = img::NewRGB(850, 478);
  trails.Fill({20, 24, 32});
  for (int i = 0; i < 12; ++i) trails.Over(scene::RainLayer(850, 478, 60, 1.0 + 0.03 * i), 0, 0);
  save("rain_trails", trails);

  save("wet_45", over(small, *scene::wetLayer(850, 478, scene::WetParts::Ground, 45)));
  save("wet_100", over(small, *scene::wetLayer(850, 478, scene::WetParts::Ground, 100)));
  save("glints_100", over(small, *scene::wetLayer(850, 478, scene::WetParts::Glints, 100)));
  save("wet_glints_100", over(small, *scene::wetLayer(850, 478, scene::WetParts::Both, 100)));
  img::RGB dark = img::NewRGB(850, 478);
  dark.Fill({0, 0, 0});
  save("wet_glints_100_on_black", over(dark, *scene::wetLayer(850, 478, scene::WetParts::Both, 100)));

  // Sprites: drops of sizes 1..8 (length 10, alpha 180) in the top row, lens
  // beads of sizes 3, 7, 11, 15 (alpha 105) below, on a mid grey.
  img::Layer sheet = img::NewLayer(8 * 26 * 8 + 16, 2 * 30 * 8 + 16);
  sheet.Fill({110, 110, 110, 255});
  for (int s = 1; s <= 8; ++s) sheet.Over(enlarge(*scene::dropSprite(s, 10, 180), 8), 8 + (s - 1) * 26 * 8, 8);
  int x = 8;
  for (int s : {3, 7, 11, 15}) {
    sheet.Over(enlarge(*scene::lensSprite(s, 105), 8), x, 30 * 8 + 8);
    x += (s + 6) * 8 + 24;
  }
  save("sprites", sheet);
  std::printf("wrote the pictures to %s\n", dir.c_str());
  return 0;
}
