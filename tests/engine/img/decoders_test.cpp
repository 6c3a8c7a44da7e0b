/*
 * Builds small synthetic images in memory, encodes them as JPEG, WebP or PNG, and checks what
 * ProbeImage, DecodeImage and ToLayer make of the bytes. The pixels come from smooth(), so a
 * decoded image can be compared with its source: lossless WebP byte for byte, JPEG within a
 * tolerance. Cut or overwritten data may decode or fail, but the call has to return, and a cut
 * file that does decode must have pixels.
 */
#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <webp/encode.h>

#include <cstdlib>
#include <random>

#include "engine/img/image_file.hpp"

namespace kivra::img {
namespace {

// With buf null and size 0 TurboJPEG allocates the output itself, so the bytes are copied before
// tjFree releases them. Rows are packed without padding: 40 RGB pixels give a pitch of 120 bytes.
Bytes jpegOf(const Bytes& pix, int w, int h, int format, int subsamp) {
  tjhandle tj = tjInitCompress();
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  int pitch = w * tjPixelSize[format];
  EXPECT_EQ(tjCompress2(tj, pix.data(), w, pitch, h, format, &buf, &size, subsamp, 100, 0), 0);
  Bytes out(buf, buf + size);
  tjFree(buf);
  tjDestroy(tj);
  return out;
}

Bytes webpLossless(const Bytes& pix, int w, int h, bool alpha) {
  std::uint8_t* buf = nullptr;
  std::size_t size = alpha ? WebPEncodeLosslessRGBA(pix.data(), w, h, w * 4, &buf)
                           : WebPEncodeLosslessRGB(pix.data(), w, h, w * 3, &buf);
  Bytes out(buf, buf + size);
  WebPFree(buf);
  return out;
}

// Each channel is a ramp shifted by 50 and wrapped at 256: pixel (2, 1) holds 17, 67, 117 and,
// with a fourth channel, 167.
Bytes smooth(int w, int h, int channels) {
  Bytes p(static_cast<std::size_t>(w) * h * channels);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c)
        p[(static_cast<std::size_t>(y) * w + x) * channels + c] =
            static_cast<std::uint8_t>((x * 7 + y * 3 + c * 50) % 256);
  return p;
}

TEST(Decoders, ProbeReadsFormatAndSizeFromTheHeader) {
  Bytes jpg = jpegOf(smooth(40, 24, 3), 40, 24, TJPF_RGB, TJSAMP_444);
  Bytes webp = webpLossless(smooth(17, 5, 4), 17, 5, true);
  auto png = EncodePNG(NewGray(3, 9));
  // The table below takes the address of *png, so a failed encode has to end the test here.
  ASSERT_TRUE(png);
  struct Case {
    const Bytes* data;
    const char* format;
    int w, h;
  } cases[] = {{&jpg, "jpeg", 40, 24}, {&webp, "webp", 17, 5}, {&*png, "png", 3, 9}};
  for (const Case& c : cases) {
    auto info = ProbeImage(*c.data);
    ASSERT_TRUE(info) << c.format << ": " << info.error().message;
    EXPECT_EQ(info->Format, c.format);
    EXPECT_EQ(info->W, c.w) << c.format;
    EXPECT_EQ(info->H, c.h) << c.format;
  }
  const Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0};
  EXPECT_FALSE(ProbeImage(gif));
  EXPECT_FALSE(DecodeImage(gif));
  EXPECT_FALSE(ProbeImage(Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 2}));  // a JPEG start and nothing else
}

TEST(Decoders, JpegGivesColourOrGrey) {
  Bytes pix = smooth(64, 48, 3);
  auto rgb = DecodeImage(jpegOf(pix, 64, 48, TJPF_RGB, TJSAMP_444));
  ASSERT_TRUE(rgb) << rgb.error().message;
  ASSERT_TRUE(std::holds_alternative<RGB>(*rgb));
  const RGB& im = std::get<RGB>(*rgb);
  ASSERT_EQ(im.Pix.size(), pix.size());
  int worst = 0;
  // The bytes are promoted to int before the subtraction, so 3 - 10 is -7 and counts as 7 instead
  // of wrapping.
  for (std::size_t i = 0; i < pix.size(); ++i) worst = std::max(worst, std::abs(im.Pix[i] - pix[i]));
  EXPECT_LE(worst, 12);  // quality 100, 4:4:4: only the colour transform and DCT rounding

  auto grey = DecodeImage(jpegOf(smooth(9, 7, 1), 9, 7, TJPF_GRAY, TJSAMP_GRAY));
  ASSERT_TRUE(grey);
  EXPECT_TRUE(std::holds_alternative<Gray>(*grey));
}

TEST(Decoders, LosslessWebpIsExactAndKeepsAlpha) {
  // Alpha must not be 0 anywhere, because WebP's simple lossless call may change the colour under
  // it. That would need 7x + 3y = 106, which has no solution for x up to 12 and y up to 10.
  Bytes rgba = smooth(13, 11, 4);
  auto layer = DecodeImage(webpLossless(rgba, 13, 11, true));
  ASSERT_TRUE(layer) << layer.error().message;
  ASSERT_TRUE(std::holds_alternative<Layer>(*layer));
  EXPECT_EQ(std::get<Layer>(*layer).Pix, rgba);

  Bytes rgb = smooth(6, 4, 3);
  auto opaque = DecodeImage(webpLossless(rgb, 6, 4, false));
  ASSERT_TRUE(opaque);
  ASSERT_TRUE(std::holds_alternative<RGB>(*opaque));
  EXPECT_EQ(std::get<RGB>(*opaque).Pix, rgb);
}

TEST(Decoders, PixelLimitAndDamageAreRefusedWithoutCrashing) {
  Bytes jpg = jpegOf(smooth(40, 30, 3), 40, 30, TJPF_RGB, TJSAMP_420);
  Bytes webp = webpLossless(smooth(40, 30, 4), 40, 30, true);
  for (const Bytes* data : {&jpg, &webp}) {
    // 40 × 30 is exactly 1200 pixels: the limit itself is accepted and one less refuses.
    EXPECT_TRUE(DecodeImage(*data, 1200));
    EXPECT_FALSE(DecodeImage(*data, 1199));
    // Every truncation decodes or fails cleanly (sanitizers watch the reads).
    for (std::size_t n = 0; n < data->size(); n += 7) {
      auto r = DecodeImage(std::span(data->data(), n));
      if (r) {
        EXPECT_FALSE(std::visit([](const auto& im) { return im.Pix.empty(); }, *r));
      }
    }
  }
  std::mt19937 rng(3);
  Bytes noisy = jpg;
  for (int k = 0; k < 200; ++k) {
    // The first 20 bytes stay intact, so the data still starts like a JPEG. The damage adds up
    // over the rounds, and the fixed seed repeats the same sequence in each run.
    noisy[20 + rng() % (noisy.size() - 20)] = static_cast<std::uint8_t>(rng());
    (void)DecodeImage(noisy);
  }
}

TEST(Decoders, ToLayerMakesOpaqueRgba) {
  EXPECT_EQ(ToLayer(AnyImage(RGB{1, 1, {1, 2, 3}})).Pix, (Bytes{1, 2, 3, 255}));
  EXPECT_EQ(ToLayer(AnyImage(Gray{2, 1, {5, 6}})).Pix, (Bytes{5, 5, 5, 255, 6, 6, 6, 255}));
}

}  // namespace
}  // namespace kivra::img
