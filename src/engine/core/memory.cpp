#include "engine/core/memory.hpp"

// Any C library header defines __GLIBC__ (through <features.h>); without one
// the #if below would always be false and the settings never made.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kivra {

void TuneAllocator() {
#if defined(__GLIBC__)
  // Frames up to 64 MiB come from the heap rather than fresh mappings, and
  // up to 128 MiB of freed heap stays with the process.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
#endif
}

bool detail::TunesAllocator() {
#if defined(__GLIBC__)
  return true;
#else
  return false;
#endif
}

}  // namespace kivra
