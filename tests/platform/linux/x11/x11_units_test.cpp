// The X11 platform's pure parts: the colour conversion, the saved colours'
// file, the mini bar's geometry, the game's names and the pixel formats.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/look/look.hpp"
#include "engine/vector_paths.hpp"
#include "platform/linux/x11/colour_plan.hpp"
#include "platform/linux/x11/game_window.hpp"
#include "platform/linux/x11/grabber.hpp"
#include "platform/linux/x11/hotkeys.hpp"
#include "platform/linux/x11/mini_layout.hpp"
#include "platform/linux/x11/overlay.hpp"
#include "platform/linux/x11/screen_colour.hpp"

namespace kivra::x11 {
namespace {

// What the look's matrix does to a colour (0..1), clamped: the reference.
std::array<double, 3> byMatrix(const look::ColorMatrix& m, std::array<double, 3> in) {
  std::array<double, 3> out{};
  for (int j = 0; j < 3; ++j) {
    double v = m[20 + j];
    for (int i = 0; i < 3; ++i) v += in[i] * m[i * 5 + j];
    out[j] = std::clamp(v, 0.0, 1.0);
  }
  return out;
}

// What a CRTC does with a plan: the matrix (outputs cut at 1 before the ramp)
// and then the ramp.
std::array<double, 3> byPlan(const ColourPlan& p, std::array<double, 3> in) {
  std::array<double, 3> out{};
  for (int i = 0; i < 3; ++i) {
    double v = 0;
    for (int j = 0; j < 3; ++j) v += p.Ctm[i * 3 + j] * in[j];
    v = std::min(v, 1.0);
    out[i] = std::clamp(p.Gain[i] * v + p.Offset[i], 0.0, 1.0);
  }
  return out;
}

TEST(ColourPlan, MatrixAndRampsTogetherGiveTheLook) {
  const look::Look looks[] = {{0, 0, 0, 0},   {30, 30, 30, 30},  {-30, -30, -30, -30}, {10, 25, 0, -15},
                              {0, 30, 30, 0}, {-20, 30, 15, 30}, {5, -10, -30, 12}};
  const std::array<double, 3> colours[] = {{0, 0, 0},      {1, 1, 1},       {0.5, 0.5, 0.5}, {0.9, 0.9, 0.9},
                                           {1, 0.2, 0.05}, {0.1, 0.8, 0.3}, {0.95, 0.1, 0.9}};
  for (const look::Look& l : looks) {
    const look::ColorMatrix m = look::Matrix(l);
    const ColourPlan p = PlanWithCtm(m);
    for (double g : p.Gain) EXPECT_GE(g, 1.0);
    for (const auto& c : colours) {
      // Inputs whose matrix results stay at or above zero: the CTM's own
      // range.
      const auto want = byMatrix(m, c);
      const auto got = byPlan(p, c);
      bool nonNegative = true;
      for (int j = 0; j < 3; ++j) {
        double raw = 0;
        for (int i = 0; i < 3; ++i) raw += c[i] * m[i * 5 + j];
        nonNegative = nonNegative && raw >= 0;
      }
      if (!nonNegative) continue;
      for (int j = 0; j < 3; ++j)
        EXPECT_NEAR(got[j], want[j], 1e-12) << "look " << l.Brightness << "," << l.Contrast << "," << l.Saturation
                                            << "," << l.Warmth << " channel " << j;
    }
  }
}

TEST(ColourPlan, RampsOnlyWithoutSaturation) {
  struct Case {
    look::Look look;
    bool possible;
  };
  const Case cases[] = {{{0, 0, 0, 0}, true},
                        {{20, -10, 0, 30}, true},
                        {{0, 0, 1, 0}, false},
                        {{0, 0, -30, 0}, false},
                        {{-30, 30, 0, -30}, true}};
  for (const Case& c : cases) {
    const look::ColorMatrix m = look::Matrix(c.look);
    std::optional<ColourPlan> p = PlanRampsOnly(m);
    ASSERT_EQ(p.has_value(), c.possible) << c.look.Saturation;
    if (!p) continue;
    for (const auto& in : {std::array<double, 3>{0.25, 0.5, 0.75}, std::array<double, 3>{1, 0, 0.6}}) {
      const auto want = byMatrix(m, in);
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(std::clamp(p->Gain[j] * in[j] + p->Offset[j], 0.0, 1.0), want[j], 1e-12);
    }
  }
}

TEST(ColourPlan, RampFollowsTheBaseRamp) {
  std::vector<std::uint16_t> identity(256);
  for (std::size_t k = 0; k < identity.size(); ++k) identity[k] = static_cast<std::uint16_t>(k * 65535 / 255);
  // Unchanged by the identity.
  EXPECT_EQ(BuildRamp(identity, 1.0, 0.0), identity);
  // A half-brightness base (a night light, say) stays under the look.
  std::vector<std::uint16_t> half(256);
  for (std::size_t k = 0; k < half.size(); ++k) half[k] = static_cast<std::uint16_t>(k * 128);
  const std::vector<std::uint16_t> lifted = BuildRamp(half, 1.0, 0.1);
  EXPECT_EQ(lifted[0], 3264);  // 0.1 lies halfway between entries 25 and 26
  EXPECT_EQ(lifted[255], half[255]);
  // Offsets and gains clamp at both ends.
  const std::vector<std::uint16_t> dark = BuildRamp(identity, 1.0, -2.0);
  EXPECT_EQ(dark.front(), 0);
  EXPECT_EQ(dark.back(), 0);
  const std::vector<std::uint16_t> bright = BuildRamp(identity, 3.0, 0.0);
  EXPECT_EQ(bright[85], 65535);
  EXPECT_EQ(bright[255], 65535);
  EXPECT_NEAR(bright[40], 120.0 / 255 * 65535, 1.0);
  EXPECT_TRUE(BuildRamp(std::vector<std::uint16_t>{}, 1, 0).empty());
}

TEST(ColourPlan, CtmWordsAreSignMagnitudeLowWordFirst) {
  const std::array<double, 9> ctm{1.0, -0.5, 0.25, 0, -0.0, 2.75, -1.125, 0.1, 1e-9};
  const std::array<std::uint32_t, 18> w = CtmWords(ctm);
  EXPECT_EQ(w[0], 0u);  // 1.0 = 0x1'00000000
  EXPECT_EQ(w[1], 1u);
  EXPECT_EQ(w[2], 0x80000000u);  // -0.5: magnitude 0x80000000, sign in the high word
  EXPECT_EQ(w[3], 0x80000000u);
  EXPECT_EQ(w[4], 0x40000000u);
  EXPECT_EQ(w[5], 0u);
  EXPECT_EQ(w[8], 0u);  // -0.0 has no sign bit
  EXPECT_EQ(w[9], 0u);
  EXPECT_EQ(w[11], 2u);
  const std::array<double, 9> back = CtmFromWords(w);
  for (std::size_t i = 0; i < 9; ++i) EXPECT_NEAR(back[i], ctm[i], 1.0 / 4294967296.0) << i;
}

TEST(SavedColours, TextRoundTripsAndDamageIsRefused) {
  std::vector<SavedCrtc> saved(2);
  saved[0].Crtc = 63;
  saved[0].Red = {0, 1000, 65535};
  saved[0].Green = {5, 6, 7};
  saved[0].Blue = {65535, 0, 1};
  saved[0].Ctm.push_back({71, CtmWords({1, 0, 0, 0, 1, 0, 0, 0, 1})});
  saved[1].Crtc = 64;
  saved[1].Red = saved[1].Green = saved[1].Blue = {9};
  const std::string text = SavedText(saved);
  std::optional<std::vector<SavedCrtc>> back = ParseSaved(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, saved);

  const std::string damaged[] = {
      "",
      "other header\n",
      text.substr(0, text.size() / 2),
      "kivra-screen-colour 1\ncrtc 5 2\nr 0 1\ng 0 1\nb 0\nend\n",                // a short ramp
      "kivra-screen-colour 1\ncrtc 5 1\nr 10000\ng 0\nb 0\nend\n",                // beyond 16 bits
      "kivra-screen-colour 1\ncrtc 5 1\nr 0\ng 0\nb 0\n",                         // no end line
      "kivra-screen-colour 1\nctm 7 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\nend\n",  // a matrix before any CRTC
      "kivra-screen-colour 1\ncrtc 5 1\nr zz\ng 0\nb 0\nend\n",
  };
  for (const std::string& d : damaged) EXPECT_FALSE(ParseSaved(d)) << d;
}

TEST(MiniBar, LayoutAtScales) {
  struct Case {
    double scale;
    MiniLayout want;
  };
  const Case cases[] = {{1.0, {180, 40, 60, 2, 15}}, {1.5, {270, 60, 90, 3, 22}}, {1.25, {225, 50, 75, 2, 18}}};
  for (const Case& c : cases) {
    MiniLayout l = MiniLayoutFor(c.scale);
    EXPECT_EQ(l.W, c.want.W);
    EXPECT_EQ(l.H, c.want.H);
    EXPECT_EQ(l.Unit, c.want.Unit);
    EXPECT_EQ(l.Inset, c.want.Inset);
    EXPECT_EQ(l.Font, c.want.Font);
  }
  EXPECT_DOUBLE_EQ(MiniScaleForDpi(144), 1.5);
  EXPECT_DOUBLE_EQ(MiniScaleForDpi(72), 1.0);
  EXPECT_EQ(XftDpi("Xft.antialias:\t1\nXft.dpi:\t120\nXft.hinting:\t1\n"), 120.0);
  EXPECT_EQ(XftDpi("Xft.dpi: 96.5"), 96.5);
  EXPECT_FALSE(XftDpi("Xcursor.size: 24\n"));
  EXPECT_FALSE(XftDpi("Xft.dpi:\tabc\n"));
  EXPECT_FALSE(XftDpi("Xft.dpi:\t-5\n"));
}

TEST(MiniBar, PlacementBesideTheGame) {
  const MiniRect monitor{0, 0, 1920, 1080};
  struct Case {
    MiniRect game;
    int w, h;
    std::optional<std::pair<std::int64_t, std::int64_t>> want;
  };
  const Case cases[] = {
      {{100, 100, 1380, 820}, 180, 40, std::pair<std::int64_t, std::int64_t>{1385, 108}},   // right of it
      {{0, 0, 1920, 1080}, 180, 40, std::pair<std::int64_t, std::int64_t>{1732, 8}},        // inside, full screen
      {{1800, 200, 1920, 900}, 180, 40, std::pair<std::int64_t, std::int64_t>{1740, 155}},  // above
      {{1800, 0, 1920, 900}, 180, 40, std::pair<std::int64_t, std::int64_t>{1740, 905}},    // below
      {{1800, 0, 1920, 1080}, 180, 40, std::pair<std::int64_t, std::int64_t>{1615, 8}},     // left
      {{0, 0, 100, 30}, 1900, 1070, std::nullopt},                                          // no room anywhere
  };
  for (const Case& c : cases)
    EXPECT_EQ(MiniPlacement(c.w, c.h, c.game, monitor), c.want) << c.game.L << "," << c.game.T;
}

TEST(MiniBar, ClicksAndButtons) {
  const MiniLayout l = MiniLayoutFor(1.0);
  struct Case {
    int x;
    bool recording, stopping;
    std::string_view want;
  };
  const Case cases[] = {{0, false, false, "mini:photo"},
                        {59, false, false, "mini:photo"},
                        {60, false, false, "mini:video"},
                        {119, false, false, "mini:video"},
                        {120, false, false, "mini:menu"},
                        {179, false, false, "mini:menu"},
                        {180, false, false, ""},
                        {-1, false, false, ""},
                        {10, true, false, "mini:stop"},
                        {100, true, false, "mini:stop"},
                        {150, true, false, "mini:menu"},
                        {10, true, true, ""},
                        {119, true, true, ""},
                        {120, true, true, "mini:menu"}};
  for (const Case& c : cases) EXPECT_EQ(MiniAction(c.x, l, c.recording, c.stopping), c.want) << c.x;
  std::vector<MiniButton> normal = MiniButtons(l, false, false);
  ASSERT_EQ(normal.size(), 3u);
  EXPECT_EQ(normal[1].Label, "อัด");
  EXPECT_EQ(normal[2].Right, 180);
  std::vector<MiniButton> stopping = MiniButtons(l, true, true);
  ASSERT_EQ(stopping.size(), 2u);
  EXPECT_EQ(stopping[0].Label, "กำลังบันทึก...");
  EXPECT_EQ(stopping[0].Right, 120);
}

TEST(GameNames, ExecutableAndWindowClass) {
  struct Case {
    std::string_view exe;
    bool game;
  };
  const Case exes[] = {{"/home/u/.wine/drive_c/Roblox/RobloxPlayerBeta.exe", true},
                       {"robloxplayerbeta.exe", true},
                       {"/x/ROBLOXPLAYERBETA.EXE", true},
                       {"/x/RobloxStudioBeta.exe", false},
                       {"/x/RobloxPlayerLauncher.exe", false},
                       {"/x/robloxplayerbeta.exe.bak", false},
                       {"", false}};
  for (const Case& c : exes) EXPECT_EQ(IsGameExe(c.exe), c.game) << c.exe;
  EXPECT_TRUE(IsGameClass("robloxplayerbeta.exe", "robloxplayerbeta.exe"));
  EXPECT_TRUE(IsGameClass("RobloxPlayerBeta.exe", "Wine"));
  EXPECT_TRUE(IsGameClass("x", "com.roblox.client"));
  EXPECT_TRUE(IsGameClass("waydroid.com.roblox.client", ""));
  EXPECT_FALSE(IsGameClass("robloxstudiobeta.exe", "robloxstudiobeta.exe"));
  EXPECT_FALSE(IsGameClass("", ""));
}

TEST(Pixels, PackedFormatsToRGB) {
  // One pixel (200, 100, 50) in several layouts.
  struct Case {
    PixelFormat f;
    std::vector<std::uint8_t> bytes;
    std::array<std::uint8_t, 3> want;
  };
  const Case cases[] = {
      {{0xff0000, 0xff00, 0xff, 4, false}, {50, 100, 200, 0}, {200, 100, 50}},             // BGRX, the common one
      {{0xff0000, 0xff00, 0xff, 4, true}, {0, 200, 100, 50}, {200, 100, 50}},              // XRGB, big-endian
      {{0xff, 0xff00, 0xff0000, 4, false}, {200, 100, 50, 255}, {200, 100, 50}},           // RGBX
      {{0x3ff00000, 0xffc00, 0x3ff, 4, false}, {0xc8, 0x40, 0x06, 0x32}, {200, 100, 50}},  // 10 bits a channel
      {{0xff0000, 0xff00, 0xff, 3, false}, {50, 100, 200}, {200, 100, 50}},                // packed 24-bit
      {{0xf800, 0x7e0, 0x1f, 2, false}, {0x26, 0xcb}, {206, 101, 49}},                     // 5-6-5
  };
  for (const Case& c : cases) {
    std::uint8_t out[3] = {};
    PackedToRGB(c.bytes.data(), c.bytes.size(), 1, 1, c.f, out, 3);
    EXPECT_EQ(out[0], c.want[0]);
    EXPECT_EQ(out[1], c.want[1]);
    EXPECT_EQ(out[2], c.want[2]);
  }
}

TEST(Pixels, OverlayPremultiplies) {
  img::Layer l = img::NewLayer(3, 1);
  const std::uint8_t px[12] = {255, 128, 0, 128, 10, 20, 30, 0, 255, 255, 255, 255};
  std::copy(px, px + 12, l.Pix.begin());
  std::uint8_t out[12] = {};
  PremultiplyToBGRA(l, out);
  const std::uint8_t want[12] = {0, 64, 128, 128, 0, 0, 0, 0, 255, 255, 255, 255};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(out[i], want[i]) << i;
}

// Whole rows, wide enough for every vector path and with odd widths for
// their tails (the 64-pixel blocks, 16-pixel masked steps and 8-pixel steps
// and what is left after them), against the per-pixel definition, on each
// vector path.
TEST(Pixels, WideRowsMatchThePixelDefinition) {
  testing::forEachVectorPath([](const char* path) {
    for (int w : {1, 5, 8, 9, 11, 12, 15, 16, 17, 37, 63, 64, 65, 79, 80, 127, 128, 143, 1920}) {
      const int h = 3;
      const std::size_t stride = static_cast<std::size_t>(w) * 4 + 8;  // padded rows
      std::vector<std::uint8_t> src(stride * h);
      for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(i * 37 + i / 251);
      // Output rows with a gap between them: nothing may be written there.
      const std::size_t outStride = static_cast<std::size_t>(w) * 3 + 5;
      std::vector<std::uint8_t> out(outStride * h, 0xAB);
      PackedToRGB(src.data(), stride, w, h, PixelFormat{0xff0000, 0xff00, 0xff, 4, false}, out.data(), outStride);
      int wrong = 0, outside = 0;
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
          for (int c = 0; c < 3; ++c)
            if (out[y * outStride + x * 3 + c] != src[y * stride + x * 4 + (2 - c)]) ++wrong;
        for (std::size_t i = static_cast<std::size_t>(w) * 3; i < outStride; ++i)
          if (out[y * outStride + i] != 0xAB) ++outside;
      }
      EXPECT_EQ(wrong, 0) << path << " width " << w;
      EXPECT_EQ(outside, 0) << path << ": wrote past a row of width " << w;
    }
    // Every colour with every alpha.
    img::Layer l = img::NewLayer(256, 256);
    for (int a = 0; a < 256; ++a)
      for (int c = 0; c < 256; ++c) {
        std::uint8_t* px = &l.Pix[(static_cast<std::size_t>(a) * 256 + c) * 4];
        px[0] = static_cast<std::uint8_t>(c);
        px[1] = static_cast<std::uint8_t>(255 - c);
        px[2] = static_cast<std::uint8_t>(c ^ 0x5a);
        px[3] = static_cast<std::uint8_t>(a);
      }
    auto premultiplied = [](const std::uint8_t* in, const std::uint8_t* got) {
      const unsigned a = in[3];
      return got[0] == (in[2] * a + 127) / 255 && got[1] == (in[1] * a + 127) / 255 &&
             got[2] == (in[0] * a + 127) / 255 && got[3] == a;
    };
    std::vector<std::uint8_t> out(l.Pix.size());
    PremultiplyToBGRA(l, out.data());
    int wrong = 0;
    for (std::size_t i = 0; i < out.size(); i += 4)
      if (!premultiplied(&l.Pix[i], &out[i])) ++wrong;
    EXPECT_EQ(wrong, 0) << path;
    // A frame large enough to go to memory past the cache, into an aligned
    // destination as the shared-memory surfaces are.
    img::Layer frame = img::NewLayer(1024, 300);
    for (std::size_t i = 0; i < frame.Pix.size(); ++i) frame.Pix[i] = static_cast<std::uint8_t>(i * 7 + i / 1021);
    std::vector<std::uint8_t> store(frame.Pix.size() + 64);
    std::uint8_t* aligned = store.data() + (64 - reinterpret_cast<std::uintptr_t>(store.data()) % 64) % 64;
    PremultiplyToBGRA(frame, aligned);
    wrong = 0;
    for (std::size_t i = 0; i < frame.Pix.size(); i += 4)
      if (!premultiplied(&frame.Pix[i], &aligned[i])) ++wrong;
    EXPECT_EQ(wrong, 0) << path << " on a whole frame";
    // Layers of every size up to a few vector steps: the tails, and nothing
    // written after the last pixel.
    for (int n = 1; n <= 40; ++n) {
      img::Layer small{n, 1, img::Bytes(l.Pix.begin() + 1000 * 4, l.Pix.begin() + (1000 + n) * 4)};
      std::vector<std::uint8_t> got(static_cast<std::size_t>(n) * 4 + 64, 0xCD);
      PremultiplyToBGRA(small, got.data());
      int bad = 0;
      for (int i = 0; i < n; ++i)
        if (!premultiplied(&small.Pix[static_cast<std::size_t>(i) * 4], &got[static_cast<std::size_t>(i) * 4])) ++bad;
      for (std::size_t i = static_cast<std::size_t>(n) * 4; i < got.size(); ++i)
        if (got[i] != 0xCD) ++bad;
      EXPECT_EQ(bad, 0) << path << " with " << n << " pixels";
    }
  });
}

TEST(Hotkeys, TableAndLabels) {
  ASSERT_EQ(HotkeyTable.size(), HotkeyEvents.size());
  for (std::size_t i = 0; i < HotkeyTable.size(); ++i) EXPECT_EQ(HotkeyTable[i].Event, HotkeyEvents[i]);
  EXPECT_EQ(HotkeyLabel("F9", true), "Ctrl+Alt+F9");
  EXPECT_EQ(HotkeyLabel("F9", false), "Ctrl+Alt+Shift+F9");
  EXPECT_EQ(DefaultHotkeyName("reset"), "Ctrl+Alt+F11");
  EXPECT_EQ(DefaultHotkeyName("nothing"), "");
}

}  // namespace
}  // namespace kivra::x11
