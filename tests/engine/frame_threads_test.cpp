// Every per-frame operation that shares its work out over threads gives the
// bytes of the one-thread run, for every thread count, on sizes whose bands
// are uneven, shorter than the thread count, or one row or column high.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/parallel.hpp"
#include "engine/core/vector_path.hpp"
#include "engine/img/blur.hpp"
#include "engine/img/compositing.hpp"
#include "engine/img/resample.hpp"
#include "engine/look/look.hpp"
#include "engine/scene/graphics.hpp"
#include "engine/scene/layout.hpp"
#include "engine/scene/portrait.hpp"

namespace kivra {
namespace {

using img::Bytes;
using img::Gray;
using img::Layer;
using img::RGB;

Bytes noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& v : b) v = static_cast<std::uint8_t>(rng());
  return b;
}

// A frame with smooth areas as well as noise, so that thresholds (unsharp,
// bright pass, floor colours) go both ways.
RGB frameOf(int w, int h, unsigned seed) {
  RGB f{w, h, noise(static_cast<std::size_t>(w) * h * 3, seed)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if ((x / 5 + y / 3) % 3 == 0) {
        std::uint8_t* p = f.Pix.data() + (static_cast<std::size_t>(y) * w + x) * 3;
        p[0] = static_cast<std::uint8_t>(40 + x % 200), p[1] = static_cast<std::uint8_t>(p[0] + 3), p[2] = 250;
      }
  return f;
}

Layer layerOf(int w, int h, unsigned seed) {
  Layer l{w, h, noise(static_cast<std::size_t>(w) * h * 4, seed)};
  for (std::size_t i = 3; i < l.Pix.size(); i += 4) {
    if (l.Pix[i] % 4 == 0) l.Pix[i] = 0;
    if (l.Pix[i] % 4 == 1) l.Pix[i] = 255;
  }
  return l;
}

Bytes floatBytes(const std::vector<float>& v) {
  Bytes b(v.size() * sizeof(float));
  std::memcpy(b.data(), v.data(), b.size());
  return b;
}

std::vector<float> floatsOf(const RGB& f) { return std::vector<float>(f.Pix.begin(), f.Pix.end()); }

struct Operation {
  const char* name;
  std::function<Bytes(const RGB&)> run;
};

scene::Graphics graphics(std::function<void(scene::Graphics&)> set) {
  scene::Graphics g;
  set(g);
  return g;
}

const std::vector<Operation>& operations() {
  static const std::vector<Operation> ops = {
      {"Grade", [](const RGB& f) { return look::Grade(f, look::Look{12, -20, 25, 9}).Pix; }},
      {"RGB::Resize down", [](const RGB& f) { return f.Resize(f.W / 2 + 1, f.H / 3 + 1).Pix; }},
      {"RGB::Resize up", [](const RGB& f) { return f.Resize(2 * f.W + 1, 2 * f.H + 3).Pix; }},
      {"RGB::Resize width only", [](const RGB& f) { return f.Resize(f.W / 3 + 2, f.H).Pix; }},
      {"RGB::Resize height only", [](const RGB& f) { return f.Resize(f.W, f.H * 3 / 2 + 1).Pix; }},
      {"Gray::Resize", [](const RGB& f) { return f.Luma().Resize(f.W * 2 / 3 + 1, f.H * 3 / 4 + 1).Pix; }},
      {"Layer::Resize Lanczos-3",
       [](const RGB& f) { return layerOf(f.W, f.H, 7).Resize(f.W / 2 + 3, f.H * 2 + 1, img::lanczos3Kernel).Pix; }},
      {"RGB::Blur Gaussian", [](const RGB& f) { return f.Blur(2.0).Pix; }},
      {"RGB::Blur boxes", [](const RGB& f) { return f.Blur(19.44).Pix; }},
      {"Gray::Blur boxes", [](const RGB& f) { return f.Luma().Blur(4.0).Pix; }},
      {"Layer::Blur boxes", [](const RGB& f) { return layerOf(f.W, f.H, 8).Blur(7.5).Pix; }},
      {"Layer::Blur Gaussian", [](const RGB& f) { return layerOf(f.W, f.H, 9).Blur(0.8).Pix; }},
      {"blurF Gaussian in place",
       [](const RGB& f) {
         std::vector<float> v = floatsOf(f);
         img::blurF(v, f.W, f.H, 3, 1.3);
         return floatBytes(v);
       }},
      {"blurF boxes in place",
       [](const RGB& f) {
         std::vector<float> v = floatsOf(f);
         img::blurF(v, f.W, f.H, 3, 10.8);
         return floatBytes(v);
       }},
      {"Composite",
       [](const RGB& f) { return img::Composite(f, f.FlipX(), Gray{f.W, f.H, noise(f.Pix.size() / 3, 3)}).Pix; }},
      {"Blend exact", [](const RGB& f) { return img::Blend(f, f.FlipY(), 0.5).Pix; }},
      {"Blend float", [](const RGB& f) { return img::Blend(f, f.FlipY(), 0.3719).Pix; }},
      {"BlendRow",
       [](const RGB& f) {
         return img::BlendRow(f, Bytes(f.Pix.begin(), f.Pix.begin() + static_cast<std::ptrdiff_t>(f.W) * 3), 0.28).Pix;
       }},
      {"RGB::Over",
       [](const RGB& f) {
         RGB out = f.Clone();
         out.Over(layerOf(f.W + 3, f.H + 2, 4), -2, -1);
         return out.Pix;
       }},
      {"Layer::Over",
       [](const RGB& f) {
         Layer out = layerOf(f.W, f.H, 5);
         out.Over(layerOf(f.W, f.H, 6), 1, 0);
         return out.Pix;
       }},
      {"FlipX and FlipY", [](const RGB& f) { return f.FlipX().FlipY().Pix; }},
      {"Clone", [](const RGB& f) { return f.Clone().Pix; }},
      {"tint", [](const RGB& f) { return scene::tint(f, "Lavender").Pix; }},
      {"unsharp", [](const RGB& f) { return scene::unsharp(f, 90, 3, 1.2).Pix; }},
      {"bloom", [](const RGB& f) { return scene::bloom(f, 80).Pix; }},
      {"haze", [](const RGB& f) { return scene::haze(f, 55).Pix; }},
      {"focusBlur", [](const RGB& f) { return scene::focusBlur(f, 70, 40).Pix; }},
      {"ReflectFloor", [](const RGB& f) { return scene::ReflectFloor(f, 80, 45, 60, false, 48, 40, 1.25).Pix; }},
      {"ReflectFloor mirror", [](const RGB& f) { return scene::ReflectFloor(f, 100, 55, 20, true, 30, 60, 0.5).Pix; }},
      {"portraitBackground",
       [](const RGB& f) { return scene::portraitBackground(f, Gray{f.W, f.H, noise(f.Pix.size() / 3, 11)}, 90).Pix; }},
      {"PortraitBlur", [](const RGB& f) { return scene::PortraitBlur(f, 75, 50, 60, 40, 70).Pix; }},
      {"ApplyGraphics everything on",
       [](const RGB& f) {
         return scene::ApplyGraphics(f, 2.5, graphics([](scene::Graphics& g) {
                  g.Reflection = 70, g.Bloom = 60, g.Clarity = 50, g.Haze = 30, g.Tint = "Warm", g.Blur = 40;
                }))
             .Pix;
       }},
      {"TransformScene Quad",
       [](const RGB& f) {
         scene::Effects e;
         e.Layout = "Quad", e.FlipX = true, e.Width = 83, e.Height = 120;
         return scene::TransformScene(f, e).Pix;
       }},
      {"TransformScene Mirror Duo",
       [](const RGB& f) {
         scene::Effects e;
         e.Layout = "Mirror Duo", e.FlipY = true;
         return scene::TransformScene(f, e).Pix;
       }},
  };
  return ops;
}

struct Size {
  int w, h;
};

// Odd sizes: a single pixel, one row, one column, fewer rows than threads,
// and sizes whose bands, row blocks and box-blur steps end unevenly.
constexpr Size sizes[] = {{1, 1}, {37, 1}, {1, 29}, {9, 2}, {61, 7}, {130, 9}, {83, 211}, {257, 45}};

class FrameThreads : public ::testing::TestWithParam<VectorPath> {
 protected:
  void SetUp() override {
    SetVectorPath(GetParam());
    detail::SetMinWork(1);  // cut even the smallest images into bands
  }
  void TearDown() override {
    detail::SetMinWork(0);
    SetThreads(0);
    SetVectorPath(VectorPath::Widest);
  }
};

TEST_P(FrameThreads, EveryThreadCountGivesTheOneThreadBytes) {
  for (const Operation& op : operations()) {
    for (const Size& s : sizes) {
      // Graphics on frames of 7 pixels or less leave them alone; the
      // operations are still run to check they do so on every thread count.
      const RGB frame = frameOf(s.w, s.h, static_cast<unsigned>(s.w * 1000 + s.h));
      SetThreads(1);
      const Bytes want = op.run(frame);
      for (int threads : {2, 3, 8}) {
        SetThreads(threads);
        const Bytes got = op.run(frame);
        ASSERT_EQ(got.size(), want.size()) << op.name << " " << s.w << "x" << s.h << ", " << threads << " threads";
        EXPECT_TRUE(got == want) << op.name << " " << s.w << "x" << s.h << ", " << threads << " threads";
      }
    }
  }
}

// The three levels of the imaging loops (widest, AVX2, baseline); the grading
// loop's other copies are compared with the rule in the look's own tests.
INSTANTIATE_TEST_SUITE_P(Paths, FrameThreads,
                         ::testing::Values(VectorPath::Widest, VectorPath::Avx2, VectorPath::Baseline),
                         [](const auto& info) { return std::string(vectorPathName(info.param)); });

// Two frames made at once from two threads (the capture worker and the
// overlay) share the pool and still give their one-thread bytes.
TEST(FrameThreadsShared, TwoCallersAtOnce) {
  detail::SetMinWork(1);
  const RGB a = frameOf(257, 45, 1), b = frameOf(130, 90, 2);
  SetThreads(1);
  const Bytes wantA = a.Blur(19.44).Pix, wantB = scene::bloom(b, 70).Pix;
  SetThreads(3);
  Bytes gotA, gotB;
  std::thread other([&] {
    for (int i = 0; i < 20; ++i) gotB = scene::bloom(b, 70).Pix;
  });
  for (int i = 0; i < 20; ++i) gotA = a.Blur(19.44).Pix;
  other.join();
  EXPECT_TRUE(gotA == wantA);
  EXPECT_TRUE(gotB == wantB);
  detail::SetMinWork(0);
  SetThreads(0);
}

}  // namespace
}  // namespace kivra
