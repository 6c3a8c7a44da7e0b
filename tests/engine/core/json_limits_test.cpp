#include "engine/core/json_limits.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kivra {
namespace {

std::string nested(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

TEST(JSONLimits, DepthCountsOnlyBracketsOutsideStrings) {
  struct Row {
    std::string text;
    int depth;
  } rows[] = {
      {"1", 0},
      {"[]", 1},
      {R"({"a": [1, {"b": []}]})", 4},
      {R"(["[[[[", "\"[[", "\\"])", 1},  // brackets in strings, escaped quotes and backslashes
      {"[[[", 3},                          // unclosed still counts
      {"]]][", 1},                         // stray closers never go below zero
  };
  for (const Row& r : rows) EXPECT_EQ(JSONDepth(r.text), r.depth) << r.text;
  EXPECT_EQ(JSONDepth(nested(100'000), 10), 11) << "stops one past the limit";
}

TEST(JSONLimits, ParseRefusesWhatBreaksALimit) {
  EXPECT_TRUE(ParseJSON(nested(MaxJSONDepth)).has_value());
  auto deep = ParseJSON(nested(MaxJSONDepth + 1));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().message, "JSON nested deeper than 256 levels");
  auto big = ParseJSON(std::string(100, ' ') + "1", {.maxBytes = 50});
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().message, "JSON text larger than 50 bytes");
  auto bad = ParseJSON("{\"a\": }");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message.rfind("parse error at line 1, column 7", 0), 0u) << bad.error().message;
  EXPECT_EQ(ParseJSON(R"({"a": [1, "]"]})")->at("a").at(1), "]");
}

}  // namespace
}  // namespace kivra
