// Internal to the img module: checks of the buffer invariants at the entry of
// each operation. Callers never pass a buffer whose Pix does not hold
// W·H·channels bytes, nor buffers of different sizes where one size is
// required; doing so is a bug in the caller, so it ends the process with a
// message instead of reading or writing out of bounds.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/core/log.hpp"

namespace kivra::img {

[[noreturn]] inline void imagingBug(const char* what, const char* why) {
  logf("imaging: {}: {}", what, why);
  std::abort();
}

template <class Buffer>
inline void checkPix(const Buffer& b, const char* what) {
  if (b.W < 0 || b.H < 0 ||
      b.Pix.size() != static_cast<std::size_t>(b.W) * static_cast<std::size_t>(b.H) * Buffer::Channels)
    imagingBug(what, "pixel array does not match the size");
}

template <class A, class B>
inline void checkSameSize(const A& a, const B& b, const char* what) {
  checkPix(a, what);
  checkPix(b, what);
  if (a.W != b.W || a.H != b.H) imagingBug(what, "buffers of different sizes");
}

inline void checkSize(std::int64_t w, std::int64_t h, const char* what) {
  if (w > INT_MAX || h > INT_MAX) imagingBug(what, "size out of range");
}

}  // namespace kivra::img
