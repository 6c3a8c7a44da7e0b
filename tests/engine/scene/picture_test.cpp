/*
 * Exercises how a picture is read, turned, placed and drawn, on tiny images built in memory so
 * that each expected number can be worked out by hand. Hand-assembled JPEG bytes go to the
 * orientation reader, and a layer with numbered pixels goes through the turns. Single-colour
 * assets then drive the placement, the cache of prepared layers and the final drawing. That cache
 * outlives a single call, so its test empties it before counting entries.
 */
#include "engine/scene/picture.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kivra::scene {
namespace {

using ByteVec = std::vector<std::uint8_t>;

// A JPEG start with one APP1 Exif segment holding a TIFF directory of the
// given entries (tag, value), in either byte order, then a start of scan.
ByteVec exifJpeg(bool little, const std::vector<std::pair<unsigned, unsigned>>& entries) {
  // The TIFF part is built on its own first, because the segment length written ahead of it
  // depends on its size.
  ByteVec tiff;
  auto u16 = [&](ByteVec& v, unsigned x) {
    if (little)
      v.insert(v.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x >> 8)});
    else
      v.insert(v.end(), {static_cast<std::uint8_t>(x >> 8), static_cast<std::uint8_t>(x)});
  };
  // Each half goes through u16, so the order of the halves and the order of the bytes within them
  // both follow the flag.
  auto u32 = [&](ByteVec& v, unsigned x) {
    if (little)
      u16(v, x & 0xFFFF), u16(v, x >> 16);
    else
      u16(v, x >> 16), u16(v, x & 0xFFFF);
  };
  ByteVec order = little ? ByteVec{'I', 'I'} : ByteVec{'M', 'M'};
  tiff.insert(tiff.end(), order.begin(), order.end());
  u16(tiff, 42);
  // Offsets count from the start of the TIFF data: 2 bytes of order, 2 of magic and 4 of offset
  // put the directory at 8.
  u32(tiff, 8);
  u16(tiff, static_cast<unsigned>(entries.size()));
  for (auto [tag, value] : entries) {
    u16(tiff, tag);
    u16(tiff, 3);  // SHORT
    u32(tiff, 1);
    // A SHORT fills the first two bytes of the four-byte value field in either byte order. Writing
    // it with u32 would put it in the wrong half for big-endian.
    u16(tiff, value);
    u16(tiff, 0);
  }
  ByteVec seg = {'E', 'x', 'i', 'f', 0, 0};
  seg.insert(seg.end(), tiff.begin(), tiff.end());
  // A segment length counts its own two bytes but not the marker. One entry gives 6 + 22 + 2 = 30.
  std::size_t len = seg.size() + 2;
  ByteVec out = {0xFF, 0xD8,
                 // an APP0 segment first, skipped by its length
                 0xFF, 0xE0, 0x00, 0x06, 'J', 'F', 'I', 'F', 0xFF, 0xE1, static_cast<std::uint8_t>(len >> 8),
                 static_cast<std::uint8_t>(len)};
  for (std::uint8_t b : seg) out.push_back(b);  // (insert trips a GCC 12 -Warray-bounds false positive)
  out.insert(out.end(), {0xFF, 0xDA, 0x00, 0x02, 0x00, 0x00});
  return out;
}

// Tag 0x0112 holds the orientation. Input that lacks it or is malformed must give 1, which means
// already upright.
TEST(Picture, JpegOrientationReadsTheExifTag) {
  struct Case {
    const char* what;
    ByteVec data;
    int want;
  } cases[] = {
      {"little-endian 6", exifJpeg(true, {{0x0100, 4000}, {0x0112, 6}}), 6},
      {"big-endian 8", exifJpeg(false, {{0x0112, 8}}), 8},
      {"no orientation entry", exifJpeg(true, {{0x0100, 4000}}), 1},
      {"no segments", {0xFF, 0xD8, 0xFF, 0xD9}, 1},
      {"not a marker", {0xFF, 0xD8, 0x00, 0xE1, 0x00, 0x20, 0, 0}, 1},
      {"length 1", {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x01, 0, 0, 0}, 1},
      {"segment past the end", {0xFF, 0xD8, 0xFF, 0xE1, 0x40, 0x00, 'E', 'x', 'i', 'f', 0, 0}, 1},
      {"scan before Exif", {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0xFF, 0xE1, 0, 2, 0}, 1},
      {"empty", {}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(jpegOrientation(c.data), c.want) << c.what;

  // An entry count that runs past the data (the low byte of the count sits at
  // byte 28: 2 SOI + 8 APP0 + 4 APP1 head + 6 "Exif" + 8 into the TIFF data),
  // and a directory offset past it.
  ByteVec longCount = exifJpeg(true, {{0x0112, 3}});
  // The count becomes 48, while the data holds a single 12-byte entry.
  longCount[28] = 0x30;
  EXPECT_EQ(jpegOrientation(longCount), 3) << "the orientation entry comes first and fits";
  ByteVec badDir = exifJpeg(true, {{0x0100, 1}});
  badDir[28] = 0x30;
  EXPECT_EQ(jpegOrientation(badDir), 1) << "an entry that does not fit ends the search";
  ByteVec farDir = exifJpeg(false, {{0x0112, 5}});
  // Byte 24 is the high byte of the big-endian directory offset, which becomes 0x7F000008.
  farDir[24] = 0x7F;
  EXPECT_EQ(jpegOrientation(farDir), 1);

  // Every prefix of a valid file is safe to read (the sanitizers check).
  ByteVec full = exifJpeg(false, {{0x0100, 1}, {0x0101, 2}, {0x0112, 7}});
  // Orientation is the last entry, so a cut before it must give 1 and a long enough prefix 7.
  for (std::size_t n = 0; n <= full.size(); ++n) {
    int o = jpegOrientation(std::span(full.data(), n));
    EXPECT_TRUE(o == 1 || o == 7) << n;
  }
}

TEST(Picture, OrientTurnsTheLayerUpright) {
  // 3×2 layer; pixel (x, y) carries the value 10·y + x in its red byte.
  img::Layer l = img::NewLayer(3, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      l.Pix[(y * 3 + x) * 4] = static_cast<std::uint8_t>(10 * y + x), l.Pix[(y * 3 + x) * 4 + 3] = 255;
  auto reds = [](const img::Layer& m) {
    std::vector<int> v;
    for (std::size_t i = 0; i < m.Pix.size(); i += 4) v.push_back(m.Pix[i]);
    return v;
  };
  struct Case {
    int o, w, h;
    std::vector<int> want;
  } cases[] = {
      {1, 3, 2, {0, 1, 2, 10, 11, 12}}, {2, 3, 2, {2, 1, 0, 12, 11, 10}}, {3, 3, 2, {12, 11, 10, 2, 1, 0}},
      {4, 3, 2, {10, 11, 12, 0, 1, 2}}, {5, 2, 3, {0, 10, 1, 11, 2, 12}}, {6, 2, 3, {10, 0, 11, 1, 12, 2}},
      {7, 2, 3, {12, 2, 11, 1, 10, 0}}, {8, 2, 3, {2, 12, 1, 11, 0, 10}}, {9, 3, 2, {0, 1, 2, 10, 11, 12}},
      {0, 3, 2, {0, 1, 2, 10, 11, 12}},
  };
  // Orientations 5 to 8 swap width and height. For 6 the first row is 10, 0: the left column read
  // from the bottom up, a clockwise quarter turn. The values 0 and 9 lie outside 1 to 8 and leave
  // the layer as it is.
  for (const Case& c : cases) {
    img::Layer out = orient(l, c.o);
    EXPECT_EQ(out.W, c.w) << c.o;
    EXPECT_EQ(out.H, c.h) << c.o;
    EXPECT_EQ(reds(out), c.want) << c.o;
  }
}

}  // namespace
}  // namespace kivra::scene

namespace kivra::scene {
namespace {

std::shared_ptr<const PictureAsset> assetOf(int w, int h, std::uint8_t alpha = 255) {
  auto a = std::make_shared<PictureAsset>();
  a->Image = img::NewLayer(w, h);
  for (std::size_t i = 0; i < a->Image.Pix.size(); i += 4)
    a->Image.Pix[i] = 200, a->Image.Pix[i + 1] = 100, a->Image.Pix[i + 2] = 50, a->Image.Pix[i + 3] = alpha;
  a->Name = "test.png";
  // A new id per asset matters to the cache test, where two assets of equal size and opacity must
  // get separate entries.
  a->id = nextAssetID();
  return a;
}

// Width is a percentage of the frame, and X and Y are percentages of the space left over. In the
// first case 25 % of 1920 is 480, leaving 1440 by 600, so x = 0.95·1440 = 1368 and y = 0.05·600 =
// 30. The tall picture would be 7680 high, so it shrinks to 1080 by 270.
TEST(Picture, BoundsPlacesThePictureInTheFreeSpace) {
  struct Case {
    const char* what;
    int iw, ih;
    std::int64_t width, x, y;
    std::int64_t W, H;
    Placement want;
  } cases[] = {
      {"a quarter of the width, top right", 1000, 1000, 25, 95, 5, 1920, 1080, {1368, 30, 480, 480}},
      {"tall picture: the height limit wins", 500, 2000, 100, 50, 50, 1920, 1080, {825, 0, 270, 1080}},
      {"corner at 0,0", 100, 50, 10, 0, 0, 200, 100, {0, 0, 20, 10}},
      {"bottom right", 100, 50, 10, 100, 100, 200, 100, {180, 90, 20, 10}},
      {"width below 1 counts as 1", 100, 100, -4, 0, 0, 1000, 1000, {0, 0, 10, 10}},
      {"never smaller than a pixel", 4000, 10, 5, 0, 0, 30, 30, {0, 0, 2, 1}},
      {"positions clamp into 0..100", 10, 10, 50, 140, -3, 100, 100, {50, 0, 50, 50}},
  };
  for (const Case& c : cases) {
    Picture p;
    p.Asset = assetOf(c.iw, c.ih);
    p.Width = c.width, p.X = c.x, p.Y = c.y;
    EXPECT_EQ(p.Bounds(c.W, c.H), c.want) << c.what;
  }
  EXPECT_EQ(Picture{}.Bounds(100, 100), Placement{}) << "no asset";
}

TEST(Picture, PreparedFadesByOpacityAndKeepsAFewCopies) {
  // The sizes checked below are absolute, so entries left by another test would break them.
  detail::ClearPreparedCache();
  auto a = assetOf(4, 2, 255);
  auto half = prepared(*a, 4, 2, 50);
  for (std::size_t i = 3; i < half->Pix.size(); i += 4) ASSERT_EQ(half->Pix[i], 128) << "255 × 0.5 = 127.5 → 128";
  // Together with the 127.5 above, this rules out rounding halves up, which would give 1 here.
  auto one = assetOf(4, 2, 1);
  auto faded = prepared(*one, 4, 2, 50);
  EXPECT_EQ(faded->Pix[3], 0) << "1 × 0.5 = 0.5 → 0";
  EXPECT_EQ(prepared(*a, 4, 2, 50), half) << "a hit returns the shared layer";
  auto full = prepared(*a, 4, 2, 100);
  EXPECT_EQ(full->Pix, a->Image.Pix) << "same size at full opacity is a copy";
  EXPECT_NE(full.get(), &a->Image);
  // Three entries: the first asset at 50 and at 100, and the second at 50. The repeated call added
  // none.
  EXPECT_EQ(detail::PreparedCacheSize(), 3u);
  EXPECT_EQ(prepared(*a, 8, 4, 100)->W, 8);
  EXPECT_EQ(detail::PreparedCacheSize(), 1u) << "a fourth entry empties the cache first";
}

TEST(Picture, ApplyPictureDrawsOnlyAnEnabledPicture) {
  img::Layer base = img::NewLayer(20, 10);
  Picture p;
  p.Asset = assetOf(10, 10);
  // 25 % of 20 is 5, leaving 15 columns free, so the picture covers x 15 to 19 and y 0 to 4.
  p.Width = 25, p.X = 100, p.Y = 0;  // 5×5 at the top right
  img::Layer drawn = base;
  ApplyPicture(drawn, p);
  // Reads alpha, which is 0 in the blank base and 255 in the asset, so it tells drawn pixels from
  // untouched ones.
  auto px = [&](int x, int y) { return drawn.Pix[(y * 20 + x) * 4 + 3]; };
  EXPECT_EQ(px(15, 0), 255);
  EXPECT_EQ(px(19, 4), 255);
  EXPECT_EQ(px(14, 0), 0);
  EXPECT_EQ(px(15, 5), 0);
  // The unary plus turns each lambda into a plain function pointer, giving the list one element
  // type. Each change is applied alone to a new copy, so any one of them must be enough to stop
  // the drawing.
  for (auto change : {+[](Picture& q) { q.Visible = false; }, +[](Picture& q) { q.Opacity = 0; },
                      +[](Picture& q) { q.Asset = nullptr; }}) {
    Picture q = p;
    change(q);
    img::Layer untouched = base;
    ApplyPicture(untouched, q);
    EXPECT_EQ(untouched, base);
  }
}

}  // namespace
}  // namespace kivra::scene
