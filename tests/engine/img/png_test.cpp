/*
 * Tests PNG encoding, decoding and file access. Round trips use the program's own encoder, while
 * the other formats come from makePNG, which assembles the chunks by hand, so an error shared by
 * encoder and decoder can't hide there. The decoded result is a variant of RGB, Gray and Layer,
 * and as() checks which kind came back before its pixels are compared. The remaining cases cover
 * damaged input, the pixel limit and what is left on disk after a refused write.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <random>

#include "engine/core/file.hpp"
#include "engine/img/image_file.hpp"
#include "support/scratch_dir.hpp"

namespace kivra::img {
namespace {

// A minimal PNG writer, independent of the one under test: any colour type and
// bit depth, rows given already packed, filter 0, optional PLTE and tRNS.
struct RawPNG {
  std::uint32_t w, h;
  std::uint8_t depth, colorType;
  std::vector<std::uint8_t> rows;  // packed scanlines without filter bytes
  std::vector<std::uint8_t> plte = {}, trns = {};
};

// Appends one chunk: big-endian length, four-letter type, data and CRC. The length counts the data
// alone, whereas the CRC covers type and data, which is why start is taken after the length is
// written.
void chunk(Bytes& out, const char* type, const std::vector<std::uint8_t>& data) {
  auto be32 = [&](std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
  };
  be32(static_cast<std::uint32_t>(data.size()));
  std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  be32(static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

Bytes makePNG(const RawPNG& p) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // Width and height are big-endian. The three closing zeros select deflate, the standard filter
  // set and no interlacing.
  std::vector<std::uint8_t> ihdr = {static_cast<std::uint8_t>(p.w >> 24),
                                    static_cast<std::uint8_t>(p.w >> 16),
                                    static_cast<std::uint8_t>(p.w >> 8),
                                    static_cast<std::uint8_t>(p.w),
                                    static_cast<std::uint8_t>(p.h >> 24),
                                    static_cast<std::uint8_t>(p.h >> 16),
                                    static_cast<std::uint8_t>(p.h >> 8),
                                    static_cast<std::uint8_t>(p.h),
                                    p.depth,
                                    p.colorType,
                                    0,
                                    0,
                                    0};
  chunk(out, "IHDR", ihdr);
  // PNG requires the palette before its transparency table, and both before IDAT.
  if (!p.plte.empty()) chunk(out, "PLTE", p.plte);
  if (!p.trns.empty()) chunk(out, "tRNS", p.trns);
  // The row length is derived from the data instead of width and depth: 48 bytes over 4 rows make
  // 12, or four RGB pixels. The rows must therefore divide evenly by h, and h must not be 0.
  std::size_t stride = p.rows.size() / p.h;
  std::vector<std::uint8_t> raw;
  for (std::uint32_t y = 0; y < p.h; ++y) {
    // Every scanline starts with its filter type; 0 means the bytes are stored unfiltered.
    raw.push_back(0);
    raw.insert(raw.end(), p.rows.begin() + y * stride, p.rows.begin() + (y + 1) * stride);
  }
  // n goes in as the buffer's capacity and comes back as the compressed length, so z is trimmed to
  // it before it becomes the chunk's data.
  uLongf n = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> z(n);
  compress(z.data(), &n, raw.data(), static_cast<uLong>(raw.size()));
  z.resize(n);
  chunk(out, "IDAT", z);
  chunk(out, "IEND", {});
  return out;
}

template <class T>
const T& as(const Result<AnyImage>& r) {
  // The returned reference points into r, so callers keep the result in a named variable while
  // they compare.
  EXPECT_TRUE(r) << (r ? "" : r.error().message);
  EXPECT_TRUE(std::holds_alternative<T>(*r));
  return std::get<T>(*r);
}

TEST(PNG, RoundTripKeepsEveryKind) {
  // The fixed seed fills the images with the same bytes in each run.
  std::mt19937 rng(7);
  RGB rgb = NewRGB(33, 17);
  Gray gray = NewGray(5, 9);
  Layer layer = NewLayer(8, 3);
  for (auto* pix : {&rgb.Pix, &gray.Pix, &layer.Pix})
    for (auto& b : *pix) b = static_cast<std::uint8_t>(rng());
  auto check = [](const auto& image) {
    using T = std::decay_t<decltype(image)>;
    auto png = EncodePNG(image);
    ASSERT_TRUE(png);
    auto back = DecodePNG(*png);
    EXPECT_EQ(as<T>(back), image);
  };
  check(rgb);
  check(gray);
  check(layer);
}

TEST(PNG, DecodesOtherFormatsToEightBits) {
  // 16-bit RGB 2×1: high bytes survive.
  auto rgb16 =
      DecodePNG(makePNG({2, 1, 16, 2, {0x12, 0x34, 0xAB, 0xCD, 0xFF, 0x00, 0x00, 0x01, 0x80, 0x7F, 0x55, 0x66}}));
  EXPECT_EQ(as<RGB>(rgb16).Pix, (Bytes{0x12, 0xAB, 0xFF, 0x00, 0x80, 0x55}));
  // 16-bit grey.
  auto g16 = DecodePNG(makePNG({2, 1, 16, 0, {0xFE, 0x01, 0x03, 0xFF}}));
  // The low byte is dropped, not rounded in: 0x03FF becomes 3, although scaling by 255/65535 would
  // give nearly 4.
  EXPECT_EQ(as<Gray>(g16).Pix, (Bytes{0xFE, 0x03}));
  // 1-bit grey scales to 0/255.
  auto g1 = DecodePNG(makePNG({3, 1, 1, 0, {0b10100000}}));
  // Pixels are packed from the top bit down, so the leading bits 1, 0, 1 are the three pixels and
  // the other five are padding.
  EXPECT_EQ(as<Gray>(g1).Pix, (Bytes{255, 0, 255}));
  // Grey with alpha becomes a layer.
  auto ga = DecodePNG(makePNG({1, 1, 8, 4, {0x40, 0x80}}));
  EXPECT_EQ(as<Layer>(ga).Pix, (Bytes{0x40, 0x40, 0x40, 0x80}));
  // Palette without transparency: RGB; with tRNS: a layer.
  std::vector<std::uint8_t> plte = {10, 20, 30, 200, 100, 50};
  auto pal = DecodePNG(makePNG({2, 1, 8, 3, {1, 0}, plte, {}}));
  EXPECT_EQ(as<RGB>(pal).Pix, (Bytes{200, 100, 50, 10, 20, 30}));
  auto palT = DecodePNG(makePNG({2, 1, 8, 3, {1, 0}, plte, {0}}));
  // The one tRNS byte belongs to palette entry 0. Entry 1 has none and is therefore opaque, and
  // the pixels use entry 1 first.
  EXPECT_EQ(as<Layer>(palT).Pix, (Bytes{200, 100, 50, 255, 10, 20, 30, 0}));
}

TEST(PNG, RejectsBrokenAndOversizedInput) {
  Bytes good = makePNG({4, 4, 8, 2, std::vector<std::uint8_t>(48, 9)});
  ASSERT_TRUE(DecodePNG(good));
  Bytes truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  EXPECT_FALSE(DecodePNG(truncated));
  EXPECT_FALSE(DecodePNG(Bytes{1, 2, 3}));
  Bytes corrupt = good;
  // IEND fills the last 12 bytes and the IDAT checksum the 4 before them, so 20 from the end is
  // still compressed data.
  corrupt[good.size() - 20] ^= 0xFF;  // inside IDAT: CRC mismatch
  EXPECT_FALSE(DecodePNG(corrupt));
  // The pixel count is checked from the header, before decoding.
  auto big = DecodePNG(good, 15);
  // 4×4 is 16 pixels, one above the limit.
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().message.find("too large"), std::string::npos);
  // A header claiming 100000×100000 with no data fails without allocating it.
  EXPECT_FALSE(DecodePNG(makePNG({100000, 1, 8, 0, std::vector<std::uint8_t>(100000)}), 50'000));
}

TEST(PNG, FilesAreWrittenWholeAndReadBackByContent) {
  namespace fs = std::filesystem;
  kivra::test_support::ScratchDir scratch("kivra-png");
  const fs::path& dir = scratch.path();
  RGB im = NewRGB(3, 2);
  // Sets the green of the second pixel, so the image isn't uniformly black and a shifted channel
  // or pixel would show.
  im.Pix[4] = 200;
  std::string p = fromPath(dir / "a.png");
  ASSERT_TRUE(WritePNGFile(p, im));
  auto back = ReadImageFile(p);
  EXPECT_EQ(as<RGB>(back), im);
  // The name ends in .png but the content doesn't match, so reading must fail, and the message has
  // to name the file.
  ASSERT_TRUE(WriteFileAtomic(fromPath(dir / "b.png"), std::string_view("not an image")));
  auto bad = ReadImageFile(fromPath(dir / "b.png"));
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("b.png"), std::string::npos);
  // An image without pixels is refused, and the attempt must not leave a file behind.
  EXPECT_FALSE(WritePNGFile(fromPath(dir / "empty.png"), NewRGB(0, 0)));
  EXPECT_FALSE(fs::exists(dir / "empty.png"));
}

TEST(PNG, ToRGBDropsAlphaAndSpreadsGrey) {
  EXPECT_EQ(ToRGB(AnyImage(Gray{2, 1, {7, 9}})).Pix, (Bytes{7, 7, 7, 9, 9, 9}));
  EXPECT_EQ(ToRGB(AnyImage(Layer{1, 1, {1, 2, 3, 4}})).Pix, (Bytes{1, 2, 3}));
}

}  // namespace
}  // namespace kivra::img
