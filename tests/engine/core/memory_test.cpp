#include "engine/core/memory.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kivra {
namespace {

// The settings are compiled in wherever the C library is glibc (this file
// sees __GLIBC__ through <cstdlib>); a build that leaves them out runs every
// frame on fresh pages without any other sign.
TEST(Memory, AllocatorSettingsAreMadeOnGlibc) {
#if defined(__GLIBC__)
  EXPECT_TRUE(detail::TunesAllocator());
#else
  EXPECT_FALSE(detail::TunesAllocator());
#endif
}

}  // namespace
}  // namespace kivra
