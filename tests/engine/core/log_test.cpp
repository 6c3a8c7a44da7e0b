// Log lines reach the standard error stream whole and at once, also when the
// stream is a file (which the C runtime may buffer).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#if defined(_WIN32)
#include <io.h>
#define dup _dup
#define dup2 _dup2
#define fileno _fileno
#define close _close
#else
#include <unistd.h>
#endif

#include "engine/core/log.hpp"
#include "support/scratch_dir.hpp"

namespace kivra {
namespace {

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Log, ALineIsInTheFileBeforeTheStreamIsClosed) {
  test_support::ScratchDir dir("kivra-log");
  const std::string file = dir.file("stderr.txt");
  std::fflush(stderr);
  const int saved = dup(fileno(stderr));
  ASSERT_GE(saved, 0);
  ASSERT_NE(std::freopen(file.c_str(), "w", stderr), nullptr);
  logf("update: {} {:?}", "ไทย", "x");
  const std::string seen = contents(file);  // read while the stream is still open
  std::fflush(stderr);
  dup2(saved, fileno(stderr));
  close(saved);
  EXPECT_TRUE(std::regex_match(seen, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d update: ไทย "x"\r?\n)"))) << seen;
}

}  // namespace
}  // namespace kivra
