#include "engine/core/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kivra {
namespace {

TEST(FirstCodePoints, CutsAfterCodePointsNeverInsideOne) {
  struct Case {
    std::string text;
    std::size_t n;
    std::string want;
  };
  const Case cases[] = {
      {"", 5, ""},          {"abc", 0, ""},
      {"abc", 2, "ab"},     {"abc", 3, "abc"},
      {"abc", 10, "abc"},   {"บันทึก", 2, "บั"},  // three bytes a character
      {"aé€😀b", 4, "aé€😀"},                    // one to four bytes a character
      {"aé€😀b", 3, "aé€"},  {std::string(300, 'x'), 120, std::string(120, 'x')},
  };
  for (const Case& c : cases) EXPECT_EQ(FirstCodePoints(c.text, c.n), c.want) << c.text << " / " << c.n;
}

}  // namespace
}  // namespace kivra
