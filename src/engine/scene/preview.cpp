// The test card and the preview pictures drawn on it.
#include "engine/scene/preview.hpp"

#include "engine/core/base64.hpp"
#include "engine/core/numeric.hpp"
#include "engine/img/image_file.hpp"
#include "engine/scene/composition.hpp"

namespace kivra::scene {

namespace {

constexpr img::RGBA hex(std::uint32_t rgb) {
  return {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8), static_cast<std::uint8_t>(rgb),
          255};
}

// Real coordinates become pixel positions by truncation toward zero.
int px(double v) { return static_cast<int>(v); }

}  // namespace

img::RGB testCard(int width, int height) {
  img::Layer card = img::NewLayer(width, height);
  const double w = width, h = height;
  card.Fill(hex(0x1b2d40));                                                                              // sky
  card.Rect(0, px(0.65 * h), width - 1, height - 1, hex(0x293943));                                      // ground
  card.Ellipse(px(0.13 * w), px(0.10 * h), px(0.28 * w), px(0.36 * h), hex(0xf5c473), std::nullopt, 0);  // sun
  auto figure = [&](double t, double u, img::RGBA c) {
    card.Ellipse(px((t - 0.06) * w), px((u - 0.12) * h), px((t + 0.06) * w), px((u + 0.12) * h), c, std::nullopt, 0);
    card.Rect(px((t - 0.08) * w), px((u + 0.13) * h), px((t + 0.08) * w), px((u + 0.58) * h), c);
  };
  figure(0.34, 0.25, hex(0x55a1cf));
  figure(0.63, 0.32, hex(0xd07da4));
  const img::RGBA white{255, 255, 255, 255};
  card.Rect(4, 4, 5, 12, white);  // L
  card.Rect(4, 11, 9, 12, white);
  const int W = width;
  card.Rect(W - 10, 4, W - 9, 12, white);  // R
  card.Rect(W - 10, 4, W - 5, 5, white);
  card.Rect(W - 10, 8, W - 5, 9, white);
  card.Rect(W - 6, 4, W - 5, 8, white);
  card.Rect(W - 7, 10, W - 6, 12, white);
  img::RGB out = img::NewRGB(width, height);
  for (std::size_t i = 0, n = static_cast<std::size_t>(width) * height; i < n; ++i)
    for (int c = 0; c < 3; ++c) out.Pix[3 * i + c] = card.Pix[4 * i + c];
  return out;
}

Result<std::string> dataURL(const img::RGB& image) {
  auto png = img::EncodePNG(image.ToLayer());
  if (!png) return fail(png.error());
  return "data:image/png;base64," + Base64(*png);
}

std::pair<int, int> previewSize(std::int64_t width, std::int64_t height) {
  return {static_cast<int>(clampI(width, PreviewMinW, PreviewMaxW)),
          static_cast<int>(clampI(height, PreviewMinH, PreviewMaxH))};
}

img::RGB drawEffectsPreview(int width, int height, const Scene& current) {
  Scene s = DefaultScene();
  s.Effects = current.Effects;
  return CompositeScene(testCard(width, height), 0, s);
}

img::RGB drawScenePreview(int width, int height, double t, const Scene& current) {
  return CompositeScene(testCard(width, height), t, current);
}

img::RGB drawPicturePreview(int width, int height, const Scene& current) {
  img::RGB image = img::NewRGB(width, height);
  image.Fill({0x1a, 0x2f, 0x42});
  if (current.Picture.Enabled()) {
    Scene only = DefaultScene();
    only.Strength = only.Amount = 0;
    only.Picture = current.Picture;
    image.Over(SceneLayer(width, height, LayerOver::LiveGame, 0, only), 0, 0);
  }
  return image;
}

void centrePictureAt(Picture& picture, double x, double y, std::int64_t width, std::int64_t height) {
  Placement b = picture.Bounds(width, height);
  if (b.W < width)
    picture.X = clampI(pyRound((x - static_cast<double>(b.W) / 2) * 100 / static_cast<double>(width - b.W)), 0, 100);
  if (b.H < height)
    picture.Y = clampI(pyRound((y - static_cast<double>(b.H) / 2) * 100 / static_cast<double>(height - b.H)), 0, 100);
}

}  // namespace kivra::scene
