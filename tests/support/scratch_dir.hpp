// A folder of a test's own under the system's temporary folder, made empty on
// construction and removed with the object. Its name carries the running
// test's name and a random number, so tests, test programs and builds that
// run at the same time never share one.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "engine/core/file.hpp"

namespace kivra::test_support {

class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix = "kivra") {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            (prefix + "-" + (test ? std::string(test->name()) : std::string("test")) + "-" + std::to_string(rd()));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // A name inside the folder (UTF-8, may contain '/'), as a UTF-8 path.
  std::string file(const std::string& name) const { return fromPath(path_ / toPath(name)); }

 private:
  std::filesystem::path path_;
};

}  // namespace kivra::test_support
