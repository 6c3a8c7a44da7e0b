// The image files are the same bytes on every system: PNG files written
// from the same image, and the pixels decoded from the same JPEG and WebP
// files, match the digests below in the Linux build and in the Windows
// build (run under Wine). A change of the image libraries or of their
// settings shows here first.
#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <webp/encode.h>

#include <random>
#include <string>
#include <string_view>

#include "engine/core/sha256.hpp"
#include "engine/img/image_file.hpp"

namespace kivra::img {
namespace {

// Smooth gradients with noise on top: both the filters and the compressor
// have work to do.
Bytes pattern(int w, int h, int channels, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes p(static_cast<std::size_t>(w) * h * channels);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) {
        int v = (x * (3 + c) + y * (5 - c) + c * 40) % 256;
        if (rng() % 4 == 0) v = static_cast<int>(rng() % 256);
        p[(static_cast<std::size_t>(y) * w + x) * channels + c] = static_cast<std::uint8_t>(v);
      }
  return p;
}

std::string digest(const Bytes& b) {
  return Sha256Hex(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

std::string pixelDigest(const AnyImage& im) {
  return std::visit([](const auto& i) { return std::to_string(i.W) + "x" + std::to_string(i.H) + " " + digest(i.Pix); },
                    im);
}

Bytes jpegOf(const Bytes& pix, int w, int h, int subsamp, int quality) {
  tjhandle tj = tjInitCompress();
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  EXPECT_EQ(tjCompress2(tj, pix.data(), w, w * 3, h, TJPF_RGB, &buf, &size, subsamp, quality, 0), 0);
  Bytes out(buf, buf + size);
  tjFree(buf);
  tjDestroy(tj);
  return out;
}

Bytes webpLossy(const Bytes& pix, int w, int h) {
  std::uint8_t* buf = nullptr;
  std::size_t size = WebPEncodeRGBA(pix.data(), w, h, w * 4, 80, &buf);
  Bytes out(buf, buf + size);
  WebPFree(buf);
  return out;
}

TEST(SameBytes, PngFiles) {
  RGB rgb{257, 131, pattern(257, 131, 3, 1)};
  Gray gray{99, 61, pattern(99, 61, 1, 2)};
  Layer layer{130, 70, pattern(130, 70, 4, 3)};
  auto a = EncodePNG(rgb);
  auto b = EncodePNG(gray);
  auto c = EncodePNG(layer);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(digest(*a), "965652609148c3455faee3e0d6518cf556e8250f8e0403156c76f45ca3bd2209") << "rgb";
  EXPECT_EQ(digest(*b), "061509db87920a978f0b93d01c631d40387490aab48513ef33a4f910eb993d86") << "gray";
  EXPECT_EQ(digest(*c), "4bfc112c823d6b3690a006bc959f13b773d1e6b18a1c3d8ec70924f4891d8ec2") << "layer";
}

TEST(SameBytes, JpegAndWebpDecoding) {
  Bytes rgb = pattern(203, 117, 3, 4);
  // The encoders agree too (the first digest), so both systems decode the
  // very same file.
  struct Case {
    const char* what;
    Bytes file;
    const char* fileDigest;
    const char* pixels;
  };
  const Case cases[] = {
      {"jpeg 4:2:0 q85", jpegOf(rgb, 203, 117, TJSAMP_420, 85),
       "66e60c6293fb32aa0f83cb382be40e43ea5a6c35481542dc2c0e8d3c28b0afb0",
       "203x117 8232cc8106b3cc25a388fb851fd29259fefc59b391686a9fa0438837418f7820"},
      {"jpeg 4:4:4 q95", jpegOf(rgb, 203, 117, TJSAMP_444, 95),
       "2f7275a08f9287f9523626875a3ed38044692fd6d26e9494d26ef6b20bdc5554",
       "203x117 ad7c80d07d9d56b9a3e492abf441e9d7358b82950bebcfbbb69c131c6d698ab0"},
      {"jpeg 4:2:2 q70", jpegOf(rgb, 203, 117, TJSAMP_422, 70),
       "af3607602051ac75ab5a9992c74f6fec198771d8157d680e01098ffd3d145d88",
       "203x117 d688020c9c7552c1bb85511090ef1143d5881ef5bfcbe2b224d37a7fb9634d3d"},
      {"webp lossy", webpLossy(pattern(150, 90, 4, 5), 150, 90),
       "ef587c7edf2c7c24ea91d5fb567a0cbd9367e976dbd50ab0f1df07e511424596",
       "150x90 469d2055c5e7e363f30f246d4dfbd33a299842d5eccaa8cc31c4a3772ecd2c72"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(digest(c.file), c.fileDigest) << "file";
    auto im = DecodeImage(c.file);
    ASSERT_TRUE(im) << im.error().message;
    EXPECT_EQ(pixelDigest(*im), c.pixels) << "pixels";
  }
}

}  // namespace
}  // namespace kivra::img
