#include "engine/core/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivra {
namespace {

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(Base64, RoundTripsEveryLength) {
  std::vector<std::uint8_t> data;
  for (int n = 0; n < 70; ++n) {
    auto decoded = DecodeBase64(Base64(data));
    ASSERT_TRUE(decoded.has_value()) << n;
    EXPECT_EQ(*decoded, data) << n;
    data.push_back(static_cast<std::uint8_t>(n * 37 + 11));
  }
}

TEST(Base64, DecodesKnownTextAndRefusesMalformed) {
  EXPECT_EQ(DecodeBase64("Zm9vYmFy"), bytes("foobar"));
  EXPECT_EQ(DecodeBase64("Zm9vYg=="), bytes("foob"));
  EXPECT_EQ(DecodeBase64("Zm9vYmE="), bytes("fooba"));
  EXPECT_EQ(DecodeBase64(""), bytes(""));
  const char* bad[] = {
      "Zm9", "Zm9vY===", "Zm=vYmFy", "Zm9v YmE", "Zm9vYh==", "Zm9vYmF=", "plain-token", "Zm9v\nYmFy", "====",
  };
  for (const char* text : bad) EXPECT_FALSE(DecodeBase64(text).has_value()) << text;
}

}  // namespace
}  // namespace kivra
