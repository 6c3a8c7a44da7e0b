#include "engine/presets/text.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "engine/presets/json_value.hpp"

namespace kivra::presets {
namespace {

TEST(PresetText, UTF8Validity) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ASCII text that is longer than eight bytes", true},
      {"ก ไทย", true},
      {"\xC2\x80", true},           // U+0080
      {"\xDF\xBF", true},           // U+07FF
      {"\xE0\xA0\x80", true},       // U+0800
      {"\xED\x9F\xBF", true},       // U+D7FF
      {"\xEE\x80\x80", true},       // U+E000
      {"\xEF\xBF\xBF", true},       // U+FFFF
      {"\xF0\x90\x80\x80", true},   // U+10000
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\x80", false},              // continuation alone
      {"abcdefgh\xBF", false},      // after a run of ASCII
      {"\xC0\x80", false},          // overlong NUL
      {"\xC1\xBF", false},          // overlong
      {"\xE0\x9F\xBF", false},      // overlong three bytes
      {"\xF0\x8F\xBF\xBF", false},  // overlong four bytes
      {"\xED\xA0\x80", false},      // U+D800
      {"\xED\xBF\xBF", false},      // U+DFFF
      {"\xF4\x90\x80\x80", false},  // U+110000
      {"\xF5\x80\x80\x80", false},  // lead byte past the range
      {"\xFF", false},
      {"\xE0\xB8", false},  // truncated
      {"\xE0\xB8"
       "a",
       false},                  // continuation missing
      {"\xF0\x90\x80", false},  // truncated four bytes
      {"\xC3\xA9\xC3", false},  // last one truncated
  };
  for (const Case& c : cases) {
    std::string shown;
    for (unsigned char b : c.bytes) shown += fmt::format("{:02x} ", b);
    EXPECT_EQ(text::ValidUTF8(c.bytes), c.valid) << shown;
  }
}

TEST(PresetText, TrimmingAndCounting) {
  struct Case {
    std::string in, trimmed;
    std::size_t points;
  };
  const Case cases[] = {
      {"  Word  ", "Word", 8},
      {"\t\n\v\f\r Word", "Word", 10},
      {"\u0085\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000Word\u3000", "Word", 15},
      {"\u200bWord", "\u200bWord", 5},  // a zero-width space is not white space
      {"\ufeffWord", "\ufeffWord", 5},  // nor is the byte-order mark
      {"a  b", "a  b", 4},
      {"   ", "", 3},
      {"ไทย ", "ไทย", 4},
      {"", "", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::TrimSpace(c.in), c.trimmed) << c.in;
    EXPECT_EQ(text::CodePoints(c.in), c.points) << c.in;
  }
  // Bytes that are not UTF-8 are never trimmed past, and never read past.
  EXPECT_EQ(text::TrimSpace("\xE3\x80"), "\xE3\x80");
  EXPECT_EQ(text::TrimSpace(" \x80 "), "\x80");
}

TEST(PresetText, LowerCaseOfFileNames) {
  EXPECT_EQ(text::LowerASCII("My.KIVRASHADE.Json"), "my.kivrashade.json");
  EXPECT_EQ(text::LowerASCII("ÄÖ.TXT"), "ÄÖ.txt");  // only ASCII letters change
}

TEST(JSONReader, StructureOfTheFirstValue) {
  std::optional<json::Value> v = json::ReadFirstValue(R"( {"a": [1, -2.50e+3, "x", true, null, {}], "b": {"c": false},
      "a": [[]], "d": ""} trailing, never read: [)");
  ASSERT_TRUE(v);
  ASSERT_TRUE(v->is(json::Kind::Object));
  EXPECT_EQ(v->names, (std::vector<std::string>{"a", "b", "d"}));
  const json::Value* a = v->member("a");
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(a->is(json::Kind::Array));  // the later "a"
  ASSERT_EQ(a->items.size(), 1u);
  EXPECT_TRUE(a->items[0].is(json::Kind::Array));
  EXPECT_TRUE(a->items[0].items.empty());
  const json::Value* c = v->member("b")->member("c");
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->is(json::Kind::Bool));
  EXPECT_FALSE(c->boolean);
  EXPECT_EQ(v->member("d")->text, "");
  EXPECT_EQ(v->member("zz"), nullptr);

  std::optional<json::Value> list = json::ReadFirstValue("[1, -2.50e+3, \"x\\n\", true, null, {}]");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->items.size(), 6u);
  EXPECT_EQ(list->items[1].text, "-2.50e+3");  // the literal as written
  EXPECT_EQ(list->items[2].text, "x\n");
  EXPECT_TRUE(list->items[3].boolean);
  EXPECT_TRUE(list->items[4].is(json::Kind::Null));
  EXPECT_TRUE(list->items[5].is(json::Kind::Object));

  for (const char* bad : {"", " ", "{", "[1,]", "{\"a\"}", "{\"a\":}", "{,}", "[1 2]", "{\"a\":1 \"b\":2}", "tru",
                          "\"open", "{\"a\":1]", "[}", "-", "1.e3", ".5", "{1: 2}"})
    EXPECT_FALSE(json::ReadFirstValue(bad)) << bad;
  // Scalars are values too (the preset reader rejects them later).
  EXPECT_TRUE(json::ReadFirstValue("0 garbage"));
  EXPECT_TRUE(json::ReadFirstValue("\"s\"x"));
}

}  // namespace
}  // namespace kivra::presets
