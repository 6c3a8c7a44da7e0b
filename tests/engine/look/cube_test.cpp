#include "engine/look/cube.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <vector>

#include "engine/core/file.hpp"
#include "support/scratch_dir.hpp"

namespace kivra::look {
namespace {

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(Cube, ZeroLookIsTheIdentityTable) {
  std::string text = CubeText(Look{});
  ASSERT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\r'), std::string::npos);
  auto l = lines(text);
  ASSERT_EQ(l.size(), 4u + 35937u);
  EXPECT_EQ(l[0], "TITLE \"KIVRA SERVICE Prismo\"");
  EXPECT_EQ(l[1], "LUT_3D_SIZE 33");
  EXPECT_EQ(l[2], "DOMAIN_MIN 0 0 0");
  EXPECT_EQ(l[3], "DOMAIN_MAX 1 1 1");
  EXPECT_EQ(l[4], "0.00000000 0.00000000 0.00000000");
  EXPECT_EQ(l[5], "0.03125000 0.00000000 0.00000000");
  EXPECT_EQ(l[4 + 33], "0.00000000 0.03125000 0.00000000");
  EXPECT_EQ(l[4 + 33 * 33], "0.00000000 0.00000000 0.03125000");
  EXPECT_EQ(l.back(), "1.00000000 1.00000000 1.00000000");
  for (std::size_t i = 4; i < l.size(); ++i) ASSERT_EQ(l[i].size(), 32u) << i;
}

TEST(Cube, StrongLookClipsIntoTheUnitRange) {
  auto l = lines(CubeText(Look{30, 30, 0, 0}));
  EXPECT_EQ(l.back(), "1.00000000 1.00000000 1.00000000");
  for (std::size_t i = 4; i < l.size(); ++i) {
    std::istringstream in(l[i]);
    for (int k = 0; k < 3; ++k) {
      std::string v;
      in >> v;
      ASSERT_TRUE(v >= "0.00000000" && v <= "1.00000000" && v[0] != '-') << l[i];
    }
  }
}

TEST(Cube, StrengthZeroExportsTheIdentity) { EXPECT_EQ(CubeText(Scaled(Look{25, -12, 30, 9}, 0)), CubeText(Look{})); }

TEST(Cube, WriteReplacesWholeOrReportsTheError) {
  namespace fs = std::filesystem;
  kivra::test_support::ScratchDir scratch("kivra-cube");
  const fs::path& dir = scratch.path();
  std::string p = fromPath(dir / "out.cube");
  ASSERT_TRUE(WriteCube(p, Look{5, 5, 5, 5}));
  auto back = ReadFile(p);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, CubeText(Look{5, 5, 5, 5}));
  Status bad = WriteCube(fromPath(dir / "missing" / "out.cube"), Look{});
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.error().message.empty());
}

}  // namespace
}  // namespace kivra::look
