#include "engine/core/utf16.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivra {
namespace {

TEST(Utf16, ConvertsBothWaysAndBack) {
  struct Case {
    const char* what;
    std::string utf8;
    std::wstring utf16;
  };
  const std::vector<Case> cases = {
      {"empty", "", L""},
      {"ASCII", "KIVRA_20260101.png", L"KIVRA_20260101.png"},
      {"Thai", "บันทึกแล้ว", L"\u0e1a\u0e31\u0e19\u0e17\u0e36\u0e01\u0e41\u0e25\u0e49\u0e27"},
      {"outside the BMP: a surrogate pair", "a\U0001F3AEb", L"a\xd83c\xdfae" + std::wstring(L"b")},
      {"an embedded NUL", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
      {"a path", "C:\\Users\\ผู้ใช้\\AppData", L"C:\\Users\\\u0e1c\u0e39\u0e49\u0e43\u0e0a\u0e49\\AppData"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Wide(c.utf8), c.utf16) << c.what;
    EXPECT_EQ(Narrow(c.utf16), c.utf8) << c.what;
    EXPECT_EQ(Narrow(Wide(c.utf8)), c.utf8) << c.what;
  }
}

TEST(Utf16, BrokenInputBecomesReplacementCharacters) {
  const std::string loneByte = std::string("a\xff") + "b";
  EXPECT_EQ(Wide(loneByte), L"a\ufffdb") << "a byte that starts no sequence";
  EXPECT_EQ(Wide("a\xe0\xb8"), L"a\ufffd") << "a sequence cut short";
  const std::wstring loneSurrogate = std::wstring(L"a\xd800") + L"b";
  EXPECT_EQ(Narrow(loneSurrogate), "a\ufffdb") << "an unpaired surrogate";
}

}  // namespace
}  // namespace kivra
