#include "engine/core/file.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/scratch_dir.hpp"

namespace kivra {
namespace {

namespace fs = std::filesystem;

class FileTest : public ::testing::Test {
 protected:
  kivra::test_support::ScratchDir scratch_{"kivra-file"};
  const fs::path& dir_ = scratch_.path();
  std::string path(const std::string& name) const { return fromPath(dir_ / toPath(name)); }
};

TEST_F(FileTest, WriteThenReadRoundTripsAndLeavesNoTemporary) {
  std::string p = path("ไฟล์ one.txt");  // UTF-8 names survive
  ASSERT_TRUE(WriteFileAtomic(p, std::string_view("hello\n")));
  ASSERT_TRUE(WriteFileAtomic(p, std::string_view("second")));
  auto got = ReadFile(p);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, "second");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  // An empty file, from a view that has no data pointer.
  ASSERT_TRUE(WriteFileAtomic(p, std::string_view()));
  got = ReadFile(p);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "");
}

TEST_F(FileTest, FailuresCarryTheSystemMessageAndKeepTheOldFile) {
  auto missing = ReadFile(path("absent"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("absent"), std::string::npos);

  // A folder in the way of the rename: the write fails, nothing else changes.
  fs::create_directory(dir_ / "taken");
  fs::create_directory(dir_ / "taken" / "inner");
  EXPECT_FALSE(WriteFileAtomic(path("taken"), std::string_view("x")));
  EXPECT_FALSE(WriteFileAtomic(path("no-such-dir/x"), std::string_view("x")));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace kivra
