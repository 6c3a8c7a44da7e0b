#include "engine/core/numeric.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kivra {
namespace {

TEST(Numeric, PyRoundTakesHalvesToEven) {
  struct Case {
    double v;
    std::int64_t want;
  } cases[] = {
      {2.5, 2},  {3.5, 4},       {-2.5, -2},     {-3.5, -4}, {0.5, 0},   {1.5, 2}, {22.5, 22},
      {2.25, 2}, {2.4999999, 2}, {2.5000001, 3}, {-0.5, 0},  {-1.4, -1}, {7.0, 7}, {1e15 + 0.5, 1000000000000000}};
  for (const Case& c : cases) EXPECT_EQ(pyRound(c.v), c.want) << c.v;
}

TEST(Numeric, FloorDivAndPyModFloor) {
  struct Case {
    std::int64_t a, b, q, r;
  } cases[] = {{-5, 2, -3, 1}, {5, 2, 2, 1}, {5, -2, -3, -1}, {-5, -2, 2, -1},
               {-4, 2, -2, 0}, {0, 3, 0, 0}, {-7, 3, -3, 2}};
  for (const Case& c : cases) {
    EXPECT_EQ(floorDiv(c.a, c.b), c.q) << c.a << "/" << c.b;
    EXPECT_EQ(pyMod(c.a, c.b), c.r) << c.a << "%" << c.b;
  }
}

TEST(Numeric, RealPyModTakesSignOfDivisor) {
  EXPECT_NEAR(pyMod(-0.3, 1.16), 0.86, 1e-12);
  EXPECT_NEAR(pyMod(0.3, -1.16), -0.86, 1e-12);
  EXPECT_EQ(pyMod(2.32, 1.16), 0.0);
  EXPECT_NEAR(pyMod(5.5, 2.0), 1.5, 1e-15);
}

TEST(Numeric, ClampF) {
  EXPECT_EQ(clampF(-1, 0, 1), 0);
  EXPECT_EQ(clampF(2, 0, 1), 1);
  EXPECT_EQ(clampF(0.25, 0, 1), 0.25);
  EXPECT_FALSE(std::signbit(clampF(-0.0, 0.0, 1.0)));
}

TEST(Numeric, ByteRoundingBothPrecisionsAgree) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double v;
    std::uint8_t want;
  } cases[] = {{-3, 0},      {0, 0},        {0.49, 0},  {0.5, 1},   {1.5, 2}, {2.5, 3},
               {254.5, 255}, {254.49, 254}, {255, 255}, {1e9, 255}, {nan, 0}, {-0.0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(byteRound(c.v), c.want) << c.v;
    EXPECT_EQ(byteRoundF(static_cast<float>(c.v)), c.want) << c.v;
  }
  // The float just below one half: adding 0.5f in float would give 1.
  float below = std::nextafter(0.5f, 0.0f);
  EXPECT_EQ(byteRound(below), 0);
  EXPECT_EQ(byteRoundF(below), 0);
  // Every float in a sweep of 0..256 agrees with the exact (double) rule.
  for (float v = -1.0f; v < 256.0f; v = std::nextafter(v, 300.0f) + 0.0009765625f)
    ASSERT_EQ(byteRoundF(v), byteRound(v)) << v;
}

}  // namespace
}  // namespace kivra

namespace kivra {
namespace {

TEST(Numeric, PyRoundSaturatesBeyondTheIntegerRange) {
  struct Row {
    double v;
    std::int64_t want;
  } rows[] = {
      {9223372036854775807.0, INT64_MAX},  // rounds to 2^63, one past the top
      {1e300, INT64_MAX},
      {std::numeric_limits<double>::infinity(), INT64_MAX},
      {-9223372036854775808.0, INT64_MIN},  // -2^63 itself fits
      {-1e300, INT64_MIN},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {9007199254740993.0, 9007199254740992},  // the double nearest, exactly
  };
  for (const Row& r : rows) EXPECT_EQ(pyRound(r.v), r.want) << r.v;
}

}  // namespace
}  // namespace kivra
