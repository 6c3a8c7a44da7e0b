#include <gtest/gtest.h>

#include <vector>

#include "engine/img/buffers.hpp"
#include "platform/windows/win32/game_window.hpp"
#include "platform/windows/win32/mini_bar.hpp"
#include "platform/windows/win32/overlay.hpp"

namespace kivra::win32 {
namespace {

TEST(MiniLayout, SizesAtEachScale) {
  struct Case {
    double scale;
    MiniLayout want;
  };
  const Case cases[] = {
      {1.0, {180, 40, 60, 2, -15}},   {1.25, {225, 50, 75, 2, -18}}, {1.5, {270, 60, 90, 3, -22}},
      {1.75, {315, 70, 105, 3, -26}}, {2.0, {360, 80, 120, 4, -30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    MiniLayout l = MiniLayoutAt(c.scale);
    EXPECT_EQ(l.W, c.want.W);
    EXPECT_EQ(l.H, c.want.H);
    EXPECT_EQ(l.Unit, c.want.Unit);
    EXPECT_EQ(l.Inset, c.want.Inset);
    EXPECT_EQ(l.FontHeight, c.want.FontHeight);
  }
}

TEST(MiniLayout, ButtonsOfEachMode) {
  MiniLayout l = MiniLayoutAt(1.5);
  std::vector<MiniButton> normal = MiniButtons(l, false, false);
  ASSERT_EQ(normal.size(), 3u);
  EXPECT_EQ(normal[0].Right, 90);
  EXPECT_EQ(normal[1].Left, 90);
  EXPECT_EQ(normal[1].Right, 180);
  EXPECT_EQ(normal[2].Right, 270);
  EXPECT_EQ(normal[0].Label, "แคป");
  EXPECT_EQ(normal[1].Label, "อัด");
  EXPECT_EQ(normal[2].Label, "เมนู");
  EXPECT_EQ(normal[0].Colour, (std::array<std::uint8_t, 3>{40, 118, 170}));
  EXPECT_EQ(normal[1].Colour, (std::array<std::uint8_t, 3>{103, 37, 50}));
  EXPECT_EQ(normal[2].Colour, (std::array<std::uint8_t, 3>{35, 55, 77}));
  std::vector<MiniButton> recording = MiniButtons(l, true, false);
  ASSERT_EQ(recording.size(), 2u);
  EXPECT_EQ(recording[0].Right, 180);
  EXPECT_EQ(recording[0].Label, "■ หยุดอัด");
  EXPECT_EQ(recording[0].Colour, (std::array<std::uint8_t, 3>{205, 45, 65}));
  std::vector<MiniButton> stopping = MiniButtons(l, true, true);
  ASSERT_EQ(stopping.size(), 2u);
  EXPECT_EQ(stopping[0].Label, "กำลังบันทึก...");
  EXPECT_EQ(stopping[0].Colour, (std::array<std::uint8_t, 3>{100, 42, 52}));
  EXPECT_EQ(stopping[1].Label, "เมนู");
}

TEST(MiniPlacement, CandidatesInOrderThenInsideTheGame) {
  const Rect monitor{0, 0, 1920, 1080};
  struct Case {
    const char* what;
    Rect game;
    std::int64_t w, h;
    std::optional<Place> want;
  };
  const Case cases[] = {
      {"right of the game", {100, 100, 1380, 820}, 180, 40, Place{1385, 108}},
      {"above, right-aligned", {1000, 100, 1900, 820}, 180, 40, Place{1720, 55}},
      {"below, right-aligned", {1000, 0, 1900, 820}, 180, 40, Place{1720, 825}},
      {"left of the game", {400, 0, 1900, 1080}, 180, 40, Place{215, 8}},
      {"full screen: inside the top-right corner", {0, 0, 1920, 1080}, 180, 40, Place{1732, 8}},
      {"game larger than the monitor", {-50, -50, 1970, 1130}, 180, 40, Place{1732, 8}},
      {"game smaller than the bar, no room outside", {0, 0, 1920, 1080}, 1921, 40, std::nullopt},
      {"1.5 scale right of the game", {100, 100, 1380, 820}, 270, 60, Place{1385, 108}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(MiniPlacement(c.w, c.h, c.game, monitor), c.want);
  }
  // A small game in a corner of a small monitor, the bar larger than what
  // is left anywhere: no place.
  EXPECT_EQ(MiniPlacement(180, 40, Rect{0, 0, 100, 30}, Rect{0, 0, 120, 60}), std::nullopt);
}

TEST(MiniAction, ClicksByModeAndPosition) {
  struct Case {
    int x;
    double scale;
    bool recording, stopping;
    std::string_view want;
  };
  const Case cases[] = {
      {0, 1, false, false, "mini:photo"},
      {59, 1, false, false, "mini:photo"},
      {60, 1, false, false, "mini:video"},
      {119, 1, false, false, "mini:video"},
      {120, 1, false, false, "mini:menu"},
      {179, 1, false, false, "mini:menu"},
      {10, 1, true, false, "mini:stop"},
      {119, 1, true, false, "mini:stop"},
      {120, 1, true, false, "mini:menu"},
      {10, 1, true, true, ""},
      {119, 1, true, true, ""},
      {150, 1, true, true, "mini:menu"},
      {89, 1.5, false, false, "mini:photo"},
      {90, 1.5, false, false, "mini:video"},
      {180, 1.5, false, false, "mini:menu"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "x " << c.x << " scale " << c.scale << " rec " << c.recording << " stop "
                                    << c.stopping);
    EXPECT_EQ(MiniAction(c.x, c.scale, c.recording, c.stopping), c.want);
  }
}

TEST(OverlayPixels, PremultipliedBlueGreenRedAlpha) {
  img::Layer layer;
  // Five pixels: four in one vector step, the fifth in the tail.
  layer.W = 5;
  layer.H = 1;
  layer.Pix = {255, 128, 0, 128, 10, 20, 30, 0, 200, 100, 50, 255, 255, 255, 255, 1, 255, 128, 0, 128};
  std::vector<std::uint8_t> out(20);
  PremultiplyToBGRA(layer, out.data());
  const std::vector<std::uint8_t> want = {0, 64, 128, 128, 0, 0, 0, 0, 50, 100, 200, 255, 1, 1, 1, 1, 0, 64, 128, 128};
  EXPECT_EQ(out, want);
}

}  // namespace
}  // namespace kivra::win32

namespace kivra::win32 {
namespace {

TEST(OverlayPixels, EveryColourAndAlphaPairIsRoundedAsByDivision) {
  // Pixel (c, a) carries red c, green 255 − c, blue c / 2 at alpha a.
  img::Layer layer;
  layer.W = 256;
  layer.H = 256;
  layer.Pix.resize(256 * 256 * 4);
  for (int a = 0; a < 256; ++a)
    for (int c = 0; c < 256; ++c) {
      std::uint8_t* p = layer.Pix.data() + (a * 256 + c) * 4;
      p[0] = static_cast<std::uint8_t>(c);
      p[1] = static_cast<std::uint8_t>(255 - c);
      p[2] = static_cast<std::uint8_t>(c / 2);
      p[3] = static_cast<std::uint8_t>(a);
    }
  std::vector<std::uint8_t> out(layer.Pix.size());
  PremultiplyToBGRA(layer, out.data());
  int wrong = 0;
  for (int a = 0; a < 256; ++a)
    for (int c = 0; c < 256; ++c) {
      const std::uint8_t* q = out.data() + (a * 256 + c) * 4;
      wrong += q[0] != (c / 2 * a + 127) / 255;
      wrong += q[1] != ((255 - c) * a + 127) / 255;
      wrong += q[2] != (c * a + 127) / 255;
      wrong += q[3] != a;
    }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace kivra::win32

namespace kivra::win32 {
namespace {

TEST(GrabPixels, BlueGreenRedToRedGreenBlueAtEveryLength) {
  // Lengths around the four-pixel steps and the spare bytes the vector
  // store needs at the end.
  for (std::size_t n : {0u, 1u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 33u}) {
    SCOPED_TRACE(n);
    std::vector<std::uint8_t> src(n * 4);
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(i * 13 + 5);
    // One byte past the end must stay untouched.
    std::vector<std::uint8_t> dst(n * 3 + 1, 0xEE);
    BGRXToRGB(src.data(), n, dst.data());
    int wrong = 0;
    for (std::size_t i = 0; i < n; ++i) {
      wrong += dst[3 * i] != src[4 * i + 2];
      wrong += dst[3 * i + 1] != src[4 * i + 1];
      wrong += dst[3 * i + 2] != src[4 * i];
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(dst[n * 3], 0xEE);
  }
}

}  // namespace
}  // namespace kivra::win32
