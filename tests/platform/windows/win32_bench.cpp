// Timings of the Win32 platform's per-frame work, printed as medians:
// a 1920 × 1080 screen copy, showing a 1920 × 1080 overlay layer, and one
// turn of the message loop with nothing to do (the 15 ms wait left out),
// plus the foreground checks a step makes while the look is on. Not a
// test: run it on a display (xvfb-wine win32_bench.exe). Under Wine the
// figures are indicative only.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "platform/windows/win32/game_window.hpp"
#include "platform/windows/win32/overlay.hpp"
#include "platform/windows/win32/win32_util.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double medianMicros(int runs, const std::function<void()>& f) {
  std::vector<double> t;
  f();  // warm-up
  for (int i = 0; i < runs; ++i) {
    auto a = Clock::now();
    f();
    t.push_back(std::chrono::duration<double, std::micro>(Clock::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace

int main() {
  using namespace kivra;
  Target screen{0, 0, 0, 1920, 1080};
  double grab = medianMicros(50, [&] {
    Result<img::RGB> im = win32::Grab(screen);
    if (!im) std::fprintf(stderr, "grab: %s\n", im.error().message.c_str());
  });

  std::vector<std::uint8_t> bgrx(1920 * 1080 * 4, 77), rgb(1920 * 1080 * 3);
  double convert = medianMicros(50, [&] { win32::BGRXToRGB(bgrx.data(), 1920 * 1080, rgb.data()); });

  win32::Overlay overlay;
  overlay.Make(GetModuleHandleW(nullptr));
  img::Layer layer;
  layer.W = 1920;
  layer.H = 1080;
  layer.Pix.resize(static_cast<std::size_t>(layer.W) * layer.H * 4);
  for (std::size_t i = 0; i < layer.Pix.size(); ++i) layer.Pix[i] = static_cast<std::uint8_t>(i * 7);
  double show = medianMicros(50, [&] {
    Status s = overlay.Show(screen, layer);
    if (!s) std::fprintf(stderr, "overlay: %s\n", s.error().message.c_str());
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  });
  overlay.Destroy();

  std::vector<std::uint8_t> bgra(layer.Pix.size());
  double premultiply = medianMicros(50, [&] { win32::PremultiplyToBGRA(layer, bgra.data()); });

  std::function<bool()> step = [] { return true; };
  double idle = medianMicros(2000, [&] {
    MSG msg;
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) step();
  });
  double focus = medianMicros(500, [&] {
    (void)win32::ForegroundIsRoblox();
    (void)win32::CaptureTarget();
  });

  std::printf("Grab 1920x1080:                   %9.1f us\n", grab);
  std::printf("  of which converting pixels:      %9.1f us\n", convert);
  std::printf("OverlayShow 1920x1080 layer:      %9.1f us\n", show);
  std::printf("  of which premultiplying:         %9.1f us\n", premultiply);
  std::printf("Loop turn, nothing to do:         %9.2f us\n", idle);
  std::printf("ForegroundIsRoblox+CaptureTarget: %9.1f us\n", focus);
  return 0;
}
