#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <filesystem>

#include "engine/core/file.hpp"
#include "engine/img/image_file.hpp"
#include "engine/scene/picture.hpp"
#include "support/scratch_dir.hpp"

namespace kivra::scene {
namespace {

namespace fs = std::filesystem;

class LoadPictureTest : public ::testing::Test {
 protected:
  kivra::test_support::ScratchDir scratch_{"kivra-picture"};
  const fs::path& dir_ = scratch_.path();

  std::string write(const std::string& name, const img::Bytes& data) {
    std::string p = fromPath(dir_ / name);
    EXPECT_TRUE(WriteFileAtomic(p, std::as_bytes(std::span(data.data(), data.size()))));
    return p;
  }
  std::string message(const std::string& path) {
    auto r = LoadPicture(path);
    return r ? "loaded" : r.error().message;
  }
};

img::Bytes png(const img::AnyImage& im) {
  auto r = std::visit([](const auto& x) { return img::EncodePNG(x); }, im);
  EXPECT_TRUE(r);
  return *r;
}

// An IHDR-only PNG: enough for the header checks, nothing to decode.
img::Bytes pngHeaderOnly(std::uint32_t w, std::uint32_t h) {
  img::Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (std::uint32_t v : {w, h})
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
  b.insert(b.end(), {8, 0, 0, 0, 0});
  // CRC of "IHDR" + data is not checked by the header reader's callers here:
  // spng verifies it, so compute it the slow way.
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 12; i < b.size(); ++i) {
    crc ^= b[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc ^= 0xFFFFFFFFu;
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(crc >> s));
  return b;
}

// A baseline JPEG of w by h with an APP1 Exif segment giving the orientation.
img::Bytes jpegWithOrientation(int w, int h, int orientation) {
  img::Bytes pix(static_cast<std::size_t>(w) * h * 3);
  for (std::size_t i = 0; i < pix.size(); ++i) pix[i] = static_cast<std::uint8_t>(i * 7);
  tjhandle tj = tjInitCompress();
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  tjCompress2(tj, pix.data(), w, w * 3, h, TJPF_RGB, &buf, &size, TJSAMP_420, 80, 0);
  img::Bytes jpg(buf, buf + size);
  tjFree(buf);
  tjDestroy(tj);
  // Big-endian TIFF with one entry: tag 0x0112, type SHORT, count 1, value.
  img::Bytes app1 = {0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0,
                     'M',  'M',  0,    42,   0,   0,   0,   8,   0, 1,
                     0x01, 0x12, 0,    3,    0,   0,   0,   1,   0, static_cast<std::uint8_t>(orientation),
                     0,    0,    0,    0,    0,   0};
  jpg.insert(jpg.begin() + 2, app1.begin(), app1.end());
  return jpg;
}

TEST_F(LoadPictureTest, ChecksSizeFormatAndPixelsInOrderWithTheUsersMessages) {
  img::Bytes small = png(img::AnyImage(img::NewRGB(4, 3)));
  img::Bytes exact = small;
  exact.resize(static_cast<std::size_t>(MaxPictureFileBytes), 0);  // trailing bytes after IEND
  img::Bytes over = exact;
  over.push_back(0);
  struct Case {
    const char* name;
    img::Bytes data;
    std::string want;
  } cases[] = {
      {"exact.png", exact, "loaded"},
      {"over.png", over, "ไฟล์รูปใหญ่เกิน 32 MB"},
      {"anim.gif", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}, "เลือกไฟล์ PNG, JPG หรือ WEBP"},
      {"notes.png", {'h', 'e', 'l', 'l', 'o'}, "เลือกไฟล์ PNG, JPG หรือ WEBP"},
      {"huge.png", pngHeaderOnly(24'000'001, 1), "รูปใหญ่เกิน 24 ล้านพิกเซล"},
      {"huge2.png", pngHeaderOnly(6000, 4001), "รูปใหญ่เกิน 24 ล้านพิกเซล"},
      {"broken.png", pngHeaderOnly(600, 400), "เปิดรูปนี้ไม่ได้"},
  };
  for (const Case& c : cases) EXPECT_EQ(message(write(c.name, c.data)), c.want) << c.name;
  std::string missing = message(fromPath(dir_ / "missing.png"));
  EXPECT_NE(missing.find("missing.png"), std::string::npos) << missing;
}

TEST_F(LoadPictureTest, LimitsTheLongerSideAndKeepsTheName) {
  // Exactly 24,000,000 pixels loads and is reduced to 2048 by 1365.
  auto big = LoadPicture(write("big.png", png(img::AnyImage(img::NewGray(6000, 4000)))));
  ASSERT_TRUE(big) << big.error().message;
  EXPECT_EQ((*big)->Image.W, 2048);
  EXPECT_EQ((*big)->Image.H, 1365);
  EXPECT_EQ((*big)->Name, "big.png");
  EXPECT_EQ((*big)->Image.Pix[3], 255) << "opaque sources load with alpha 255";
  // Palette with transparency stays straight alpha.
  img::Layer tl = img::NewLayer(2, 1);
  tl.Pix = {10, 20, 30, 0, 40, 50, 60, 128};
  auto t = LoadPicture(write("t.png", png(img::AnyImage(tl))));
  ASSERT_TRUE(t);
  EXPECT_EQ((*t)->Image, tl);
}

TEST_F(LoadPictureTest, JpegIsTurnedUprightBeforeTheLimit) {
  // 4000 × 300 with orientation 6 stands as 300 × 4000, then 0.512 of that.
  auto r = LoadPicture(write("photo.jpg", jpegWithOrientation(4000, 300, 6)));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ((*r)->Image.W, 153);
  EXPECT_EQ((*r)->Image.H, 2048);
  auto flat = LoadPicture(write("flat.jpg", jpegWithOrientation(40, 30, 1)));
  ASSERT_TRUE(flat);
  EXPECT_EQ((*flat)->Image.W, 40);
}

TEST_F(LoadPictureTest, EveryLoadTakesTheNextID) {
  std::string p = write("a.png", png(img::AnyImage(img::NewRGB(2, 2))));
  auto a = LoadPicture(p), b = LoadPicture(p);
  ASSERT_TRUE(a && b);
  EXPECT_EQ((*b)->id, (*a)->id + 1);
  EXPECT_FALSE(LoadPicture(fromPath(dir_ / "nothing.png")));
  auto c = LoadPicture(p);
  EXPECT_EQ((*c)->id, (*b)->id + 1) << "a failed load takes no id";
}

}  // namespace
}  // namespace kivra::scene
